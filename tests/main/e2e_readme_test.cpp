// The README's Python lines for reading result files, run as printed with Debian's
// python3 and numpy on the files of a real run of a shipped example.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

using namespace tarsol_test;

namespace {

const char* const PYTHON = "/usr/bin/python3";

// The code of the fenced Python block between the README's two markers; empty when
// either is missing.
std::string readmeCode(const std::string& readme) {
    const std::string begin = "<!-- reading-results:begin -->";
    const std::string end = "<!-- reading-results:end -->";
    const std::size_t from = readme.find(begin);
    const std::size_t to = readme.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from) return "";
    const std::string section = readme.substr(from + begin.size(), to - from - begin.size());
    const std::string fence = "```python\n";
    const std::size_t open = section.find(fence);
    const std::size_t close = section.rfind("```");
    if (open == std::string::npos || close <= open) return "";
    return section.substr(open + fence.size(), close - open - fence.size());
}

struct ShellResult {
    int status;
    std::string out;  // standard output and standard error
};

ShellResult shell(const std::string& command) {
    ShellResult r{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    const int wstatus = pclose(pipe);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

// Value v of row r of layer l of a cross-section file, as written.
std::string crossSectionValue(const std::string& text, std::size_t l, std::size_t r,
                              std::size_t v) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < l; ++i) start = text.find("\n\n", start) + 2;
    const std::vector<std::string> rows =
        lines(text.substr(start, text.find("\n\n", start) - start));
    std::istringstream row(rows.at(r));
    std::string value;
    for (std::size_t i = 0; i <= v; ++i) std::getline(row, value, ',');
    return value;
}

TEST(Readme, ReadingTheResultsLoadsAnExampleRun) {
    ASSERT_EQ(shell(std::string(PYTHON) + " -c 'import numpy'").status, 0)
        << "needs " << PYTHON << " with numpy (Debian's python3-numpy, which "
        << "scripts/setup.sh installs)";
    const std::string code = readmeCode(readFile(std::string(TARSOL_SOURCE_DIR) + "/README.md"));
    ASSERT_NE(code, "") << "no Python block between the README's markers";

    TempDir dir;
    std::filesystem::copy_file(std::string(TARSOL_SOURCE_DIR) + "/examples/splitter.cfg",
                               dir.file("splitter.cfg"));
    const RunResult run =
        runTarsol(dir.path(), {"-i", "splitter.cfg", "-p", "-x", "1", "-l", "-1", "-q"});
    ASSERT_EQ(run.status, 0) << run.out;

    // The README's lines, then values picked from the arrays, to be found in the
    // files at the places that the shape (layers, rows, values) says.
    writeFile(dir.file("read.py"),
              code +
                  "print(repr(float(ex[16, 12, 10])), repr(float(ex[-1, -1, -1])), "
                  "repr(float(profile[-1])))\n");
    const ShellResult py = shell("cd '" + dir.path() + "' && " + PYTHON + " read.py");
    ASSERT_EQ(py.status, 0) << py.out;
    const std::vector<std::string> out = lines(py.out);
    ASSERT_EQ(out.size(), 2u) << py.out;
    // 32 rows y of 24 slices z of 32 values x; 24 slices in the profile.
    EXPECT_EQ(out[0], "(32, 24, 32) (24,)");

    const std::string ex = readFile(dir.file("EX_cpu.csv"));
    const std::string profile = readFile(dir.file("EFlux_cpu_Z.csv"));
    std::istringstream picked(out[1]);
    double inner = 0, last = 0, lastFlux = 0;
    picked >> inner >> last >> lastFlux;
    EXPECT_EQ(inner, std::stod(crossSectionValue(ex, 16, 12, 10)));
    EXPECT_EQ(last, std::stod(crossSectionValue(ex, 31, 23, 31)));
    EXPECT_EQ(lastFlux, std::stod(profile.substr(profile.rfind(',') + 1)));
}

}  // namespace
