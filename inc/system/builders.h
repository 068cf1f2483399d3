// Helpers that the layer builders, the index-volume set-up and the incident-wave
// set-up share: the effective grid and the checks of a layer before it is painted.
#pragma once

#include <cstdint>

#include "system/system.h"

// A grid count of 0 counts as one cell.
inline int effectiveCount(int n) {
    return n != 0 ? n : 1;
}

// A grid spacing d (file units) in metres; a spacing of 0 counts as one metre.
inline double effectiveSpacing(double d, double f) {
    return d != 0 ? d * f : 1.0;
}

// The layer's slice count before the cut at nz: the thickness over the slice spacing
// in file units, rounded up (the lens divides by the options' dz as it is). Not yet
// known to fit an int; layerFault tells.
double sliceQuotient(const sysOptions* so, const layer& l);

// The configuration word of a component type ("homog", "grating", ...), or "unknown".
const char* componentWord(component t);

// Why the layer's builder cannot paint it with these options (a sentence without
// the layer's name), or an empty string when it can. Checks only what the builder of
// the layer's type uses: the thickness and slice count, a grating's half periods and
// half widths, and the real index of every material that the builder paints.
std::string layerFault(const sysOptions* so, const layer& l);

// The most memory that a layer builder takes besides the index volume on an
// nx x ny grid: the grating's bar masks, a bit per point of each axis.
std::uint64_t layerBuilderBytes(int nx, int ny);
