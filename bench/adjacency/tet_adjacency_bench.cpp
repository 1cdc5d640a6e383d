// Tetrahedron adjacency of about 10^6 tetrahedra: the grid in its own order, with the columns
// shuffled (no locality between neighbouring columns), and with the nodes renumbered at random
// as well (no locality between the nodes of a column either, as in a mesher's output):
// elements per second. bench/adjacency/adjacency_python.py times the same calls from Python on
// a cube meshed by gmsh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "celvane3d.h"
#include "support/meshes.h"

using namespace qorv;

namespace {

enum layout { grid_order = 0, shuffled = 1, renumbered = 2 };

dense2D<unsigned> grid_tetrahedra(unsigned n, layout how) {
  const support::mesh m = support::structured_TH4(n, n, n);
  if (how == grid_order) return m.connect;
  std::mt19937 rng(1);
  std::vector<unsigned> order(m.connect.cols());
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<unsigned> number(m.pos.cols());
  std::iota(number.begin(), number.end(), 0u);
  if (how == renumbered) std::shuffle(number.begin(), number.end(), rng);
  dense2D<unsigned> out(4, m.connect.cols());
  for (unsigned e = 0; e < out.cols(); ++e)
    for (unsigned i = 0; i < 4; ++i) out(i, e) = number[m.connect(i, order[e])];
  return out;
}

void BM_tet_neighbors(benchmark::State& state) {
  const dense2D<unsigned> t = grid_tetrahedra(unsigned(state.range(0)), layout(state.range(1)));
  for (auto _ : state) {
    dense2D<unsigned> neighbors;
    benchmark::DoNotOptimize(celvane3d::tet_neighbors(t, neighbors));
  }
  state.SetItemsProcessed(state.iterations() * t.cols());
}
BENCHMARK(BM_tet_neighbors)
    ->Args({55, grid_order})
    ->Args({55, shuffled})
    ->Args({55, renumbered})
    ->Unit(benchmark::kMillisecond);

void BM_tet_ancestors(benchmark::State& state) {
  const unsigned n = unsigned(state.range(0));
  const dense2D<unsigned> t = grid_tetrahedra(n, layout(state.range(1)));
  for (auto _ : state) {
    dense1D<unsigned> ancestors;
    benchmark::DoNotOptimize(celvane3d::tet_ancestors(t, (n + 1) * (n + 1) * (n + 1), ancestors));
  }
  state.SetItemsProcessed(state.iterations() * t.cols());
}
BENCHMARK(BM_tet_ancestors)
    ->Args({55, grid_order})
    ->Args({55, shuffled})
    ->Args({55, renumbered})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
