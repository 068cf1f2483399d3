// The tarsol binary end to end on runs whose propagated field leaves the range of
// doubles: the files are still written, the run names the first slice that is not
// finite and ends with status 255, and the comparison cannot pass such cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

using namespace tarsol_test;

namespace {

// A gain so large that the field overflows in the first propagated slice (the CPU
// path reaches infinity, the kernel NaN); every value of the configuration is finite.
std::string overflowingGain() {
    return gridConfig(
        8, 8, 4, "[layer]\ntype = homog\nz = 4\nn = 1.5\nk = -1e300\n[/layer]\n" + planeWave());
}

std::string nonFiniteError(const std::string& run) {
    return "\x1b[31mError\x1b[0m - the " + run +
           " run's result is not finite: slice 1 is the first slice with a field or flux value "
           "that is not a finite number.\n";
}

TEST(NonFiniteResults, FilesAreWrittenThenTheRunFails) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> errors;  // the runs that report, in order
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {"CPU run", {"-p"}, {"CPU"}, {"EX_cpu.csv", "EFlux_cpu.csv", "EFlux_cpu_Z.csv"}},
        {"GPU run", {"-g"}, {"GPU"}, {"EX_gpu.csv", "EFlux_gpu.csv", "EFlux_gpu_Z.csv"}},
        {"both runs, compared", {"-g", "-p", "-c"}, {"GPU", "CPU"}, {"EZ_gpu.csv", "EZ_cpu.csv"}},
    };
    for (const Case& c : cases) {
        for (const bool quiet : {false, true}) {
            TempDir dir;
            writeFile(dir.file("c.cfg"), overflowingGain());
            std::vector<std::string> args = {"-i", "c.cfg", "-l", "-1", "-r", "table.csv"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (quiet) args.push_back("-q");
            const RunResult r = runTarsol(dir.path(), args);
            const std::string what = c.name + (quiet ? ", quiet" : "");
            EXPECT_EQ(r.status, 255) << what;
            std::size_t at = 0;
            for (const std::string& run : c.errors) {
                at = r.out.find(nonFiniteError(run), at);
                EXPECT_NE(at, std::string::npos) << what << "\n" << r.out;
            }
            for (const std::string& f : c.files) {
                EXPECT_TRUE(fileExists(dir.file(f))) << what << ": " << f;
            }
            // The profile shows the fault: slice 1 onwards is not a number.
            const std::string profile =
                c.errors.back() == "CPU" ? "EFlux_cpu_Z.csv" : "EFlux_gpu_Z.csv";
            EXPECT_NE(readFile(dir.file(profile)).find("nan"), std::string::npos) << what;
            // Every run writes its results line; the comparison's cannot read as a pass.
            const std::vector<std::string> table = lines(readFile(dir.file("table.csv")));
            ASSERT_EQ(table.size(), 1 + c.args.size()) << what;
            if (c.args.size() == 3) {
                const std::string& compared = table.back();
                const std::size_t end = compared.rfind(';');
                const std::string err = compared.substr(compared.rfind(';', end - 1) + 1,
                                                        end - compared.rfind(';', end - 1) - 1);
                EXPECT_TRUE(err == "nan" || err == "-nan" || err == "inf") << compared;
            }
        }
    }
}

}  // namespace
