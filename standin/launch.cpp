// Kernel launches of the stand-in runtime: blocks over the cores, threads of a
// block as plain calls or, when the block uses its barrier, as fibers.
#include "cuda_standin/launch.h"

#include <omp.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "standin_internal.h"

thread_local constinit uint3 threadIdx{0, 0, 0};
thread_local constinit uint3 blockIdx{0, 0, 0};
thread_local constinit dim3 blockDim{};
thread_local constinit dim3 gridDim{};

namespace cuda_standin {
namespace {

constexpr std::size_t kFiberStackBytes = 256 * 1024;
constexpr std::size_t kSharedAlignment = 256;

enum class FiberState : unsigned char { Ready, Waiting, Done };

struct Fiber {
    ucontext_t context;
    FiberState state;
};

// How the threads of the running block are executed.
enum class BlockMode : unsigned char { Probe, Plain, Fibers };

struct BlockRun {
    ThreadBody body;
    const void* args;
    dim3 block;
    unsigned int threads;
    ucontext_t scheduler;
    Fiber* fibers;
    unsigned int current;
    BlockMode mode;
};

// Fiber stacks, fiber records and the shared-memory buffer of one host thread,
// kept for the thread's later blocks and launches.
class HostThreadResources {
  public:
    HostThreadResources() = default;
    HostThreadResources(const HostThreadResources&) = delete;
    HostThreadResources& operator=(const HostThreadResources&) = delete;
    ~HostThreadResources() {
        for (void* mapping : stacks_) munmap(mapping, mappingBytes());
        if (shared_ != nullptr) ::operator delete(shared_, std::align_val_t(kSharedAlignment));
    }

    // Stack of fiber t (a guard page below it catches an overflow).
    char* stack(unsigned int t) {
        while (stacks_.size() <= t) {
            void* mapping = mmap(nullptr, mappingBytes(), PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
            // Host memory that cannot be had fails as any other allocation does.
            if (mapping == MAP_FAILED) throw std::bad_alloc();
            if (mprotect(mapping, pageBytes(), PROT_NONE) != 0) {
                munmap(mapping, mappingBytes());
                throw std::bad_alloc();
            }
            stacks_.push_back(mapping);
        }
        return static_cast<char*>(stacks_[t]) + pageBytes();
    }

    Fiber* fibers(unsigned int count) {
        if (fibers_.size() < count) fibers_.resize(count);
        return fibers_.data();
    }

    void* shared() {
        if (shared_ == nullptr) {
            shared_ = ::operator new(kMaxSharedMemoryPerBlock, std::align_val_t(kSharedAlignment));
        }
        return shared_;
    }

  private:
    static std::size_t pageBytes() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
    static std::size_t mappingBytes() { return kFiberStackBytes + pageBytes(); }

    std::vector<void*> stacks_;
    std::vector<Fiber> fibers_;
    void* shared_ = nullptr;
};

thread_local HostThreadResources resources;
thread_local BlockRun* running = nullptr;
thread_local void* sharedMemory = nullptr;

uint3 threadIndex(const dim3& block, unsigned int t) {
    return uint3{t % block.x, (t / block.x) % block.y, t / (block.x * block.y)};
}

void fiberEntry() {
    BlockRun& run = *running;
    run.body(run.args);
    run.fibers[run.current].state = FiberState::Done;
    // Returning continues at the scheduler (uc_link).
}

void startFiber(BlockRun& run, unsigned int t) {
    Fiber& fiber = run.fibers[t];
    if (getcontext(&fiber.context) != 0) fatal("cannot create a kernel thread");
    fiber.context.uc_stack.ss_sp = resources.stack(t);
    fiber.context.uc_stack.ss_size = kFiberStackBytes;
    fiber.context.uc_link = &run.scheduler;
    makecontext(&fiber.context, fiberEntry, 0);
    fiber.state = FiberState::Ready;
}

void resumeFiber(BlockRun& run, unsigned int t) {
    run.current = t;
    threadIdx = threadIndex(run.block, t);
    if (swapcontext(&run.scheduler, &run.fibers[t].context) != 0) {
        fatal("cannot switch to a kernel thread");
    }
}

// Runs the live fibers of a block round by round: a round ends when each of
// them has reached the barrier or finished; then the waiting ones are released.
void runFiberRounds(BlockRun& run) {
    for (;;) {
        for (unsigned int t = 0; t < run.threads; ++t) {
            if (run.fibers[t].state == FiberState::Ready) resumeFiber(run, t);
        }
        bool waiting = false;
        for (unsigned int t = 0; t < run.threads; ++t) {
            if (run.fibers[t].state == FiberState::Waiting) {
                run.fibers[t].state = FiberState::Ready;
                waiting = true;
            }
        }
        if (!waiting) return;
    }
}

// Runs the remaining threads [from, to) of a block whose first thread finished
// without the barrier, as plain calls.
void runPlainThreads(BlockRun& run, unsigned int from, unsigned int to) {
    run.mode = BlockMode::Plain;
    running = &run;
    for (unsigned int t = from; t < to; ++t) {
        run.current = t;
        threadIdx = threadIndex(run.block, t);
        run.body(run.args);
    }
    running = nullptr;
}

// Runs the first thread of a block on a fiber; it shows whether the block uses
// its barrier, which has to be reached by all threads of a block or by none.
// A block that does is run to its end with every thread on a fiber, and false
// is returned; otherwise true, and the other threads have not run yet.
bool probeBlock(BlockRun& run) {
    run.fibers = resources.fibers(run.threads);
    running = &run;
    run.mode = BlockMode::Probe;
    startFiber(run, 0);
    resumeFiber(run, 0);
    const bool plain = run.fibers[0].state == FiberState::Done;
    if (!plain) {
        run.mode = BlockMode::Fibers;
        for (unsigned int t = 1; t < run.threads; ++t) startFiber(run, t);
        runFiberRounds(run);
    }
    running = nullptr;
    return plain;
}

struct Launch {
    dim3 grid;
    dim3 block;
    std::size_t sharedMemBytes;
    ThreadBody body;
    const void* args;
    unsigned int threads;
};

// Makes block b of the launch the one that runs on this host thread.
BlockRun enterBlock(const Launch& launch, long long b) {
    const auto linear = static_cast<unsigned long long>(b);
    blockIdx = uint3{static_cast<unsigned int>(linear % launch.grid.x),
                     static_cast<unsigned int>(linear / launch.grid.x % launch.grid.y),
                     static_cast<unsigned int>(linear / launch.grid.x / launch.grid.y)};
    blockDim = launch.block;
    gridDim = launch.grid;
    sharedMemory = launch.sharedMemBytes > 0 ? resources.shared() : nullptr;
    BlockRun run{};
    run.body = launch.body;
    run.args = launch.args;
    run.block = launch.block;
    run.threads = launch.threads;
    return run;
}

std::atomic<bool> blockFormsEnabled{true};

// Threads per work item when the threads of barrier-free blocks are spread.
constexpr unsigned int kThreadsPerItem = 8;
// Beyond this many blocks, blocks are not split (their flags would cost memory).
constexpr long long kMaxSplitBlocks = 1LL << 24;

bool acceptedConfiguration(const dim3& grid, const dim3& block, std::size_t sharedMemBytes) {
    const unsigned long long threads = static_cast<unsigned long long>(block.x) * block.y * block.z;
    return grid.x >= 1 && grid.y >= 1 && grid.z >= 1 && grid.x <= 2147483647u && grid.y <= 65535u &&
           grid.z <= 65535u && block.x >= 1 && block.y >= 1 && block.z >= 1 && block.x <= 1024u &&
           block.y <= 1024u && block.z <= 64u && threads <= kMaxThreadsPerBlock &&
           sharedMemBytes <= kMaxSharedMemoryPerBlock;
}

}  // namespace

int launchHostThreads() {
    return omp_get_max_threads();
}

bool setBlockFormsEnabled(bool enabled) {
    return blockFormsEnabled.exchange(enabled);
}

cudaError_t launchKernel(dim3 grid, dim3 block, std::size_t sharedMemBytes, ThreadBody body,
                         BlockBody blockBody, const void* packedArgs) {
    if (!acceptedConfiguration(grid, block, sharedMemBytes)) {
        return keepLastError(cudaErrorInvalidConfiguration);
    }
    const Launch launch{grid, block, sharedMemBytes, body, packedArgs, block.x * block.y * block.z};
    const long long blocks = static_cast<long long>(grid.x) * grid.y * grid.z;
    if (blockBody != nullptr && blockFormsEnabled.load()) {
        // One block form call per block; a declined block runs thread by thread.
#pragma omp parallel for schedule(dynamic, 1)
        for (long long b = 0; b < blocks; ++b) {
            BlockRun run = enterBlock(launch, b);
            threadIdx = uint3{0, 0, 0};
            if (!blockBody(packedArgs) && probeBlock(run)) runPlainThreads(run, 1, launch.threads);
        }
        return cudaSuccess;
    }
    // Blocks that use shared memory stay on one host thread (their threads share
    // it). The others, when their first thread shows no barrier, have their
    // remaining threads spread over the cores too, which keeps every core busy
    // on grids of few blocks.
    if (sharedMemBytes > 0 || launch.threads == 1 || blocks > kMaxSplitBlocks) {
#pragma omp parallel for schedule(dynamic, 1)
        for (long long b = 0; b < blocks; ++b) {
            BlockRun run = enterBlock(launch, b);
            if (probeBlock(run)) runPlainThreads(run, 1, launch.threads);
        }
        return cudaSuccess;
    }
    std::vector<unsigned char> plain(static_cast<std::size_t>(blocks));
#pragma omp parallel for schedule(dynamic, 1)
    for (long long b = 0; b < blocks; ++b) {
        BlockRun run = enterBlock(launch, b);
        plain[static_cast<std::size_t>(b)] = probeBlock(run) ? 1 : 0;
    }
    const long long itemsPerBlock = (launch.threads - 1 + kThreadsPerItem - 1) / kThreadsPerItem;
#pragma omp parallel for schedule(dynamic, 1)
    for (long long item = 0; item < blocks * itemsPerBlock; ++item) {
        const long long b = item / itemsPerBlock;
        if (plain[static_cast<std::size_t>(b)] == 0) continue;
        const auto from = static_cast<unsigned int>(1 + (item % itemsPerBlock) * kThreadsPerItem);
        const unsigned int to = std::min(launch.threads, from + kThreadsPerItem);
        BlockRun run = enterBlock(launch, b);
        runPlainThreads(run, from, to);
    }
    return cudaSuccess;
}

void syncThreads() {
    BlockRun* run = running;
    if (run == nullptr) fatal("block barrier outside a kernel");
    if (run->mode == BlockMode::Plain) {
        fatal(
            "block barrier reached by only part of a block (its first thread finished without it)");
    }
    Fiber& fiber = run->fibers[run->current];
    fiber.state = FiberState::Waiting;
    if (swapcontext(&fiber.context, &run->scheduler) != 0) fatal("cannot switch to the scheduler");
}

void* dynamicSharedMemory() {
    return sharedMemory;
}

}  // namespace cuda_standin
