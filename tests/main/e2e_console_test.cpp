// The tarsol binary end to end: console transcript, quiet runs, help, version and
// the way options are looked up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

using namespace tarsol_test;

namespace {

// An 8 x 8 x 4 grid over 8 x 8 x 4 um with one homogeneous layer of index 1 and one plane wave of
// wavelength 0.5. SetUp writes it as sys.cfg before every Console test. The transcript's spacings
// follow from it: dx = 8 um / 8 = 1e-06 m, dz = 4 um / 4 = 1e-06 m.
const char* const SMALL_CONFIG =
    "[global]\n"
    "method = vwpm\n"
    "scale = um\n"
    "x = 8\n"
    "y = 8\n"
    "z = 4\n"
    "nx = 8\n"
    "ny = 8\n"
    "nz = 4\n"
    "[/global]\n"
    "[layer]\n"
    "type = homog\n"
    "z = 4\n"
    "n = 1\n"
    "[/layer]\n"
    "[wave]\n"
    "shape = plane\n"
    "amp = 1\n"
    "lambda = 0.5\n"
    "[/wave]\n";

// The console of `tarsol -i sys.cfg -p` on SMALL_CONFIG, times masked.
const char* const SMALL_TRANSCRIPT =
    "\n"
    "Initialization ...\n"
    "\tConfiguration file ...\t\tsys.cfg\n"
    "\tParsing ... \t\tsys.cfg\n"
    "\t\t\t\t[global]\n"
    "\t\t\t\t\tmethod =\tvwpm\n"
    "\t\t\t\t\tscale =\tum\n"
    "\t\t\t\t\tx =\t8\n"
    "\t\t\t\t\ty =\t8\n"
    "\t\t\t\t\tz =\t4\n"
    "\t\t\t\t\tnx =\t8\n"
    "\t\t\t\t\tny =\t8\n"
    "\t\t\t\t\tnz =\t4\n"
    "\t\t\t\t[/global]\n"
    "\t\t\t\t[layer]\n"
    "\t\t\t\t\ttype =\thomog\n"
    "\t\t\t\t\tz =\t4\n"
    "\t\t\t\t\tn =\t1\n"
    "\t\t\t\t[/layer]\n"
    "\t\t\t\t[wave]\n"
    "\t\t\t\t\tshape =\tplane\n"
    "\t\t\t\t\tamp =\t1\n"
    "\t\t\t\t\tlambda =\t0.5\n"
    "\t\t\t\t[/wave]\n"
    "\tParsing ... \t\tdone.\n"
    "\n"
    "\tEvanescent modes ...\t1\n"
    "\tMethod ...\t\tVWPM\n"
    "\tSampling ...\n"
    "\t\tSpace X ...\tdone.\tnx=8, dx=1e-06m, ax=8e-06m\n"
    "\t\tSpace Y ...\tdone.\tny=8, dy=1e-06m, ay=8e-06m\n"
    "\t\tSpace Z ...\tdone.\tnz=4, dz=1e-06m, az=4e-06m\n"
    "\t\tFreq X ...\tdone.\tdfx=0.125MHz, fmax_x=1MHz, flim_x=0.5MHz, "
    "dtheta_x=7.18076\xc2\xb0\n"
    "\t\tFreq Y ...\tdone.\tdfy=0.125MHz, fmax_y=1MHz, flim_y=0.5MHz, "
    "dtheta_y=7.18076\xc2\xb0\n"
    "\tSampling ... \t\tdone.\n"
    "\n"
    "\tSystem ...\n"
    "\t\t\t\tcreate HOMOG ... \n"
    "\tSystem ... \t\tdone.\n"
    "\n"
    "\tEnergy flux ... \tmemory initialized zero\n"
    "\tEnergy flux ... \tmemory allocated.\n"
    "\tWave ...\n"
    "\t\t\t\tcreate PLANE ...\n"
    "\n"
    "\x1b[31m\t\t\t\tscale = 1e-06\n"
    "\t\t\t\tamplitude = 1\n"
    "\t\t\t\tlambda = 0.5\n"
    "\t\t\t\ttheta = 0\n"
    "\t\t\t\tphi = 0\n"
    "\t\t\t\tx = 0\n"
    "\t\t\t\ty = 0\n"
    "\t\t\t\tsx = 0\n"
    "\t\t\t\tsz = 1\n"
    "\t\t\t\tex = 1\n"
    "\t\t\t\tey = 0\n"
    "\t\t\t\tez = 0\n"
    "\x1b[0m\n"
    "\tWave ... \t\tdone.\n"
    "\n"
    "\t         \t\tlambda = 5e-07\n"
    "\n"
    "Initialization ... \t\tdone. <T>ms\n"
    "\n"
    "option -p : --run-cpu\n"
    "\n"
    "Applying simulation on CPU ... done. <T>ms\n"
    "\n"
    "\t[CPU] flux0 ... \t 8.04248e+08\n";

// Every test gets its own TempDir holding sys.cfg. run() starts tarsol inside that directory, so
// the relative names on the command line and the CSV files the run writes all resolve there.
class Console : public ::testing::Test {
  protected:
    // The member dir is constructed before SetUp is called, so dir.file already points into a
    // directory that exists.
    void SetUp() override { writeFile(dir.file("sys.cfg"), SMALL_CONFIG); }
    // This uses the default binary. HelpAndVersion calls runTarsol directly because it needs to
    // pass another program name.
    RunResult run(const std::vector<std::string>& args) { return runTarsol(dir.path(), args); }
    TempDir dir;
};

// The whole stdout is compared character for character, tabs and ANSI colour codes included. Any
// change in wording, spacing or order of the console output breaks this test. stderr must stay
// empty.
TEST_F(Console, TranscriptOfASmallCpuRun) {
    const RunResult r = run({"-i", "sys.cfg", "-p"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(maskTimes(r.out), SMALL_TRANSCRIPT);
    EXPECT_EQ(r.err, "");
}

TEST_F(Console, StoreAndCompareFlagLinesWithoutARun) {
    // -r and -c without -p and -g: their lines (in the order -r, -c, with an empty
    // line after -c), no comparison and no results line.
    const RunResult r = run({"-c", "-i", "sys.cfg", "-r", "t.csv"});
    // Status 0 even though nothing is simulated: the flags are only echoed.
    EXPECT_EQ(r.status, 0);
    const std::string tail =
        "Initialization ... \t\tdone. <T>ms\n"
        "\n"
        "option -r : store results\n"
        "option -c : --compare\n"
        "\n";
    const std::string out = maskTimes(r.out);
    // The ASSERT ends the test on a short output. Otherwise out.size() - tail.size() would wrap
    // around and substr would throw.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // Without -p or -g there are no results, so the file named by -r is never created.
    EXPECT_FALSE(fileExists(dir.file("t.csv")));
    // Only the index and input cross-sections are written.
    for (const char* f : {"N_sys.csv", "EX_inp.csv", "EY_inp.csv", "EZ_inp.csv"}) {
        EXPECT_TRUE(fileExists(dir.file(f))) << f;
    }
    // With no CPU run, no CPU field or flux file appears.
    EXPECT_FALSE(fileExists(dir.file("EX_cpu.csv")));
    EXPECT_FALSE(fileExists(dir.file("EFlux_cpu_Z.csv")));
}

TEST_F(Console, MagneticFieldLineOnlyWhenSwitchedOn) {
    // The extra global keys switch on the magnetic field and switch off evanescent modes, giving
    // the 1 and 0 the expected lines check for.
    writeFile(dir.file("h.cfg"), gridConfig(4, 4, 2, homogLayer(2, "1") + planeWave(),
                                            "hfield = 1\nevanescent = 0\n"));
    const RunResult on = run({"-i", "h.cfg"});
    EXPECT_EQ(on.status, 0);
    // The surrounding newlines pin the Magnetic field line to sit directly before the Evanescent
    // modes line, each on a line of its own.
    EXPECT_NE(on.out.find("\n\tMagnetic field ...\t1\n\tEvanescent modes ...\t0\n"),
              std::string::npos)
        << on.out;
    const RunResult off = run({"-i", "sys.cfg"});
    // sys.cfg has no hfield key, so the line must not appear at all.
    EXPECT_EQ(off.out.find("Magnetic field"), std::string::npos);
}

TEST_F(Console, QuietRunPrintsNothingAndWritesTheSameFiles) {
    ASSERT_EQ(run({"-i", "sys.cfg", "-p", "-l", "-1"}).status, 0);
    const std::vector<std::string> files = {"N_sys.csv",  "EX_inp.csv",    "EY_inp.csv",
                                            "EZ_inp.csv", "EX_cpu.csv",    "EY_cpu.csv",
                                            "EZ_cpu.csv", "EFlux_cpu.csv", "EFlux_cpu_Z.csv"};
    std::vector<std::string> loud;
    for (const std::string& f : files) {
        loud.push_back(readFile(dir.file(f)));
        // Deleting each file makes the quiet run write it again. A stale file from the loud run
        // would otherwise pass the comparison.
        std::filesystem::remove(dir.file(f));
    }
    // Same arguments as the loud run apart from -q, so any difference in a file can only come from
    // quiet mode.
    const RunResult r = run({"-q", "-i", "sys.cfg", "-p", "-l", "-1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    for (size_t i = 0; i < files.size(); ++i) {
        // The files are compared byte for byte against the loud run's copies, in the order of
        // files.
        EXPECT_EQ(readFile(dir.file(files[i])), loud[i]) << files[i];
    }
    // --quiet is the same switch.
    EXPECT_EQ(run({"--quiet", "-i", "sys.cfg"}).out, "");
}

TEST_F(Console, HelpAndVersion) {
    const RunResult help = runTarsol(dir.path(), {"-h"}, "tarsol-alias");
    EXPECT_EQ(help.status, 0);
    const std::vector<std::string> helpLines = lines(help.out);
    // Exactly 36 lines are expected, and the last one is empty.
    ASSERT_EQ(helpLines.size(), 36u);
    EXPECT_EQ(helpLines[0], "Help:");
    EXPECT_EQ(helpLines[3], "  tarsol-alias [options][-i <config-file> ]");
    EXPECT_EQ(helpLines[35], "");

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // Every spelling of help must print exactly the text of -h. Every spelling of version must
    // print only the version line, even when followed by run options.
    const std::vector<Case> cases = {
        {{"--help"}, help.out},
        {{"-help"}, help.out},
        {{"--h"}, help.out},
        {{"-h", "-p", "-i", "sys.cfg", "-q"}, help.out},  // nothing else runs
        {{"-v", "-h"}, help.out},                         // help is tested first
        {{"-i", "-h"}, help.out},                         // a value still counts as option
        {{"-v"}, "Version 0.10\n"},
        {{"--version", "-p", "-i", "sys.cfg"}, "Version 0.10\n"},
        {{"--v"}, "Version 0.10\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = runTarsol(dir.path(), c.args, "tarsol-alias");
        // c.args[0] labels a failing case in the test output.
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "");
    }
    // Neither help nor version writes a file.
    EXPECT_FALSE(fileExists(dir.file("N_sys.csv")));

    // ---help matches nothing: the run goes on and reads the file "<none>".
    const RunResult ignored = run({"---help"});
    // 255 is the status of a failed run; here the configuration file cannot be read.
    EXPECT_EQ(ignored.status, 255);
    EXPECT_NE(ignored.out.find("\tConfiguration file ...\t\t<none>\n"), std::string::npos);
    EXPECT_EQ(ignored.out.find("Help:"), std::string::npos);
}

}  // namespace
