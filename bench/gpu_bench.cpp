// GPU propagation of one slice step through the device layer on the same 64 x 64
// volumes as the CPU benchmark, at one thread and at all cores: the wrapper
// (plan, buffers, three transforms, one launch) and the synchronisation, with
// slice 1 cleared on the device before each call. The counter steps_per_second
// counts the transmission steps carried out: pixels times plane waves whose
// three spectral values are not all exactly zero.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "bench_slabs.h"
#include "kernel/kernel.h"

namespace {

using bench_slabs::Slab;

// A host array's device copy, uploaded as double2 or double.
template <class D>
class DeviceCopy {
  public:
    template <class H>
    explicit DeviceCopy(const std::vector<H>& host) : count_(host.size()) {
        std::vector<D> staged(count_);
        for (std::size_t n = 0; n < count_; ++n) staged[n] = stage(host[n]);
        cudaMalloc(&device_, count_ * sizeof(D));
        cudaMemcpy(device_, staged.data(), count_ * sizeof(D), cudaMemcpyHostToDevice);
    }
    DeviceCopy(const DeviceCopy&) = delete;
    DeviceCopy& operator=(const DeviceCopy&) = delete;
    ~DeviceCopy() { cudaFree(device_); }

    D* get() const { return device_; }

    // Zeroes the elements from `from` on.
    void clearFrom(std::size_t from) {
        const std::vector<D> zeros(count_ - from, D{});
        cudaMemcpy(device_ + from, zeros.data(), zeros.size() * sizeof(D), cudaMemcpyHostToDevice);
    }

  private:
    static double2 stage(const cpx& c) { return double2{c.real(), c.imag()}; }
    static double stage(double v) { return v; }

    std::size_t count_;
    D* device_ = nullptr;
};

// Plane waves that the kernel carries: those whose spectral values are not all
// exactly zero.
double kernelSteps(const Slab& slab) {
    const std::size_t s = slab.slice();
    std::vector<cpx> SX(s), SY(s), SZ(s);
    SliceFft fft(slab.n, slab.n);
    fft.fft(slab.EX.data(), SX.data());
    fft.fft(slab.EY.data(), SY.data());
    fft.fft(slab.EZ.data(), SZ.data());
    std::size_t carried = 0;
    for (std::size_t m = 0; m < s; ++m) {
        carried += SX[m] != cpx() || SY[m] != cpx() || SZ[m] != cpx();
    }
    return static_cast<double>(carried) * static_cast<double>(s);
}

void run(benchmark::State& state, const Slab& slab) {
    const double steps = kernelSteps(slab);
    DeviceCopy<double2> EX(slab.EX), EY(slab.EY), EZ(slab.EZ), N(slab.N), KX(slab.KX), KY(slab.KY);
    DeviceCopy<double> F(slab.F), X(slab.X), Y(slab.Y);
    const double k0 = bench_slabs::kTwoPi / slab.lambda;
    bench_slabs::runSliceSteps(state, slab, steps, [&] {
        EX.clearFrom(slab.slice());
        EY.clearFrom(slab.slice());
        EZ.clearFrom(slab.slice());
        F.clearFrom(slab.slice());
        naiveKernelWrapper_3D(EX.get(), EY.get(), EZ.get(), F.get(), N.get(), KX.get(), X.get(),
                              KY.get(), Y.get(), k0, 0.1e-6, slab.d, slab.d, 2, slab.n, slab.n, 16,
                              slab.evanescent, false);
        cudaDeviceSynchronize();
    });
    if (cudaGetLastError() != cudaSuccess) state.SkipWithError("device error");
}

void BM_GpuSliceStep_Homogeneous(benchmark::State& state) {
    run(state, bench_slabs::homogeneous());
}
void BM_GpuSliceStep_Lens(benchmark::State& state) {
    run(state, bench_slabs::lens());
}

}  // namespace

BENCHMARK(BM_GpuSliceStep_Homogeneous)->Apply(bench_slabs::threadCounts);
BENCHMARK(BM_GpuSliceStep_Lens)->Apply(bench_slabs::threadCounts);
