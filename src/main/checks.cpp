// The checks of a run before anything is allocated.
#include "main/checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>

#include "main/memory_check.h"
#include "main/results.h"
#include "system/builders.h"
#include "system/console.h"
#include "wpm/wisdom_file.h"
#include "wpm/wpm.h"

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

void configurationError(bool is_quiet, const std::string& fault, const std::string& fname) {
    if (!is_quiet) {
        std::cout << "\x1b[31mError\x1b[0m, " << fault << " in " << shownOnConsole(fname) << "."
                  << std::endl;
    }
    exit(-1);
}

void checkRun(const RunOptions& options, const RunConfiguration& config) {
    const bool is_quiet = options.quiet;
    const std::string& fname = options.fname;
    const sysOptions* so = config.so.get();
    // Switches and method.
    if (so->hfield && !is_quiet) std::cout << "\tMagnetic field ...\t" << 1 << std::endl;
    if (!is_quiet) std::cout << "\tEvanescent modes ...\t" << so->evanescent << std::endl;
    if (!is_quiet) std::cout << "\tMethod ...\t\t";
    if (so->mth != VWPM) {
        if (!is_quiet) {
            std::cout << "\x1b[31mError\x1b[0m, unsupported method specified in "
                      << shownOnConsole(fname) << ". Please use VWPM with this program."
                      << std::endl;
        }
        exit(-1);
    }
    if (!is_quiet) {
        std::cout << "VWPM" << std::endl;
        std::cout << "\tSampling ..." << std::endl;
    }

    // Grid, waves and layers, and what the runs asked for need.
    const std::string fault = configurationFault(so, config.fv.get());
    if (!fault.empty()) configurationError(is_quiet, fault, fname);
    rejectUnpaintableLayers(config.so.get(), *config.lv, is_quiet);
    // A results line goes to the table only after a run.
    if (options.store && (options.cpu || options.gpu)) {
        const std::string table = resultsTableFault(options.table, fname);
        if (!table.empty()) {
            std::cout << "\x1b[31mError\x1b[0m - " << table << "." << std::endl;
            exit(-1);
        }
    }
    const std::string memory =
        memoryFault(hostArrayBytes(so->nx, so->ny, so->nz, options.cpu, options.gpu),
                    availableMemory(options.cpu || options.gpu));
    if (!memory.empty()) {
        std::cout << "\x1b[31mError\x1b[0m - Memory: " << memory << "." << std::endl;
        exit(-1);
    }
    // The wisdom for the CPU run's transforms is checked while the process has one
    // thread; a wisdom file that is another file of the run is left alone.
    if (options.cpu) {
        const std::string own = ownFileOf(kWisdomFile, fname);
        if (!own.empty()) leave_wisdom_file_alone("is " + own);
        check_wisdom_file();
    }
}
