// Helpers that the layer builders, the index-volume set-up and the incident-wave
// set-up share: the effective grid and the checks of a layer before it is painted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// A number as the error messages show it: six significant digits, "inf", "-inf", and
// "nan" for any NaN (whatever its sign bit).
std::string numberText(double v);

// The configuration word of a component type ("homog", "grating", ...), or "unknown".
const char* componentWord(component t);

// Slices the layer reserves when it starts at slice `first`: its slice count, cut so as
// not to pass nz (a count of 0 counting as 1). Only for a layer that layerFault accepts.
int reservedSlices(const sysOptions* so, const layer& l, int first);

// Why the layer's builder cannot paint it with these options when it starts at slice
// `first` (a sentence without the layer's name), or an empty string when it can.
// Checks only what the builder of the layer's type uses: the thickness and slice
// count; when the layer reserves at least one slice, that every other value the
// builder reads is a finite number (a material given as a permittivity is named by
// it); a grating's periods (more than one cell, of either sign) and half widths; and
// the real index of every material that the builder paints.
std::string layerFault(const sysOptions* so, const layer& l, int first);

// The fault of the first layer that layerFault rejects, each layer starting where the
// ones before it stopped (as init_N paints them), with its position in the list (from
// 0) in *position; an empty string when every layer can be painted.
std::string firstLayerFault(const sysOptions* so, const std::vector<layer>& layers,
                            std::size_t* position);

// The most memory that a layer builder takes besides the index volume on an
// nx x ny grid: the grating's bar masks, a bit per point of each axis.
std::uint64_t layerBuilderBytes(int nx, int ny);
