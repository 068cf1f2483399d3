// Every shipped example runs end to end on the CPU and gives a finite flux profile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "test_util.h"

using namespace tarsol_test;

namespace {

// Each .cfg under the source tree's examples directory is copied into its own TempDir and run
// there. This keeps outputs out of the source tree and apart from other examples.
TEST(Examples, EveryExampleRunsOnTheCpu) {
    int count = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(TARSOL_SOURCE_DIR) + "/examples")) {
        if (entry.path().extension() != ".cfg") continue;
        ++count;
        const std::string name = entry.path().filename().string();
        TempDir dir;
        std::filesystem::copy_file(entry.path(), dir.file(name));
        const RunResult r = runTarsol(dir.path(), {"-i", name, "-p", "-x", "1", "-l", "-1"});
        ASSERT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "") << name;
        // A red escape followed by '[' in stdout marks a reader error or warning. Any such line
        // fails the example.
        EXPECT_EQ(r.out.find("\x1b[31m["), std::string::npos)
            << name << ": reader error or warning";
        const std::string profile = readFile(dir.file("EFlux_cpu_Z.csv"));
        // More than two bytes guarantees that substr(1) leaves something to split.
        ASSERT_GT(profile.size(), 2u) << name;
        // The first character of the profile is skipped before the rest is split on commas.
        std::istringstream in(profile.substr(1));
        std::string item;
        int slices = 0;
        while (std::getline(in, item, ',')) {
            // strtod returns 0 for an unparsable item, so that item fails the positive check.
            const double v = std::strtod(item.c_str(), nullptr);
            EXPECT_TRUE(std::isfinite(v) && v > 0.0) << name << " slice " << slices << ": " << item;
            ++slices;
        }
        // The profile needs at least two slices to count.
        EXPECT_GT(slices, 1) << name;
    }
    // At least seven examples must be found. This stops the test from passing when no .cfg files
    // are found.
    EXPECT_GE(count, 7);
}

}  // namespace
