// tarsol: one simulation per process, from the command line to the result files
// and the exit status.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "chCommandLine/chCommandLine.h"
#include "chTimer/chTimer.h"
#include "files/whole_file.h"
#include "main/driver.h"
#include "main/gpu_run.h"
#include "main/limits.h"
#include "main/results.h"
#include "main/run_state.h"
#include "system/system.h"
#include "wpm/slice_fft.h"
#include "wpm/wpm.h"

namespace {

// Ends the run with status 255 after a configuration fault; the message is printed
// unless quiet.
void configurationError(bool is_quiet, const std::string& fault, const std::string& fname) {
    if (!is_quiet) {
        std::cout << "\x1b[31mError\x1b[0m, " << fault << " in " << shownOnConsole(fname) << "."
                  << std::endl;
    }
    exit(-1);
}

// Coordinates of axis A ('X' or 'Y') with n points spaced d metres apart.
HostArray<double> spaceAxis(char A, int n, double d, bool is_quiet) {
    const char a = static_cast<char>(A - 'A' + 'a');
    if (!is_quiet) std::cout << "\t\tSpace " << A << " ...";
    HostArray<double> coords(n, std::string(1, A));
    init_X(coords.get(), n, d);
    if (!is_quiet) {
        std::cout << "\tdone."
                  << "\tn" << a << "=" << n << ", d" << a << "=" << d << "m"
                  << ", a" << a << "=" << n * d << "m" << std::endl;
    }
    return coords;
}

// Transverse wave numbers of axis A for n points spaced d metres apart, with the
// spatial frequencies (cycles per metre / 1e6, printed as MHz) and the angular step.
HostArray<cpx> frequencyAxis(char A, int n, double d, bool is_quiet) {
    const char a = static_cast<char>(A - 'A' + 'a');
    const double aperture = n * d;
    if (!is_quiet) std::cout << "\t\tFreq " << A << " ...";
    HostArray<cpx> k(n, std::string("K") + A);
    init_F(k.get(), n, 6.2831853 / aperture);
    const double df = 1.0 / aperture;
    const double f_max = 1.0 / d;
    if (!is_quiet) {
        std::cout << "\tdone."
                  << "\tdf" << a << "=" << df / 1e6 << "MHz, fmax_" << a << "=" << f_max / 1e6
                  << "MHz, flim_" << a << "=" << 0.5 * f_max / 1e6 << "MHz, dtheta_" << a << "="
                  << 180 * asin(df / f_max) / 3.14159265 << "\xc2\xb0" << std::endl;
    }
    return k;
}

}  // namespace

int main(int argc, char** argv) try {
    // A console stream that was closed (>&-, 2>&-) is opened on /dev/null, so that no
    // file of the run is opened as a console stream.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        }
    }
    removeTemporaryNamesOnSignals();
    std::signal(SIGPIPE, SIG_IGN);  // a closed console pipe must not end the run before its files
    std::signal(SIGXFSZ, SIG_IGN);  // a file size limit makes a write fail, reported as such
    // 1. Help and version.
    const bool showHelp =
        chCommandLineGetBool("h", argc, argv) || chCommandLineGetBool("help", argc, argv);
    if (showHelp) {
        printHelp(argv[0]);
        exit(0);
    }
    const bool printVersion =
        chCommandLineGetBool("v", argc, argv) || chCommandLineGetBool("version", argc, argv);
    if (printVersion) {
        std::cout << VERSION << std::endl;
        exit(0);
    }

    // 2. Quiet.
    const bool is_quiet =
        chCommandLineGetBool("q", argc, argv) || chCommandLineGetBool("quiet", argc, argv);
    if (!is_quiet) {
        std::cout << std::endl;
        std::cout << "Initialization ..." << std::endl;
    }

    // 3. Configuration file name.
    std::string fname = "<none>";
    chCommandLineGet(&fname, "i", argc, argv);
    chCommandLineGet(&fname, "config-file", argc, argv);
    ChTimer initTimer;
    initTimer.start();
    if (!is_quiet)
        std::cout << "\tConfiguration file ...\t\t" << shownOnConsole(fname) << std::endl;

    // 4. Records and reading.
    sysOptions* so = new struct_sysOptions;
    so->reset();
    std::vector<struct_layer>* lv = new std::vector<struct_layer>;
    std::vector<struct_emfield>* fv = new std::vector<struct_emfield>;
    if (!is_quiet) std::cout << "\tParsing ... \t\t" << shownOnConsole(fname) << std::endl;
    parse(fname, so, lv, fv, is_quiet);
    if (!is_quiet) std::cout << "\tParsing ... \t\tdone." << std::endl << std::endl;

    // 5. Switches and method.
    const bool is_magnetic_field = so->hfield;
    if (is_magnetic_field && !is_quiet) std::cout << "\tMagnetic field ...\t" << 1 << std::endl;
    const bool do_evanescent_modes = so->evanescent;
    if (!is_quiet) std::cout << "\tEvanescent modes ...\t" << do_evanescent_modes << std::endl;
    const method mth = so->mth;
    if (!is_quiet) std::cout << "\tMethod ...\t\t";
    if (mth != VWPM) {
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

    // 6. Grid, waves and layers, checked before anything is allocated, and the memory
    // the grid needs.
    const std::string fault = configurationFault(so, fv);
    if (!fault.empty()) configurationError(is_quiet, fault, fname);
    rejectUnpaintableLayers(so, *lv, is_quiet);
    // The runs asked for decide which arrays there will be (their flag lines follow in 13).
    const bool is_cpu =
        chCommandLineGetBool("p", argc, argv) || chCommandLineGetBool("run-cpu", argc, argv);
    const bool is_gpu =
        chCommandLineGetBool("g", argc, argv) || chCommandLineGetBool("run-gpu", argc, argv);
    const bool is_store =
        chCommandLineGetBool("r", argc, argv) || chCommandLineGetBool("store-results", argc, argv);
    // A results line goes to the table only after a run.
    if (is_store && (is_cpu || is_gpu)) {
        const std::string table = resultsTableFault(resultsTableName(argc, argv), fname);
        if (!table.empty()) {
            std::cout << "\x1b[31mError\x1b[0m - " << table << "." << std::endl;
            exit(-1);
        }
    }
    // The estimate counts one malloc arena for all threads: a worker thread that
    // allocates (the OpenMP runtime's tasks in the GPU run) would otherwise reserve
    // 64 MiB of address space for an arena of its own, which under an address-space
    // limit takes what later allocations need.
    mallopt(M_ARENA_MAX, 1);
    const std::string memory = memoryFault(hostArrayBytes(so->nx, so->ny, so->nz, is_cpu, is_gpu),
                                           availableMemory(is_cpu || is_gpu));
    if (!memory.empty()) {
        std::cout << "\x1b[31mError\x1b[0m - Memory: " << memory << "." << std::endl;
        exit(-1);
    }
    // The wisdom for the CPU run's transforms is checked while the process has one
    // thread; a wisdom file that is another file of the run is left alone.
    if (is_cpu) {
        const std::string own = ownFileOf(kWisdomFile, fname);
        if (!own.empty()) leave_wisdom_file_alone("is " + own);
        check_wisdom_file();
    }
    RunGrid grid;
    grid.nx = so->nx;
    grid.ny = so->ny;
    grid.nz = so->nz;
    grid.dx = so->dx * so->f;
    grid.dy = so->dy * so->f;
    grid.dz = so->dz * so->f;
    grid.do_evanescent_modes = do_evanescent_modes;
    grid.is_magnetic_field = is_magnetic_field;
    const int nx = grid.nx;
    const int ny = grid.ny;
    const int nz = grid.nz;
    const double dz = grid.dz;
    const double az = nz * dz;
    const std::int64_t cells = grid.cells();

    // 7. Sampling arrays.
    HostVolumes host;
    host.X = spaceAxis('X', nx, grid.dx, is_quiet);
    host.Y = spaceAxis('Y', ny, grid.dy, is_quiet);
    if (!is_quiet) {
        std::cout << "\t\tSpace Z ...\tdone."
                  << "\tnz=" << nz << ", dz=" << dz << "m"
                  << ", az=" << az << "m" << std::endl;
    }
    host.KX = frequencyAxis('X', nx, grid.dx, is_quiet);
    host.KY = frequencyAxis('Y', ny, grid.dy, is_quiet);
    if (!is_quiet) std::cout << "\tSampling ... \t\tdone." << std::endl << std::endl;

    // 8. Volumes.
    host.N = HostArray<cpx>(cells, "N");
    if (!is_quiet) std::cout << "\tSystem ..." << std::endl;
    init_N(host.N.get(), so, lv, is_quiet);
    if (!is_quiet) {
        std::cout << "\tSystem ... \t\tdone." << std::endl << std::endl;
        std::cout << "\tEnergy flux ... \t";
    }
    host.F = HostArray<double>(cells, "F");
    init_0(host.F.get(), so, is_quiet);
    if (!is_quiet) {
        std::cout << "\tEnergy flux ... \tmemory allocated." << std::endl;
        std::cout << "\tWave ..." << std::endl;
    }
    host.EX = HostArray<cpx>(cells, "EX");
    host.EY = HostArray<cpx>(cells, "EY");
    host.EZ = HostArray<cpx>(cells, "EZ");
    const double lambda = init_E(host.EX.get(), host.EY.get(), host.EZ.get(), host.F.get(),
                                 host.N.get(), so, fv, is_quiet);
    // Amplitude, envelope and flux are known to be finite; the phase can still leave
    // the range of doubles with a huge index in slice 0 or a far origin.
    if (firstNonFiniteSlice(host.EX.get(), host.EY.get(), host.EZ.get(), host.F.get(), 1, ny, nx) ==
        0) {
        configurationError(is_quiet,
                           "the phase 2 pi n (r - r0) . s / lambda of wave " +
                               std::to_string(fv->size()) +
                               " in slice 0 is not a finite number: the index n there or the "
                               "distance to the origin r0 is too large for the wavelength",
                           fname);
    }
    if (!is_quiet) {
        std::cout << "\tWave ... \t\tdone." << std::endl << std::endl;
        std::cout << "\t         \t\tlambda = " << lambda << std::endl << std::endl;
    }

    // 9. The configuration records are no longer needed.
    delete lv;
    delete fv;
    delete so;
    initTimer.stop();
    if (!is_quiet) {
        std::cout << "Initialization ... \t\tdone. " << initTimer.getTime() * 1000 << "ms"
                  << std::endl
                  << std::endl;
    }

    // 10. Cross-section choice; a layer outside the plane ends the run before any
    // file is written.
    ResultOutput out;
    out.is_quiet = is_quiet;
    out.fname = fname;
    int p_int = -1;
    chCommandLineGet(&p_int, "x", argc, argv);
    chCommandLineGet(&p_int, "cross-section", argc, argv);
    out.p = (p_int == 1) ? XZ : (p_int == 2) ? YZ : DEFAULT_PLANE;
    chCommandLineGet(&out.s, "l", argc, argv);
    chCommandLineGet(&out.s, "layer", argc, argv);
    const plane p = out.p;
    const int s = out.s;
    const int layers = planeLayers(p, nz, ny, nx);
    if (s != -1 && (s < 0 || s >= layers)) {
        const char* planeName = (p == XZ) ? "XZ" : (p == YZ) ? "YZ" : "XY";
        std::cout << "\x1b[31mError\x1b[0m - Layer " << s << " is out of range for the "
                  << planeName << " cross-section: use -1 (every layer) or a layer between 0 and "
                  << layers - 1 << "." << std::endl;
        exit(-1);
    }

    // 11. Input cross-sections. A file that cannot be written fails the run at its end.
    bool all_written = true;
    all_written &= store_array(host.N.get(), nz, ny, nx, fileName(ResultFile::N_sys), p, s);
    all_written &= store_array(host.EX.get(), nz, ny, nx, fileName(ResultFile::EX_inp), p, s);
    all_written &= store_array(host.EY.get(), nz, ny, nx, fileName(ResultFile::EY_inp), p, s);
    all_written &= store_array(host.EZ.get(), nz, ny, nx, fileName(ResultFile::EZ_inp), p, s);

    // 12. Vacuum wave number.
    grid.k0 = vacuumWaveNumber(lambda);

    // 13. Run flags.
    out.is_store = is_store;
    out.table = resultsTableName(argc, argv);
    if (is_store && !is_quiet) std::cout << "option -r : store results" << std::endl;
    if (is_cpu && !is_quiet) std::cout << "option -p : --run-cpu" << std::endl;
    if (is_gpu && !is_quiet) std::cout << "option -g : --run-gpu" << std::endl;
    const bool is_compare =
        chCommandLineGetBool("c", argc, argv) || chCommandLineGetBool("compare", argc, argv);
    if (is_compare && !is_quiet) std::cout << "option -c : --compare" << std::endl << std::endl;
    // Kernel and block size as asked for; a run without -g reports 0 and 16.
    GpuRun gpu;
    if (is_gpu) {
        chCommandLineGet(&gpu.kernel, "k", argc, argv);
        chCommandLineGet(&gpu.kernel, "kernel", argc, argv);
        chCommandLineGet(&gpu.blockSize, "b", argc, argv);
        chCommandLineGet(&gpu.blockSize, "block-size", argc, argv);
    }
    ChTimer cpuTimer;
    // Whether every result file was written and every result is finite.
    bool all_sound = all_written;

    // 14. GPU run.
    if (is_gpu) all_sound &= run_gpu(grid, host, out, gpu);

    // 15. CPU run.
    if (is_cpu) {
        std::fill(host.F.get() + grid.sliceCells(), host.F.get() + cells, 0.0);
        if (!is_quiet) std::cout << std::endl << "Applying simulation on CPU ... " << std::flush;
        cpuTimer.start();
        vwpm_3D(host.EX.get(), host.EY.get(), host.EZ.get(), host.F.get(), host.N.get(),
                host.KX.get(), host.X.get(), host.KY.get(), host.Y.get(), grid.k0, grid.dz, grid.dy,
                grid.dx, nz, ny, nx, grid.do_evanescent_modes, grid.is_magnetic_field);
        cpuTimer.stop();
        const double cpuMs = cpuTimer.getTime() * 1000;
        if (!is_quiet) std::cout << "done. " << cpuMs << "ms" << std::endl;

        all_sound &= store_array(host.EX.get(), nz, ny, nx, fileName(ResultFile::EX_cpu), p, s);
        all_sound &= store_array(host.EY.get(), nz, ny, nx, fileName(ResultFile::EY_cpu), p, s);
        all_sound &= store_array(host.EZ.get(), nz, ny, nx, fileName(ResultFile::EZ_cpu), p, s);
        all_sound &= store_array(host.F.get(), nz, ny, nx, fileName(ResultFile::EFlux_cpu), p, s);
        all_sound &= store_flux_profile(host.F.get(), nz, ny, nx, fileName(ResultFile::EFlux_cpu_Z),
                                        CPU_RUN, is_quiet);

        if (is_store) {
            all_sound &= store_results(out.table, fname, gpu.kernel, gpu.blockSize, nz, ny, nx,
                                       cpuMs, -1.0, -1.0);
        }
        // Files first, so that a result that is not finite can still be looked at.
        all_sound &=
            resultIsFinite(CPU_RUN, firstNonFiniteSlice(host.EX.get(), host.EY.get(), host.EZ.get(),
                                                        host.F.get(), nz, ny, nx));

        // The comparison needs the GPU fields; they are there only when the GPU
        // run staged them.
        if (is_gpu && is_compare && gpu.h_EX.get() != nullptr) {
            const double err_x = compare(gpu.h_EX.get(), host.EX.get(), nz, ny, nx);
            const double err_y = compare(gpu.h_EY.get(), host.EY.get(), nz, ny, nx);
            const double err_z = compare(gpu.h_EZ.get(), host.EZ.get(), nz, ny, nx);
            const double err = maxError(maxError(err_x, err_y), err_z);
            if (!is_quiet) {
                std::cout << std::endl;
                std::cout << "Max Error EX [ max( (gpu(x,y,z)-cpu(x,y,z))/cpu(x,y,z) ) ]: " << err_x
                          << std::endl;
                std::cout << "Max Error EY [ max( (gpu(x,y,z)-cpu(x,y,z))/cpu(x,y,z) ) ]: " << err_y
                          << std::endl;
                std::cout << "Max Error EZ [ max( (gpu(x,y,z)-cpu(x,y,z))/cpu(x,y,z) ) ]: " << err_z
                          << std::endl
                          << std::endl;
            }
            if (is_store) {
                all_sound &= store_results(out.table, fname, gpu.kernel, gpu.blockSize, nz, ny, nx,
                                           gpu.kernelTimer.getTime() * 1000, cpuMs, err);
            }
        }
    }

    // 16. Every array frees itself with its record. A result file that could not be
    // written, or a result that is not finite, fails the run.
    return all_sound ? 0 : 255;
} catch (const std::bad_alloc&) {
    // The stack is unwound first: a result file being written leaves no temporary file.
    failAllocation("failed");
}
