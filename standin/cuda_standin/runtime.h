// Stand-in for the parts of the CUDA runtime that tarsol uses, for machines
// without a GPU. Replaceable by the real runtime (build option TARSOL_REAL_CUDA).
//
// "Device" memory is host memory that the layer keeps a registry of, copies are
// synchronous, and kernels run on the CPU cores (cuda_standin/launch.h). Error
// codes and their texts are those that the real runtime reports.
#pragma once

#include <cstddef>
#include <cstdint>

// Device-side complex number: x is the real part, y the imaginary part.
struct alignas(16) double2 {
    double x;
    double y;
};

// Built-in index type of device code.
struct uint3 {
    unsigned int x;
    unsigned int y;
    unsigned int z;
};

// Launch extents: unset dimensions are 1.
struct dim3 {
    unsigned int x;
    unsigned int y;
    unsigned int z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
        : x(vx), y(vy), z(vz) {}
};

// Result codes, numbered as in the real runtime.
enum cudaError_t {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorLaunchOutOfResources = 701,
    cudaErrorUnknown = 999
};

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4
};

// Allocates size bytes of device memory (aligned to 256 bytes, not cleared).
// A size of 0 succeeds and yields a null pointer. More than the machine's
// memory, or a failed allocation, yields a null pointer and
// cudaErrorMemoryAllocation, which is kept as the last error.
cudaError_t cudaMalloc(void** devPtr, std::size_t size);

// Typed form of cudaMalloc, as the runtime's C++ interface offers it.
template <class T>
cudaError_t cudaMalloc(T** devPtr, std::size_t size) {
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}

// Host memory that a cudaMalloc of size bytes takes: this layer's device memory
// is host memory, rounded up to whole 256-byte units, with the alignment's
// slack. Not a runtime call: the real platform's counterpart returns 0.
std::uint64_t deviceAllocationHostBytes(std::size_t size);

// Releases memory from cudaMalloc; null is accepted. A pointer that is not the
// start of a live allocation gives cudaErrorInvalidValue.
cudaError_t cudaFree(void* devPtr);

// Synchronous copy of count bytes. The device side of the copy must lie within
// one live allocation; otherwise cudaErrorInvalidValue and nothing is copied.
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);

// Waits for all queued device work. Every launch and copy of this layer has
// completed when its call returns, so there is never anything to wait for.
cudaError_t cudaDeviceSynchronize();

// Returns the calling thread's last error and resets it to cudaSuccess.
cudaError_t cudaGetLastError();

// The runtime's text for a code ("unrecognized error code" for unknown codes).
const char* cudaGetErrorString(cudaError_t error);
