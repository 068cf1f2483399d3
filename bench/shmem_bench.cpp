// The shared-memory one-axis propagation through the device layer: one step
// (transform plus launch) on a slice of 2048 cells in a medium with an index
// step, TE and TM, for several block sizes. The counter terms_per_second counts
// the plane-wave terms evaluated: cells times plane waves of the whole tiles.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "kernel/kernel.h"

namespace {

// 2048 cells in one row, so a step sums 2048 plane waves at each cell.
constexpr int kCells = 2048;
// Slice 0 holds the incident field; the step writes slice 1.
constexpr int kSlices = 2;

// Owns the device buffers of one row of kCells cells in two slices and frees them on destruction;
// copying is deleted so no pointer is freed twice.
struct DeviceLine {
    double2* E = nullptr;
    double2* N = nullptr;
    double2* KX = nullptr;
    double2* KY = nullptr;
    double* X = nullptr;
    double* Y = nullptr;
    double k0 = 6.2831853 / 1e-6;
    double dz = 0.2e-6;
    std::vector<double2> slice0;

    DeviceLine() {
        const double dx = 0.3e-6;
        // n holds both slices: slice 0 in the first kCells entries, slice 1 after them.
        std::vector<double2> n(std::size_t(kSlices) * kCells), kx(kCells);
        std::vector<double> x(kCells);
        slice0.resize(kCells);
        for (int i = 0; i < kCells; ++i) {
            x[std::size_t(i)] = (i - kCells / 2) * dx;
            // Wave numbers in FFT order: i = 1023 gives the largest positive kx, i = 1024 wraps to
            // -1024, the most negative.
            kx[std::size_t(i)] = {(i < kCells / 2 ? i : i - kCells) * 6.2831853 / (kCells * dx),
                                  0.0};
            // r reaches ±1 at x = ±2048 * 0.3e-6 / 8 = ±76.8e-6, so the field is a Gaussian of
            // that 1/e half-width.
            const double r = x[std::size_t(i)] / (kCells * dx / 8);
            slice0[std::size_t(i)] = {std::exp(-r * r), 0.0};
            n[std::size_t(i)] = {1.0, 0.0};
            // Slice 1 has index 1.5 (absorption 0.0005) inside |r| < 1 and 1.0 outside, so the
            // step crosses an index step.
            n[std::size_t(kCells + i)] = {std::abs(r) < 1.0 ? 1.5 : 1.0, 0.0005};
        }
        cudaMalloc(&E, std::size_t(kSlices) * kCells * sizeof(double2));
        cudaMalloc(&N, n.size() * sizeof(double2));
        cudaMalloc(&KX, kx.size() * sizeof(double2));
        // KY and Y hold one element each, for the single row passed to the wrapper.
        cudaMalloc(&KY, sizeof(double2));
        cudaMalloc(&X, x.size() * sizeof(double));
        cudaMalloc(&Y, sizeof(double));
        cudaMemcpy(N, n.data(), n.size() * sizeof(double2), cudaMemcpyHostToDevice);
        cudaMemcpy(KX, kx.data(), kx.size() * sizeof(double2), cudaMemcpyHostToDevice);
        cudaMemcpy(X, x.data(), x.size() * sizeof(double), cudaMemcpyHostToDevice);
    }
    DeviceLine(const DeviceLine&) = delete;
    DeviceLine& operator=(const DeviceLine&) = delete;
    ~DeviceLine() {
        for (void* p : {static_cast<void*>(E), static_cast<void*>(N), static_cast<void*>(KX),
                        static_cast<void*>(KY), static_cast<void*>(X), static_cast<void*>(Y)}) {
            cudaFree(p);
        }
    }
};

// Arguments: block size, fresnel (0 TE, 1 TM).
void BM_ShMemStep(benchmark::State& state) {
    const int blockSize = static_cast<int>(state.range(0));
    const int fresnel = static_cast<int>(state.range(1));
    DeviceLine line;
    for (auto _ : state) {
        // The upload of slice 0 is left out of the timing and gives every iteration the same
        // incident field.
        state.PauseTiming();
        cudaMemcpy(line.E, line.slice0.data(), kCells * sizeof(double2), cudaMemcpyHostToDevice);
        state.ResumeTiming();
        shMemKernelWrapper_3D(line.E, line.N, line.KX, line.X, line.KY, line.Y, line.k0, line.dz,
                              kSlices, 1, kCells, blockSize, fresnel);
        // Waits for the launch so its run time falls inside the timed iteration.
        cudaDeviceSynchronize();
    }
    if (cudaGetLastError() != cudaSuccess) state.SkipWithError("device error");
    // Cells times the plane waves of whole tiles; every block size listed divides 2048, so 2048 *
    // 2048 terms.
    const double terms = double(kCells) * double(kCells / blockSize * blockSize);
    state.counters["terms_per_second"] =
        benchmark::Counter(terms * double(state.iterations()), benchmark::Counter::kIsRate);
}
// Six runs: three block sizes, each TE and TM.
BENCHMARK(BM_ShMemStep)
    ->ArgNames({"block", "fresnel"})
    ->ArgsProduct({{64, 256, 1024}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
