// Version and help texts and the small helpers of the driver.
#include "main/driver.h"

#include <omp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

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
