// Result files of a run and the comparison of GPU and CPU fields.
#include "main/results.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

#include "files/whole_file.h"
#include "system/console.h"
#include "wpm/wisdom_file.h"

namespace {

// name with its line breaks written as \n and \r, so that a message stays one line,
// and its other control characters escaped as the console shows them.
std::string oneLine(const std::string& name) {
    std::string shown;
    // For example, "a\nb" becomes the five characters a, \, n, b, and the result then goes through
    // shownOnConsole for the other control characters.
    for (const char c : name) {
        shown += c == '\n'   ? std::string("\\n")
                 : c == '\r' ? std::string("\\r")
                             : std::string(1, c);
    }
    return shownOnConsole(shown);
}

// Red line on standard error for a result file that could not be written.
void reportUnwritable(const std::string& filename) {
    // The escape sequences turn the text red and then reset the colour, so later output is not
    // coloured.
    std::cerr << "\x1b[31mError - could not write file " << oneLine(filename) << "\x1b[0m"
              << std::endl;
}

// Value shown in a cross-section: the real part of a complex cell.
double shown(const cpx& v) {
    return v.real();
}
// Real fields pass through unchanged.
double shown(const double& v) {
    return v;
}
// cuFFT's complex type keeps the real part in x and the imaginary part in y.
double shown(const cufftDoubleComplex& v) {
    return v.x;
}

// Writes one CSV block per layer, one text line per row and a comma after every value, with a
// blank line after each block; s == -1 writes every layer, any other s writes only that layer.
// Cells are stored with x fastest, then y, then z.
template <typename T>
bool storeCrossSection(const T* array, int nz, int ny, int nx, const std::string& filename, plane p,
                       int s) {
    const long long sx = 1;
    const long long sy = nx;
    const long long sz = static_cast<long long>(nx) * ny;
    // Per form: the axis of the layer, of the rows and of the values, as
    // (count, stride) pairs.
    int nl, nr, nv;
    long long stl, str, stv;
    // Every plane other than the four named ones falls to XY, as it does in planeLayers. Example
    // for XZ with nx=4, ny=3: layer 2 starts at offset 8, each row steps 12 cells (one z slice),
    // and each value steps 1 cell.
    switch (p) {
        case XZ:
        case ZX:
            nl = ny, stl = sy, nr = nz, str = sz, nv = nx, stv = sx;
            break;
        case YZ:
        case ZY:
            nl = nx, stl = sx, nr = nz, str = sz, nv = ny, stv = sy;
            break;
        default:
            nl = nz, stl = sz, nr = ny, str = sy, nv = nx, stv = sx;
            break;
    }
    // s is not range-checked here; setUpRun rejects an out-of-range layer before any file is
    // written.
    const int first = (s == -1) ? 0 : s;
    const int last = (s == -1) ? nl - 1 : s;
    const bool written = writeWholeFile(filename, [&](std::ostream& out) {
        // When the layer axis has no points, this writes an empty file and reads no cell, even
        // when a fixed s was given.
        if (nl <= 0) return;
        for (int l = first; l <= last; ++l) {
            for (int r = 0; r < nr; ++r) {
                const T* row = array + l * stl + r * str;
                for (int v = 0; v < nv; ++v) out << shown(row[v * stv]) << ",";
                out << "\n";
            }
            out << "\n";
        }
    });
    // The failure is both printed and returned; callers combine several results with &= so that
    // every file is still attempted.
    if (!written) reportUnwritable(filename);
    return written;
}

// What a file name leads to: the file (device and inode) when one is there, else the
// directory that would hold it and its name there, after any symbolic links that
// lead nowhere yet; nothing when that directory does not exist either, or when the
// name leads to a character device.
struct Place {
    // Set only when stat found the name itself; in that case name stays empty.
    bool exists = false;
    // False means the name could not be resolved; two unknown places never compare equal.
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    // Last path component, set only for a name that does not exist yet, next to the device and
    // inode of its directory.
    std::string name;

    // An existing file and a file that does not exist yet never match. Two names that do not exist
    // yet match when their directories and final components are the same.
    bool operator==(const Place& o) const {
        return known && o.known && exists == o.exists && dev == o.dev && ino == o.ino &&
               name == o.name;
    }
};

// path is taken by value because it is replaced by the link target whenever followLinks returns a
// non-empty one.
Place placeOf(std::string path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        // A terminal or other character device is read and written as it is: no run
        // overwrites it, so it is no file of a run.
        if (S_ISCHR(info.st_mode)) return {};
        // The empty name leaves device and inode alone to identify the file.
        return {true, true, info.st_dev, info.st_ino, ""};
    }
    const std::string followed = followLinks(path);
    if (!followed.empty()) path = followed;
    const std::filesystem::path name(path);
    // A bare name such as "out.csv" has no parent, so the current directory stands in for it.
    const std::string directory =
        name.parent_path().empty() ? std::string(".") : name.parent_path().string();
    // If the directory cannot be stat'ed, the place is unknown and matches nothing.
    if (stat(directory.c_str(), &info) != 0) return {};
    return {false, true, info.st_dev, info.st_ino, name.filename().string()};
}

// The console stream (standard output, else standard error) whose file the name
// leads to, or null.
std::ostream* consoleStreamOf(const std::string& name) {
    struct stat file;
    if (stat(name.c_str(), &file) != 0) return nullptr;
    const struct {
        int fd;
        std::ostream* stream;
    } consoles[] = {{STDOUT_FILENO, &std::cout}, {STDERR_FILENO, &std::cerr}};
    for (const auto& console : consoles) {
        struct stat open;
        if (fstat(console.fd, &open) == 0 && open.st_dev == file.st_dev &&
            open.st_ino == file.st_ino) {
            return console.stream;
        }
    }
    return nullptr;
}

// The columns follow the order of the line that store_results builds.
const char* const kTableHeader =
    "cfile;kernel_id;block_size;nz;ny;nx;kernel_time;cpu_time;err-max;speed-up\n";

}  // namespace

// Returns a description of the run file that name resolves to, or "" when name is unknown or
// matches none. The configuration file is checked before each entry of kResultFiles.
std::string ownFileOf(const std::string& name, const std::string& fname) {
    const Place place = placeOf(name);
    if (!place.known) return "";
    if (placeOf(fname) == place) return "the configuration file " + oneLine(fname);
    for (const char* file : kResultFiles) {
        if (placeOf(file) == place) return std::string("the result file ") + file;
    }
    return "";
}

std::string resultsTableFault(const std::string& table, const std::string& fname) {
    // The configuration name becomes the cfile column of a ';'-separated line, so this check runs
    // even when no table name is given.
    const std::size_t splitting = fname.find_first_of(";\n\r");
    if (splitting != std::string::npos) {
        const char c = fname[splitting];
        return "Configuration file name " + oneLine(fname) + " holds " +
               (c == ';' ? "a \";\"" : "a line break") +
               ", which would split its line of the results table: rename the file or leave "
               "out -r";
    }
    // With an empty table name only the configuration-name check applies; store_results reports
    // the missing name.
    if (table.empty()) return "";
    const Place place = placeOf(table);
    std::string own = ownFileOf(table, fname);
    // The wisdom file is checked only when no configuration or result file matched.
    if (own.empty() && placeOf(kWisdomFile) == place)
        own = std::string("the wisdom file ") + kWisdomFile;
    if (own.empty()) return "";
    return "Results table " + oneLine(table) + " is " + own + ": give -r another file name";
}

// Gives the same layer count as nl in storeCrossSection for each plane, so a layer checked against
// it stays inside the array.
int planeLayers(plane p, int nz, int ny, int nx) {
    switch (p) {
        case XZ:
        case ZX:
            return ny;
        case YZ:
        case ZY:
            return nx;
        default:
            return nz;
    }
}

// The three store_array overloads only forward to the template; the shown function picks the real
// part for complex cells.
bool store_array(const cpx* array, const int nz, const int ny, const int nx,
                 const std::string filename, plane p, const int s) {
    return storeCrossSection(array, nz, ny, nx, filename, p, s);
}

bool store_array(const double* array, const int nz, const int ny, const int nx,
                 const std::string filename, plane p, const int s) {
    return storeCrossSection(array, nz, ny, nx, filename, p, s);
}

bool store_array(const cufftDoubleComplex* array, const int nz, const int ny, const int nx,
                 const std::string filename, plane p, const int s) {
    return storeCrossSection(array, nz, ny, nx, filename, p, s);
}

namespace {

// The flux of slice k: its cells summed row by row, x fastest.
double sliceFlux(const double* F, int k, int ny, int nx) {
    double eflux = 0.0;
    // The slice offset k*nx*ny is computed in long long.
    const double* slice = F + static_cast<long long>(k) * nx * ny;
    for (int y = 0; y < ny; ++y) {
        for (int x = 0; x < nx; ++x) eflux += slice[y * nx + x];
    }
    return eflux;
}

}  // namespace

// Each slice sum is divided by the sum of slice 0; for example, sums 4, 2 and 1 give 1, 0.5 and
// 0.25. Slice 0 is printed as flux0 unless is_quiet is set. The file has a leading empty line and
// one comma-separated line, and nz <= 0 gives an empty profile.
bool store_flux_profile(const double* F, int nz, int ny, int nx, const std::string& filename,
                        fluxRun run, bool is_quiet) {
    std::vector<double> profile(static_cast<std::size_t>(std::max(nz, 0)));
    double eflux0 = 0.0;
    for (int k = 0; k < nz; ++k) {
        const double eflux = sliceFlux(F, k, ny, nx);
        if (k == 0) {
            eflux0 = eflux;
            if (!is_quiet) {
                if (run == CPU_RUN) {
                    std::cout << std::endl << "\t[CPU] flux0 ... \t " << eflux0 << std::endl;
                } else {
                    std::cout << "\t[GPU] flux0 ... \t " << eflux0 << std::endl;
                }
            }
        }
        // A slice 0 sum of zero makes these quotients infinite or NaN under IEEE division.
        profile[k] = eflux / eflux0;
    }
    const bool written = writeWholeFile(filename, [&](std::ostream& out) {
        out << "\n";
        for (int k = 0; k < nz; ++k) {
            out << profile[k];
            if (k < nz - 1) out << ",";
        }
        out << "\n";
    });
    if (!written) reportUnwritable(filename);
    return written;
}

namespace {

template <typename T>
bool storeFields(const T* EX, const T* EY, const T* EZ, ResultFile ex, int nz, int ny, int nx,
                 plane p, int s) {
    // The EY and EZ names are taken to be the two ResultFile enumerators that follow ex.
    const auto name = [ex](int i) {
        return fileName(static_cast<ResultFile>(static_cast<int>(ex) + i));
    };
    bool written = store_array(EX, nz, ny, nx, name(0), p, s);
    // &= does not short-circuit, so EY and EZ are still written after EX fails.
    written &= store_array(EY, nz, ny, nx, name(1), p, s);
    written &= store_array(EZ, nz, ny, nx, name(2), p, s);
    return written;
}

// Writes the three field cross-sections, the flux cross-section and the flux profile under either
// the CPU names or the GPU names. The result is true only if all five files were written.
template <typename T>
bool storeRunFiles(fluxRun run, const T* EX, const T* EY, const T* EZ, const double* F, int nz,
                   int ny, int nx, plane p, int s, bool is_quiet) {
    const bool cpu = run == CPU_RUN;
    bool written =
        storeFields(EX, EY, EZ, cpu ? ResultFile::EX_cpu : ResultFile::EX_gpu, nz, ny, nx, p, s);
    written &= store_array(F, nz, ny, nx,
                           fileName(cpu ? ResultFile::EFlux_cpu : ResultFile::EFlux_gpu), p, s);
    written &= store_flux_profile(F, nz, ny, nx,
                                  fileName(cpu ? ResultFile::EFlux_cpu_Z : ResultFile::EFlux_gpu_Z),
                                  run, is_quiet);
    return written;
}

}  // namespace

bool store_fields(const cpx* EX, const cpx* EY, const cpx* EZ, ResultFile ex, int nz, int ny,
                  int nx, plane p, int s) {
    return storeFields(EX, EY, EZ, ex, nz, ny, nx, p, s);
}

bool store_fields(const cufftDoubleComplex* EX, const cufftDoubleComplex* EY,
                  const cufftDoubleComplex* EZ, ResultFile ex, int nz, int ny, int nx, plane p,
                  int s) {
    return storeFields(EX, EY, EZ, ex, nz, ny, nx, p, s);
}

bool store_run_files(fluxRun run, const cpx* EX, const cpx* EY, const cpx* EZ, const double* F,
                     int nz, int ny, int nx, plane p, int s, bool is_quiet) {
    return storeRunFiles(run, EX, EY, EZ, F, nz, ny, nx, p, s, is_quiet);
}

bool store_run_files(fluxRun run, const cufftDoubleComplex* EX, const cufftDoubleComplex* EY,
                     const cufftDoubleComplex* EZ, const double* F, int nz, int ny, int nx, plane p,
                     int s, bool is_quiet) {
    return storeRunFiles(run, EX, EY, EZ, F, nz, ny, nx, p, s, is_quiet);
}

// One double per slice; for example, nz=200 gives 1600 bytes, and a negative nz gives 0.
std::uint64_t fluxProfileBytes(int nz) {
    return static_cast<std::uint64_t>(std::max(nz, 0)) * sizeof(double);
}

// Appends one ';'-separated line to the table. The last column is cpuTime / kernelTime, so 120 and
// 30 give 4. A kernelTime of zero makes that column infinite or NaN under IEEE division.
bool store_results(const std::string filename, const std::string cfile, const int kernel,
                   const int blockSize, const int nz, const int ny, const int nx,
                   const double kernelTime, const double cpuTime, const double err) {
    if (filename.empty()) {
        std::cerr << "\x1b[31mError - no file name given for the results table (option -r)"
                  << "\x1b[0m" << std::endl;
        return false;
    }
    std::ostringstream line;
    line << cfile << ";" << kernel << ";" << blockSize << ";" << nz << ";" << ny << ";" << nx << ";"
         << kernelTime << ";" << cpuTime << ";" << err << ";" << cpuTime / kernelTime << "\n";
    // Opened anew, the file of a console stream would take the line at its end, where
    // the stream's later text would write over it.
    if (std::ostream* console = consoleStreamOf(filename)) {
        *console << line.str() << std::flush;
        // A stream still good after the flush means the line was written; otherwise its error
        // state is cleared so that later console output is not lost.
        if (console->good()) return true;
        console->clear();
        reportUnwritable(filename);
        return false;
    }
    // appendWhole is passed kTableHeader along with the line.
    if (!appendWhole(filename, line.str(), kTableHeader)) {
        reportUnwritable(filename);
        return false;
    }
    return true;
}

// A NaN on either side wins. A plain comparison would drop it because every comparison with NaN is
// false: maxError(0.1, NaN) and maxError(NaN, 0.2) are both NaN.
double maxError(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    return a < b ? b : a;
}

// Returns the largest relative error |gpu - cpu| / |cpu| over all cells, and 0 when every cell
// matches; for example, g = 1.01 against c = 1 gives 0.01. Both arrays share the x-fastest layout.
double compare(const cufftDoubleComplex* gpu, const cpx* cpu, const int nz, const int ny,
               const int nx) {
    double max_err = 0.0;
    for (int z = 0; z < nz; ++z) {
        for (int y = 0; y < ny; ++y) {
            for (int x = 0; x < nx; ++x) {
                // Only the z term is widened to long long; y * nx + x is computed in int.
                const long long i = static_cast<long long>(z) * nx * ny + y * nx + x;
                const cpx g(gpu[i].x, gpu[i].y);
                const cpx c = cpu[i];
                const bool finite = std::isfinite(g.real()) && std::isfinite(g.imag()) &&
                                    std::isfinite(c.real()) && std::isfinite(c.imag());
                // Equal finite cells agree, 0 and 0 too (whose quotient would be NaN).
                if (finite && g == c) continue;
                cpx tmp = g - c;
                // A CPU cell of zero against a different GPU cell gives an error that is not
                // finite, which is then reported below.
                tmp = tmp / c;
                double err = std::abs(tmp);
                // A value that is not finite, or an error that is not a number, can
                // never pass: it counts as an infinite error when it is not NaN.
                if (!finite && !std::isnan(err)) err = std::numeric_limits<double>::infinity();
                // Each failing cell prints its own line, so a bad field can print one line per
                // cell.
                if (err > COMPARE_TOLERANCE || std::isnan(err)) {
                    std::cout << "\x1b[31m** DEBUG ** Error exceeds tolerance at x = " << x
                              << ", y = " << y << ", z = " << z << ". **\x1b[0m" << std::endl;
                }
                max_err = maxError(max_err, err);
            }
        }
    }
    return max_err;
}

// Prints the per-field maximum errors unless quiet and appends a table line when -r was given.
// Returns false only when that line could not be written.
bool compare_runs(const RunGrid& grid, const HostVolumes& host, const ResultOutput& out,
                  const GpuRun& gpu, double cpuMs) {
    // The GPU fields are there only when the GPU run staged them.
    if (gpu.h_EX.get() == nullptr) return true;
    const int nx = grid.nx;
    const int ny = grid.ny;
    const int nz = grid.nz;
    const double err_x = compare(gpu.h_EX.get(), host.EX.get(), nz, ny, nx);
    const double err_y = compare(gpu.h_EY.get(), host.EY.get(), nz, ny, nx);
    const double err_z = compare(gpu.h_EZ.get(), host.EZ.get(), nz, ny, nx);
    // A NaN in any one field makes the overall error NaN.
    const double err = maxError(maxError(err_x, err_y), err_z);
    if (!out.is_quiet) {
        std::cout << std::endl;
        std::cout << "Max Error EX [ max( (gpu(x,y,z)-cpu(x,y,z))/cpu(x,y,z) ) ]: " << err_x
                  << std::endl;
        std::cout << "Max Error EY [ max( (gpu(x,y,z)-cpu(x,y,z))/cpu(x,y,z) ) ]: " << err_y
                  << std::endl;
        std::cout << "Max Error EZ [ max( (gpu(x,y,z)-cpu(x,y,z))/cpu(x,y,z) ) ]: " << err_z
                  << std::endl
                  << std::endl;
    }
    if (!out.is_store) return true;
    return store_results(out.table, out.fname, gpu.kernel, gpu.blockSize, nz, ny, nx,
                         gpu.kernelTimer.getTime() * 1000, cpuMs, err);
}

namespace {

bool isFinite(const cpx& v) {
    return std::isfinite(v.real()) && std::isfinite(v.imag());
}
bool isFinite(const cufftDoubleComplex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}

// Returns the first slice k in which any cell of the four fields is not finite, or whose flux
// relative to slice 0 is not finite, and -1 when there is none. A slice 0 whose flux is zero gives
// 0/0, so it is returned.
template <typename T>
int firstNonFinite(const T* EX, const T* EY, const T* EZ, const double* F, int nz, int ny, int nx) {
    const long long sliceCells = static_cast<long long>(nx) * ny;
    double flux0 = 0.0;
    for (int k = 0; k < nz; ++k) {
        const long long first = k * sliceCells;
        bool finite = true;
        for (long long i = first; i < first + sliceCells; ++i) {
            // &= keeps scanning the whole slice even after a bad cell has been found.
            finite &= isFinite(EX[i]) && isFinite(EY[i]) && isFinite(EZ[i]) && std::isfinite(F[i]);
        }
        const double flux = sliceFlux(F, k, ny, nx);
        if (k == 0) flux0 = flux;
        if (!finite || !std::isfinite(flux / flux0)) return k;
    }
    return -1;
}

}  // namespace

int firstNonFiniteSlice(const cpx* EX, const cpx* EY, const cpx* EZ, const double* F, int nz,
                        int ny, int nx) {
    return firstNonFinite(EX, EY, EZ, F, nz, ny, nx);
}

int firstNonFiniteSlice(const cufftDoubleComplex* EX, const cufftDoubleComplex* EY,
                        const cufftDoubleComplex* EZ, const double* F, int nz, int ny, int nx) {
    return firstNonFinite(EX, EY, EZ, F, nz, ny, nx);
}

// A negative slice, the -1 returned by firstNonFiniteSlice, means the result is finite. Any other
// slice prints an error naming it and returns false.
bool resultIsFinite(fluxRun run, int slice) {
    if (slice < 0) return true;
    std::cout << "\x1b[31mError\x1b[0m - the " << (run == CPU_RUN ? "CPU" : "GPU")
              << " run's result is not finite: slice " << slice
              << " is the first slice with a field or flux value that is not a finite number."
              << std::endl;
    return false;
}
