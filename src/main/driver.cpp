// Version and help texts and the small helpers of the driver.
#include "main/driver.h"

#include <malloc.h>
#include <omp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "chCommandLine/chCommandLine.h"
#include "files/whole_file.h"
#include "kernel/kernel.h"
#include "main/results.h"
#include "system/builders.h"
#include "wpm/slice_fft.h"
#include "wpm/wpm.h"

const std::string VERSION = "Version 0.10";

void printHelp(const char* argv) {
    std::cout << "Help:" << std::endl;
    std::cout << "  Usage: " << std::endl;
    std::cout << "  tarsol - 3D Vector Wave Propatation Method, unidirectional for CPU and NVIDIA "
                 "GPU, e.g. GTX620."
              << std::endl;
    std::cout << "  " << argv << " [options][-i <config-file> ]" << std::endl;
    std::cout << std::endl;
    std::cout << "  -k|--kernel" << std::endl;
    std::cout << "      kernel to be used" << std::endl;
    std::cout << "      0 = default kernel" << std::endl;
    std::cout << "      1 = shared memory kernel" << std::endl;
    std::cout << "  -b|--block-size" << std::endl;
    std::cout << "      size of thread blocks" << std::endl;
    std::cout << "  -i|--config-file" << std::endl;
    std::cout << "      configuration file to be used" << std::endl;
    std::cout << "  -p|--run-cpu" << std::endl;
    std::cout << "      run on cpu" << std::endl;
    std::cout << "  -g|--run-gpu" << std::endl;
    std::cout << "      run on gpu" << std::endl;
    std::cout << "  -c|--compare" << std::endl;
    std::cout << "      compare gpu results with cpu" << std::endl;
    std::cout << "  -r|--store-results" << std::endl;
    std::cout << "      store results to .csv file" << std::endl;
    std::cout << "  -x|--cross-section" << std::endl;
    std::cout << "      0 = XY" << std::endl;
    std::cout << "      1 = XZ" << std::endl;
    std::cout << "      2 = YZ" << std::endl;
    std::cout << "  -l|--layer" << std::endl;
    std::cout << "      layer to be used " << std::endl;
    std::cout << "      specify an interger between 0 and NZ-1 if cross-section (refer to option "
                 "-x) is XY"
              << std::endl;
    std::cout << "      specify an interger between 0 and NY-1 if cross-section (refer to option "
                 "-x) is XZ"
              << std::endl;
    std::cout << "      specify an interger between 0 and NX-1 if cross-section (refer to option "
                 "-x) is YZ"
              << std::endl;
    std::cout << "      NX, NY and NZ are specified in the configuration file (refer to option -i)"
              << std::endl;
    std::cout << "  -q|--quiet" << std::endl;
    std::cout << "      disables text display" << std::endl;
    std::cout << "  -v|--version" << std::endl;
    std::cout << "      print version" << std::endl;
    std::cout << std::endl;
}

int nextpow2(double x) {
    int n = 1;
    while (n < x && n < (1 << 30)) n *= 2;
    return n;
}

std::string resultsTableName(int argc, char** argv) {
    std::string name;
    chCommandLineGet(&name, "r", argc, argv);
    chCommandLineGet(&name, "store-results", argc, argv);
    return name;
}

namespace {

std::string nonFinite(const char* key, double value, std::ptrdiff_t wave) {
    return std::string(key) + " = " + numberText(value) + " of wave " + std::to_string(wave) +
           " is not a finite number";
}

std::string outOfRange(const char* key, double value, const std::string& block,
                       const std::string& what) {
    return std::string(key) + " = " + numberText(value) + " of " + block +
           " is out of range: " + what;
}

std::string waveBlock(std::ptrdiff_t wave) {
    return "wave " + std::to_string(wave);
}

// Why the wavelength of a wave gives no finite wave number in metres, or "".
std::string wavelengthFault(const sysOptions* so, const struct_emfield& w, std::ptrdiff_t wave) {
    if (std::isfinite(vacuumWaveNumber(incidentScales(so, w).lambda))) return "";
    return outOfRange("lambda", w.lambda, waveBlock(wave),
                      "the wave number 6.2831853 / lambda in metres is not finite");
}

// Why the field and flux that the last wave forms in slice 0 cannot be used, or "":
// the squared widths that a Gaussian envelope divides by, a random wave's largest
// amplitude and the flux of slice 0, which the flux profile divides by.
std::string incidentFault(const sysOptions* so, const struct_emfield& w, std::ptrdiff_t wave) {
    const IncidentScales s = incidentScales(so, w);
    if (w.s == GAUSSIAN) {
        const struct {
            const char* key;
            double value, squared;
        } widths[] = {{"sigmax", w.sigmax, s.sigmax2}, {"sigmay", w.sigmay, s.sigmay2}};
        for (const auto& g : widths) {
            if (g.squared == 0.0 || !std::isfinite(g.squared)) {
                return outOfRange(g.key, g.value, waveBlock(wave),
                                  std::string(g.key) + " * " + g.key +
                                      " in metres, which the Gaussian envelope divides by, is " +
                                      (g.squared == 0.0 ? "0" : "not finite"));
            }
        }
    }
    if (!std::isfinite(s.field)) {
        return outOfRange("amp", w.amp, waveBlock(wave),
                          "the random wave's largest amplitude amp * 999 / 1000 is not finite");
    }
    const std::string flux = "amp = " + numberText(w.amp) +
                             " and lambda = " + numberText(w.lambda) + " of " + waveBlock(wave) +
                             " are out of range: the incident flux of slice 0, which the flux "
                             "profile divides by, is ";
    if (s.cellFlux == 0.0) return flux + "0";
    // Slice 0's flux sums its cells, each at most cellFlux, rounding at every step: for
    // up to 2^31 cells the sum stays below cells * cellFlux * (1 + 2^-21).
    const double cells = static_cast<double>(std::int64_t{so->nx} * so->ny);
    if (!std::isfinite(s.cellFlux * cells * (1 + 0x1p-21))) {
        return flux + "beyond the range of doubles";
    }
    return "";
}

}  // namespace

std::string configurationFault(const sysOptions* so, const std::vector<struct_emfield>* fv) {
    const int counts[3] = {so->nx, so->ny, so->nz};
    const double spacings[3] = {so->dx * so->f, so->dy * so->f, so->dz * so->f};
    const char* axes[3] = {"x", "y", "z"};
    for (int a = 0; a < 3; ++a) {
        if (counts[a] < 1) {
            return std::string("grid count n") + axes[a] + " = " + std::to_string(counts[a]) +
                   " is below 1";
        }
    }
    for (int a = 0; a < 3; ++a) {
        if (!(spacings[a] > 0.0) || !std::isfinite(spacings[a])) {
            return std::string("extent ") + axes[a] + " gives no positive grid spacing d" + axes[a];
        }
    }
    // Every count is at least 1 here, and a slice of cells fits 64 bits; the whole
    // grid may not.
    const std::int64_t slice = std::int64_t{so->nx} * so->ny;
    if (slice > INT32_MAX / so->nz) {
        const std::string grid = slice <= INT64_MAX / so->nz
                                     ? std::to_string(slice * so->nz)
                                     : std::to_string(so->nx) + " x " + std::to_string(so->ny) +
                                           " x " + std::to_string(so->nz);
        return "grid of " + grid + " cells exceeds the limit of 2147483647 cells";
    }
    if (fv->empty()) return "no wave specified";
    // The run's wavelength is the first non-zero one of the waves.
    const auto first = std::find_if(fv->begin(), fv->end(),
                                    [](const struct_emfield& w) { return w.lambda != 0.0; });
    if (first == fv->end()) return "no wave with a positive wavelength specified";
    if (!std::isfinite(first->lambda)) {
        return nonFinite("lambda", first->lambda, first - fv->begin() + 1);
    }
    if (!(first->lambda > 0.0)) return "wavelength of the run is not positive";
    const std::string runWavelength = wavelengthFault(so, *first, first - fv->begin() + 1);
    if (!runWavelength.empty()) return runWavelength;
    // Each wave replaces the field of the one before, so the run starts from the last
    // one's: every value it is made of must be a number, its wavelength positive, a
    // Gaussian's widths non-zero, its amplitude non-zero and its direction into +z.
    const struct_emfield& last = fv->back();
    const std::ptrdiff_t position = std::ssize(*fv);
    const struct {
        const char* key;
        double value;
        bool used;
    } values[] = {{"lambda", last.lambda, true},
                  {"amp", last.amp, true},
                  {"theta", last.theta, true},
                  {"phi", last.phi, true},
                  {"x", last.x, true},
                  {"y", last.y, true},
                  {"z", last.z, true},
                  {"sigmax", last.sigmax, last.s == GAUSSIAN},
                  {"sigmay", last.sigmay, last.s == GAUSSIAN}};
    for (const auto& v : values) {
        if (v.used && !std::isfinite(v.value)) return nonFinite(v.key, v.value, position);
    }
    if (!(last.lambda > 0.0)) {
        return "wavelength of the last wave, whose field the run starts from, is not positive";
    }
    if (last.s == GAUSSIAN && (last.sigmax == 0.0 || last.sigmay == 0.0)) {
        return std::string("width ") + (last.sigmax == 0.0 ? "sigmax" : "sigmay") +
               " of the Gaussian wave is 0";
    }
    if (last.amp == 0.0) {
        return "amplitude amp = 0 of wave " + std::to_string(position) +
               ", whose field the run starts from, gives no field";
    }
    // No wave of the file may point away from +z, not even one that a later wave
    // replaces.
    for (std::ptrdiff_t w = 0; w < position; ++w) {
        const double theta = (*fv)[static_cast<std::size_t>(w)].theta;
        if (!std::isfinite(theta)) return nonFinite("theta", theta, w + 1);
        if (!travelsIntoPlusZ(theta)) {
            return "theta = " + numberText(theta) + " of wave " + std::to_string(w + 1) +
                   " does not point into +z, so the wave cannot be propagated forward";
        }
    }
    const std::string lastWavelength = wavelengthFault(so, last, position);
    if (!lastWavelength.empty()) return lastWavelength;
    return incidentFault(so, last, position);
}

void failAllocation(const std::string& what) {
    std::cout << "Error - Memory allocation " << what << std::endl;
    exit(-1);
}

namespace {

// failAllocation's report for memory without a name of its own, where the process
// cannot go through its exit handlers: they may wait for threads that are still at
// work, or be the handlers that saw the failure.
[[noreturn]] void endWithFailedAllocation() {
    std::cout << "Error - Memory allocation failed" << std::endl;
    std::_Exit(255);
}

// A std::bad_alloc that left a parallel region or a function that may not throw:
// there is no stack left to unwind.
std::terminate_handler defaultTerminate = nullptr;

[[noreturn]] void terminateOnFailedAllocation() {
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            endWithFailedAllocation();
        } catch (...) {
        }
    }
    if (defaultTerminate != nullptr) defaultTerminate();
    std::abort();
}

// The OpenMP runtime ends the process with status 1 when it cannot create a thread
// or allocate its own data; the FFT wrapper's status 1 does not pass here (it ends
// the process without the exit handlers).
void exitOfTheOpenMPRuntime(int status, void*) {
    if (status == EXIT_FAILURE) endWithFailedAllocation();
}

}  // namespace

void handleFailedAllocations() {
    mallopt(M_ARENA_MAX, 1);
    defaultTerminate = std::set_terminate(terminateOnFailedAllocation);
    on_exit(exitOfTheOpenMPRuntime, nullptr);
}

namespace {

// What the process takes whatever the grid: the program and its libraries, the
// output streams, FFTW's planner and wisdom, the OpenMP runtime (about 7 MiB in
// all, measured with 1 to 64 threads on small grids), and per OpenMP thread its
// stack, its malloc arena and the device layer's block resources (a few KiB
// measured).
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

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number in the file at path; UINT64_MAX when there is none (also for "max").
std::uint64_t readNumber(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || word.empty() || !std::isdigit(static_cast<unsigned char>(word[0]))) {
        return UINT64_MAX;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(word.c_str(), &end, 10);
    return errno == 0 && *end == '\0' ? value : UINT64_MAX;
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
// the mount point.
std::uint64_t cgroupLeft(const std::string& root, const CgroupMount& mount, std::string path,
                         const char* limitFile, const char* usageFile) {
    if (mount.root != "/" && path.rfind(mount.root, 0) == 0) path.erase(0, mount.root.size());
    while (!path.empty() && path.back() == '/') path.pop_back();
    std::uint64_t least = UINT64_MAX;
    for (;;) {
        const std::string dir = root + mount.point + path + "/";
        const std::uint64_t limit = readNumber(dir + limitFile);
        const std::uint64_t usage = readNumber(dir + usageFile);
        if (limit != UINT64_MAX && usage != UINT64_MAX) {
            least = std::min(least, limit > usage ? limit - usage : 0);
        }
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return least;
        path.erase(slash);
    }
}

}  // namespace

std::uint64_t procKibField(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string k;
        std::uint64_t kib = 0;
        std::string unit;
        if (fields >> k >> kib >> unit && k == key && unit == "kB") return kib * 1024;
    }
    return UINT64_MAX;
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
            least = std::min(least, cgroupLeft(root, v2, path, "memory.max", "memory.current"));
        } else if (listHas(controllers, "memory") && !v1.point.empty()) {
            least = std::min(least, cgroupLeft(root, v1, path, "memory.limit_in_bytes",
                                               "memory.usage_in_bytes"));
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
    struct rlimit addressSpace = {};
    if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY) {
        std::size_t defaultStack = 0;
        pthread_attr_t attributes;
        if (pthread_getattr_default_np(&attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &defaultStack);
            pthread_attr_destroy(&attributes);
        }
        const int workers = withWorkers ? std::max(omp_get_max_threads(), 1) - 1 : 0;
        bound(addressSpaceAvailable(addressSpace.rlim_cur, readText("/proc/self/status"), workers,
                                    threadStackBytes(getenv("OMP_STACKSIZE"),
                                                     getenv("GOMP_STACKSIZE"), defaultStack)),
              "the address-space limit (ulimit -v)");
    }
    return available;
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
