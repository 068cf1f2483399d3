// Kernel language of the GPU unit, one source for both builds: compiled by
// nvcc against the real runtime (TARSOL_REAL_CUDA), or by the host compiler
// against the stand-in device layer, which runs every kernel thread on the CPU.
//
//   TARSOL_GLOBAL       marks a kernel
//   TARSOL_DEVICE       marks a function called from kernels (and the host)
//   TARSOL_DEVICE_ONLY  marks a function called from kernels only: it may use
//                       the thread indices, the barrier and shared memory
//   TARSOL_LAUNCH(kernel, grid, block, sharedBytes, args...)
//                       launches on the default stream; a refused launch runs
//                       nothing and leaves its error for cudaGetLastError
//   TARSOL_SYNCTHREADS() block barrier
//   TARSOL_DYNAMIC_SHARED(type, name)
//                       declares name as the block's dynamic shared memory,
//                       an array of type
#pragma once

#include "kernel/gpu_platform.h"

#ifdef TARSOL_REAL_CUDA

#ifndef __CUDACC__
#error "kernel sources of the real CUDA build are compiled by nvcc"
#endif

#define TARSOL_GLOBAL __global__
#define TARSOL_DEVICE __host__ __device__
#define TARSOL_DEVICE_ONLY __device__
#define TARSOL_LAUNCH(kernel, grid, block, sharedBytes, ...) \
    kernel<<<(grid), (block), (sharedBytes), 0>>>(__VA_ARGS__)
#define TARSOL_SYNCTHREADS() __syncthreads()
#define TARSOL_DYNAMIC_SHARED(type, name) extern __shared__ type name[]

#else

#include "cuda_standin/launch.h"

#define TARSOL_GLOBAL
#define TARSOL_DEVICE
#define TARSOL_DEVICE_ONLY
#define TARSOL_LAUNCH(kernel, grid, block, sharedBytes, ...) \
    ::cuda_standin::launch(kernel, grid, block, sharedBytes, __VA_ARGS__)
#define TARSOL_SYNCTHREADS() ::cuda_standin::syncThreads()
#define TARSOL_DYNAMIC_SHARED(type, name) \
    type* const name = static_cast<type*>(::cuda_standin::dynamicSharedMemory())

#endif
