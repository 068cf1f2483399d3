// CPU propagation of one slice step on a 64 x 64 grid, at one thread and at all
// cores: (a) a homogeneous lossless volume with a Gaussian incident field, (b) a
// lens-like index profile with index changes and evanescent waves. The counter
// steps_per_second counts the transmission steps carried out: pixels times plane
// waves that pass the skip test.
#include <benchmark/benchmark.h>

#include "bench_slabs.h"

namespace {

using bench_slabs::Slab;

void run(benchmark::State& state, Slab slab) {
    const double steps = slab.steps();
    bench_slabs::runSliceSteps(state, slab, steps, [&slab] {
        slab.propagate();
        benchmark::DoNotOptimize(slab.EX.data());
    });
}

void BM_SliceStep_Homogeneous(benchmark::State& state) {
    run(state, bench_slabs::homogeneous());
}
void BM_SliceStep_Lens(benchmark::State& state) {
    run(state, bench_slabs::lens());
}

}  // namespace

BENCHMARK(BM_SliceStep_Homogeneous)->Apply(bench_slabs::threadCounts);
BENCHMARK(BM_SliceStep_Lens)->Apply(bench_slabs::threadCounts);
