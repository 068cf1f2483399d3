// What the host sides of the kernel wrappers share: the launch grid's extent and the
// error a failed plan leaves.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/kernel.h"

namespace wrapper_support {

// Blocks for count threads along one launch coordinate: ceil(count / blockSize) in
// double precision; 0 (a launch the runtime refuses) when there is no valid block
// or the quotient exceeds every grid.
inline unsigned int blocksFor(long long count, int blockSize) {
    if (blockSize < 1 || count < 1) return 0;
    const double blocks = std::ceil(static_cast<double>(count) / static_cast<double>(blockSize));
    return blocks <= 4294967295.0 ? static_cast<unsigned int>(blocks) : 0u;
}

// The runtime keeps no error for a failed plan: ask it for memory that no device
// has, so that "out of memory" is the last error when the caller checks.
inline void leaveOutOfMemoryError() {
    void* unusable = nullptr;
    (void)cudaMalloc(&unusable, SIZE_MAX);
}

}  // namespace wrapper_support
