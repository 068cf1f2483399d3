// The tarsol binary end to end on the bad inputs of docs/bad-inputs.md that the
// other driver tests do not cover: faults of the configuration file as a file,
// layers that cannot be painted, numbers that a run cannot use, a grid too large for
// the machine's memory and a working directory that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "main/memory_check.h"
#include "test_util.h"

using namespace tarsol_test;

namespace {

const std::string RED = "\x1b[31m";
const std::string RESET = "\x1b[0m";

const std::vector<std::string> RESULT_FILES = {"N_sys.csv",  "EX_inp.csv",    "EY_inp.csv",
                                               "EZ_inp.csv", "EX_cpu.csv",    "EY_cpu.csv",
                                               "EZ_cpu.csv", "EFlux_cpu.csv", "EFlux_cpu_Z.csv"};

bool anyResultFile(const TempDir& dir) {
    for (const std::string& f : RESULT_FILES) {
        if (fileExists(dir.file(f))) return true;
    }
    return false;
}

struct Case {
    std::string name;
    std::string config;
    std::string expected;  // the error line, line end included
};

// Runs the configuration with each of `runs` (a run flag, or "" for a run that only
// sets up its input files), loud and quiet: status 255, the error line right after
// `before` (loud) and nothing at all (quiet), no file written.
void expectRejected(const Case& c, const std::string& before,
                    const std::vector<std::string>& runs = {"-p"}) {
    for (const std::string& run : runs) {
        const std::string name = c.name + " [" + run + "]";
        TempDir dir;
        writeFile(dir.file("c.cfg"), c.config);
        std::vector<std::string> args = {"-i", "c.cfg"};
        if (!run.empty()) args.push_back(run);
        const RunResult r = runTarsol(dir.path(), args);
        EXPECT_EQ(r.status, 255) << name;
        EXPECT_NE(r.out.find(before + c.expected), std::string::npos) << name << "\n" << r.out;
        EXPECT_TRUE(r.out.ends_with(c.expected)) << name << "\n" << r.out;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_FALSE(anyResultFile(dir)) << name;
        args.push_back("-q");
        const RunResult q = runTarsol(dir.path(), args);
        EXPECT_EQ(q.status, 255) << name;
        EXPECT_EQ(q.out, "") << name;
        EXPECT_EQ(q.err, "") << name;
    }
}

// n characters of two bytes each in UTF-8.
std::string utf8Text(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "\xc3\xa9";  // é
    return text;
}

// The reader reads the whole file, then rejects it; nothing of it is used.
TEST(BadInputs, ConfigurationFileFaults) {
    const std::string longLine = "# " + std::string(78, '-') + "\n";  // 80 characters
    const std::string ok = gridConfig(4, 4, 2, homogLayer(2, "1") + planeWave());
    const std::vector<Case> cases = {
        {"line of 80 characters", "[global]\nmethod = vwpm\n" + longLine + ok,
         RED + "[E] Error! Line 3 of the configuration file is longer than 79 characters." + RESET +
             "\n"},
        {"line of 80 characters in UTF-8", "[global]\nmethod = vwpm\n# " + utf8Text(78) + "\n" + ok,
         RED + "[E] Error! Line 3 of the configuration file is longer than 79 characters." + RESET +
             "\n"},
        {"overlong last line without a line end", ok + std::string(200, 'x'),
         RED + "[E] Error! Line 21 of the configuration file is longer than 79 characters." +
             RESET + "\n"},
    };
    for (const Case& c : cases) expectRejected(c, "\t\t\t\t[/wave]\n");

    // A directory opens for reading but yields no line.
    TempDir dir;
    std::filesystem::create_directory(dir.file("d.cfg"));
    const RunResult r = runTarsol(dir.path(), {"-i", "d.cfg", "-p"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.out.ends_with("\tParsing ... \t\td.cfg\n" + RED +
                                "[E] Error! Configuration file could not be read." + RESET + "\n"))
        << r.out;
    EXPECT_FALSE(anyResultFile(dir));
    const RunResult q = runTarsol(dir.path(), {"-i", "d.cfg", "-q"});
    EXPECT_EQ(q.status, 255);
    EXPECT_EQ(q.out, "");
}

std::string layerBlock(const std::string& keys) {
    return "[layer]\n" + keys + "[/layer]\n";
}

// Each layer is checked before anything is allocated; the message names the layer by
// its place in the file and its type.
TEST(BadInputs, LayersThatCannotBePainted) {
    // A vacuum slab first, given in the form the file uses.
    auto config = [&](const std::string& keys, const std::string& extraGlobal = "") {
        const std::string first =
            extraGlobal.empty() ? homogLayer(1, "1") : layerBlock("z = 1\neps_r = 1\n");
        return gridConfig(4, 4, 4, first + layerBlock(keys) + planeWave(), extraGlobal);
    };
    auto line = [](const std::string& text) {
        return RED + "[E] Error! Layer 2 " + text + RESET + "\n";
    };
    const std::vector<Case> cases = {
        {"zero real index", config("type = homog\nz = 2\nn = 0\n"),
         line("(homog): the real index of the component's material is not positive (n = 0).")},
        {"negative real index", config("type = waveguide\nz = 2\nr = 1\nn = -1.5\nne = 1\n"),
         line("(waveguide): the real index of the component's material is not positive "
              "(n = -1.5).")},
        {"surroundings not given", config("type = taper\nz = 2\nrin = 1\nrout = 2\nn = 1.5\n"),
         line("(taper): the real index of the surrounding material is not positive (ne = 0).")},
        {"lossless metal given as a negative permittivity",
         config("z = 2\neps_r = -4\n", "permittivity = 1\n"),
         line("(homog): the real index of the component's material is not positive (n = 0).")},
        {"grating without period",
         config("type = grating\nz = 2\nn = 1.5\nne = 1\nwx = 1\nwy = 1\n"),
         line("(grating): the period in x spans at most one cell, so the grating has no half "
              "period.")},
        {"grating period of one cell",
         config("type = grating\nz = 2\nn = 1.5\nne = 1\npx = 4\npy = 1\nwx = 1\nwy = 1\n"),
         line("(grating): the period in y spans at most one cell, so the grating has no half "
              "period.")},
        {"negative thickness", config("z = -2\nn = 1.5\n"),
         line("(homog): the thickness is negative.")},
        {"absurd thickness", config("type = splitter\nz = 1e300\nn = 1.5\nne = 1\n"),
         line("(splitter): the slice count (thickness over slice spacing, rounded up) does not "
              "fit an int.")},
        {"infinite thickness", config("type = lens\nz = inf\nr = 2\nn = 1.5\nne = 1\n"),
         line("(lens): the thickness is not a finite number.")},
    };
    for (const Case& c : cases) expectRejected(c, "\tSampling ...\n");
}

std::string waveBlock(const std::string& keys) {
    return "[wave]\n" + keys + "[/wave]\n";
}

// Numbers that would make every result file nan or inf, or the field zero or not
// travelling forward, are refused before anything is allocated; the message names the
// key, the layer or wave and the value.
TEST(BadInputs, NumbersTheRunCannotUse) {
    // A vacuum slab first, given in the form the file uses.
    auto withLayer = [](const std::string& keys, const std::string& extraGlobal = "") {
        const std::string first =
            extraGlobal.empty() ? homogLayer(1, "1") : layerBlock("z = 1\neps_r = 1\n");
        return gridConfig(4, 4, 4, first + layerBlock(keys) + planeWave(), extraGlobal);
    };
    auto withWave = [](const std::string& keys) {
        return gridConfig(4, 4, 4, homogLayer(1, "1") + planeWave() + waveBlock(keys));
    };
    auto layerLine = [](const std::string& text) {
        return RED + "[E] Error! Layer 2 " + text + RESET + "\n";
    };
    auto waveLine = [](const std::string& text) {
        return RED + "Error" + RESET + ", " + text + " in c.cfg.\n";
    };
    auto notFinite = [&](const std::string& value) {
        return waveLine(value + " of wave 2 is not a finite number");
    };
    auto backwards = [&](const std::string& value) {
        return waveLine(value +
                        " of wave 2 does not point into +z, so the wave cannot be propagated "
                        "forward");
    };
    const std::string noField =
        waveLine("amplitude amp = 0 of wave 2, whose field the run starts from, gives no field");
    const std::string plane = "shape = plane\nlambda = 0.5\n";
    const std::vector<Case> cases = {
        {"infinite index", withLayer("z = 2\nn = inf\n"),
         layerLine("(homog): the value n = inf is not a finite number.")},
        {"index beyond the double range", withLayer("z = 2\nn = 1e309\n"),
         layerLine("(homog): the value n = inf is not a finite number.")},
        {"extinction not a number", withLayer("z = 2\nn = 1.5\nk = nan\n"),
         layerLine("(homog): the value k = nan is not a finite number.")},
        {"waveguide radius not a number",
         withLayer("type = waveguide\nz = 2\nr = nan\nn = 1.5\nne = 1\n"),
         layerLine("(waveguide): the value r = nan is not a finite number.")},
        {"infinite permittivity", withLayer("z = 2\neps_r = inf\n", "permittivity = 1\n"),
         layerLine("(homog): the permittivity eps_r = inf, eps_i = 0 gives an index that is not "
                   "finite (n = inf, k = nan).")},
        {"amplitude not a number", withWave(plane + "amp = nan\n"), notFinite("amp = nan")},
        {"theta not a number", withWave(plane + "amp = 1\ntheta = nan\n"),
         notFinite("theta = nan")},
        {"infinite origin", withWave(plane + "amp = 1\nx = inf\n"), notFinite("x = inf")},
        {"infinite Gaussian width",
         withWave("shape = gaussian\nlambda = 0.5\namp = 1\nsigmax = inf\nsigmay = 1\n"),
         notFinite("sigmax = inf")},
        {"amplitude 0", withWave(plane + "amp = 0\n"), noField},
        {"amplitude left out", withWave(plane), noField},
        {"grazing wave", withWave(plane + "amp = 1\ntheta = 90\n"), backwards("theta = 90")},
        {"backward wave", withWave(plane + "amp = 1\ntheta = 180\n"), backwards("theta = 180")},
        {"backward wave replaced by a later one",
         withWave(plane + "amp = 1\ntheta = 180\n") + waveBlock(plane + "amp = 1\n"),
         backwards("theta = 180")},
    };
    for (const Case& c : cases) expectRejected(c, "\tSampling ...\n");
}

// What a run does not use may be any number: a layer after the last slice, an
// earlier wave (replaced by the last one) but for its direction; an extinction may be negative (a
// gain), a period negative, a direction below 90 degrees from the z axis on either side,
// and a metal with losses has a small positive real index (-2 + 0.1i gives n = 0.0353).
TEST(BadInputs, NumbersTheRunDoesNotUseOrCanUse) {
    struct Run {
        std::string name;
        std::string config;
        std::string firstRowOfIndex;  // of N_sys.csv, when the case checks it
    };
    const std::vector<Run> runs = {
        {"values not used, or used as they are",
         gridConfig(4, 4, 4,
                    layerBlock("z = 2\nn = 1.5\nk = -0.01\n") +
                        layerBlock("type = grating\nz = 2\npx = -4\npy = 3\nwx = 1\n"
                                   "wy = 1\nn = 1.2\nne = 1\n") +
                        layerBlock("z = 2\nn = inf\nk = nan\n") +
                        waveBlock("shape = plane\nlambda = 0.5\ntheta = 80\nphi = nan\n") +
                        waveBlock("shape = plane\nlambda = 0.5\namp = 1\ntheta = -60\n")),
         ""},
        {"lossy metal given as a negative permittivity",
         gridConfig(4, 4, 4, layerBlock("z = 2\neps_r = -2\neps_i = 0.1\n") + planeWave(),
                    "permittivity = 1\n"),
         "0.0353443,0.0353443,0.0353443,0.0353443,\n"},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        TempDir dir;
        writeFile(dir.file("c.cfg"), run.config);
        const RunResult r = runTarsol(dir.path(), {"-q", "-i", "c.cfg", "-p", "-l", "-1"});
        EXPECT_EQ(r.status, 0) << r.out;
        for (const std::string& f : RESULT_FILES) {
            const std::string text = readFile(dir.file(f));
            EXPECT_NE(text, "") << f;
            EXPECT_EQ(text.find("nan"), std::string::npos) << f;
            EXPECT_EQ(text.find("inf"), std::string::npos) << f;
        }
        if (!run.firstRowOfIndex.empty()) {
            EXPECT_TRUE(readFile(dir.file("N_sys.csv")).starts_with(run.firstRowOfIndex));
        }
    }
}

// Values that are numbers in the file's unit but not in metres: the wave number
// 2 pi / lambda, a Gaussian envelope's squared widths and the flux of slice 0 (which
// the flux profile divides by) are formed as the set-up forms them and refused before
// anything is allocated, also in a run that only writes its input files.
TEST(BadInputs, ValuesOutOfRangeInMetres) {
    auto config = [](const std::string& waves, const std::string& extraGlobal = "") {
        return gridConfig(4, 4, 4, homogLayer(1, "1") + waves, extraGlobal);
    };
    auto line = [](const std::string& text) {
        return RED + "Error" + RESET + ", " + text + " in c.cfg.\n";
    };
    auto wavelength = [&](const std::string& value, const std::string& wave) {
        return line("lambda = " + value + " of wave " + wave +
                    " is out of range: the wave number 6.2831853 / lambda in metres is not "
                    "finite");
    };
    auto width = [&](const std::string& key, const std::string& value, const std::string& is) {
        return line(key + " = " + value + " of wave 2 is out of range: " + key + " * " + key +
                    " in metres, which the Gaussian envelope divides by, is " + is);
    };
    auto flux = [&](const std::string& amp, const std::string& is) {
        return line("amp = " + amp +
                    " and lambda = 0.5 of wave 2 are out of range: the incident flux of slice 0, "
                    "which the flux profile divides by, is " +
                    is);
    };
    const std::string plane = "shape = plane\nlambda = 0.5\n";
    const std::string gaussian = "shape = gaussian\nlambda = 0.5\namp = 1\n";
    const std::string random = "shape = random\nlambda = 0.5\n";
    const std::vector<Case> cases = {
        {"wavelength whose wave number is beyond the double range",
         config(planeWave() + waveBlock("shape = plane\namp = 1\nlambda = 1e-310\n")),
         wavelength("1e-310", "2")},
        {"wavelength of 1e-300 nm",
         config(waveBlock("shape = plane\namp = 1\nlambda = 1e-300\n"), "scale = nm\n"),
         wavelength("1e-300", "1")},
        {"wavelength that is 0 in metres",
         config(waveBlock("shape = plane\namp = 1\nlambda = 1e-320\n"), "scale = nm\n"),
         wavelength("9.99989e-321", "1")},
        {"run's wavelength in a wave that a later one replaces",
         config(waveBlock("shape = plane\namp = 1\nlambda = 1e-310\n") + planeWave()),
         wavelength("1e-310", "1")},
        {"Gaussian width whose square is 0 in metres",
         config(planeWave() + waveBlock(gaussian + "sigmax = 1e-160\nsigmay = 1\n")),
         width("sigmax", "1e-160", "0")},
        {"Gaussian width whose square is beyond the double range",
         config(planeWave() + waveBlock(gaussian + "sigmax = 1\nsigmay = -2e160\n")),
         width("sigmay", "-2e+160", "not finite")},
        {"amplitude whose flux underflows",
         config(planeWave() + waveBlock(plane + "amp = 1e-200\n")), flux("1e-200", "0")},
        {"amplitude whose flux is beyond the double range",
         config(planeWave() + waveBlock(plane + "amp = 1e150\n")),
         flux("1e+150", "beyond the range of doubles")},
        {"random amplitude whose flux underflows",
         config(planeWave() + waveBlock(random + "amp = -1e-170\n")), flux("-1e-170", "0")},
        {"random amplitude beyond the double range",
         config(planeWave() + waveBlock(random + "amp = 1e306\n")),
         line("amp = 1e+306 of wave 2 is out of range: the random wave's largest amplitude amp * "
              "999 / 1000 is not finite")},
    };
    for (const Case& c : cases) expectRejected(c, "\tSampling ...\n", {"", "-p", "-g"});
}

// The phase of the incident field can leave the range of doubles although every value
// it is formed from is finite. The index of slice 0 is known only once it is painted,
// so the field of slice 0 is checked after the set-up, before any file is written.
TEST(BadInputs, PhaseOutOfRange) {
    const std::string error = RED + "Error" + RESET +
                              ", the phase 2 pi n (r - r0) . s / lambda of wave 1 in slice 0 is "
                              "not a finite number: the index n there or the distance to the "
                              "origin r0 is too large for the wavelength in c.cfg.\n";
    const std::vector<Case> cases = {
        {"index of 1e308 in slice 0", gridConfig(4, 4, 4, homogLayer(2, "1e308") + planeWave()),
         error},
        {"origin far from the grid for a short wavelength",
         gridConfig(4, 4, 4,
                    waveBlock("shape = plane\namp = 1\nlambda = 1e-300\ntheta = 10\nx = 1e10\n"),
                    "scale = m\n"),
         error},
    };
    // The error follows the wave's parameter block.
    for (const Case& c : cases) expectRejected(c, RESET + "\n", {"", "-p", "-g"});
}

// The values next to those limits run, and every file is finite; an earlier wave's
// width is not looked at, as its field is replaced.
TEST(BadInputs, ValuesInRangeInMetresRun) {
    const struct {
        std::string name;
        std::string waves;
        std::string extraGlobal;
        std::string flux0;  // as the CPU run prints it
    } runs[] = {
        {"shortest wavelength", waveBlock("shape = plane\namp = 1e-10\nlambda = 3.5e-302\n"), "",
         "2.87231e+289"},
        {"shortest wavelength in nm, oblique",
         waveBlock("shape = plane\namp = 1\nlambda = 1e-290\ntheta = 10\n"), "scale = nm\n",
         "9.90037e+300"},
        {"far origin for a short wavelength",
         waveBlock("shape = plane\namp = 1\nlambda = 1e-290\ntheta = 10\nx = 1e10\n"),
         "scale = m\n", "9.90037e+291"},
        {"longest wavelength", waveBlock("shape = plane\namp = 1\nlambda = 1e300\n"), "",
         "1.00531e-292"},
        {"smallest amplitude", waveBlock("shape = plane\namp = 1e-161\nlambda = 0.5\n"), "",
         "1.98676e-314"},
        {"largest amplitude", waveBlock("shape = plane\namp = 1e149\nlambda = 0.5\n"), "",
         "2.01062e+306"},
        {"narrowest and widest Gaussian",
         waveBlock("shape = gaussian\namp = 1\nlambda = 0.5\nsigmax = 1e-155\nsigmay = 1e160\n"),
         "", "2.01062e+08"},
        {"Gaussian width out of range in a replaced wave",
         waveBlock("shape = gaussian\namp = 1\nlambda = 0.5\nsigmax = 1e-160\nsigmay = 1\n") +
             planeWave(),
         "", "2.01062e+08"},
        {"random wave of a small amplitude",
         waveBlock("shape = random\namp = 1e-161\nlambda = 0.5\n"), "", ""},
    };
    for (const auto& run : runs) {
        TempDir dir;
        writeFile(dir.file("c.cfg"),
                  gridConfig(4, 4, 4, homogLayer(1, "1") + run.waves, run.extraGlobal));
        const RunResult r = runTarsol(dir.path(), {"-i", "c.cfg", "-p", "-l", "-1"});
        EXPECT_EQ(r.status, 0) << run.name << "\n" << r.out;
        EXPECT_EQ(r.err, "") << run.name;
        EXPECT_NE(r.out.find("\t[CPU] flux0 ... \t " + run.flux0), std::string::npos)
            << run.name << "\n"
            << r.out;
        for (const std::string& f : RESULT_FILES) {
            const std::string text = readFile(dir.file(f));
            EXPECT_NE(text, "") << run.name << ": " << f;
            EXPECT_EQ(text.find("nan"), std::string::npos) << run.name << ": " << f;
            EXPECT_EQ(text.find("inf"), std::string::npos) << run.name << ": " << f;
        }
    }
}

// A grid whose arrays need more memory than the machine has is refused before the
// first allocation, also when quiet, naming both sizes.
TEST(BadInputs, VolumeTooLargeForMemory) {
    // 2048 x 2048 x 511 cells: just under the cell limit, 154 GB of host arrays.
    const int nx = 2048, ny = 2048, nz = 511;
    for (const bool gpu : {false, true}) {
        const std::uint64_t need = hostArrayBytes(nx, ny, nz, true, gpu);
        const AvailableMemory have = availableMemory(true);
        if (need <= have.bytes) GTEST_SKIP() << "this machine has the memory for it";
        TempDir dir;
        writeFile(dir.file("c.cfg"), gridConfig(nx, ny, nz, homogLayer(nz, "1.5") + planeWave()));
        std::vector<std::string> args = {"-i", "c.cfg", "-p"};
        if (gpu) args.push_back("-g");
        const std::string expected = RED + "Error" + RESET +
                                     " - Memory: the arrays of this run need " +
                                     std::to_string((need + (1 << 20) - 1) >> 20) + " MiB (" +
                                     std::to_string(need) + " bytes), more than the ";
        const RunResult r = runTarsol(dir.path(), args);
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find("\tSampling ...\n" + expected), std::string::npos) << r.out;
        const std::string under = have.limit.empty() ? "" : " under " + have.limit;
        EXPECT_TRUE(r.out.ends_with(" bytes) of memory available" + under + ".\n")) << r.out;
        EXPECT_EQ(r.out.find("Space X"), std::string::npos);
        EXPECT_FALSE(anyResultFile(dir));
        args.push_back("-q");
        const RunResult q = runTarsol(dir.path(), args);
        EXPECT_EQ(q.status, 255);
        EXPECT_EQ(q.out.rfind(expected, 0), 0u) << q.out;
        EXPECT_EQ(lines(q.out).size(), 1u) << q.out;
    }
}

// A working directory in which no file can be created, whoever runs the test: the
// run goes on to its end, names every file it could not write and fails; the wisdom
// file, written after the first plan, is named once as a warning.
TEST(BadInputs, WorkingDirectoryThatCannotBeWritten) {
    const std::string unwritable = "/proc";
    if (!std::filesystem::is_directory(unwritable)) GTEST_SKIP() << "no /proc";
    TempDir dir;
    writeFile(dir.file("c.cfg"), gridConfig(4, 4, 3, homogLayer(3, "1.5") + planeWave()));
    for (const bool quiet : {false, true}) {
        std::vector<std::string> args = {"-i", dir.file("c.cfg"), "-p", "-r", "t.csv"};
        if (quiet) args.push_back("-q");
        const RunResult r = runTarsolIn(unwritable, dir.path(), args);
        EXPECT_EQ(r.status, 255);
        std::string expected;
        for (const std::string& f : RESULT_FILES) {
            if (f == "EX_cpu.csv") {
                expected +=
                    "Warning - FFT: wisdom3.txt could not be written: the wisdom of this run is "
                    "not kept\n";
            }
            expected += RED + "Error - could not write file " + f + RESET + "\n";
        }
        expected += RED + "Error - could not write file t.csv" + RESET + "\n";
        EXPECT_EQ(r.err, expected);
        if (quiet) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_NE(r.out.find("Applying simulation on CPU ... done. "), std::string::npos);
        }
    }
}

}  // namespace
