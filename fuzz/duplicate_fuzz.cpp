// duplicate_surface_nodes_TH4 on small tetrahedral meshes: consistent ones (true adjacency,
// ancestors and a surface made of faces of the mesh, in either orientation, some nodes
// excluded) and hostile ones (adjacency and ancestors pointing anywhere, NONE_ID ancestors,
// surface nodes past the ancestors, wrong row and column counts). Checked: codes in check
// order; a failed check changes nothing; the read-only inputs never change; a result r >= 0
// leaves pos with r more columns, each a copy of a surface node, and connectM with its
// dimensions, each entry either kept or replaced by a copy of the node it held.
#include <algorithm>

#include "fuzz_input.h"

namespace {

using namespace qorv;
using fuzz::input;

constexpr unsigned face[4][3] = {{1, 2, 3}, {2, 0, 3}, {1, 3, 0}, {2, 1, 0}};

dense2D<unsigned> adjacency(const dense2D<unsigned>& connectM) {
  const unsigned E = connectM.cols();
  dense2D<unsigned> neighbors(4, E, NONE_ID);
  for (unsigned e = 0; e < E; ++e)
    for (unsigned m = 0; m < 4; ++m) {
      unsigned a[3] = {connectM(face[m][0], e), connectM(face[m][1], e), connectM(face[m][2], e)};
      std::sort(a, a + 3);
      for (unsigned f = 0; f < E && neighbors(m, e) == NONE_ID; ++f)
        for (unsigned k = 0; k < 4 && f != e; ++k) {
          unsigned b[3] = {connectM(face[k][0], f), connectM(face[k][1], f),
                           connectM(face[k][2], f)};
          std::sort(b, b + 3);
          if (std::equal(a, a + 3, b)) {
            neighbors(m, e) = f;
            break;
          }
        }
    }
  return neighbors;
}

bool same_column(const dense2D<double>& pos, unsigned a, unsigned b) {
  return std::memcmp(pos.column(a), pos.column(b), 3 * sizeof(double)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in(data, size);
  const bool consistent = in.byte() < 170;
  const bool normal_side = in.byte() % 4 != 0, opposite_side = in.byte() % 4 != 1;
  const unsigned N = in.small(12);
  fuzz::framed_matrix<double> pos = fuzz::make_pos(in, consistent ? 3 : in.rows(3), N);
  const unsigned E = in.small(8);
  fuzz::framed_matrix<unsigned> connectM =
      fuzz::make_connect(in, consistent ? 4 : in.rows(4), E, N);
  if (consistent && N > 0)
    for (unsigned e = 0; e < E; ++e)
      for (unsigned r = 0; r < 4; ++r) connectM.m(r, e) %= N;
  const bool shaped = consistent && N > 0;

  fuzz::framed_matrix<unsigned> neighbors;
  if (shaped) {
    neighbors.m = adjacency(connectM.m);
  } else {
    neighbors = fuzz::make_connect(in, in.rows(4), in.rows(E), E);
  }
  dense1D<unsigned> ancestors;
  if (shaped) {
    ancestors = dense1D<unsigned>(N, NONE_ID);
    for (unsigned e = E; e-- > 0;)
      for (unsigned r = 0; r < 4; ++r) ancestors[connectM.m(r, e)] = e;
    for (unsigned v = 0; v < N; ++v)
      if (in.byte() > 240) ancestors[v] = in.node(E);  // a wrong ancestor now and then
  } else {
    ancestors = fuzz::make_vector<unsigned>(in.rows(N), [&] { return in.node(E); });
  }

  const unsigned T = in.small(6);
  fuzz::framed_matrix<unsigned> connectS;
  if (shaped && E > 0) {
    connectS.m = dense2D<unsigned>(3, T);
    for (unsigned j = 0; j < T; ++j) {  // a face of the mesh, as listed or reversed
      const unsigned e = in.byte() % E, m = in.small(3);
      const bool reversed = in.flag();
      for (unsigned i = 0; i < 3; ++i)
        connectS.m(reversed ? 2 - i : i, j) = connectM.m(face[m][i], e);
    }
  } else {
    connectS = fuzz::make_connect(in, in.rows(3), T, N);
  }
  dense1D<unsigned> excluded = fuzz::make_vector<unsigned>(in.small(3), [&] { return in.node(N); });

  int expected = 0;
  bool work = false;
  if (E != 0 && T != 0 && (normal_side || opposite_side)) {
    unsigned largest = 0;
    for (unsigned e = 0; e < connectM.m.cols(); ++e)
      for (unsigned r = 0; r < connectM.m.rows(); ++r)
        largest = std::max(largest, connectM.m(r, e));
    if (pos.m.rows() != 3)
      expected = -1;
    else if (!celvane::check_IDs(connectM.m, celvane::ET_TH4, N))
      expected = -2;
    else if (neighbors.m.cols() != E || !celvane::check_neighbor_IDs(neighbors.m, E))
      expected = -3;
    else if (largest >= ancestors.size())
      expected = -4;
    else if (!celvane::check_IDs(connectS.m, celvane::ET_T3, N))
      expected = -5;
    else
      work = true;
  }

  const fuzz::snapshot<double> pos_before(pos.m);
  const fuzz::snapshot<unsigned> connectM_before(connectM.m), neighbors_before(neighbors.m),
      connectS_before(connectS.m);
  const fuzz::vector_snapshot<unsigned> ancestors_before(ancestors), excluded_before(excluded);
  const dense2D<unsigned> earlier_copy = connectM.m;  // a shallow copy held by the caller
  const int result = celvane3d::duplicate_surface_nodes_TH4(
      pos.m, connectM.m, neighbors.m, ancestors, connectS.m, excluded, normal_side, opposite_side);

  if (std::getenv("FUZZ_DUMP") != nullptr)
    std::fprintf(stderr, "E %u T %u sides %d %d expected %d result %d\n", E, T, normal_side,
                 opposite_side, expected, result);
  FUZZ_CHECK(neighbors_before.same(neighbors.m) && connectS_before.same(connectS.m));
  FUZZ_CHECK(ancestors_before.same(ancestors) && excluded_before.same(excluded));
  pos.check_guards();
  connectM.check_guards();
  neighbors.check_guards();
  connectS.check_guards();
  if (!work) {
    FUZZ_CHECK(result == expected);
    FUZZ_CHECK(pos_before.same(pos.m) && connectM_before.same(connectM.m));
    return 0;
  }
  FUZZ_CHECK(result >= 0);
  FUZZ_CHECK(pos.m.rows() == 3 && pos.m.cols() == N + unsigned(result));
  FUZZ_CHECK(pos_before.same_block(pos.m, 3, N));
  FUZZ_CHECK(connectM.m.rows() == 4 && connectM.m.cols() == E);
  std::vector<bool> on_surface(N, false);
  for (unsigned j = 0; j < T; ++j)
    for (unsigned i = 0; i < 3; ++i) on_surface[connectS.m(i, j)] = true;
  std::vector<bool> copied = on_surface;  // surface nodes less the excluded ones
  for (unsigned k = 0; k < excluded.size(); ++k)
    if (excluded[k] < N) copied[excluded[k]] = false;
  for (unsigned c = N; c < pos.m.cols(); ++c) {
    bool copies_a_surface_node = false;
    for (unsigned v = 0; v < N && !copies_a_surface_node; ++v)
      copies_a_surface_node = copied[v] && same_column(pos.m, c, v);
    FUZZ_CHECK(copies_a_surface_node);
  }
  for (unsigned e = 0; e < E; ++e)
    for (unsigned r = 0; r < 4; ++r) {
      const unsigned was = connectM_before.at(r, e), now = connectM.m(r, e);
      if (now == was) continue;
      FUZZ_CHECK(result > 0 && now >= N && now < pos.m.cols() && copied[was]);
      FUZZ_CHECK(same_column(pos.m, now, was));
    }
  if (result == 0) FUZZ_CHECK(connectM_before.same(connectM.m));
  (void)earlier_copy;
  return 0;
}
