// Stand-in for the parts of the CUDA runtime that tarsol uses, for machines
// without a GPU. Replaceable by the real runtime (build option TARSOL_REAL_CUDA).
#pragma once

// Device-side complex number: x is the real part, y the imaginary part.
struct alignas(16) double2 {
    double x;
    double y;
};
