// The memory check's estimate against the peak resident memory of real runs of
// the tarsol binary.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/memory_check.h"
#include "test_util.h"

using namespace tarsol_test;

namespace {

std::string randomWave() {
    return "[wave]\nshape = random\namp = 1\nlambda = 0.5\n[/wave]\n";
}

// Every run that the check admits fits its estimate, and the estimate stays
// within a margin of what the run takes: a share of the peak, and a fixed amount
// for what does not grow with the grid (the margin for the process and its
// threads, and the sweeps' wave-number tables at their bounds, which these
// slabs of one index never fill). The share is half where the run fills what it
// reserves; the whole where a CPU run that carries one plane wave reserves its
// work for every plane wave of the slice (and its second and third transform
// leave their planning arrays untouched). A plane wave at normal incidence in a
// homogeneous slab carries one plane wave, so that large grids propagate in
// seconds on either path; a random wave carries every plane wave of the slice. A
// long thin grid holds little besides its volumes but its flux profile, 8 bytes per
// slice, which is written after the propagation; its run has one thread, since its
// millions of slice steps of one cell each would make the threads of a larger team
// wait for each other at every step.
TEST(Memory, EstimateCoversThePeakOfRealRuns) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine change the peak";
#endif
    struct Case {
        const char* name;
        int nx, ny, nz;
        bool random, cpu, gpu;
        double margin;  // the estimate may exceed the peak by this share of it
        bool oneThread = false;
    };
    const std::vector<Case> cases = {
        {"set-up only", 1024, 1024, 2, false, false, false, 0.5},
        {"CPU run", 1024, 1024, 2, false, true, false, 1.0},
        {"GPU run", 1024, 1024, 2, false, false, true, 0.5},
        {"both runs", 1024, 1024, 2, false, true, true, 1.0},
        {"GPU run, more slices", 256, 256, 16, false, false, true, 0.5},
        {"both runs, more slices", 512, 512, 8, false, true, true, 0.5},
        {"CPU run, random wave", 160, 160, 2, true, true, false, 0.5},
        {"both runs, random wave", 128, 128, 2, true, true, true, 0.5},
        {"both runs, small grid", 8, 8, 2, false, true, true, 0.5},
        {"CPU run, long thin grid", 1, 1, 2000000, false, true, false, 0.5, true},
    };
    const std::uint64_t mib = 1 << 20;
    const double fixed = static_cast<double>((48 + 6 * omp_get_max_threads()) * mib);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t estimate = hostArrayBytes(c.nx, c.ny, c.nz, c.cpu, c.gpu);
        const std::uint64_t available = availableMemory(c.cpu || c.gpu).bytes;
        if (estimate > available / 2) {
            GTEST_SKIP() << "this machine has not the memory for it";
        }
        TempDir dir;
        writeFile(dir.file("c.cfg"),
                  gridConfig(c.nx, c.ny, c.nz,
                             homogLayer(c.nz, "1.5") + (c.random ? randomWave() : planeWave())));
        std::vector<std::string> args = {"-q", "-i", "c.cfg"};
        if (c.cpu) args.push_back("-p");
        if (c.gpu) args.push_back("-g");
        const char* threads = getenv("OMP_NUM_THREADS");
        const std::string saved = threads != nullptr ? threads : "";
        if (c.oneThread) setenv("OMP_NUM_THREADS", "1", 1);
        const RunResult r = runTarsol(dir.path(), args);
        if (c.oneThread && threads == nullptr) unsetenv("OMP_NUM_THREADS");
        if (c.oneThread && threads != nullptr) setenv("OMP_NUM_THREADS", saved.c_str(), 1);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::uint64_t peak = static_cast<std::uint64_t>(r.peakKiB) * 1024;
        const std::string sizes = "peak " + std::to_string(peak / mib) + " MiB, estimate " +
                                  std::to_string(estimate / mib) + " MiB";
        EXPECT_GE(estimate, peak) << sizes;
        EXPECT_LE(static_cast<double>(estimate), static_cast<double>(peak) * (1 + c.margin) + fixed)
            << sizes;
    }
}

}  // namespace
