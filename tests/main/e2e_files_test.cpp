// The tarsol binary end to end: which cross-section the options select, the file
// formats, the flux profile, the results table and a physics check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

using namespace tarsol_test;

namespace {

// nx = 4, ny = 2, nz = 6; slice z holds the index 1 + z/10, so every value of a
// cross-section tells its slice.
const int NX = 4, NY = 2, NZ = 6;
std::string layeredConfig() {
    std::string blocks;
    for (int z = 0; z < NZ; ++z) blocks += homogLayer(1, z == 0 ? "1" : "1." + std::to_string(z));
    return gridConfig(NX, NY, NZ, blocks + planeWave());
}

std::string indexText(int z) {
    return z == 0 ? "1" : "1." + std::to_string(z);
}

// Expected N_sys.csv of layeredConfig for plane 0 (XY), 1 (XZ), 2 (YZ) and layer s.
std::string expectedIndexCut(int planeId, int s) {
    const int layers = planeId == 1 ? NY : planeId == 2 ? NX : NZ;
    std::string text;
    for (int l = (s == -1 ? 0 : s); l <= (s == -1 ? layers - 1 : s); ++l) {
        if (planeId == 0) {
            for (int y = 0; y < NY; ++y) {
                for (int x = 0; x < NX; ++x) text += indexText(l) + ",";
                text += "\n";
            }
        } else {
            const int values = planeId == 1 ? NX : NY;
            for (int z = 0; z < NZ; ++z) {
                for (int v = 0; v < values; ++v) text += indexText(z) + ",";
                text += "\n";
            }
        }
        text += "\n";
    }
    return text;
}

class Files : public ::testing::Test {
  protected:
    void SetUp() override { writeFile(dir.file("sys.cfg"), layeredConfig()); }
    RunResult run(const std::vector<std::string>& args) { return runTarsol(dir.path(), args); }
    TempDir dir;
};

TEST_F(Files, OptionsSelectPlaneAndLayer) {
    struct Case {
        std::vector<std::string> args;
        int planeId;
        int layer;
    };
    const std::vector<Case> cases = {
        {{}, 0, 0},
        {{"-l", "-1"}, 0, -1},
        {{"-l", "3", "--layer", "5"}, 0, 5},
        {{"--layer", "5", "-l", "3"}, 0, 5},
        {{"-l", "3", "-l", "4"}, 0, 4},
        {{"-l", "-l", "5"}, 0, 0},
        {{"-l", "x"}, 0, 0},
        {{"-x", "3", "-l", "2"}, 0, 2},
        {{"-x", "5"}, 0, 0},
        {{"-x", "0", "-l", "-1"}, 0, -1},
        {{"-x", "1", "-l", "1"}, 1, 1},
        {{"-x", "1", "-l", "-1"}, 1, -1},
        {{"--cross-section", "2", "-l", "-1"}, 2, -1},
        {{"-x", "1", "--cross-section", "2", "--layer", "3"}, 2, 3},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-q", "-i", "sys.cfg"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run(args);
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        ASSERT_EQ(r.status, 0) << label << r.out;
        EXPECT_EQ(readFile(dir.file("N_sys.csv")), expectedIndexCut(c.planeId, c.layer)) << label;
    }
}

TEST_F(Files, ConfigurationFileLookup) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"-i", "sys.cfg", "--config-file=missing.cfg"}, 0},     // the = form is ignored
        {{"--config-file", "sys.cfg", "-i", "missing.cfg"}, 0},  // the long form wins
        {{"-i", "sys.cfg", "--config-file", "missing.cfg"}, 255},
        {{"sys.cfg"}, 255},  // no -i: the file "<none>" is read
        {{"-i"}, 255},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("-q");
        EXPECT_EQ(run(args).status, c.status) << c.args[0] << " " << c.args.back();
    }
}

TEST_F(Files, ResultsFlagTakesTheNextArgumentAsTableName) {
    // -r -p: both flags are set, and the table is the file named "-p".
    const RunResult r = run({"-q", "-i", "sys.cfg", "-r", "-p", "-k", "1", "-b", "32"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fileExists(dir.file("EX_cpu.csv")));
    const std::vector<std::string> table = lines(readFile(dir.file("-p")));
    ASSERT_EQ(table.size(), 2u);
    // Without a GPU run -k and -b are not read: kernel 0, block size 16.
    EXPECT_TRUE(std::regex_match(table[1], std::regex("sys\\.cfg;0;16;6;2;4;[^;]+;-1;-1;[^;]+")))
        << table[1];
}

TEST_F(Files, ResultsTableCreatedOnceThenAppended) {
    ASSERT_EQ(run({"-q", "-i", "sys.cfg", "-p", "-r", "t.csv"}).status, 0);
    ASSERT_EQ(run({"-q", "-i", "sys.cfg", "--run-cpu", "--store-results", "t.csv"}).status, 0);
    const std::vector<std::string> table = lines(readFile(dir.file("t.csv")));
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0],
              "cfile;kernel_id;block_size;nz;ny;nx;kernel_time;cpu_time;err-max;speed-up");
    for (int i = 1; i <= 2; ++i) {
        std::smatch m;
        ASSERT_TRUE(
            std::regex_match(table[i], m, std::regex("sys\\.cfg;0;16;6;2;4;([^;]+);-1;-1;([^;]+)")))
            << table[i];
        const double ms = std::strtod(m[1].str().c_str(), nullptr);
        const double speedUp = std::strtod(m[2].str().c_str(), nullptr);
        EXPECT_GT(ms, 0.0);
        EXPECT_NEAR(speedUp, -1.0 / ms, 1e-5 * std::abs(1.0 / ms));
    }

    // An existing empty table gets lines but no header.
    writeFile(dir.file("empty.csv"), "");
    ASSERT_EQ(run({"-q", "-i", "sys.cfg", "-p", "-r", "empty.csv"}).status, 0);
    const std::vector<std::string> appended = lines(readFile(dir.file("empty.csv")));
    ASSERT_EQ(appended.size(), 1u);
    EXPECT_EQ(appended[0].rfind("sys.cfg;0;16;", 0), 0u);
}

TEST_F(Files, CpuFilesAndFluxProfile) {
    const RunResult r = run({"-i", "sys.cfg", "-p", "-l", "-1"});
    ASSERT_EQ(r.status, 0);
    // Cross-sections of every slice: nz blocks of ny rows of nx values.
    const std::string ex = readFile(dir.file("EX_cpu.csv"));
    const std::string value = "(-?[0-9][-+0-9.e]*|-?nan|-?inf)";
    const std::string row = "(" + value + ",){4}\\n";
    EXPECT_TRUE(std::regex_match(ex, std::regex("((" + row + "){2}\\n){6}"))) << ex;
    // The profile: an empty line, then nz ratios, the first one 1.
    const std::string profile = readFile(dir.file("EFlux_cpu_Z.csv"));
    EXPECT_TRUE(std::regex_match(profile, std::regex("\\n1(,[^,\\n]+){5}\\n"))) << profile;
    // The console reports the flux of slice 0 after an empty line.
    EXPECT_NE(r.out.find("\n\n\t[CPU] flux0 ... \t "), std::string::npos);
}

// Ratios of the flux profile of a run.
std::vector<double> profileValues(const std::string& text) {
    std::vector<double> values;
    std::istringstream in(text.substr(1));
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::strtod(item.c_str(), nullptr));
    return values;
}

TEST(Physics, FluxProfileOfAPlaneWaveInVacuumAndInALosslessSlab) {
    // Normal incidence: in vacuum the flux stays that of slice 0; inside a lossless
    // medium of index n that starts at slice 0 every later slice carries n times it
    // (k0 |E|^2 incident, k0 n |E|^2 propagated).
    struct Case {
        std::string n;
        double expected;
    };
    for (const Case& c : std::vector<Case>{{"1", 1.0}, {"1.5", 1.5}, {"2.25", 2.25}}) {
        TempDir dir;
        writeFile(dir.file("sys.cfg"), gridConfig(8, 8, 6, homogLayer(6, c.n) + planeWave()));
        const RunResult r = runTarsol(dir.path(), {"-q", "-i", "sys.cfg", "-p"});
        ASSERT_EQ(r.status, 0);
        const std::vector<double> v = profileValues(readFile(dir.file("EFlux_cpu_Z.csv")));
        ASSERT_EQ(v.size(), 6u);
        EXPECT_EQ(v[0], 1.0);
        for (size_t k = 1; k < v.size(); ++k) {
            EXPECT_NEAR(v[k], c.expected, 1e-4) << "n = " << c.n << ", slice " << k;
        }
    }
}

}  // namespace
