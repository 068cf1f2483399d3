// The memory check: what a run needs (the estimate per slice, per run and at the
// cell limit), the readers of the limits that bound what it may have (/proc fields,
// the address-space limit with the threads' stacks, the OpenMP stack size and the
// memory control groups, on fixtures), and the error text when it needs more.
#include "main/memory_check.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/gpu_platform.h"
#include "system/system.h"
#include "test_util.h"

using namespace tarsol_test;

namespace {

const std::uint64_t KiB = 1024;
const std::uint64_t MiB = KiB << 10;
const std::uint64_t kNone = UINT64_MAX;

TEST(MemoryLimits, ProcFieldsInKiB) {
    const std::string meminfo =
        "MemTotal:       24576000 kB\nMemFree:  100 kB\nMemAvailable:   2048 kB\n"
        "HugePages_Total:       0\n";
    EXPECT_EQ(procKibField(meminfo, "MemAvailable:"), 2048 * KiB);
    EXPECT_EQ(procKibField(meminfo, "MemTotal:"), 24576000 * KiB);
    EXPECT_EQ(procKibField(meminfo, "MemAvail:"), kNone);
    EXPECT_EQ(procKibField(meminfo, "HugePages_Total:"), kNone);  // no unit
    EXPECT_EQ(procKibField("", "VmSize:"), kNone);
    EXPECT_EQ(procKibField("Name:\ttarsol\nVmPeak:\t  9748 kB\nVmSize:\t  8512 kB\n", "VmSize:"),
              8512 * KiB);
}

// What is left under the address-space limit: the limit less what is mapped and
// the worker threads' stacks, each with a guard page.
TEST(MemoryLimits, AddressSpaceLeavesTheLimitLessTheMappingsAndStacks) {
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::string status = "VmPeak:\t 12000 kB\nVmSize:\t 10240 kB\nVmRSS:\t 5000 kB\n";
    const struct {
        const char* name;
        std::uint64_t limit;
        std::string status;
        int workers;
        std::uint64_t stack;
        std::uint64_t left;
    } cases[] = {
        {"no limit", RLIM_INFINITY, status, 7, 8 * MiB, kNone},
        {"no threads", 100 * MiB, status, 0, 8 * MiB, 90 * MiB},
        {"seven workers", 100 * MiB, status, 7, 8 * MiB, 90 * MiB - 7 * (8 * MiB + page)},
        {"OMP_STACKSIZE 1G", 2048 * MiB, status, 7, 1024 * MiB, 0},
        {"limit below the mappings", 8 * MiB, status, 0, 8 * MiB, 0},
        {"stacks fill it exactly", 10 * MiB + 2 * (MiB + page), status, 2, MiB, 0},
        {"no VmSize", 100 * MiB, "Name:\ttarsol\n", 1, 8 * MiB, 92 * MiB - page},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(addressSpaceAvailable(c.limit, c.status, c.workers, c.stack), c.left) << c.name;
    }
}

// What is left under the data-segment limit: the limit less what the data segment
// holds (VmData, not VmSize) and the worker threads' stacks.
TEST(MemoryLimits, DataSegmentLeavesTheLimitLessItsDataAndStacks) {
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::string status = "VmSize:\t 90000 kB\nVmRSS:\t 5000 kB\nVmData:\t 2048 kB\n";
    const struct {
        const char* name;
        std::uint64_t limit;
        std::string status;
        int workers;
        std::uint64_t left;
    } cases[] = {
        {"no limit", RLIM_INFINITY, status, 7, kNone},
        {"no threads", 100 * MiB, status, 0, 98 * MiB},
        {"seven workers", 100 * MiB, status, 7, 98 * MiB - 7 * (8 * MiB + page)},
        {"limit below the data", MiB, status, 0, 0},
        {"no VmData", 100 * MiB, "VmSize:\t 90000 kB\n", 1, 92 * MiB - page},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dataSegmentAvailable(c.limit, c.status, c.workers, 8 * MiB), c.left) << c.name;
    }
}

// OMP_STACKSIZE, else GOMP_STACKSIZE, as the OpenMP runtime reads them; a value that
// is not one, or one below the smallest stack, leaves the default.
TEST(MemoryLimits, ThreadStacksAsTheOpenMPRuntimeSizesThem) {
    const std::uint64_t def = 8 * MiB;
    const struct {
        const char* omp;
        const char* gomp;
        std::uint64_t bytes;
    } cases[] = {
        {nullptr, nullptr, def},
        {"512", nullptr, 512 * KiB},
        {"4M", nullptr, 4 * MiB},
        {" 2 g ", nullptr, 2048 * MiB},
        {"65536b", nullptr, 64 * KiB},
        {"16k", "1M", 16 * KiB},
        {"", "1M", MiB},
        {"1x", "1M", MiB},
        {"-1", "1M", MiB},
        {"4 M M", nullptr, def},
        {"100B", "1M", def},  // a value, below the smallest stack: the default
        {nullptr, "2m", 2 * MiB},
        {"99999999999999999999", nullptr, def},
        {"17179869184G", nullptr, def},  // beyond 64 bits in bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(threadStackBytes(c.omp, c.gomp, def), c.bytes)
            << (c.omp != nullptr ? c.omp : "(unset)") << " / "
            << (c.gomp != nullptr ? c.gomp : "(unset)");
    }
}

TEST(MemoryLimits, FaultOnlyWhenMoreIsNeededThanThereIs) {
    const std::uint64_t mib = 1 << 20;
    EXPECT_EQ(memoryFault(100 * mib, {100 * mib, ""}), "");
    EXPECT_EQ(memoryFault(100 * mib, AvailableMemory{}), "");  // unknown: no check
    EXPECT_EQ(memoryFault(100 * mib + 1, {100 * mib, ""}),
              "the arrays of this run need 101 MiB (104857601 bytes), more than the 100 MiB "
              "(104857600 bytes) of memory available");
    EXPECT_EQ(memoryFault(3 * mib, {3 * mib - 1, ""}),
              "the arrays of this run need 3 MiB (3145728 bytes), more than the 2 MiB (3145727 "
              "bytes) of memory available");
    // A limit that sets what is available is named; it may leave nothing.
    EXPECT_EQ(memoryFault(1, {0, "the address-space limit (ulimit -v)"}),
              "the arrays of this run need 1 MiB (1 bytes), more than the 0 MiB (0 bytes) of "
              "memory available under the address-space limit (ulimit -v)");
    // This machine reports its memory.
    EXPECT_GT(availableMemory(false).bytes, 0u);
    EXPECT_LT(availableMemory(false).bytes, UINT64_MAX);
}

const char* const kV2Mount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";
const char* const kV1Mounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

// What the control groups leave, on file trees that stand for / : proc/self/cgroup
// and proc/self/mountinfo, and each group's limit, usage and memory.stat under its
// mount point (a group without files, such as the root group, has no limit; one
// without memory.stat has no cache to leave out). Where a case has a run's need,
// it also says whether memoryFault lets that run go.
TEST(MemoryLimits, ControlGroupsOfVersions1And2) {
    const std::string v2 = "sys/fs/cgroup/";
    const std::string v1 = "sys/fs/cgroup/memory/";
    const std::string unlimited = "9223372036854771712";
    const auto bytes = [](std::uint64_t mib) { return std::to_string(mib * MiB); };
    // memory.stat as the kernel writes it, with the group's file cache; version 1
    // lists the group's own pages and then the totals of its subtree.
    const auto v2Stat = [&bytes](std::uint64_t anonMib, std::uint64_t inactiveFileMib) {
        return "anon " + bytes(anonMib) + "\nfile " + bytes(inactiveFileMib) +
               "\ninactive_anon 0\nactive_anon " + bytes(anonMib) + "\ninactive_file " +
               bytes(inactiveFileMib) + "\nactive_file 0\nunevictable 0\n";
    };
    const auto v1Stat = [&bytes](std::uint64_t ownInactiveFileMib,
                                 std::uint64_t totalInactiveFileMib) {
        return "cache " + bytes(ownInactiveFileMib) + "\nrss 0\ninactive_anon 0\n" +
               "inactive_file " + bytes(ownInactiveFileMib) + "\nactive_file 0\ntotal_cache " +
               bytes(totalInactiveFileMib) + "\ntotal_inactive_anon 0\ntotal_inactive_file " +
               bytes(totalInactiveFileMib) + "\ntotal_active_file 0\n";
    };
    struct Group {
        std::string dir, limit, usage;  // version 2: memory.max and memory.current
        std::string stat = "";          // memory.stat; none when empty
    };
    const struct {
        const char* name;
        std::string mountinfo, cgroup;
        bool version2;
        std::vector<Group> groups;
        std::uint64_t left;
        std::uint64_t need = 0;  // a run's bytes, 0: none
        bool runs = false;       // whether a run of need goes
    } cases[] = {
        {"v2: the job's limit, above the process's group, which has none",
         kV2Mount,
         "0::/job/step\n",
         true,
         {{v2 + "job/step", "max", "1000"}, {v2 + "job", "1073741824", "268435456"}},
         768 * MiB},
        {"v2: the process's own limit, lower than the job's",
         kV2Mount,
         "0::/job/step\n",
         true,
         {{v2 + "job/step", "104857600", "1000"}, {v2 + "job", "1073741824", "268435456"}},
         100 * MiB - 1000},
        {"v2: usage beyond the limit",
         kV2Mount,
         "0::/job/step\n",
         true,
         {{v2 + "job/step", "104857600", "104857601"}},
         0},
        {"v2: no limit anywhere",
         kV2Mount,
         "0::/user.slice/session-1.scope\n",
         true,
         {{v2 + "user.slice/session-1.scope", "max", "5000"}, {v2 + "user.slice", "max", "9000"}},
         kNone},
        {"v2: a container, whose group is the mount's root",
         "40 30 0:26 /docker/abc /sys/fs/cgroup ro,relatime - cgroup2 cgroup2 rw\n",
         "0::/docker/abc\n",
         true,
         {{"sys/fs/cgroup", "536870912", "1048576"}},
         511 * MiB},
        {"v1: a memory hierarchy of its own, the unified one without the controller",
         kV1Mounts,
         "4:memory:/slurm/uid_1/job_7\n2:cpu,cpuacct:/\n0::/\n",
         false,
         {{v1 + "slurm/uid_1/job_7", "2147483648", "1073741824"},
          {v1 + "slurm", unlimited, "4096"},
          {v1, unlimited, "8192"}},
         1024 * MiB},
        {"v1: memory among other controllers of one hierarchy",
         "36 32 0:33 / /sys/fs/cgroup/memory,blkio rw - cgroup cgroup rw,blkio,memory\n",
         "5:blkio,memory:/batch\n",
         false,
         {{"sys/fs/cgroup/memory,blkio/batch", "1048576000", "0"}},
         1000 * MiB},
        {"v1: no memory controller", kV1Mounts, "2:cpu,cpuacct:/\n", false, {}, kNone},
        {"no files at all", "", "", false, {}, kNone},
        {"v2: a job that wrote 800 MiB of files: of the 900 MiB it uses, 800 MiB are file "
         "cache, and a run of 500 MiB goes",
         kV2Mount,
         "0::/job/step\n",
         true,
         {{v2 + "job/step", "max", bytes(900), v2Stat(100, 800)},
          {v2 + "job", bytes(1024), bytes(900), v2Stat(100, 800)}},
         924 * MiB,
         500 * MiB,
         true},
        {"v2: 600 MiB used besides 300 MiB of file cache: a run of 500 MiB is still refused",
         kV2Mount,
         "0::/job/step\n",
         true,
         {{v2 + "job", bytes(1024), bytes(900), v2Stat(600, 300)}},
         424 * MiB,
         500 * MiB,
         false},
        {"v2: the cache of every group walked, the process's own and the job's",
         kV2Mount,
         "0::/job/step\n",
         true,
         {{v2 + "job/step", bytes(512), bytes(500), v2Stat(100, 400)},
          {v2 + "job", bytes(1024), bytes(900), v2Stat(600, 300)}},
         412 * MiB},
        {"v2: a cache above the usage leaves a usage of 0",
         kV2Mount,
         "0::/job\n",
         true,
         {{v2 + "job", bytes(100), bytes(10), v2Stat(0, 20)}},
         100 * MiB},
        {"v2: a memory.stat without inactive_file leaves the whole usage",
         kV2Mount,
         "0::/job\n",
         true,
         {{v2 + "job", bytes(100), bytes(10), "anon 5242880\nfile 5242880\nactive_file 5242880\n"}},
         90 * MiB},
        {"v1: total_inactive_file of every group, not the group's own inactive_file",
         kV1Mounts,
         "4:memory:/slurm/uid_1/job_7\n2:cpu,cpuacct:/\n0::/\n",
         false,
         {{v1 + "slurm/uid_1/job_7", bytes(2048), bytes(1536), v1Stat(1, 1024)},
          {v1 + "slurm/uid_1", bytes(3072), bytes(2816), v1Stat(0, 1536)},
          {v1 + "slurm", unlimited, bytes(2816), v1Stat(0, 1536)}},
         1536 * MiB,
         1024 * MiB,
         true},
    };
    for (const auto& c : cases) {
        TempDir root;
        const auto write = [&root](const std::string& path, const std::string& text) {
            const std::string full = root.file(path);
            std::filesystem::create_directories(std::filesystem::path(full).parent_path());
            writeFile(full, text);
        };
        if (!c.mountinfo.empty()) write("proc/self/mountinfo", c.mountinfo);
        if (!c.cgroup.empty()) write("proc/self/cgroup", c.cgroup);
        for (const Group& g : c.groups) {
            write(g.dir + (c.version2 ? "/memory.max" : "/memory.limit_in_bytes"), g.limit + "\n");
            write(g.dir + (c.version2 ? "/memory.current" : "/memory.usage_in_bytes"),
                  g.usage + "\n");
            if (!g.stat.empty()) write(g.dir + "/memory.stat", g.stat);
        }
        const std::uint64_t left = cgroupMemoryAvailable(root.path());
        EXPECT_EQ(left, c.left) << c.name;
        if (c.need != 0) {
            EXPECT_EQ(memoryFault(c.need, {left, "the control group's memory limit"}).empty(),
                      c.runs)
                << c.name;
        }
    }
}

// What a run takes per slice of cells: 72 bytes per cell for N, EX, EY, EZ and F,
// also with the CPU run, whose work grows with the slice only (its flux profile,
// 8 bytes per slice, is written after the work is freed); a GPU run adds 64 for its
// staging arrays and, where the device layer keeps device memory in host memory, 72
// for the device buffers, and 8 bytes per slice for the flux profile that it writes
// while they are held.
TEST(Memory, HostArrayBytesPerSlice) {
    const int nx = 64, ny = 32;  // device buffers of whole 256-byte units
    const std::uint64_t slice = 64 * 32;
    const std::uint64_t device = deviceAllocationHostBytes(256) == 0 ? 0 : 72;
    const struct {
        bool cpu, gpu;
        std::uint64_t perCell, perSlice;
    } runs[] = {{false, false, 72, 0}, {true, false, 72, 0}, {false, true, 136 + device, 8}};
    for (const auto& r : runs) {
        for (const int nz : {2, 9}) {
            EXPECT_EQ(hostArrayBytes(nx, ny, nz + 1, r.cpu, r.gpu) -
                          hostArrayBytes(nx, ny, nz, r.cpu, r.gpu),
                      r.perCell * slice + r.perSlice)
                << r.cpu << r.gpu << nz;
        }
    }
}

// A long thin grid: besides the volumes (72 bytes per cell) and axes (24 per point),
// a run holds its flux profile, 8 bytes per slice; the propagation's work grows with
// the slice only, and a GPU run adds its staging arrays (64 per cell).
TEST(Memory, HostArrayBytesCountTheFluxProfile) {
    const std::uint64_t nz = 5000000;
    const std::uint64_t volumes = 72 * nz + 2 * 24;
    EXPECT_GE(hostArrayBytes(1, 1, nz, true, false), volumes + 8 * nz);
    EXPECT_GE(hostArrayBytes(1, 1, nz, false, true), volumes + 64 * nz + 8 * nz);
}

// Each run adds to what the set-up takes, and both take more than either.
TEST(Memory, HostArrayBytesGrowWithTheRuns) {
    const struct {
        int nx, ny, nz;
    } grids[] = {{4, 2, 3}, {1024, 1024, 2}, {2, 500009, 2}, {46341, 46340, 1}};
    for (const auto& g : grids) {
        const std::uint64_t none = hostArrayBytes(g.nx, g.ny, g.nz, false, false);
        const std::uint64_t cpu = hostArrayBytes(g.nx, g.ny, g.nz, true, false);
        const std::uint64_t gpu = hostArrayBytes(g.nx, g.ny, g.nz, false, true);
        const std::uint64_t both = hostArrayBytes(g.nx, g.ny, g.nz, true, true);
        EXPECT_LT(none, cpu) << g.nx;
        EXPECT_LT(none, gpu) << g.nx;
        EXPECT_LT(std::max(cpu, gpu), both) << g.nx;
    }
    // The largest grid that passes the checks, in 64 bits: its axes and volumes,
    // and a margin that, without a run, grows only by the layer builders' bit per
    // axis point.
    const std::uint64_t volumes = (46341ull + 46340) * 24 + 2147441940ull * 72;
    const std::uint64_t margin = hostArrayBytes(1, 1, 1, false, false) - (2 * 24 + 72);
    EXPECT_GE(hostArrayBytes(46341, 46340, 1, false, false), volumes + margin);
    EXPECT_LE(hostArrayBytes(46341, 46340, 1, false, false), volumes + margin + 16384);
}

}  // namespace
