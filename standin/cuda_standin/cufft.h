// Stand-in for the parts of cuFFT that tarsol uses, computed with FFTW.
//
// Only double-complex two-dimensional plans executed forward and out of place
// are offered: the transform is unnormalised, S[q*nx + p] = sum over rows j and
// columns i of E[j*nx + i] * exp(-2*pi*I*(p*i/nx + q*j/ny)) for a plan made as
// cufftPlan2d(&plan, ny, nx, CUFFT_Z2Z).
#pragma once

#include <cstdint>

#include "cuda_standin/runtime.h"

typedef double2 cufftDoubleComplex;

typedef int cufftHandle;

// Result codes, numbered as in cuFFT. They never enter the runtime's last error.
enum cufftResult {
    CUFFT_SUCCESS = 0,
    CUFFT_INVALID_PLAN = 1,
    CUFFT_ALLOC_FAILED = 2,
    CUFFT_INVALID_TYPE = 3,
    CUFFT_INVALID_VALUE = 4,
    CUFFT_INTERNAL_ERROR = 5,
    CUFFT_EXEC_FAILED = 6,
    CUFFT_SETUP_FAILED = 7,
    CUFFT_INVALID_SIZE = 8
};

enum cufftType { CUFFT_Z2Z = 0x69 };

#define CUFFT_FORWARD (-1)

// Plans a transform of nx rows of ny contiguous values (nx is the slower
// dimension). Planning works on scratch arrays of its own and never touches
// device memory. Sizes below 1 give CUFFT_INVALID_SIZE, any type but
// CUFFT_Z2Z gives CUFFT_INVALID_TYPE; *plan is set only on success.
cufftResult cufftPlan2d(cufftHandle* plan, int nx, int ny, cufftType type);

// Host memory that a plan made as cufftPlan2d(&plan, nx, ny, CUFFT_Z2Z) takes
// at most, from its making to the end of the process: the scratch arrays of
// its planning and FFTW's data for the plan and its executions. Not a cuFFT
// call: the real platform's counterpart returns 0.
std::uint64_t fftPlanHostBytes(int nx, int ny);

// Executes plan from idata into odata. Only direction CUFFT_FORWARD and
// distinct buffers are offered (otherwise CUFFT_INVALID_VALUE); both buffers
// must lie in device memory (otherwise CUFFT_INVALID_VALUE); an unknown plan
// gives CUFFT_INVALID_PLAN. Nothing is written unless the result is
// CUFFT_SUCCESS.
cufftResult cufftExecZ2Z(cufftHandle plan, cufftDoubleComplex* idata, cufftDoubleComplex* odata,
                         int direction);
