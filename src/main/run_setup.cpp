// The first steps of a run: its configuration, its set-up and its input files.
#include "main/run_setup.h"

#include <cmath>
#include <iostream>
#include <string>

#include "main/checks.h"
#include "main/results.h"
#include "system/console.h"
#include "wpm/wpm.h"

namespace {

// Coordinates of axis A ('X' or 'Y') with n points spaced d metres apart.
HostArray<double> spaceAxis(char A, int n, double d, bool is_quiet) {
    // Lower-cases the axis letter, so 'X' gives 'x' for the printed labels.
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
    // The step between wave numbers is 2 pi divided by the aperture.
    init_F(k.get(), n, 6.2831853 / aperture);
    // df = 1/aperture and f_max = 1/d, so df / f_max = 1/n. For n = 100 this gives an angular step
    // of asin(0.01), about 0.573 degrees, and flim is half of f_max.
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

// Starts initTimer and leaves it running; setUpRun stops it, so this must be called first, with
// the same timer.
RunConfiguration readRunConfiguration(const RunOptions& options, ChTimer& initTimer) {
    const bool is_quiet = options.quiet;
    const std::string& fname = options.fname;
    if (!is_quiet) {
        std::cout << std::endl;
        std::cout << "Initialization ..." << std::endl;
    }
    initTimer.start();
    if (!is_quiet)
        std::cout << "\tConfiguration file ...\t\t" << shownOnConsole(fname) << std::endl;
    RunConfiguration config;
    config.so.reset(new struct_sysOptions);
    // The options are reset to their defaults before parse fills them with so, lv and fv.
    config.so->reset();
    config.lv = std::make_unique<std::vector<struct_layer>>();
    config.fv = std::make_unique<std::vector<struct_emfield>>();
    if (!is_quiet) std::cout << "\tParsing ... \t\t" << shownOnConsole(fname) << std::endl;
    parse(fname, config.so.get(), config.lv.get(), config.fv.get(), is_quiet);
    if (!is_quiet) std::cout << "\tParsing ... \t\tdone." << std::endl << std::endl;
    return config;
}

// config is taken by value so that its records can be released partway through set-up, once the
// volumes no longer need them.
Run setUpRun(const RunOptions& options, RunConfiguration config, ChTimer& initTimer) {
    const bool is_quiet = options.quiet;
    sysOptions* so = config.so.get();
    Run run;
    RunGrid& grid = run.grid;
    grid.nx = so->nx;
    grid.ny = so->ny;
    grid.nz = so->nz;
    // Every spacing is scaled by the same factor so->f.
    grid.dx = so->dx * so->f;
    grid.dy = so->dy * so->f;
    grid.dz = so->dz * so->f;
    grid.do_evanescent_modes = so->evanescent;
    grid.is_magnetic_field = so->hfield;
    const int nx = grid.nx;
    const int ny = grid.ny;
    const int nz = grid.nz;
    const double dz = grid.dz;
    const double az = nz * dz;
    const std::int64_t cells = grid.cells();

    // Sampling arrays.
    HostVolumes& host = run.host;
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

    // Volumes.
    host.N = HostArray<cpx>(cells, "N");
    if (!is_quiet) std::cout << "\tSystem ..." << std::endl;
    init_N(host.N.get(), so, config.lv.get(), is_quiet);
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
    // init_E returns the wavelength, which later sets the vacuum wave number k0.
    const double lambda = init_E(host.EX.get(), host.EY.get(), host.EZ.get(), host.F.get(),
                                 host.N.get(), so, config.fv.get(), is_quiet);
    // Amplitude, envelope and flux are known to be finite; the phase can still leave
    // the range of doubles with a huge index in slice 0 or a far origin.
    if (firstNonFiniteSlice(host.EX.get(), host.EY.get(), host.EZ.get(), host.F.get(), 1, ny, nx) ==
        0) {
        configurationError(is_quiet,
                           "the phase 2 pi n (r - r0) . s / lambda of wave " +
                               std::to_string(config.fv->size()) +
                               " in slice 0 is not a finite number: the index n there or the "
                               "distance to the origin r0 is too large for the wavelength",
                           options.fname);
    }
    if (!is_quiet) {
        std::cout << "\tWave ... \t\tdone." << std::endl << std::endl;
        std::cout << "\t         \t\tlambda = " << lambda << std::endl << std::endl;
    }
    grid.k0 = vacuumWaveNumber(lambda);

    // The configuration records are no longer needed.
    config = RunConfiguration();
    initTimer.stop();
    if (!is_quiet) {
        std::cout << "Initialization ... \t\tdone. " << initTimer.getTime() * 1000 << "ms"
                  << std::endl
                  << std::endl;
    }

    // Where the results go; a layer outside the plane ends the run before any file is
    // written.
    ResultOutput& out = run.out;
    out.is_quiet = is_quiet;
    out.fname = options.fname;
    out.p = options.crossSectionPlane();
    out.s = options.layer;
    out.is_store = options.store;
    out.table = options.table;
    const int layers = planeLayers(out.p, nz, ny, nx);
    // -1 passes as every layer; for example, XZ with ny = 8 accepts only layers 0 to 7.
    if (out.s != -1 && (out.s < 0 || out.s >= layers)) {
        const char* planeName = (out.p == XZ) ? "XZ" : (out.p == YZ) ? "YZ" : "XY";
        std::cout << "\x1b[31mError\x1b[0m - Layer " << out.s << " is out of range for the "
                  << planeName << " cross-section: use -1 (every layer) or a layer between 0 and "
                  << layers - 1 << "." << std::endl;
        // exit ends the whole process here, before any result file is written.
        exit(-1);
    }
    return run;
}

// Writes the refractive-index cross-section and the three input fields under the _inp names. All
// four files are attempted, and the result is true only if every one was written.
bool store_input_files(const Run& run) {
    const RunGrid& g = run.grid;
    const HostVolumes& h = run.host;
    bool written =
        store_array(h.N.get(), g.nz, g.ny, g.nx, fileName(ResultFile::N_sys), run.out.p, run.out.s);
    written &= store_fields(h.EX.get(), h.EY.get(), h.EZ.get(), ResultFile::EX_inp, g.nz, g.ny,
                            g.nx, run.out.p, run.out.s);
    return written;
}
