// Conversion of structured meshes of about 1e5 and 1e6 elements: elements per second and
// peak resident memory (input, output and temporaries).
#include <benchmark/benchmark.h>

#include "celvane3d.h"
#include "convert/peak_memory.h"
#include "support/meshes.h"

using namespace qorv;

namespace {

template <class Convert>
void run_conversion(benchmark::State& state, const support::mesh& m, Convert convert) {
  bench::reset_peak_memory();
  for (auto _ : state) {
    state.PauseTiming();
    dense2D<double> pos;
    dense2D<unsigned> connect;
    pos.copy(m.pos);
    connect.copy(m.connect);
    state.ResumeTiming();
    if (convert(pos, connect) != 0) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(connect.data());
    state.PauseTiming();  // the copies are released outside the timing
    pos = dense2D<double>();
    connect = dense2D<unsigned>();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * m.connect.cols());
  state.counters["peak_MB"] = bench::peak_memory_MB();
}

void BM_convert_TH4_quadratic(benchmark::State& state) {
  const unsigned n = unsigned(state.range(0));
  run_conversion(state, support::structured_TH4(n, n, n), [](auto& pos, auto& connect) {
    return celvane3d::convert_TH4(pos, connect, 1, 0, 0);
  });
}
BENCHMARK(BM_convert_TH4_quadratic)->Arg(26)->Arg(55)->Unit(benchmark::kMillisecond);  // 1e5, 1e6

void BM_convert_TH4_cubic(benchmark::State& state) {
  const unsigned n = unsigned(state.range(0));
  run_conversion(state, support::structured_TH4(n, n, n), [](auto& pos, auto& connect) {
    return celvane3d::convert_TH4(pos, connect, 2, 1, 1);
  });
}
BENCHMARK(BM_convert_TH4_cubic)->Arg(26)->Arg(55)->Unit(benchmark::kMillisecond);

void BM_convert_H8_quadratic(benchmark::State& state) {
  const unsigned n = unsigned(state.range(0));
  run_conversion(state, support::structured_H8(n, n, n), [](auto& pos, auto& connect) {
    return celvane3d::convert_H8(pos, connect, 1, 1, 1);
  });
}
BENCHMARK(BM_convert_H8_quadratic)->Arg(46)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
