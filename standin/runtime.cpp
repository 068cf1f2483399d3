// Device memory, copies and error state of the stand-in runtime.
#include "cuda_standin/runtime.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "standin_internal.h"

namespace cuda_standin {
namespace {

// Both the alignment of every cudaMalloc result and the unit its size is rounded up to, since
// std::aligned_alloc needs a size that is a multiple of the alignment.
constexpr std::size_t kAlignment = 256;

// Each host thread keeps its own last error, so cudaGetLastError reads and resets only the
// caller's.
thread_local cudaError_t lastError = cudaSuccess;

// Live allocations: start address -> size in bytes. Never destroyed, so that
// device memory stays reachable (and usable) until the process ends.
std::mutex registryMutex;
std::map<std::uintptr_t, std::size_t>& registry() {
    static auto* allocations = new std::map<std::uintptr_t, std::size_t>;
    return *allocations;
}

// The layer's device has as much memory as the machine: no single allocation
// can be larger.
std::size_t deviceMemoryBytes() {
    // When the page count or page size cannot be read, the bound falls back to SIZE_MAX / 2
    // instead of refusing every allocation.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageBytes = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) return SIZE_MAX / 2;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageBytes);
}

// The caller holds registryMutex. upper_bound gives the first allocation starting after start, so
// the one before it is the only one that can contain start. Example: an allocation at 0x1000 of
// 300 bytes and start 0x1100 give offset 256; a count of 44 fits (44 <= 300 - 256), a count of 45
// does not.
bool isDeviceRangeLocked(std::uintptr_t start, std::size_t count) {
    auto& allocations = registry();
    auto it = allocations.upper_bound(start);
    if (it == allocations.begin()) return false;
    --it;
    const std::size_t offset = start - it->first;
    return offset < it->second && count <= it->second - offset;
}

}  // namespace

// Returns the code it keeps, so that callers can write return keepLastError(...).
cudaError_t keepLastError(cudaError_t error) {
    lastError = error;
    return error;
}

bool isDeviceRange(const void* ptr, std::size_t count) {
    std::lock_guard<std::mutex> lock(registryMutex);
    return isDeviceRangeLocked(reinterpret_cast<std::uintptr_t>(ptr), count);
}

void fatal(const char* message) {
    std::fprintf(stderr, "device layer: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace cuda_standin

using cuda_standin::keepLastError;

cudaError_t cudaMalloc(void** devPtr, std::size_t size) {
    // A null devPtr is refused before anything is written through it; every later failure leaves
    // *devPtr null.
    if (devPtr == nullptr) return keepLastError(cudaErrorInvalidValue);
    *devPtr = nullptr;
    if (size == 0) return cudaSuccess;
    // Checking against the device size first also keeps size + 255 below SIZE_MAX in the rounding
    // that follows.
    if (size > cuda_standin::deviceMemoryBytes()) return keepLastError(cudaErrorMemoryAllocation);
    const std::size_t rounded =
        (size + cuda_standin::kAlignment - 1) / cuda_standin::kAlignment * cuda_standin::kAlignment;
    // Example: a size of 300 is rounded to 512 bytes.
    void* memory = std::aligned_alloc(cuda_standin::kAlignment, rounded);
    if (memory == nullptr) return keepLastError(cudaErrorMemoryAllocation);
    {
        std::lock_guard<std::mutex> lock(cuda_standin::registryMutex);
        // The requested size is registered, not the rounded one, so range checks reject the
        // padding bytes.
        cuda_standin::registry()[reinterpret_cast<std::uintptr_t>(memory)] = size;
    }
    *devPtr = memory;
    return cudaSuccess;
}

std::uint64_t deviceAllocationHostBytes(std::size_t size) {
    if (size == 0) return 0;
    const std::uint64_t units =
        (std::uint64_t{size} + cuda_standin::kAlignment - 1) / cuda_standin::kAlignment;
    // One unit beyond the rounded size counts the alignment's slack: a size of 300 gives 2 units,
    // so 768 bytes.
    return (units + 1) * cuda_standin::kAlignment;
}

cudaError_t cudaFree(void* devPtr) {
    if (devPtr == nullptr) return cudaSuccess;
    {
        std::lock_guard<std::mutex> lock(cuda_standin::registryMutex);
        auto& allocations = cuda_standin::registry();
        auto it = allocations.find(reinterpret_cast<std::uintptr_t>(devPtr));
        // Only the exact start of a live allocation is found; a pointer inside one is refused and
        // nothing is freed.
        if (it == allocations.end()) return keepLastError(cudaErrorInvalidValue);
        // The entry is erased under the lock before std::free, so an address reused by a
        // concurrent cudaMalloc is never still registered.
        allocations.erase(it);
    }
    std::free(devPtr);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
    // The kind is checked first, so a bad kind is reported even for a count of 0.
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) {
        return keepLastError(cudaErrorInvalidMemcpyDirection);
    }
    if (count == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return keepLastError(cudaErrorInvalidValue);
    // HostToHost and Default check neither side against the registry.
    const bool dstOnDevice = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    const bool srcOnDevice = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    if ((dstOnDevice && !cuda_standin::isDeviceRange(dst, count)) ||
        (srcOnDevice && !cuda_standin::isDeviceRange(src, count))) {
        return keepLastError(cudaErrorInvalidValue);
    }
    // memmove keeps overlapping ranges correct.
    std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
    return cudaSuccess;
}

cudaError_t cudaGetLastError() {
    const cudaError_t error = cuda_standin::lastError;
    cuda_standin::lastError = cudaSuccess;
    return error;
}

const char* cudaGetErrorString(cudaError_t error) {
    switch (error) {
        case cudaSuccess:
            return "no error";
        case cudaErrorInvalidValue:
            return "invalid argument";
        case cudaErrorMemoryAllocation:
            return "out of memory";
        case cudaErrorInitializationError:
            return "initialization error";
        case cudaErrorInvalidConfiguration:
            return "invalid configuration argument";
        case cudaErrorInvalidMemcpyDirection:
            return "invalid copy direction for memcpy";
        case cudaErrorLaunchOutOfResources:
            return "too many resources requested for launch";
        case cudaErrorUnknown:
            return "unknown error";
    }
    // Values outside the listed codes fall through the switch to this text.
    return "unrecognized error code";
}
