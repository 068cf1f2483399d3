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
#include <deque>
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

// Fiber stacks, each with its fiber's record, and the shared-memory buffer of one
// host thread of the launches from one thread, kept for their later launches.
// What a block needs that does not use its barrier (one fiber, the buffer) is
// made ready before the launch's parallel region; a block that uses its barrier
// maps the stacks of its other fibers when it first needs them and keeps them.
class HostThreadResources {
  public:
    HostThreadResources() = default;
    HostThreadResources(const HostThreadResources&) = delete;
    HostThreadResources& operator=(const HostThreadResources&) = delete;
    ~HostThreadResources() {
        for (void* mapping : stacks_) munmap(mapping, mappingBytes());
        if (shared_ != nullptr) ::operator delete(shared_, std::align_val_t(kSharedAlignment));
    }

    // Makes ready the first fiber, room for the fibers of a block of `threads`
    // threads and, with shared, the shared-memory buffer. Memory that cannot be
    // had throws std::bad_alloc.
    void prepare(unsigned int threads, bool shared) {
        stacks_.reserve(threads);
        if (stacks_.empty() && !map()) throw std::bad_alloc();
        if (shared && shared_ == nullptr) {
            shared_ = ::operator new(kMaxSharedMemoryPerBlock, std::align_val_t(kSharedAlignment));
        }
    }

    // Whether fiber t has its stack, mapping the stacks up to it (a guard page
    // below each catches an overflow); false when one cannot be mapped. t must be
    // below the threads prepared for.
    bool hasFiber(unsigned int t) {
        while (stacks_.size() <= t) {
            if (!map()) return false;
        }
        return true;
    }

    // Stack and record of fiber t, which has its stack.
    char* stack(unsigned int t) { return static_cast<char*>(stacks_[t]) + pageBytes(); }
    Fiber& fiber(unsigned int t) { return *reinterpret_cast<Fiber*>(stack(t) + kFiberStackBytes); }

    void* shared() { return shared_; }

    // Bytes of one fiber's mapping: guard page, stack and record.
    static std::size_t mappingBytes() {
        const std::size_t page = pageBytes();
        return page + kFiberStackBytes + (sizeof(Fiber) + page - 1) / page * page;
    }

  private:
    static std::size_t pageBytes() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

    // Maps one more fiber; within the room that prepare() made, nothing else is
    // allocated.
    bool map() {
        void* mapping = mmap(nullptr, mappingBytes(), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED) return false;
        if (mprotect(mapping, pageBytes(), PROT_NONE) != 0) {
            munmap(mapping, mappingBytes());
            return false;
        }
        new (static_cast<char*>(mapping) + pageBytes() + kFiberStackBytes) Fiber{};
        stacks_.push_back(mapping);
        return true;
    }

    std::vector<void*> stacks_;
    void* shared_ = nullptr;
};

// The resources of the host threads of the launches from this thread, by OpenMP
// thread number.
thread_local std::deque<HostThreadResources> hostThreadPool;

struct BlockRun {
    ThreadBody body;
    const void* args;
    dim3 block;
    unsigned int threads;
    ucontext_t scheduler;
    HostThreadResources* resources;
    unsigned int current;
    BlockMode mode;
};

thread_local BlockRun* running = nullptr;
thread_local void* sharedMemory = nullptr;
// The launch context that this thread gives its launches, and the one of the launch
// whose block runs on this host thread.
thread_local void* contextOfLaunches = nullptr;
thread_local void* runningContext = nullptr;

uint3 threadIndex(const dim3& block, unsigned int t) {
    return uint3{t % block.x, (t / block.x) % block.y, t / (block.x * block.y)};
}

Fiber& fiberOf(BlockRun& run, unsigned int t) {
    return run.resources->fiber(t);
}

void fiberEntry() {
    BlockRun& run = *running;
    run.body(run.args);
    fiberOf(run, run.current).state = FiberState::Done;
    // Returning continues at the scheduler (uc_link).
}

// Makes thread t of the block ready to run on its fiber; false when its stack
// cannot be had.
bool startFiber(BlockRun& run, unsigned int t) {
    if (!run.resources->hasFiber(t)) return false;
    Fiber& fiber = fiberOf(run, t);
    if (getcontext(&fiber.context) != 0) fatal("cannot create a kernel thread");
    fiber.context.uc_stack.ss_sp = run.resources->stack(t);
    fiber.context.uc_stack.ss_size = kFiberStackBytes;
    fiber.context.uc_link = &run.scheduler;
    makecontext(&fiber.context, fiberEntry, 0);
    fiber.state = FiberState::Ready;
    return true;
}

void resumeFiber(BlockRun& run, unsigned int t) {
    run.current = t;
    threadIdx = threadIndex(run.block, t);
    if (swapcontext(&run.scheduler, &fiberOf(run, t).context) != 0) {
        fatal("cannot switch to a kernel thread");
    }
}

// Runs the live fibers of a block round by round: a round ends when each of
// them has reached the barrier or finished; then the waiting ones are released.
void runFiberRounds(BlockRun& run) {
    for (;;) {
        for (unsigned int t = 0; t < run.threads; ++t) {
            if (fiberOf(run, t).state == FiberState::Ready) resumeFiber(run, t);
        }
        bool waiting = false;
        for (unsigned int t = 0; t < run.threads; ++t) {
            if (fiberOf(run, t).state == FiberState::Waiting) {
                fiberOf(run, t).state = FiberState::Ready;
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

// What the first thread of a block showed.
enum class Probe : unsigned char {
    Plain,     // it finished without the barrier; the other threads have not run yet
    Finished,  // it reached the barrier, and the block ran to its end on fibers
    Failed     // it reached the barrier, and the stacks for the other threads
               // could not be had: the block is left unfinished
};

// Runs the first thread of a block on a fiber; it shows whether the block uses
// its barrier, which has to be reached by all threads of a block or by none.
Probe probeBlock(BlockRun& run) {
    running = &run;
    run.mode = BlockMode::Probe;
    startFiber(run, 0);
    resumeFiber(run, 0);
    Probe probe = Probe::Plain;
    if (fiberOf(run, 0).state != FiberState::Done) {
        run.mode = BlockMode::Fibers;
        probe = run.resources->hasFiber(run.threads - 1) ? Probe::Finished : Probe::Failed;
        if (probe == Probe::Finished) {
            for (unsigned int t = 1; t < run.threads; ++t) startFiber(run, t);
            runFiberRounds(run);
        }
    }
    running = nullptr;
    return probe;
}

struct Launch {
    dim3 grid;
    dim3 block;
    std::size_t sharedMemBytes;
    ThreadBody body;
    const void* args;
    unsigned int threads;
    void* context;
};

// Makes block b of the launch the one that runs on this host thread, with the
// resources of the host thread.
BlockRun enterBlock(const Launch& launch, long long b, HostThreadResources& resources) {
    const auto linear = static_cast<unsigned long long>(b);
    blockIdx = uint3{static_cast<unsigned int>(linear % launch.grid.x),
                     static_cast<unsigned int>(linear / launch.grid.x % launch.grid.y),
                     static_cast<unsigned int>(linear / launch.grid.x / launch.grid.y)};
    blockDim = launch.block;
    gridDim = launch.grid;
    sharedMemory = launch.sharedMemBytes > 0 ? resources.shared() : nullptr;
    runningContext = launch.context;
    BlockRun run{};
    run.body = launch.body;
    run.args = launch.args;
    run.block = launch.block;
    run.threads = launch.threads;
    run.resources = &resources;
    return run;
}

// The resources of the launch's host threads, made ready before its parallel
// region: the launching thread's pool, grown to the launch's host threads.
std::deque<HostThreadResources>& prepareHostThreads(const Launch& launch) {
    const auto count = static_cast<std::size_t>(std::max(launchHostThreads(), 1));
    while (hostThreadPool.size() < count) hostThreadPool.emplace_back();
    for (std::size_t t = 0; t < count; ++t) {
        hostThreadPool[t].prepare(launch.threads, launch.sharedMemBytes > 0);
    }
    return hostThreadPool;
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

std::uint64_t launchHostThreadBytes(unsigned int threadsPerBlock, std::size_t sharedMemBytes) {
    return HostThreadResources::mappingBytes() + std::uint64_t{threadsPerBlock} * sizeof(void*) +
           (sharedMemBytes > 0 ? kMaxSharedMemoryPerBlock : 0);
}

bool setBlockFormsEnabled(bool enabled) {
    return blockFormsEnabled.exchange(enabled);
}

cudaError_t launchKernel(dim3 grid, dim3 block, std::size_t sharedMemBytes, ThreadBody body,
                         BlockBody blockBody, const void* packedArgs) {
    if (!acceptedConfiguration(grid, block, sharedMemBytes)) {
        return keepLastError(cudaErrorInvalidConfiguration);
    }
    const Launch launch{grid,
                        block,
                        sharedMemBytes,
                        body,
                        packedArgs,
                        block.x * block.y * block.z,
                        contextOfLaunches};
    const long long blocks = static_cast<long long>(grid.x) * grid.y * grid.z;
    std::deque<HostThreadResources>& pool = prepareHostThreads(launch);
    const auto resources = [&pool]() -> HostThreadResources& {
        return pool[static_cast<std::size_t>(omp_get_thread_num())];
    };
    // Set when a block could not have the stacks of its fibers; the blocks after
    // it are not run.
    std::atomic<bool> failed{false};
    const auto runBlock = [&](BlockRun& run) {
        const Probe probe = probeBlock(run);
        if (probe == Probe::Failed) failed.store(true);
        return probe;
    };
    if (blockBody != nullptr && blockFormsEnabled.load()) {
        // One block form call per block; a declined block runs thread by thread.
#pragma omp parallel for schedule(dynamic, 1)
        for (long long b = 0; b < blocks; ++b) {
            if (failed.load()) continue;
            BlockRun run = enterBlock(launch, b, resources());
            threadIdx = uint3{0, 0, 0};
            if (!blockBody(packedArgs) && runBlock(run) == Probe::Plain) {
                runPlainThreads(run, 1, launch.threads);
            }
        }
    } else if (sharedMemBytes > 0 || launch.threads == 1 || blocks > kMaxSplitBlocks) {
        // Blocks that use shared memory stay on one host thread (their threads
        // share it). The others, when their first thread shows no barrier, have
        // their remaining threads spread over the cores too, which keeps every
        // core busy on grids of few blocks.
#pragma omp parallel for schedule(dynamic, 1)
        for (long long b = 0; b < blocks; ++b) {
            if (failed.load()) continue;
            BlockRun run = enterBlock(launch, b, resources());
            if (runBlock(run) == Probe::Plain) runPlainThreads(run, 1, launch.threads);
        }
    } else {
        std::vector<unsigned char> plain(static_cast<std::size_t>(blocks));
#pragma omp parallel for schedule(dynamic, 1)
        for (long long b = 0; b < blocks; ++b) {
            if (failed.load()) continue;
            BlockRun run = enterBlock(launch, b, resources());
            plain[static_cast<std::size_t>(b)] = runBlock(run) == Probe::Plain ? 1 : 0;
        }
        const long long itemsPerBlock =
            (launch.threads - 1 + kThreadsPerItem - 1) / kThreadsPerItem;
#pragma omp parallel for schedule(dynamic, 1)
        for (long long item = 0; item < blocks * itemsPerBlock; ++item) {
            const long long b = item / itemsPerBlock;
            if (plain[static_cast<std::size_t>(b)] == 0) continue;
            const auto from =
                static_cast<unsigned int>(1 + (item % itemsPerBlock) * kThreadsPerItem);
            const unsigned int to = std::min(launch.threads, from + kThreadsPerItem);
            BlockRun run = enterBlock(launch, b, resources());
            runPlainThreads(run, from, to);
        }
    }
    return failed.load() ? keepLastError(cudaErrorMemoryAllocation) : cudaSuccess;
}

void syncThreads() {
    BlockRun* run = running;
    if (run == nullptr) fatal("block barrier outside a kernel");
    if (run->mode == BlockMode::Plain) {
        fatal(
            "block barrier reached by only part of a block (its first thread finished without it)");
    }
    Fiber& fiber = fiberOf(*run, run->current);
    fiber.state = FiberState::Waiting;
    if (swapcontext(&fiber.context, &run->scheduler) != 0) fatal("cannot switch to the scheduler");
}

void* dynamicSharedMemory() {
    return sharedMemory;
}

void setLaunchContext(void* context) {
    contextOfLaunches = context;
}

void* launchContext() {
    return runningContext;
}

}  // namespace cuda_standin
