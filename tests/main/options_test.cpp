// Help and version texts, and the one reading of the command line.
#include "main/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

TEST(Help, PrintsTheThirtySixLinesWithTheProgramName) {
    // Output is captured so the whole help text can be compared byte for byte, trailing spaces
    // included.
    testing::internal::CaptureStdout();
    // The name passed in appears verbatim in the usage line.
    printHelp("./bin/tarsol");
    const std::string expected =
        "Help:\n"
        "  Usage: \n"
        "  tarsol - 3D Vector Wave Propatation Method, unidirectional for CPU and NVIDIA GPU, "
        "e.g. GTX620.\n"
        "  ./bin/tarsol [options][-i <config-file> ]\n"
        "\n"
        "  -k|--kernel\n"
        "      kernel to be used\n"
        "      0 = default kernel\n"
        "      1 = shared memory kernel\n"
        "  -b|--block-size\n"
        "      size of thread blocks\n"
        "  -i|--config-file\n"
        "      configuration file to be used\n"
        "  -p|--run-cpu\n"
        "      run on cpu\n"
        "  -g|--run-gpu\n"
        "      run on gpu\n"
        "  -c|--compare\n"
        "      compare gpu results with cpu\n"
        "  -r|--store-results\n"
        "      store results to .csv file\n"
        "  -x|--cross-section\n"
        "      0 = XY\n"
        "      1 = XZ\n"
        "      2 = YZ\n"
        "  -l|--layer\n"
        "      layer to be used \n"
        "      specify an interger between 0 and NZ-1 if cross-section (refer to option -x) is "
        "XY\n"
        "      specify an interger between 0 and NY-1 if cross-section (refer to option -x) is "
        "XZ\n"
        "      specify an interger between 0 and NX-1 if cross-section (refer to option -x) is "
        "YZ\n"
        "      NX, NY and NZ are specified in the configuration file (refer to option -i)\n"
        "  -q|--quiet\n"
        "      disables text display\n"
        "  -v|--version\n"
        "      print version\n"
        "\n";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, expected);
    // The count includes the blank lines after the usage line and at the end.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 36);
}

TEST(Version, Text) {
    EXPECT_EQ(VERSION, "Version 0.10");
}

// What readOptions makes of a command line: each switch in its short or long form;
// of a value, the long form wins over the short one and the last occurrence over
// an earlier one; -k and -b only with -g; a missing value leaves the default.
TEST(Options, ReadOnceIntoOneRecord) {
    // The strings are kept in store so each char* stays valid while readOptions runs. argv[0] is
    // the program name, a null pointer ends the array as in main's argv, and argc leaves that null
    // out.
    const auto read = [](std::initializer_list<std::string> words) {
        std::vector<std::string> store = {"tarsol"};
        store.insert(store.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (std::string& w : store) argv.push_back(w.data());
        argv.push_back(nullptr);
        return readOptions(static_cast<int>(store.size()), argv.data());
    };
    const RunOptions none = read({});
    EXPECT_FALSE(none.help || none.version || none.quiet || none.cpu || none.gpu || none.compare ||
                 none.store);
    EXPECT_EQ(none.fname, "<none>");
    EXPECT_EQ(none.table, "");
    EXPECT_EQ(none.crossSectionPlane(), XY);
    EXPECT_EQ(none.layer, 0);
    EXPECT_EQ(none.kernel, 0);
    EXPECT_EQ(none.blockSize, 16);

    // Of -i a.cfg, --config-file b.cfg and -i c.cfg, the long form wins even though a short one
    // comes later. Likewise --layer 3 beats -l 7. -r t.csv both sets store and names the table.
    const RunOptions all =
        read({"--quiet", "-p", "--run-gpu", "-c", "-i",    "a.cfg", "--config-file",
              "b.cfg",   "-i", "c.cfg",     "-r", "t.csv", "-x",    "2",
              "-l",      "7",  "--layer",   "3",  "-k",    "1",     "-b",
              "8"});
    EXPECT_TRUE(all.quiet && all.cpu && all.gpu && all.compare && all.store);
    EXPECT_EQ(all.fname, "b.cfg");
    EXPECT_EQ(all.table, "t.csv");
    EXPECT_EQ(all.crossSectionPlane(), YZ);
    EXPECT_EQ(all.layer, 3);
    EXPECT_EQ(all.kernel, 1);
    EXPECT_EQ(all.blockSize, 8);

    // Without -g, -k 1 and -b 8 are ignored. The final -r has no value after it, so store is set
    // but the table stays empty.
    const RunOptions cpuOnly = read({"-p", "-k", "1", "-b", "8", "-x", "1", "-r"});
    EXPECT_EQ(cpuOnly.kernel, 0);
    EXPECT_EQ(cpuOnly.blockSize, 16);
    EXPECT_EQ(cpuOnly.crossSectionPlane(), XZ);
    EXPECT_TRUE(cpuOnly.store);
    EXPECT_EQ(cpuOnly.table, "");
    EXPECT_TRUE(read({"--help"}).help);
    EXPECT_TRUE(read({"-v"}).version);
    // A plane number outside 0 to 2 leaves XY.
    EXPECT_EQ(read({"-x", "5"}).crossSectionPlane(), XY);
}

}  // namespace
