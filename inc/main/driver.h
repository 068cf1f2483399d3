// What the simulation driver and its GPU branch share: version and
// help texts, option defaults, allocation check and small helpers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "system/system.h"

// "Version 0.10".
extern const std::string VERSION;

const int DEFAULT_KERNEL = 0;
const int DEFAULT_BLOCK_SIZE = 16;
const plane DEFAULT_PLANE = XY;
const int DEFAULT_LAYER = 0;

// Writes the help text; argv is the program name as invoked.
void printHelp(const char* argv);

// Writes "Error - Memory allocation <what>" on standard output (also when quiet)
// and ends the process with status 255.
[[noreturn]] void failAllocation(const std::string& what);

// Ends the process with status 255 when a host allocation returned null.
template <typename T>
void check(const T* array, std::string s) {
    if (array == nullptr) failAllocation(s);
}

// Smallest power of two, starting at 1, that is not below x (at most 2^30).
int nextpow2(double x);

// Name of the results table: the value of -r or --store-results (the long form
// wins), empty when neither carries a value.
std::string resultsTableName(int argc, char** argv);

// Why a run cannot go on with the configuration read into so and fv, or an empty
// string when it can. The run needs at least one cell and a positive, finite
// spacing (in metres) on every axis, a cell count that fits an int, and a wave
// whose first non-zero wavelength is positive and finite. The last wave, whose field
// the run starts from, needs finite values of everything its field is made of
// (lambda, amp, theta, phi, x, y, z, and sigmax, sigmay when Gaussian), a positive
// wavelength, non-zero widths when Gaussian, a non-zero amplitude and a direction
// into +z (travelsIntoPlusZ). In metres, as the set-up forms them (incidentScales),
// the run's and the last wave's wave number 6.2831853 / lambda must be finite, and
// for the last wave a Gaussian's squared widths finite and non-zero, a random wave's
// largest amplitude finite and the flux of slice 0 non-zero and finite. Of the waves
// before it, only the direction of each and the first non-zero wavelength are
// checked; their other values are only echoed. The text names the fault
// and reads as "Error, <fault> in <file>.".
std::string configurationFault(const sysOptions* so, const std::vector<struct_emfield>* fv);

// The most host memory that a run on an nx x ny x nz grid that configurationFault
// accepts takes at once, in bytes: the axes X, Y, KX, KY and the volumes N, F, EX,
// EY, EZ, and besides them the largest of the set-up's work (the layer builders),
// the GPU run's (with is_gpu: staging arrays, what the GPU layer keeps in host
// memory (gpuHostBytes) and the flux profile) and the CPU run's (with is_cpu: what
// the GPU run keeps, and the larger of the propagation's work (slice spectra,
// transforms and sweep) and the flux profile); and a margin for the process itself
// and its threads. Work arrays are counted at their bounds: every plane wave of a
// slice carried.
std::uint64_t hostArrayBytes(int nx, int ny, int nz, bool is_cpu, bool is_gpu);
