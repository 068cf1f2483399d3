// Set-up of the index volume and of the incident field for a typical grid.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "wpm/wpm.h"

namespace {

sysOptions benchOptions(int n, int nz) {
    sysOptions so;
    so.reset();
    so.nx = so.ny = n;
    so.nz = nz;
    so.dx = so.dy = 0.05;
    so.dz = 0.1;
    so.f = 1e-06;
    return so;
}

layer benchLayer(component t, double z) {
    layer l;
    l.reset();
    l.t = t;
    l.z = z;
    l.n = 1.5;
    l.ne = 1.0;
    l.r = 2;
    l.rin = 0.5;
    l.rout = 1;
    l.px = l.py = 1;
    l.wx = l.wy = 0.3;
    return l;
}

// Four painted layers of 64 slices each on an n x n grid.
void BM_InitN(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    sysOptions so = benchOptions(n, 256);
    std::vector<layer> layers = {benchLayer(GRATING, 6.4), benchLayer(TAPER, 6.4),
                                 benchLayer(LENS, 6.4), benchLayer(SPLITTER, 6.4)};
    std::vector<cpx> N(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 256);
    for (auto _ : state) {
        init_N(N.data(), &so, &layers, true);
        benchmark::DoNotOptimize(N.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(N.size()));
}
BENCHMARK(BM_InitN)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// A plane and a Gaussian wave into slice 0, then the later 63 slices cleared.
void BM_InitE(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const sysOptions so = benchOptions(n, 64);
    emfield plane, gauss;
    plane.reset();
    plane.s = PLANE;
    plane.amp = 1;
    plane.lambda = 0.5;
    plane.theta = 10;
    gauss = plane;
    gauss.s = GAUSSIAN;
    gauss.sigmax = gauss.sigmay = 2;
    std::vector<emfield> waves = {plane, gauss};
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 64;
    std::vector<cpx> EX(cells), EY(cells), EZ(cells), N(cells, cpx(1.0, 0.0));
    std::vector<double> F(cells);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            init_E(EX.data(), EY.data(), EZ.data(), F.data(), N.data(), &so, &waves, true));
    }
}
BENCHMARK(BM_InitE)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
