// The memory check of a run: what it needs, what it may have, and the verdict.
#include "main/memory_check.h"

#include <omp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "kernel/kernel.h"
#include "main/results.h"
#include "system/builders.h"
#include "wpm/wpm.h"

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number that word spells in decimal digits; UINT64_MAX when it is not one (also
// for "max").
std::uint64_t parseNumber(const std::string& word) {
    if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0]))) return UINT64_MAX;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(word.c_str(), &end, 10);
    return errno == 0 && *end == '\0' ? value : UINT64_MAX;
}

// The number in the file at path; UINT64_MAX when there is none (also for "max").
std::uint64_t readNumber(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    return in >> word ? parseNumber(word) : UINT64_MAX;
}

// The words after key on the first line of text that starts with it, in the form
// "<key> <value> [<unit>]" of /proc files and a control group's memory.stat; none
// when no line does.
std::vector<std::string> fieldWords(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string k;
        if (!(fields >> k) || k != key) continue;
        std::vector<std::string> words;
        for (std::string w; fields >> w;) words.push_back(w);
        return words;
    }
    return {};
}

// The bytes of key in a control group's memory.stat at path (lines "<key> <bytes>");
// 0 when the file or the key is not there.
std::uint64_t statBytes(const std::string& path, const std::string& key) {
    const std::vector<std::string> words = fieldWords(readText(path), key);
    const std::uint64_t bytes = words.empty() ? UINT64_MAX : parseNumber(words[0]);
    return bytes == UINT64_MAX ? 0 : bytes;
}

// Whether word is one of the comma-separated words of list.
bool listHas(const std::string& list, const std::string& word) {
    std::istringstream words(list);
    std::string w;
    while (std::getline(words, w, ',')) {
        if (w == word) return true;
    }
    return false;
}

struct CgroupMount {
    std::string root;   // the part of the hierarchy the mount shows
    std::string point;  // where it is mounted
};

// What the groups of one hierarchy leave, from the process's group at path up to
// the mount point. A group's usage counts without the file cache that the kernel
// reclaims when the group needs the memory: the cacheKey field of its memory.stat.
std::uint64_t cgroupLeft(const std::string& root, const CgroupMount& mount, std::string path,
                         const char* limitFile, const char* usageFile, const char* cacheKey) {
    if (mount.root != "/" && path.rfind(mount.root, 0) == 0) path.erase(0, mount.root.size());
    while (!path.empty() && path.back() == '/') path.pop_back();
    std::uint64_t least = UINT64_MAX;
    for (;;) {
        const std::string dir = root + mount.point + path + "/";
        const std::uint64_t limit = readNumber(dir + limitFile);
        std::uint64_t usage = readNumber(dir + usageFile);
        if (limit != UINT64_MAX && usage != UINT64_MAX) {
            usage -= std::min(usage, statBytes(dir + "memory.stat", cacheKey));
            least = std::min(least, limit > usage ? limit - usage : 0);
        }
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return least;
        path.erase(slash);
    }
}

}  // namespace

std::uint64_t procKibField(const std::string& text, const std::string& key) {
    const std::vector<std::string> words = fieldWords(text, key);
    if (words.size() < 2 || words[1] != "kB") return UINT64_MAX;
    const std::uint64_t kib = parseNumber(words[0]);
    return kib <= UINT64_MAX / 1024 ? kib * 1024 : UINT64_MAX;
}

std::uint64_t addressSpaceAvailable(std::uint64_t limit, const std::string& status, int workers,
                                    std::uint64_t stackBytes) {
    if (limit == RLIM_INFINITY) return UINT64_MAX;
    std::uint64_t used = procKibField(status, "VmSize:");
    if (used == UINT64_MAX) used = 0;
    if (used >= limit) return 0;
    std::uint64_t left = limit - used;
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    for (int w = 0; w < workers; ++w) {
        if (stackBytes >= left || page > left - stackBytes) return 0;
        left -= stackBytes + page;
    }
    return left;
}

std::uint64_t threadStackBytes(const char* ompStacksize, const char* gompStacksize,
                               std::uint64_t defaultBytes) {
    const auto parse = [](const char* text, std::uint64_t& bytes) {
        if (text == nullptr) return false;
        const auto blank = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); };
        while (blank(*text)) ++text;
        if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
        errno = 0;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text, &end, 10);
        if (errno != 0) return false;
        while (blank(*end)) ++end;
        int shift = 10;
        if (*end != '\0') {
            switch (std::tolower(static_cast<unsigned char>(*end))) {
                case 'b':
                    shift = 0;
                    break;
                case 'k':
                    break;
                case 'm':
                    shift = 20;
                    break;
                case 'g':
                    shift = 30;
                    break;
                default:
                    return false;
            }
            ++end;
            while (blank(*end)) ++end;
            if (*end != '\0') return false;
        }
        if (((value << shift) >> shift) != value) return false;
        bytes = value << shift;
        return true;
    };
    std::uint64_t bytes = 0;
    if (parse(ompStacksize, bytes) || parse(gompStacksize, bytes)) {
        if (bytes >= static_cast<std::uint64_t>(PTHREAD_STACK_MIN)) return bytes;
    }
    return defaultBytes;
}

std::uint64_t cgroupMemoryAvailable(const std::string& root) {
    CgroupMount v2;
    CgroupMount v1;
    std::istringstream mounts(readText(root + "/proc/self/mountinfo"));
    std::string line;
    while (std::getline(mounts, line)) {
        // <id> <parent> <device> <root> <mount point> ... - <type> <source> <options>
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream before(line.substr(0, dash));
        std::istringstream after(line.substr(dash + 3));
        std::string id, parent, device, type, source, options;
        CgroupMount mount;
        before >> id >> parent >> device >> mount.root >> mount.point;
        after >> type >> source >> options;
        if (type == "cgroup2" && v2.point.empty()) v2 = mount;
        if (type == "cgroup" && listHas(options, "memory") && v1.point.empty()) v1 = mount;
    }
    std::uint64_t least = UINT64_MAX;
    std::istringstream groups(readText(root + "/proc/self/cgroup"));
    while (std::getline(groups, line)) {
        // <hierarchy>:<controllers>:<path>
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string hierarchy = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (hierarchy == "0" && controllers.empty() && !v2.point.empty()) {
            least = std::min(
                least, cgroupLeft(root, v2, path, "memory.max", "memory.current", "inactive_file"));
        } else if (listHas(controllers, "memory") && !v1.point.empty()) {
            least = std::min(least, cgroupLeft(root, v1, path, "memory.limit_in_bytes",
                                               "memory.usage_in_bytes", "total_inactive_file"));
        }
    }
    return least;
}

AvailableMemory availableMemory(bool withWorkers) {
    AvailableMemory available;
    const auto bound = [&available](std::uint64_t bytes, const char* limit) {
        if (bytes < available.bytes) {
            available.bytes = bytes;
            available.limit = limit;
        }
    };
    std::uint64_t machine = procKibField(readText("/proc/meminfo"), "MemAvailable:");
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (machine == UINT64_MAX && pages > 0 && pageSize > 0) {
        machine = std::uint64_t(pages) * std::uint64_t(pageSize);
    }
    bound(machine, "");
    bound(cgroupMemoryAvailable(""), "the control group's memory limit");
    std::size_t defaultStack = 0;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &defaultStack);
        pthread_attr_destroy(&attributes);
    }
    const int workers = withWorkers ? std::max(omp_get_max_threads(), 1) - 1 : 0;
    const std::uint64_t stack =
        threadStackBytes(getenv("OMP_STACKSIZE"), getenv("GOMP_STACKSIZE"), defaultStack);
    const std::string status = readText("/proc/self/status");
    struct rlimit addressSpace = {};
    if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY) {
        bound(addressSpaceAvailable(addressSpace.rlim_cur, status, workers, stack),
              "the address-space limit (ulimit -v)");
    }
    struct rlimit dataSegment = {};
    if (getrlimit(RLIMIT_DATA, &dataSegment) == 0 && dataSegment.rlim_cur != RLIM_INFINITY) {
        bound(dataSegmentAvailable(dataSegment.rlim_cur, status, workers, stack),
              "the data-segment limit (ulimit -d)");
    }
    return available;
}

std::uint64_t dataSegmentAvailable(std::uint64_t limit, const std::string& status, int workers,
                                   std::uint64_t stackBytes) {
    // The same reckoning as for the address space, from what the data segment holds.
    const std::uint64_t data = procKibField(status, "VmData:");
    const std::string held =
        data == UINT64_MAX ? std::string() : "VmSize: " + std::to_string(data / 1024) + " kB\n";
    return addressSpaceAvailable(limit, held, workers, stackBytes);
}

std::string memoryFault(std::uint64_t required, const AvailableMemory& available) {
    if (required <= available.bytes) return "";
    const std::uint64_t mib = std::uint64_t{1} << 20;
    // Required rounded up, available rounded down: the two never read the same.
    std::string text = "the arrays of this run need " + std::to_string((required + mib - 1) / mib) +
                       " MiB (" + std::to_string(required) + " bytes), more than the " +
                       std::to_string(available.bytes / mib) + " MiB (" +
                       std::to_string(available.bytes) + " bytes) of memory available";
    if (!available.limit.empty()) text += " under " + available.limit;
    return text;
}

namespace {

// What the process takes whatever the grid: the program and its libraries, the
// output streams, FFTW's planner and wisdom, the OpenMP runtime (about 7 MiB in
// all, measured with 1 to 64 threads on small grids), and per OpenMP thread what
// it touches of its stack and the OpenMP runtime's data for it (a few KiB
// measured; the threads share one malloc arena).
constexpr std::uint64_t kProcessBytes = std::uint64_t{16} << 20;
constexpr std::uint64_t kThreadBytes = std::uint64_t{256} << 10;

}  // namespace

std::uint64_t hostArrayBytes(int nx, int ny, int nz, bool is_cpu, bool is_gpu) {
    const std::uint64_t cells = std::uint64_t(nx) * std::uint64_t(ny) * std::uint64_t(nz);
    const std::uint64_t axes = std::uint64_t(nx) + std::uint64_t(ny);
    const std::uint64_t d = sizeof(double);
    const std::uint64_t c = sizeof(cpx);
    // X, Y and KX, KY; N, EX, EY, EZ and F: from the set-up to the end.
    const std::uint64_t volumes = axes * (d + c) + cells * (4 * c + d);
    // The phases, each with what it adds to the volumes while it runs.
    const std::uint64_t setup = layerBuilderBytes(nx, ny);
    const std::uint64_t profile = fluxProfileBytes(nz);
    std::uint64_t gpuRun = 0;
    std::uint64_t gpuKept = 0;
    if (is_gpu) {
        // h_EX, h_EY, h_EZ, h_N and h_KX, h_KY, kept to the end of the run, and
        // the device side; the flux profile is written before the device arrays
        // are freed.
        const std::uint64_t staging = cells * 4 * sizeof(double2) + axes * sizeof(double2);
        const GpuHostBytes device = gpuHostBytes(nz, ny, nx);
        gpuKept = staging + device.kept;
        gpuRun = staging + device.run + profile;
    }
    // The CPU run follows the GPU run; its flux profile comes after its work.
    const std::uint64_t cpuRun =
        is_cpu ? gpuKept + std::max(vwpm_3D_work_bytes(nx, ny, nz), profile) : 0;
    const auto threads = static_cast<std::uint64_t>(std::max(omp_get_max_threads(), 1));
    return kProcessBytes + threads * kThreadBytes + volumes + std::max({setup, gpuRun, cpuRun});
}
