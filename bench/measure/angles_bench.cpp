// Solid and dihedral angle extremes over about 10^6 tetrahedra and 10^6 mixed elements:
// elements per second, outputs reused between calls as a host would.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "celvane3d.h"
#include "support/meshes.h"

using namespace qorv;

namespace {

// The cells of a grid of cubes taken in turn as a hexahedron, a wedge on half the cube, a
// pyramid with its apex at a top corner and a tetrahedron, all positive, in eight rows.
support::mesh mixed_grid(unsigned n) {
  support::mesh m = support::structured_H8(n, n, n);
  for (unsigned e = 0; e < m.connect.cols(); ++e) {
    unsigned* c = m.connect.column(e);
    const unsigned p[8] = {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
    switch (e % 4) {
      case 1: {
        const unsigned w[8] = {p[0], p[1], p[2], p[4], p[5], p[6], NONE_ID, NONE_ID};
        std::copy(w, w + 8, c);
        break;
      }
      case 2: {
        const unsigned y[8] = {p[0], p[1], p[2], p[3], p[6], NONE_ID, NONE_ID, NONE_ID};
        std::copy(y, y + 8, c);
        break;
      }
      case 3: {
        const unsigned t[8] = {p[1], p[0], p[2], p[4], NONE_ID, NONE_ID, NONE_ID, NONE_ID};
        std::copy(t, t + 8, c);
        break;
      }
      default: break;
    }
  }
  return m;
}

using angle_export = int (*)(const dense2D<double>&, const dense2D<unsigned>&, bool,
                             dense1D<double>&, dense1D<double>&);

void run(benchmark::State& state, const support::mesh& m, angle_export measure) {
  dense1D<double> angle_min, angle_max;
  for (auto _ : state) {
    if (measure(m.pos, m.connect, true, angle_min, angle_max) != 0) {
      state.SkipWithError("the measure refused the mesh");
      break;
    }
    benchmark::DoNotOptimize(angle_min.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * m.connect.cols());
}

const support::mesh& tetrahedra() {
  static const support::mesh m = support::structured_TH4(55, 55, 55);  // 998 250 elements
  return m;
}
const support::mesh& mixed() {
  static const support::mesh m = mixed_grid(100);  // 10^6 elements, a quarter of each type
  return m;
}

void BM_solid_angles_TH4(benchmark::State& s) { run(s, tetrahedra(), celvane3d::solid_angles); }
void BM_dihedral_angles_TH4(benchmark::State& s) {
  run(s, tetrahedra(), celvane3d::dihedral_angles);
}
void BM_solid_angles_mixed(benchmark::State& s) { run(s, mixed(), celvane3d::solid_angles); }
void BM_dihedral_angles_mixed(benchmark::State& s) { run(s, mixed(), celvane3d::dihedral_angles); }
BENCHMARK(BM_solid_angles_TH4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dihedral_angles_TH4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_solid_angles_mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dihedral_angles_mixed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
