// tarsol: one simulation per process, from the command line to the result files
// and the exit status.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "chCommandLine/chCommandLine.h"
#include "chTimer/chTimer.h"
#include "main/driver.h"
#include "main/gpu_run.h"
#include "main/results.h"
#include "system/system.h"
#include "wpm/wpm.h"

namespace {

// Ends the run with status 255 after a configuration fault; the message is printed
// unless quiet.
void configurationError(bool is_quiet, const std::string& fault, const std::string& fname) {
    if (!is_quiet) {
        std::cout << "\x1b[31mError\x1b[0m, " << fault << " in " << fname << "." << std::endl;
    }
    exit(-1);
}

template <typename T>
T* allocate(std::int64_t count) {
    return static_cast<T*>(malloc(static_cast<size_t>(count) * sizeof(T)));
}

// Coordinates of axis A ('X' or 'Y') with n points spaced d metres apart.
double* spaceAxis(char A, int n, double d, bool is_quiet) {
    const char a = static_cast<char>(A - 'A' + 'a');
    if (!is_quiet) std::cout << "\t\tSpace " << A << " ...";
    double* coords = allocate<double>(n);
    check(coords, std::string(1, A));
    init_X(coords, n, d);
    if (!is_quiet) {
        std::cout << "\tdone."
                  << "\tn" << a << "=" << n << ", d" << a << "=" << d << "m"
                  << ", a" << a << "=" << n * d << "m" << std::endl;
    }
    return coords;
}

// Transverse wave numbers of axis A for n points spaced d metres apart, with the
// spatial frequencies (cycles per metre / 1e6, printed as MHz) and the angular step.
cpx* frequencyAxis(char A, int n, double d, bool is_quiet) {
    const char a = static_cast<char>(A - 'A' + 'a');
    const double aperture = n * d;
    if (!is_quiet) std::cout << "\t\tFreq " << A << " ...";
    cpx* k = allocate<cpx>(n);
    check(k, std::string("K") + A);
    init_F(k, n, 6.2831853 / aperture);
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

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);  // a closed console pipe must not end the run before its files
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
    if (!is_quiet) std::cout << "\tConfiguration file ...\t\t" << fname << std::endl;

    // 4. Records and reading.
    sysOptions* so = new struct_sysOptions;
    so->reset();
    std::vector<struct_layer>* lv = new std::vector<struct_layer>;
    std::vector<struct_emfield>* fv = new std::vector<struct_emfield>;
    if (!is_quiet) std::cout << "\tParsing ... \t\t" << fname << std::endl;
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
            std::cout << "\x1b[31mError\x1b[0m, unsupported method specified in " << fname
                      << ". Please use VWPM with this program." << std::endl;
        }
        exit(-1);
    }
    if (!is_quiet) {
        std::cout << "VWPM" << std::endl;
        std::cout << "\tSampling ..." << std::endl;
    }

    // 6. Grid, checked before anything is allocated, and the memory it needs.
    const std::string fault = configurationFault(so, fv);
    if (!fault.empty()) configurationError(is_quiet, fault, fname);
    // The runs asked for decide which arrays there will be (their flag lines follow in 13).
    const bool is_cpu =
        chCommandLineGetBool("p", argc, argv) || chCommandLineGetBool("run-cpu", argc, argv);
    const bool is_gpu =
        chCommandLineGetBool("g", argc, argv) || chCommandLineGetBool("run-gpu", argc, argv);
    const std::string memory =
        memoryFault(hostArrayBytes(so->nx, so->ny, so->nz, is_cpu, is_gpu), availableMemory());
    if (!memory.empty()) {
        std::cout << "\x1b[31mError\x1b[0m - Memory: " << memory << "." << std::endl;
        exit(-1);
    }
    const int nx = so->nx;
    const int ny = so->ny;
    const int nz = so->nz;
    const double dx = so->dx * so->f;
    const double dy = so->dy * so->f;
    const double dz = so->dz * so->f;
    const double az = nz * dz;
    const std::int64_t cells = std::int64_t{nx} * ny * nz;

    // 7. Sampling arrays.
    double* X = spaceAxis('X', nx, dx, is_quiet);
    double* Y = spaceAxis('Y', ny, dy, is_quiet);
    if (!is_quiet) {
        std::cout << "\t\tSpace Z ...\tdone."
                  << "\tnz=" << nz << ", dz=" << dz << "m"
                  << ", az=" << az << "m" << std::endl;
    }
    cpx* KX = frequencyAxis('X', nx, dx, is_quiet);
    cpx* KY = frequencyAxis('Y', ny, dy, is_quiet);
    if (!is_quiet) std::cout << "\tSampling ... \t\tdone." << std::endl << std::endl;

    // 8. Volumes.
    cpx* N = allocate<cpx>(cells);
    check(N, "N");
    if (!is_quiet) std::cout << "\tSystem ..." << std::endl;
    init_N(N, so, lv, is_quiet);
    if (!is_quiet) {
        std::cout << "\tSystem ... \t\tdone." << std::endl << std::endl;
        std::cout << "\tEnergy flux ... \t";
    }
    double* F = allocate<double>(cells);
    check(F, "F");
    init_0(F, so, is_quiet);
    if (!is_quiet) {
        std::cout << "\tEnergy flux ... \tmemory allocated." << std::endl;
        std::cout << "\tWave ..." << std::endl;
    }
    cpx* EX = allocate<cpx>(cells);
    check(EX, "EX");
    cpx* EY = allocate<cpx>(cells);
    check(EY, "EY");
    cpx* EZ = allocate<cpx>(cells);
    check(EZ, "EZ");
    const double lambda = init_E(EX, EY, EZ, F, N, so, fv, is_quiet);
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
    int p_int = -1;
    chCommandLineGet(&p_int, "x", argc, argv);
    chCommandLineGet(&p_int, "cross-section", argc, argv);
    const plane p = (p_int == 1) ? XZ : (p_int == 2) ? YZ : DEFAULT_PLANE;
    int s = DEFAULT_LAYER;
    chCommandLineGet(&s, "l", argc, argv);
    chCommandLineGet(&s, "layer", argc, argv);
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
    all_written &= store_array(N, nz, ny, nx, "N_sys.csv", p, s);
    all_written &= store_array(EX, nz, ny, nx, "EX_inp.csv", p, s);
    all_written &= store_array(EY, nz, ny, nx, "EY_inp.csv", p, s);
    all_written &= store_array(EZ, nz, ny, nx, "EZ_inp.csv", p, s);

    // 12. Vacuum wave number.
    const double k0 = 6.2831853 / lambda;

    // 13. Run flags.
    const bool is_store =
        chCommandLineGetBool("r", argc, argv) || chCommandLineGetBool("store-results", argc, argv);
    if (is_store && !is_quiet) std::cout << "option -r : store results" << std::endl;
    if (is_cpu && !is_quiet) std::cout << "option -p : --run-cpu" << std::endl;
    if (is_gpu && !is_quiet) std::cout << "option -g : --run-gpu" << std::endl;
    const bool is_compare =
        chCommandLineGetBool("c", argc, argv) || chCommandLineGetBool("compare", argc, argv);
    if (is_compare && !is_quiet) std::cout << "option -c : --compare" << std::endl << std::endl;
    int kernel = DEFAULT_KERNEL;
    int blockSize = DEFAULT_BLOCK_SIZE;
    double2* h_EX = nullptr;
    double2* h_EY = nullptr;
    double2* h_EZ = nullptr;
    double2* h_N = nullptr;
    double2* h_KX = nullptr;
    double2* h_KY = nullptr;
    ChTimer kernelTimer;
    ChTimer cpuTimer;

    // 14. GPU run.
    if (is_gpu) {
        all_written &=
            run_gpu(argc, argv, is_quiet, is_store, fname, p, s, EX, EY, EZ, F, N, KX, X, KY, Y, k0,
                    dz, dy, dx, nz, ny, nx, do_evanescent_modes, is_magnetic_field, &h_EX, &h_EY,
                    &h_EZ, &h_N, &h_KX, &h_KY, &kernel, &blockSize, &kernelTimer);
    }

    // 15. CPU run.
    if (is_cpu) {
        std::fill(F + std::int64_t{nx} * ny, F + cells, 0.0);
        if (!is_quiet) std::cout << std::endl << "Applying simulation on CPU ... " << std::flush;
        cpuTimer.start();
        vwpm_3D(EX, EY, EZ, F, N, KX, X, KY, Y, k0, dz, dy, dx, nz, ny, nx, do_evanescent_modes,
                is_magnetic_field);
        cpuTimer.stop();
        const double cpuMs = cpuTimer.getTime() * 1000;
        if (!is_quiet) std::cout << "done. " << cpuMs << "ms" << std::endl;

        all_written &= store_array(EX, nz, ny, nx, "EX_cpu.csv", p, s);
        all_written &= store_array(EY, nz, ny, nx, "EY_cpu.csv", p, s);
        all_written &= store_array(EZ, nz, ny, nx, "EZ_cpu.csv", p, s);
        all_written &= store_array(F, nz, ny, nx, "EFlux_cpu.csv", p, s);
        all_written &= store_flux_profile(F, nz, ny, nx, "EFlux_cpu_Z.csv", CPU_RUN, is_quiet);

        if (is_store) {
            all_written &= store_results(resultsTableName(argc, argv), fname, kernel, blockSize, nz,
                                         ny, nx, cpuMs, -1.0, -1.0);
        }

        // The comparison needs the GPU fields; they are there only when the GPU
        // run staged them.
        if (is_gpu && is_compare && h_EX != nullptr) {
            const double err_x = compare(h_EX, EX, nz, ny, nx);
            const double err_y = compare(h_EY, EY, nz, ny, nx);
            const double err_z = compare(h_EZ, EZ, nz, ny, nx);
            const double err = std::max(std::max(err_x, err_y), err_z);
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
                all_written &= store_results(resultsTableName(argc, argv), fname, kernel, blockSize,
                                             nz, ny, nx, kernelTimer.getTime() * 1000, cpuMs, err);
            }
        }
    }

    // 16. Release.
    free(X);
    free(Y);
    free(KX);
    free(KY);
    free(N);
    free(F);
    free(EX);
    free(EY);
    free(EZ);
    free(h_EX);
    free(h_EY);
    free(h_EZ);
    free(h_N);
    free(h_KX);
    free(h_KY);
    // A result file that could not be written fails the run.
    return all_written ? 0 : 255;
}
