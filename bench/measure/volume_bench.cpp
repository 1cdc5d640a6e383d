// Volume of structured tetrahedral and mixed meshes: elements per second.
#include <benchmark/benchmark.h>

#include "celvane3d.h"
#include "support/meshes.h"

using namespace qorv;

namespace {

void BM_volume_TH4(benchmark::State& state) {
  const unsigned n = static_cast<unsigned>(state.range(0));
  const support::mesh m = support::structured_TH4(n, n, n);
  double V = 0.0;
  for (auto _ : state) {
    celvane3d::volume(m.pos, m.connect, V);
    benchmark::DoNotOptimize(V);
  }
  state.SetItemsProcessed(state.iterations() * m.connect.cols());
}
BENCHMARK(BM_volume_TH4)->Arg(26)->Arg(55)->Unit(benchmark::kMillisecond);  // ~1e5, ~1e6

void BM_volume_H8(benchmark::State& state) {
  const unsigned n = static_cast<unsigned>(state.range(0));
  const support::mesh m = support::structured_H8(n, n, n);
  double V = 0.0;
  for (auto _ : state) {
    celvane3d::volume(m.pos, m.connect, V);
    benchmark::DoNotOptimize(V);
  }
  state.SetItemsProcessed(state.iterations() * m.connect.cols());
}
BENCHMARK(BM_volume_H8)->Arg(46)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
