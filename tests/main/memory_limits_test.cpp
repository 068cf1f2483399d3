// The readers of the limits that bound the memory a run may take: /proc fields, the
// address-space limit with the threads' stacks, the OpenMP stack size and the
// memory control groups, on fixtures.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "main/driver.h"
#include "test_util.h"

using namespace tarsol_test;

namespace {

const std::uint64_t KiB = 1024;
const std::uint64_t MiB = KiB << 10;
const std::uint64_t kNone = UINT64_MAX;

// Each value is the field's number times 1024; a label must match up to its colon, and an empty
// text finds nothing.
TEST(MemoryLimits, ProcFieldsInKiB) {
    const std::string meminfo =
        "MemTotal:       24576000 kB\nMemFree:  100 kB\nMemAvailable:   2048 kB\n"
        "HugePages_Total:       0\n";
    EXPECT_EQ(procKibField(meminfo, "MemAvailable:"), 2048 * KiB);
    EXPECT_EQ(procKibField(meminfo, "MemTotal:"), 24576000 * KiB);
    EXPECT_EQ(procKibField(meminfo, "MemAvail:"), kNone);
    EXPECT_EQ(procKibField(meminfo, "HugePages_Total:"), kNone);  // no unit
    EXPECT_EQ(procKibField("", "VmSize:"), kNone);
    // Fields with tabs between label and number, as in /proc/self/status, are read the same way.
    EXPECT_EQ(procKibField("Name:\ttarsol\nVmPeak:\t  9748 kB\nVmSize:\t  8512 kB\n", "VmSize:"),
              8512 * KiB);
}

// What is left under the address-space limit: the limit less what is mapped and
// the worker threads' stacks, each with a guard page.
TEST(MemoryLimits, AddressSpaceLeavesTheLimitLessTheMappingsAndStacks) {
    // Each worker stack is charged one guard page on top of its size, so the expected values
    // depend on this machine's page size.
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // VmSize of 10240 kB is 10 MiB mapped, so a 100 MiB limit leaves 90 MiB before any stack is
    // counted.
    const std::string status = "VmPeak:\t 12000 kB\nVmSize:\t 10240 kB\nVmRSS:\t 5000 kB\n";
    const struct {
        const char* name;
        std::uint64_t limit;
        std::string status;
        int workers;
        std::uint64_t stack;
        // A shortfall gives 0, not a wrapped value: under a 2048 MiB limit, 10 MiB mapped plus 7
        // stacks of 1024 MiB and a page each is more than the limit. Without VmSize nothing is
        // counted as mapped: 100 MiB less one 8 MiB stack and its page.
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

// OMP_STACKSIZE, else GOMP_STACKSIZE, as the OpenMP runtime reads them; a value that
// is not one, or one below the smallest stack, leaves the default.
TEST(MemoryLimits, ThreadStacksAsTheOpenMPRuntimeSizesThem) {
    // The default is returned whenever neither variable yields a usable size.
    const std::uint64_t def = 8 * MiB;
    const struct {
        const char* omp;
        const char* gomp;
        // A bare number is KiB, and b, k, m and g (in either case) set the unit, with spaces
        // allowed around both. An OMP_STACKSIZE that does not parse ("", "1x", "-1") falls through
        // to GOMP_STACKSIZE. One that parses but is too small ("100B") gives the default without
        // trying GOMP_STACKSIZE.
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

// A file tree that stands for / : proc/self/{cgroup,mountinfo} and the control
// group files under their mount points.
class CgroupTree {
  public:
    // Parent directories are created first, so a fixture can name a deep group path directly.
    // Writing a path again replaces its text, which the version 2 cases use to change a limit
    // between checks.
    void file(const std::string& path, const std::string& text) {
        const std::string full = dir_.path() + "/" + path;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        writeFile(full, text);
    }
    // Passing the temporary directory as the root makes cgroupMemoryAvailable read proc/self and
    // sys/fs/cgroup beneath it instead of the machine's own.
    std::uint64_t available() const { return cgroupMemoryAvailable(dir_.path()); }

  private:
    // Each tree has its own directory, so every scenario starts from an empty root.
    TempDir dir_;
};

// The unified hierarchy is mounted at /sys/fs/cgroup with root "/", and its type cgroup2 follows
// the " - " separator.
const char* const kV2Mount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";
// A tmpfs holds separate hierarchies for cpu,cpuacct and for memory. A cgroup2 mount at /unified
// carries no controller.
const char* const kV1Mounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

TEST(MemoryLimits, ControlGroupsOfVersion2) {
    {
        SCOPED_TRACE("the job's limit, above the process's group, which has none");
        CgroupTree t;
        // A root ext4 mount comes first, so the reader must pick the cgroup2 line rather than the
        // first line.
        t.file("proc/self/mountinfo",
               std::string("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n") + kV2Mount);
        t.file("proc/self/cgroup", "0::/job/step\n");
        t.file("sys/fs/cgroup/job/step/memory.max", "max\n");
        t.file("sys/fs/cgroup/job/step/memory.current", "1000\n");
        t.file("sys/fs/cgroup/job/memory.max", "1073741824\n");
        t.file("sys/fs/cgroup/job/memory.current", "268435456\n");
        // The step's "max" sets no bound, so the job's 1073741824 less its 268435456 in use gives
        // 805306368 bytes, 768 MiB.
        EXPECT_EQ(t.available(), 768 * MiB);
        // Traces accumulate within this block, so a later failure lists every step taken so far.
        SCOPED_TRACE("the process's own limit, lower");
        // The step's 100 MiB less its 1000 bytes in use is below the job's 768 MiB, and the
        // smaller amount wins.
        t.file("sys/fs/cgroup/job/step/memory.max", "104857600\n");
        EXPECT_EQ(t.available(), 100 * MiB - 1000);
        SCOPED_TRACE("usage beyond the limit");
        t.file("sys/fs/cgroup/job/step/memory.current", "104857601\n");
        // Usage 1 byte over the limit clamps to 0.
        EXPECT_EQ(t.available(), 0u);
    }
    {
        SCOPED_TRACE("no limit anywhere, and the root group has no files");
        CgroupTree t;
        t.file("proc/self/mountinfo", kV2Mount);
        t.file("proc/self/cgroup", "0::/user.slice/session-1.scope\n");
        // No files are written at sys/fs/cgroup itself, so the walk reaches the root finding only
        // "max".
        t.file("sys/fs/cgroup/user.slice/session-1.scope/memory.max", "max\n");
        t.file("sys/fs/cgroup/user.slice/session-1.scope/memory.current", "5000\n");
        t.file("sys/fs/cgroup/user.slice/memory.max", "max\n");
        t.file("sys/fs/cgroup/user.slice/memory.current", "9000\n");
        EXPECT_EQ(t.available(), kNone);
    }
    {
        SCOPED_TRACE("a container: its group is the mount's root");
        CgroupTree t;
        t.file("proc/self/mountinfo",
               "40 30 0:26 /docker/abc /sys/fs/cgroup ro,relatime - cgroup2 cgroup2 rw\n");
        // The mount's root field /docker/abc equals the process's group, so the group's files sit
        // at the mount point: 512 MiB less 1 MiB gives 511 MiB.
        t.file("proc/self/cgroup", "0::/docker/abc\n");
        t.file("sys/fs/cgroup/memory.max", "536870912\n");
        t.file("sys/fs/cgroup/memory.current", "1048576\n");
        EXPECT_EQ(t.available(), 511 * MiB);
    }
}

TEST(MemoryLimits, ControlGroupsOfVersion1) {
    {
        SCOPED_TRACE("memory controller of its own, the unified hierarchy without it");
        CgroupTree t;
        t.file("proc/self/mountinfo", kV1Mounts);
        // Only the line that names memory is followed; the "0::/" line is ignored because the
        // unified mount has no memory controller.
        t.file("proc/self/cgroup", "4:memory:/slurm/uid_1/job_7\n2:cpu,cpuacct:/\n0::/\n");
        t.file("sys/fs/cgroup/memory/slurm/uid_1/job_7/memory.limit_in_bytes", "2147483648\n");
        t.file("sys/fs/cgroup/memory/slurm/uid_1/job_7/memory.usage_in_bytes", "1073741824\n");
        // 9223372036854771712 means no limit in version 1. Because of this, and because
        // slurm/uid_1 has no files, job_7's 2 GiB less 1 GiB (1024 MiB) decides the result.
        t.file("sys/fs/cgroup/memory/slurm/memory.limit_in_bytes", "9223372036854771712\n");
        t.file("sys/fs/cgroup/memory/slurm/memory.usage_in_bytes", "4096\n");
        t.file("sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");
        t.file("sys/fs/cgroup/memory/memory.usage_in_bytes", "8192\n");
        EXPECT_EQ(t.available(), 1024 * MiB);
    }
    {
        SCOPED_TRACE("memory among other controllers of one hierarchy");
        CgroupTree t;
        // The controller list is "blkio,memory" in the cgroup file but the directory is named
        // "memory,blkio"; memory is still found.
        t.file("proc/self/mountinfo",
               "36 32 0:33 / /sys/fs/cgroup/memory,blkio rw - cgroup cgroup rw,blkio,memory\n");
        t.file("proc/self/cgroup", "5:blkio,memory:/batch\n");
        t.file("sys/fs/cgroup/memory,blkio/batch/memory.limit_in_bytes", "1048576000\n");
        t.file("sys/fs/cgroup/memory,blkio/batch/memory.usage_in_bytes", "0\n");
        // 1048576000 bytes with nothing used is 1000 MiB.
        EXPECT_EQ(t.available(), 1000 * MiB);
    }
    {
        SCOPED_TRACE("no memory controller, no files");
        CgroupTree t;
        t.file("proc/self/mountinfo", kV1Mounts);
        t.file("proc/self/cgroup", "2:cpu,cpuacct:/\n");
        // With no memory line in proc/self/cgroup there is no limit. The same holds for a tree
        // with no proc files at all.
        EXPECT_EQ(t.available(), kNone);
        CgroupTree empty;
        EXPECT_EQ(empty.available(), kNone);
    }
}

}  // namespace
