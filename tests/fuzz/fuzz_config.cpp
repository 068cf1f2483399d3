// Fuzz target: arbitrary bytes as a configuration file, through the reader (its echo
// and warnings included, written into a stream that drops them), the checks that a run
// makes on what it read (grid, wavelength, layers), and, when they pass on a small
// grid, the set-up of the run's arrays as the driver does it, whose flux of slice 0
// must be what the checks promise.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "main/checks.h"
#include "system/builders.h"
#include "system/system.h"
#include "wpm/wpm.h"

namespace {

// Takes every character and keeps none.
class DropAll : public std::streambuf {
  protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
};

// Grids above this many cells are only checked, not set up, to keep each input fast.
const std::int64_t MAX_SET_UP_CELLS = 4096;

// What the driver does between the checks and the release of the configuration:
// every array at its exact size (so that a write past its end is caught), filled
// by the set-up functions in the driver's order, without a word on the console.
void setUp(sysOptions* so, std::vector<layer>* layers, std::vector<emfield>* fields) {
    const int nx = so->nx;
    const int ny = so->ny;
    const int nz = so->nz;
    const double dx = so->dx * so->f;
    const double dy = so->dy * so->f;
    const std::size_t cells = std::size_t(nx) * std::size_t(ny) * std::size_t(nz);
    std::vector<double> X(nx), Y(ny), F(cells);
    std::vector<cpx> KX(nx), KY(ny), N(cells), EX(cells), EY(cells), EZ(cells);
    init_X(X.data(), nx, dx);
    init_X(Y.data(), ny, dy);
    init_F(KX.data(), nx, 6.2831853 / (nx * dx));
    init_F(KY.data(), ny, 6.2831853 / (ny * dy));
    init_N(N.data(), so, layers, true);
    init_0(F.data(), so, true);
    init_E(EX.data(), EY.data(), EZ.data(), F.data(), N.data(), so, fields, true);
    // The checks promise a flux of slice 0 that the flux profile can divide by: finite,
    // and above 0 but for a random wave, whose draws may all be small.
    double flux0 = 0.0;
    for (std::size_t c = 0; c < std::size_t(nx) * std::size_t(ny); ++c) flux0 += F[c];
    if (!std::isfinite(flux0) || (fields->back().s != RANDOM && !(flux0 > 0.0))) std::abort();
}

}  // namespace

// The console text of the reader goes nowhere.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    static DropAll dropAll;
    std::cout.rdbuf(&dropAll);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (fp == nullptr) return 0;
    sysOptions so;
    so.reset();
    std::vector<layer> layers;
    std::vector<emfield> fields;
    std::string error;
    const bool read = readConfiguration(fp, &so, &layers, &fields, false, &error);
    std::fclose(fp);
    if (!read) return 0;

    // The method check is left out: nothing after it depends on the method.
    if (!configurationFault(&so, &fields).empty()) return 0;
    std::size_t position = 0;
    if (!firstLayerFault(&so, layers, &position).empty()) return 0;
    if (std::int64_t{so.nx} * so.ny * so.nz > MAX_SET_UP_CELLS) return 0;
    setUp(&so, &layers, &fields);
    return 0;
}
