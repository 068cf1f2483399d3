// Shared state of the stand-in device layer; not part of its public interface.
#pragma once

#include <cstddef>

#include "cuda_standin/runtime.h"

namespace cuda_standin {

// Keeps error as the calling thread's last error and returns it.
cudaError_t keepLastError(cudaError_t error);

// True when the count bytes from ptr on lie within one live device allocation.
bool isDeviceRange(const void* ptr, std::size_t count);

// Writes "device layer: " and message to standard error and aborts: for
// faults in kernel code that the layer cannot turn into an error code.
[[noreturn]] void fatal(const char* message);

}  // namespace cuda_standin
