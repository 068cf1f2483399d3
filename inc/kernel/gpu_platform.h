// The GPU platform: the real CUDA runtime and cuFFT, or the stand-in device
// layer that runs every kernel thread on the CPU cores.
#pragma once

#ifdef TARSOL_REAL_CUDA
#include <cuda_runtime.h>
#include <cufft.h>

#include <cstddef>
#include <cstdint>

// Host memory that device memory and transform plans take: none, the device
// keeps both (the stand-in's counterparts keep them in host memory).
inline std::uint64_t deviceAllocationHostBytes(std::size_t) {
    return 0;
}
inline std::uint64_t fftPlanHostBytes(int, int) {
    return 0;
}
#else
#include "cuda_standin/cufft.h"
#include "cuda_standin/runtime.h"
#endif
