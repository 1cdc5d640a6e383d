// Extrusion of a planar surface of about 1e5 triangles and quadrangles by 10 and 100 layers:
// created elements per second (each call starts from the surface and an empty connectV; the
// copy of the surface and the release of the outputs are not timed).
#include <benchmark/benchmark.h>

#include "celvane3d.h"
#include "extrude/planar_surface.h"

using namespace qorv;

namespace {

// 250 x 250 cells, half of them cut in two: 31250 quadrangles and 62500 triangles.
const support::mesh& surface() {
  static const support::mesh m = support::planar_surface(250, 250, 4, 0.01);
  return m;
}

template <class Extrude>
void run(benchmark::State& state, Extrude&& extrude) {
  const support::mesh& m = surface();
  const unsigned layers = static_cast<unsigned>(state.range(0));
  std::int64_t created = 0;
  for (auto _ : state) {
    state.PauseTiming();
    dense2D<double> pos;
    pos.copy(m.pos);
    dense2D<unsigned> connectV;
    state.ResumeTiming();
    const int code = extrude(pos, m.connect, layers, connectV);
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(connectV.data());
    state.PauseTiming();  // releasing the outputs is the caller's cost
    created += connectV.cols();
    pos = dense2D<double>();
    connectV = dense2D<unsigned>();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(created);
}

void BM_extrude_translate(benchmark::State& state) {
  run(state, [](dense2D<double>& pos, const dense2D<unsigned>& connectS, unsigned n,
                dense2D<unsigned>& connectV) {
    return celvane3d::extrude_translate(pos, connectS, {0.1, 0.0, 1.0}, n, connectV);
  });
}
BENCHMARK(BM_extrude_translate)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_extrude_translate_graded(benchmark::State& state) {
  run(state, [](dense2D<double>& pos, const dense2D<unsigned>& connectS, unsigned n,
                dense2D<unsigned>& connectV) {
    // Thicknesses growing fourfold over a unit height: about 0.92 n layers.
    return celvane3d::extrude_translate(pos, connectS, {0.0, 0.0, 1.0}, 0.5 / n, 2.0 / n, false,
                                        connectV);
  });
}
BENCHMARK(BM_extrude_translate_graded)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_extrude_rotate(benchmark::State& state) {
  run(state, [](dense2D<double>& pos, const dense2D<unsigned>& connectS, unsigned n,
                dense2D<unsigned>& connectV) {
    return celvane3d::extrude_rotate(pos, connectS, {-1.0, 0.0, 0.0}, {0.0, 1.5, 0.0}, n, connectV);
  });
}
BENCHMARK(BM_extrude_rotate)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_extrude_spiral(benchmark::State& state) {
  run(state, [](dense2D<double>& pos, const dense2D<unsigned>& connectS, unsigned n,
                dense2D<unsigned>& connectV) {
    return celvane3d::extrude_spiral(pos, connectS, {-1.0, 0.0, 0.0}, {0.0, 1.5, 0.0},
                                     {0.0, 2.0, 0.0}, n, connectV);
  });
}
BENCHMARK(BM_extrude_spiral)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
