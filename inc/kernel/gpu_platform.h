// The GPU platform: the real CUDA runtime and cuFFT, or the stand-in device
// layer that runs every kernel thread on the CPU cores.
#pragma once

#ifdef TARSOL_REAL_CUDA
#include <cuda_runtime.h>
#include <cufft.h>
#else
#include "cuda_standin/cufft.h"
#include "cuda_standin/runtime.h"
#endif
