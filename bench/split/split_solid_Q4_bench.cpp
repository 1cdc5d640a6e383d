// Splitting at quadrangle diagonals on a mixed mesh of hexahedra and wedges: elements per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "celvane3d.h"
#include "support/meshes.h"

using namespace qorv;

namespace {

// An n^3 grid with every third cell cut into two wedges along its bottom diagonal 0-2.
support::mesh hexahedra_and_wedges(unsigned n) {
  const support::mesh grid = support::structured_H8(n, n, n);
  std::vector<unsigned> entries;
  for (unsigned e = 0; e < grid.connect.cols(); ++e) {
    const unsigned* c = grid.connect.column(e);
    if (e % 3 == 0) {
      const unsigned w[16] = {c[0], c[1], c[2], c[4], c[5], c[6], NONE_ID, NONE_ID,
                              c[0], c[2], c[3], c[4], c[6], c[7], NONE_ID, NONE_ID};
      entries.insert(entries.end(), w, w + 16);
    } else {
      entries.insert(entries.end(), c, c + 8);
    }
  }
  support::mesh m;
  m.pos = grid.pos;
  m.connect = dense2D<unsigned>(8, static_cast<unsigned>(entries.size() / 8));
  std::copy(entries.begin(), entries.end(), m.connect.data());
  return m;
}

// `count` quadrangular faces of the mesh spread over it, half of them registered backwards.
void register_faces(const support::mesh& m, unsigned count, dense2D<unsigned>& quads,
                    dense1D<unsigned>& diagonals) {
  static const int wedge_quads[3][4] = {{2, 1, 4, 5}, {5, 3, 0, 2}, {0, 3, 4, 1}};
  static const int hex_quads[6][4] = {{0, 3, 7, 4}, {1, 5, 6, 2}, {0, 4, 5, 1},
                                      {3, 2, 6, 7}, {0, 1, 2, 3}, {4, 7, 6, 5}};
  quads = dense2D<unsigned>(4, count);
  diagonals = dense1D<unsigned>(count);
  const unsigned step = m.connect.cols() / count;
  std::uint32_t state = 12345;
  for (unsigned q = 0; q < count; ++q) {
    const unsigned* c = m.connect.column(q * step);
    state = state * 1664525u + 1013904223u;
    const bool wedge = c[6] == NONE_ID;
    const int* f = wedge ? wedge_quads[(state >> 8) % 3] : hex_quads[(state >> 8) % 6];
    const bool backwards = (state >> 16) & 1;
    const unsigned nodes[4] = {c[f[backwards ? 1 : 0]], c[f[backwards ? 0 : 1]],
                               c[f[backwards ? 3 : 2]], c[f[backwards ? 2 : 3]]};
    std::copy(nodes, nodes + 4, quads.column(q));
    diagonals[q] = (state >> 20) & 1;
  }
}

void BM_split_solid_Q4(benchmark::State& state) {
  const unsigned n = static_cast<unsigned>(state.range(0));
  const support::mesh m = hexahedra_and_wedges(n);
  dense2D<unsigned> quads;
  dense1D<unsigned> diagonals;
  register_faces(m, static_cast<unsigned>(state.range(1)), quads, diagonals);
  dense2D<double> pos;
  dense1D<unsigned> rejected;
  dense2D<unsigned> out;
  for (auto _ : state) {
    state.PauseTiming();
    pos.copy(m.pos);
    state.ResumeTiming();
    celvane3d::split_solid_Q4(pos, m.connect, quads, diagonals, 0.0, rejected, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["elements"] = m.connect.cols();
  state.counters["created"] = out.cols() - m.connect.cols();
  state.counters["rejected"] = rejected.size();
  state.SetItemsProcessed(state.iterations() * m.connect.cols());
}
// ~1.1e5 elements with 1e4 quadrangles; ~1.0e6 with 1e5.
BENCHMARK(BM_split_solid_Q4)->Args({44, 10000})->Args({92, 100000})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
