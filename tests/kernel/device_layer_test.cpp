// The stand-in device layer: memory, copies, error state, launches and the
// block barrier, as the GPU unit and the driver rely on them.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "kernel/device_code.h"
#include "support/child.h"

namespace {

// --- memory and copies -------------------------------------------------------

TEST(DeviceMemory, HoldsWhatIsCopiedInAndOut) {
    // Values 0.5, 1.5, ... are all distinct, so a value copied to the wrong place would show in
    // the comparison.
    std::vector<double> host(1000);
    std::iota(host.begin(), host.end(), 0.5);
    double* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, host.size() * sizeof(double)), cudaSuccess);
    ASSERT_NE(device, nullptr);
    // Each allocation is expected to start on a 256-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(device) % 256, 0u);
    ASSERT_EQ(cudaMemcpy(device, host.data(), host.size() * sizeof(double), cudaMemcpyHostToDevice),
              cudaSuccess);
    double* other = nullptr;
    ASSERT_EQ(cudaMalloc(&other, host.size() * sizeof(double)), cudaSuccess);
    // The data reaches the host only through a second allocation, so this checks device-to-device
    // copies too.
    ASSERT_EQ(cudaMemcpy(other, device, host.size() * sizeof(double), cudaMemcpyDeviceToDevice),
              cudaSuccess);
    std::vector<double> back(host.size(), -1.0);
    ASSERT_EQ(cudaMemcpy(back.data(), other, back.size() * sizeof(double), cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(back, host);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaFree(other), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(DeviceMemory, AllocationEdgeCases) {
    void* p = reinterpret_cast<void*>(0x10);
    // p is preset to a non-null value to show that a zero-byte request writes null into it and
    // still succeeds without setting an error.
    EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    p = reinterpret_cast<void*>(0x10);
    // An impossible size returns the error, nulls the pointer and keeps the error as last error;
    // reading it clears it, so the second read gives cudaSuccess.
    EXPECT_EQ(cudaMalloc(&p, SIZE_MAX / 2), cudaErrorMemoryAllocation);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    // A null place for the pointer is refused.
    EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 16), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST(DeviceMemory, FreeAcceptsOnlyLiveAllocations) {
    // Only a pointer that cudaMalloc returned and that is still live is accepted: a host address,
    // an interior pointer (device + 8) and a second free of the same pointer are refused, while
    // null counts as nothing to free.
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    double host = 0.0;
    EXPECT_EQ(cudaFree(&host), cudaErrorInvalidValue);
    char* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
    EXPECT_EQ(cudaFree(device + 8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST(DeviceMemory, CopyOutsideAnAllocationIsRefusedAndCopiesNothing) {
    std::vector<char> host(64, 'h');
    char* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 32), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(device, host.data(), 32, cudaMemcpyHostToDevice), cudaSuccess);

    struct Case {
        const char* what;
        void* dst;
        const void* src;
        std::size_t count;
        cudaMemcpyKind kind;
        cudaError_t expected;
    };
    std::vector<char> sink(64, 's');
    // The first case writes 17 bytes from offset 16, ending at byte 33 of a 32-byte allocation;
    // the download case asks for 33 bytes of it.
    const Case cases[] = {
        {"upload past the end", device + 16, host.data(), 17, cudaMemcpyHostToDevice,
         cudaErrorInvalidValue},
        {"upload to host memory", sink.data(), host.data(), 8, cudaMemcpyHostToDevice,
         cudaErrorInvalidValue},
        {"download past the end", sink.data(), device, 33, cudaMemcpyDeviceToHost,
         cudaErrorInvalidValue},
        {"download from host memory", sink.data(), host.data(), 8, cudaMemcpyDeviceToHost,
         cudaErrorInvalidValue},
        {"null destination", nullptr, host.data(), 8, cudaMemcpyHostToDevice,
         cudaErrorInvalidValue},
        {"unknown kind", device, host.data(), 8, static_cast<cudaMemcpyKind>(7),
         cudaErrorInvalidMemcpyDirection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each refused copy returns its error and keeps it as last error; the read clears it for
        // the next case.
        EXPECT_EQ(cudaMemcpy(c.dst, c.src, c.count, c.kind), c.expected);
        EXPECT_EQ(cudaGetLastError(), c.expected);
    }
    // sink unchanged shows that no refused copy whose destination was sink wrote to it.
    EXPECT_EQ(sink, std::vector<char>(64, 's'));
    // A valid download afterwards still gets the 32 bytes uploaded first.
    EXPECT_EQ(cudaMemcpy(sink.data(), device, 32, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(std::string(sink.data(), 32), std::string(32, 'h'));
    EXPECT_EQ(cudaFree(device), cudaSuccess);
}

TEST(DeviceErrors, CodesAndTextsAreTheRuntimes) {
    const struct {
        cudaError_t code;
        int number;
        const char* text;
    } cases[] = {
        {cudaSuccess, 0, "no error"},
        {cudaErrorInvalidValue, 1, "invalid argument"},
        {cudaErrorMemoryAllocation, 2, "out of memory"},
        {cudaErrorInitializationError, 3, "initialization error"},
        {cudaErrorInvalidConfiguration, 9, "invalid configuration argument"},
        {cudaErrorInvalidMemcpyDirection, 21, "invalid copy direction for memcpy"},
        {cudaErrorLaunchOutOfResources, 701, "too many resources requested for launch"},
        {cudaErrorUnknown, 999, "unknown error"},
        {static_cast<cudaError_t>(1000), 1000, "unrecognized error code"},
    };
    for (const auto& c : cases) {
        // Codes carry the runtime's numbering and texts, and a number outside the table gets a
        // generic text.
        EXPECT_EQ(static_cast<int>(c.code), c.number);
        EXPECT_STREQ(cudaGetErrorString(c.code), c.text);
    }
}

// --- launches ------------------------------------------------------------------

// Counts the runs of every thread of the launch: one slot per (block, thread).
TARSOL_GLOBAL void countRuns(int* runs) {
    // Linear block and thread indices with x varying fastest, so each (block, thread) pair gets a
    // distinct slot below the launch's thread count.
    const unsigned int block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned int thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const unsigned int perBlock = blockDim.x * blockDim.y * blockDim.z;
    runs[block * perBlock + thread] += 1;
}

// Zeroes a buffer of `slots` counters, launches countRuns on it, waits, and returns the counters;
// the launch's own return value goes to *launchResult.
std::vector<int> runCounts(dim3 grid, dim3 block, std::size_t sharedBytes, std::size_t slots,
                           cudaError_t* launchResult) {
    int* runs = nullptr;
    EXPECT_EQ(cudaMalloc(&runs, slots * sizeof(int)), cudaSuccess);
    std::vector<int> host(slots, 0);
    EXPECT_EQ(cudaMemcpy(runs, host.data(), slots * sizeof(int), cudaMemcpyHostToDevice),
              cudaSuccess);
    *launchResult = TARSOL_LAUNCH(countRuns, grid, block, sharedBytes, runs);
    // Waiting here orders the download after all of the launch's threads.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(host.data(), runs, slots * sizeof(int), cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(cudaFree(runs), cudaSuccess);
    return host;
}

// Accepted launches must run every thread once and refused ones none; the limits tried are 1024
// threads per block, 64 in z, a grid height of 65536 and 48 KiB of shared memory, each beside a
// value just past it.
TEST(DeviceLaunch, RefusedConfigurationsRunNothingAndKeepTheirError) {
    const struct {
        const char* what;
        dim3 grid;
        dim3 block;
        std::size_t shared;
        bool accepted;
    } cases[] = {
        {"largest square block", dim3(2, 1), dim3(32, 32), 0, true},
        {"block of 33 x 33", dim3(2, 1), dim3(33, 33), 0, false},
        {"1024 threads in a row", dim3(1), dim3(1024), 0, true},
        {"1025 threads in a row", dim3(1), dim3(1025), 0, false},
        {"deepest block", dim3(1), dim3(2, 2, 64), 0, true},
        {"block too deep", dim3(1), dim3(1, 1, 65), 0, false},
        {"empty block", dim3(1), dim3(0, 4), 0, false},
        {"empty grid", dim3(0, 3), dim3(4), 0, false},
        {"grid too high", dim3(1, 65536), dim3(1), 0, false},
        {"48 KiB of shared memory", dim3(3), dim3(8), 48 * 1024, true},
        {"one byte more", dim3(3), dim3(8), 48 * 1024 + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 8192 counters cover every accepted case here: the largest is 2 x 1024 = 2048 threads, so
        // the rest must stay 0.
        const std::size_t slots = 2 * 1024 * 4;
        cudaError_t result = cudaSuccess;
        const std::vector<int> runs = runCounts(c.grid, c.block, c.shared, slots, &result);
        // threads is the launch's total; for 33 x 33 it would be 2 x 1089 = 2178, but that launch
        // is refused.
        const std::size_t threads =
            std::size_t{c.grid.x} * c.grid.y * c.grid.z * c.block.x * c.block.y * c.block.z;
        if (c.accepted) {
            EXPECT_EQ(result, cudaSuccess);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            // Slots below the thread count ran exactly once, all others stayed at 0.
            for (std::size_t s = 0; s < slots; ++s) ASSERT_EQ(runs[s], s < threads ? 1 : 0) << s;
        } else {
            // A refused launch returns cudaErrorInvalidConfiguration, runs nothing and keeps the
            // error until it is read once.
            EXPECT_EQ(result, cudaErrorInvalidConfiguration);
            EXPECT_EQ(runs, std::vector<int>(slots, 0));
            EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        }
    }
}

TEST(DeviceLaunch, ErrorIsKeptPerHostThreadUntilAsked) {
    cudaError_t result = cudaSuccess;
    // 2048 threads in one block is past the limit of 1024, so the launch is refused.
    runCounts(dim3(1), dim3(2048), 0, 4, &result);
    ASSERT_EQ(result, cudaErrorInvalidConfiguration);
    // Later successful work does not clear it, and another host thread has its own.
    runCounts(dim3(1), dim3(4), 0, 4, &result);
    ASSERT_EQ(result, cudaSuccess);
    cudaError_t otherThread = cudaErrorUnknown;
    // A new host thread reads its own last error, which is still cudaSuccess.
    std::thread([&] { otherThread = cudaGetLastError(); }).join();
    EXPECT_EQ(otherThread, cudaSuccess);
    // Synchronising neither reports nor clears the kept error; the first read returns it and the
    // second finds it cleared.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// One record per thread: what the launch gave it as indices and dimensions.
struct Indices {
    uint3 block;
    uint3 thread;
    dim3 blockDim;
    dim3 gridDim;
};

TARSOL_GLOBAL void recordIndices(Indices* out, double scale, long long offset) {
    const unsigned int block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned int thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const unsigned int slot = block * blockDim.x * blockDim.y * blockDim.z + thread;
    out[slot] = Indices{blockIdx, threadIdx, blockDim, gridDim};
    // Arguments arrive converted to the parameter types.
    if (scale != 0.5 || offset != 7) out[slot].thread.x = 999;
}

TEST(DeviceLaunch, EveryThreadSeesItsOwnIndices) {
    const dim3 grid(3, 2, 2);
    const dim3 block(4, 3, 2);
    // 3 x 2 x 2 = 12 blocks of 4 x 3 x 2 = 24 threads each.
    const std::size_t slots = 12 * 24;
    Indices* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, slots * sizeof(Indices)), cudaSuccess);
    // 0.5f and 7 are a float and an int, received as double and long long; a wrong conversion
    // would mark the record with 999.
    ASSERT_EQ(TARSOL_LAUNCH(recordIndices, grid, block, 0, out, 0.5f, 7), cudaSuccess);
    std::vector<Indices> host(slots);
    ASSERT_EQ(cudaMemcpy(host.data(), out, slots * sizeof(Indices), cudaMemcpyDeviceToHost),
              cudaSuccess);
    std::size_t slot = 0;
    // Nested from the slowest to the fastest index, so slot follows the kernel's linear numbering
    // with tx fastest.
    for (unsigned int bz = 0; bz < 2; ++bz)
        for (unsigned int by = 0; by < 2; ++by)
            for (unsigned int bx = 0; bx < 3; ++bx)
                for (unsigned int tz = 0; tz < 2; ++tz)
                    for (unsigned int ty = 0; ty < 3; ++ty)
                        for (unsigned int tx = 0; tx < 4; ++tx, ++slot) {
                            const Indices& r = host[slot];
                            ASSERT_EQ(r.block.x, bx);
                            ASSERT_EQ(r.block.y, by);
                            ASSERT_EQ(r.block.z, bz);
                            ASSERT_EQ(r.thread.x, tx);
                            ASSERT_EQ(r.thread.y, ty);
                            ASSERT_EQ(r.thread.z, tz);
                            ASSERT_EQ(r.blockDim.x * r.blockDim.y * r.blockDim.z, 24u);
                            // Encodes the grid dimensions in one number: 3, 2, 2 give 322.
                            ASSERT_EQ(r.gridDim.x * 100 + r.gridDim.y * 10 + r.gridDim.z, 322u);
                        }
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

// --- block forms -------------------------------------------------------------------

// A kernel whose threads add 1 to their slot of `runs`, and its block form,
// which does the same for every thread of its block, records the block in
// `blocks` (as `weight`, passed as a short and received as an int) and declines the
// blocks of odd linear index.
TARSOL_GLOBAL void addOne(int* runs, int* blocks, int weight) {
    const unsigned int block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned int thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    runs[block * blockDim.x * blockDim.y * blockDim.z + thread] += 1;
    (void)blocks;
    (void)weight;
}

// Reads blockIdx, blockDim and gridDim as a kernel does, so the layer must set them for a block
// form as well; returning false hands the block back to its threads.
bool addOneBlockwise(int* runs, int* blocks, int weight) {
    const unsigned int block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    if (block % 2 == 1) return false;
    const unsigned int perBlock = blockDim.x * blockDim.y * blockDim.z;
    for (unsigned int t = 0; t < perBlock; ++t) runs[block * perBlock + t] += 1;
    blocks[block] += weight;
    return true;
}

// The block form runs once per block it accepts, in place of that block's
// threads; a declined block runs thread by thread; switched off, every block
// does; a refused launch runs neither. Each thread's work is done exactly once.
TEST(DeviceLaunch, BlockFormsTakeThePlaceOfTheirBlocksThreads) {
    const struct {
        const char* what;
        dim3 grid, block;
        bool blockForms;
        bool accepted;
    } cases[] = {
        {"block forms", dim3(3, 2, 2), dim3(4, 3, 2), true, true},
        {"one thread per block", dim3(7), dim3(1), true, true},
        {"block forms off", dim3(3, 2, 2), dim3(4, 3, 2), false, true},
        {"refused", dim3(2), dim3(33, 32), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t nBlocks = std::size_t{c.grid.x} * c.grid.y * c.grid.z;
        const std::size_t slots = nBlocks * c.block.x * c.block.y * c.block.z;
        int* runs = nullptr;
        int* blocks = nullptr;
        ASSERT_EQ(cudaMalloc(&runs, slots * sizeof(int)), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&blocks, nBlocks * sizeof(int)), cudaSuccess);
        std::vector<int> hostRuns(slots, 0), hostBlocks(nBlocks, 0);
        ASSERT_EQ(cudaMemcpy(runs, hostRuns.data(), slots * sizeof(int), cudaMemcpyHostToDevice),
                  cudaSuccess);
        ASSERT_EQ(
            cudaMemcpy(blocks, hostBlocks.data(), nBlocks * sizeof(int), cudaMemcpyHostToDevice),
            cudaSuccess);

        // setBlockFormsEnabled returns the setting it replaces; restoring it right after the
        // launch keeps the switch as it was for later tests, and the value returned then must be
        // this case's.
        const bool saved = cuda_standin::setBlockFormsEnabled(c.blockForms);
        const cudaError_t result = TARSOL_LAUNCH_BLOCKWISE(addOne, addOneBlockwise, c.grid, c.block,
                                                           0, runs, blocks, static_cast<short>(2));
        EXPECT_EQ(cuda_standin::setBlockFormsEnabled(saved), c.blockForms);

        ASSERT_EQ(cudaMemcpy(hostRuns.data(), runs, slots * sizeof(int), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        ASSERT_EQ(
            cudaMemcpy(hostBlocks.data(), blocks, nBlocks * sizeof(int), cudaMemcpyDeviceToHost),
            cudaSuccess);
        if (c.accepted) {
            EXPECT_EQ(result, cudaSuccess);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            // Every slot at exactly 1 means no block ran both forms and none was skipped.
            EXPECT_EQ(hostRuns, std::vector<int>(slots, 1));
            for (std::size_t b = 0; b < nBlocks; ++b) {
                // Only even blocks, with block forms on, add 2; e.g. the 7 blocks of one thread
                // each give 2 at 0, 2, 4 and 6.
                EXPECT_EQ(hostBlocks[b], c.blockForms && b % 2 == 0 ? 2 : 0) << "block " << b;
            }
        } else {
            // 33 x 32 = 1056 threads per block: refused, so neither form touched the buffers.
            EXPECT_EQ(result, cudaErrorInvalidConfiguration);
            EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
            EXPECT_EQ(hostRuns, std::vector<int>(slots, 0));
            EXPECT_EQ(hostBlocks, std::vector<int>(nBlocks, 0));
        }
        EXPECT_EQ(cudaFree(runs), cudaSuccess);
        EXPECT_EQ(cudaFree(blocks), cudaSuccess);
    }
}

// --- block barrier and shared memory -------------------------------------------

// Each round every thread writes its cell, meets the block, reads its
// neighbour's cell and meets the block again. A thread that passed a barrier
// early would read a cell of an earlier round (or never written). The cells are
// the block's shared memory, or its part of `global` when that is given.
TARSOL_GLOBAL void passAround(int* ok, int* global, int rounds, int barrierBlocks) {
    // shared is the block's dynamic shared memory, sized by the launch's shared byte count: n ints
    // in the shared-memory runs.
    TARSOL_DYNAMIC_SHARED(int, shared);
    const unsigned int n = blockDim.x * blockDim.y;
    const unsigned int t = threadIdx.x + blockDim.x * threadIdx.y;
    const unsigned int slot = blockIdx.x * n + t;
    // In global mode each block uses its own n cells of global, starting at blockIdx.x * n, so no
    // two blocks share cells.
    int* cell = global != nullptr ? global + blockIdx.x * n : shared;
    // Blocks from barrierBlocks on skip the barrier altogether, so one launch mixes blocks that
    // meet and blocks that do not.
    if (static_cast<int>(blockIdx.x) >= barrierBlocks) {
        // Blocks without a barrier: plain threads, their cells still theirs.
        cell[t] = static_cast<int>(t);
        ok[slot] = cell[t] == static_cast<int>(t) ? 1 : 0;
        return;
    }
    int good = 1;
    for (int r = 0; r < rounds; ++r) {
        // The value names round and thread: in round 2, thread 1 of block 1 with n = 2 writes
        // 200003.
        cell[t] = r * 100000 + static_cast<int>(blockIdx.x * n + t);
        TARSOL_SYNCTHREADS();
        // The last thread reads thread 0's cell.
        const unsigned int next = (t + 1) % n;
        if (cell[next] != r * 100000 + static_cast<int>(blockIdx.x * n + next)) good = 0;
        // Without this second barrier a thread could write its next round's value before its
        // neighbour has read this round's.
        TARSOL_SYNCTHREADS();
    }
    ok[slot] = good;
}

TEST(DeviceBarrier, NoThreadRunsAheadOfItsBlock) {
    const struct {
        const char* what;
        dim3 block;
        int blocks;
        int barrierBlocks;
    } cases[] = {
        {"two threads", dim3(2), 6, 6},        {"16 x 16 threads", dim3(16, 16), 12, 12},
        {"1024 threads", dim3(1024), 3, 3},    {"barrier in some blocks only", dim3(8, 4), 10, 5},
        {"no barrier at all", dim3(64), 4, 0},
    };
    for (const bool inShared : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(inShared ? "shared memory" : "global memory");
            // Only x and y of the block count; every case has z = 1.
            const std::size_t n = std::size_t{c.block.x} * c.block.y;
            const std::size_t slots = n * static_cast<std::size_t>(c.blocks);
            int* ok = nullptr;
            int* global = nullptr;
            ASSERT_EQ(cudaMalloc(&ok, slots * sizeof(int)), cudaSuccess);
            if (!inShared) {
                ASSERT_EQ(cudaMalloc(&global, slots * sizeof(int)), cudaSuccess);
            }
            std::vector<int> host(slots, 0);
            ASSERT_EQ(cudaMemcpy(ok, host.data(), slots * sizeof(int), cudaMemcpyHostToDevice),
                      cudaSuccess);
            // Shared memory of n ints is asked for only when the cells live there.
            ASSERT_EQ(TARSOL_LAUNCH(passAround, dim3(static_cast<unsigned int>(c.blocks)), c.block,
                                    inShared ? n * sizeof(int) : 0, ok, global, 5, c.barrierBlocks),
                      cudaSuccess);
            ASSERT_EQ(cudaMemcpy(host.data(), ok, slots * sizeof(int), cudaMemcpyDeviceToHost),
                      cudaSuccess);
            EXPECT_EQ(host, std::vector<int>(slots, 1));
            EXPECT_EQ(cudaFree(ok), cudaSuccess);
            // In shared mode global is null, which cudaFree accepts.
            EXPECT_EQ(cudaFree(global), cudaSuccess);
        }
    }
}

// A block that uses its barrier maps a stack for each of its threads when it first
// needs them, within the launch's parallel region. Under an address-space limit that
// leaves room for a few of them, a block of 1024 threads cannot have them: the
// launch returns cudaErrorMemoryAllocation, kept as last error, and the layer goes
// on: a launch without the barrier and one whose blocks' stacks fit run in full.
// In a child process on one host thread, so that the limit binds no thread stack,
// and from a thread of its own, whose launches have no stacks yet (the launches of
// earlier tests in this process keep theirs).
TEST(DeviceBarrier, BlockWhoseThreadsCannotHaveTheirStacksFailsItsLaunch) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs the whole address space";
#endif
    const tarsol_test::ChildResult r = tarsol_test::runInChild([] {
        std::thread([] {
            omp_set_num_threads(1);
            const std::size_t slots = 1024 * 3;
            int* ok = nullptr;
            if (cudaMalloc(&ok, slots * sizeof(int)) != cudaSuccess) std::_Exit(1);
            // VmSize in /proc/self/status is the process's current address space in KiB; the loop
            // skips words until that key.
            std::ifstream status("/proc/self/status");
            std::string key;
            std::uint64_t kib = 0;
            while (status >> key && key != "VmSize:") {
            }
            status >> kib;
            // The limit is the current size plus 16 MiB: e.g. 200000 KiB gives 204800000 +
            // 16777216 bytes.
            const rlim_t bytes = (kib << 10) + (16 << 20);
            const struct rlimit limit = {bytes, bytes};
            // kib stays 0 when the key is not found; the child then exits with 1 instead of
            // running under no limit.
            if (kib == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(1);
            const auto launch = [ok](unsigned int threads, int barrierBlocks) {
                std::vector<int> host(slots, 0);
                cudaMemcpy(ok, host.data(), slots * sizeof(int), cudaMemcpyHostToDevice);
                const cudaError_t launched =
                    TARSOL_LAUNCH(passAround, dim3(3), dim3(threads), threads * sizeof(int), ok,
                                  nullptr, 2, barrierBlocks);
                cudaMemcpy(host.data(), ok, slots * sizeof(int), cudaMemcpyDeviceToHost);
                // Counts finished threads among the 3 x threads slots the launch owns.
                const std::size_t done = static_cast<std::size_t>(
                    std::count(host.begin(), host.begin() + 3 * threads, 1));
                // Prints the launch's code, the kept last error (reading it clears it for the next
                // launch) and the finished count.
                std::cout << launched << " " << cudaGetLastError() << " " << done << "\n";
            };
            // Expected 2 2 0: the barrier launch of 1024 threads fails with code 2,
            // cudaErrorMemoryAllocation, and no thread finishes.
            launch(1024, 3);
            // Without barrier blocks no stacks are needed: 3 x 1024 = 3072 threads finish with
            // code 0.
            launch(1024, 0);
            // Three blocks of 8 threads with the barrier fit under the limit: 24 finish.
            launch(8, 3);
        }).join();
    });
    EXPECT_EQ(r.status, 0);
    // Code, last error and the threads that finished: none of a block left unfinished.
    EXPECT_EQ(r.out, "2 2 0\n0 0 3072\n0 0 24\n");
}

}  // namespace
