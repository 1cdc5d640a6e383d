// Splitting structured meshes of about 1e5 and 1e6 elements into hexahedra: elements per
// second and peak resident memory.
#include <benchmark/benchmark.h>

#include "celvane3d.h"
#include "convert/peak_memory.h"
#include "support/meshes.h"

using namespace qorv;

namespace {

void run_split(benchmark::State& state, const support::mesh& m, bool hexahedra) {
  const dense2D<unsigned> none;
  bench::reset_peak_memory();
  for (auto _ : state) {
    state.PauseTiming();
    dense2D<double> pos;
    pos.copy(m.pos);
    dense2D<unsigned> out;
    state.ResumeTiming();
    const int code = celvane3d::split_into_H8(pos, hexahedra ? m.connect : none, none,
                                              hexahedra ? none : m.connect, none, none, none, out);
    if (code != 0) state.SkipWithError("split failed");
    benchmark::DoNotOptimize(out.data());
    state.PauseTiming();
    pos = dense2D<double>();
    out = dense2D<unsigned>();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * m.connect.cols());
  state.counters["peak_MB"] = bench::peak_memory_MB();
}

void BM_split_into_H8_hexahedra(benchmark::State& state) {
  const unsigned n = unsigned(state.range(0));
  run_split(state, support::structured_H8(n, n, n), true);
}
BENCHMARK(BM_split_into_H8_hexahedra)->Arg(46)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_split_into_H8_tetrahedra(benchmark::State& state) {
  const unsigned n = unsigned(state.range(0));
  run_split(state, support::structured_TH4(n, n, n), false);
}
BENCHMARK(BM_split_into_H8_tetrahedra)->Arg(26)->Arg(55)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
