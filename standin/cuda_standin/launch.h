// Stand-in for kernel launches and the built-ins of device code.
//
// A launch checks its configuration like the real runtime: a block of more than
// 1024 threads, a block extent above (1024, 1024, 64), a grid extent above
// (2^31 - 1, 65535, 65535), any extent of 0, or more than 48 KiB of dynamic
// shared memory is refused with cudaErrorInvalidConfiguration, kept as the
// calling thread's last error, and nothing runs. An accepted launch runs every
// thread of every block on the CPU before it returns; the blocks are spread
// over the cores with OpenMP.
//
// What the host threads of a launch need is made ready before its parallel
// region and kept for the later launches from the same thread: per host thread
// a fiber stack and, when the launch asks for it, a shared-memory buffer. Host
// memory for them that cannot be had throws std::bad_alloc before any block
// runs. A block that uses its barrier maps the stacks of its other threads
// when it first needs them (and keeps them); when they cannot be had, the
// block stays unfinished, no further block starts, and the launch returns
// cudaErrorMemoryAllocation, kept as last error.
//
// Within a block, threads run one after another. The first thread runs on a
// fiber of its own: when it finishes without reaching the block barrier, the
// others run as plain calls; when it stops at the barrier, every thread of the
// block gets a fiber and the block proceeds barrier by barrier, no thread
// passing a barrier before all live threads of its block have reached it.
//
// A kernel may also have a block form (launchBlockwise): a host function with
// the kernel's parameters that does the work of every thread of one block at
// once, for the stand-in only. It runs once per block, with blockIdx, blockDim
// and gridDim set (threadIdx is not meaningful, and it must not use the block
// barrier), and returns false to decline a block, whose threads then run as
// above. It must leave memory exactly as the block's threads would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "cuda_standin/runtime.h"

// Indices and extents of the kernel thread that runs on this host thread. Their
// definitions are constant-initialised, so an access needs no initialisation
// wrapper.
extern thread_local constinit uint3 threadIdx;
extern thread_local constinit uint3 blockIdx;
extern thread_local constinit dim3 blockDim;
extern thread_local constinit dim3 gridDim;

namespace cuda_standin {

inline constexpr unsigned int kMaxThreadsPerBlock = 1024;
inline constexpr std::size_t kMaxSharedMemoryPerBlock = 48 * 1024;

// Runs one kernel thread from packed arguments.
using ThreadBody = void (*)(const void* packedArgs);
// Runs the running block in its block form from packed arguments; false when
// the block form declines it.
using BlockBody = bool (*)(const void* packedArgs);

// Checks the configuration and, when it is accepted, runs every block of the
// launch: in its block form when blockBody is given (and block forms are on),
// otherwise thread by thread. Returns cudaSuccess or the refusal, which is also
// kept as last error.
cudaError_t launchKernel(dim3 grid, dim3 block, std::size_t sharedMemBytes, ThreadBody body,
                         BlockBody blockBody, const void* packedArgs);

// The most host threads that run the blocks of one launch (the OpenMP team of
// the launching thread).
int launchHostThreads();

// Host memory that the launches from one thread keep for each of their host
// threads when no block uses its barrier, for blocks of at most threadsPerBlock
// threads and sharedMemBytes of shared memory.
std::uint64_t launchHostThreadBytes(unsigned int threadsPerBlock, std::size_t sharedMemBytes);

// Whether launches use the block forms of their kernels (on at start); returns
// the previous setting. Off, every launch runs its kernel thread by thread.
bool setBlockFormsEnabled(bool enabled);

// Block barrier: returns when every live thread of the block has reached it.
// Outside a kernel, or when part of a block ran past the barrier without it,
// the process is aborted with a message: that is a fault of the kernel.
void syncThreads();

// The running block's dynamic shared memory (16-byte aligned, not cleared);
// null when the launch asked for none.
void* dynamicSharedMemory();

// What the launches from the calling thread carry for their block forms, as the
// device layer's own resources are the launching thread's: the later launches from
// this thread hand context to every block they run (null until it is set).
void setLaunchContext(void* context);

// In a block form: the context of the launch whose block runs on this host thread.
void* launchContext();

// Launches kernel with its arguments converted to its parameter types, as a
// call would convert them; each kernel thread receives its own copies. A block
// form, when given, takes the place of the threads of each block.
template <typename... P>
cudaError_t launchBlockwise(void (*kernel)(P...), std::type_identity_t<bool (*)(P...)> blockForm,
                            dim3 grid, dim3 block, std::size_t sharedMemBytes,
                            std::type_identity_t<P>... args) {
    struct Packed {
        void (*kernel)(P...);
        bool (*blockForm)(P...);
        std::tuple<P...> args;
    };
    const Packed packed{kernel, blockForm, std::tuple<P...>(args...)};
    BlockBody blockBody = nullptr;
    if (blockForm != nullptr) {
        blockBody = [](const void* p) {
            const Packed& pk = *static_cast<const Packed*>(p);
            return std::apply(pk.blockForm, pk.args);
        };
    }
    return launchKernel(
        grid, block, sharedMemBytes,
        [](const void* p) {
            const Packed& pk = *static_cast<const Packed*>(p);
            std::apply(pk.kernel, pk.args);
        },
        blockBody, &packed);
}

// Launches kernel thread by thread (a kernel without block form).
template <typename... P>
cudaError_t launch(void (*kernel)(P...), dim3 grid, dim3 block, std::size_t sharedMemBytes,
                   std::type_identity_t<P>... args) {
    return launchBlockwise(kernel, nullptr, grid, block, sharedMemBytes, args...);
}

}  // namespace cuda_standin
