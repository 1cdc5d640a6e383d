// Distributed conversion against the single-process export on the gathered mesh.
#include <gtest/gtest.h>

#include <cstring>

#include "mpi/distributed.h"

namespace qorv::mpi_test {
namespace {

namespace mpi = celvane3d::mpi;

// The table fills these by position, and the tests pass them on in the same order as the trailing
// arguments of convert_mixed, so the order of the fields must not change.
struct counts {
  unsigned e, q, t, h, w, p, r;
};

// Every combination that creates edge, face and interior nodes, with 2 and 3 nodes per edge
// (runs that have a direction), 3 per triangle and k x k grids (layouts that rotate).
const counts table[] = {{1, 0, 0, 0, 0, 0, 0},  {1, 1, 1, 1, 1, 1, 1}, {2, 4, 3, 8, 1, 2, 4},
                        {3, 9, 1, 27, 0, 3, 4}, {0, 4, 3, 1, 1, 1, 1}, {2, 0, 0, 0, 0, 0, 0},
                        {0, 0, 3, 0, 0, 0, 0},  {0, 0, 0, 1, 0, 0, 1}};

std::string label(const counts& c) {
  // Seven 32-bit numbers of up to 10 digits, six commas, two parentheses and the terminator need
  // 79 characters.
  char s[80];
  std::snprintf(s, sizeof s, "(%u,%u,%u,%u,%u,%u,%u)", c.e, c.q, c.t, c.h, c.w, c.p, c.r);
  return s;
}

// Converts this rank's part on all ranks and the gathered mesh on rank 0, and compares.
void expect_single_process_result(const mesh_part& whole, const std::vector<unsigned>& parts,
                                  const counts& c, const std::string& what) {
  mesh_part part = my_part(whole, parts);
  mesh_part gathered_in;
  // The input is gathered before the conversion, which overwrites the part in place. Up to the
  // last gather the checks are EXPECT rather than ASSERT: an ASSERT that returned on one rank
  // would leave the others waiting in the next collective call.
  EXPECT_EQ(mpi::gather(MPI_COMM_WORLD, 0, part, gathered_in), 0) << what;
  const int code = mpi::convert_mixed(MPI_COMM_WORLD, part.pos, part.global_nodes, part.connectH8,
                                      part.connectW6, part.connectP5, part.connectTH4, c.e, c.q,
                                      c.t, c.h, c.w, c.p, c.r);
  EXPECT_EQ(code, 0) << what;
  EXPECT_EQ(part.global_nodes.size(), part.pos.cols()) << what;
  mesh_part result;
  const int gathered = mpi::gather(MPI_COMM_WORLD, 0, part, result);
  // The other ranks may leave only here, after the last collective call. What follows runs on rank
  // 0 alone, so ASSERT can return early without blocking anyone.
  if (comm_rank() != 0) return;
  ASSERT_EQ(gathered, 0) << what << ": the ranks disagree on a node, or leave a number unused";
  // The gathered input is converted in place and becomes the reference; the name only marks its
  // new role.
  mesh_part& single = gathered_in;
  ASSERT_EQ(
      celvane3d::convert_mixed(single.pos, single.connectH8, single.connectW6, single.connectP5,
                               single.connectTH4, c.e, c.q, c.t, c.h, c.w, c.p, c.r),
      0);
  EXPECT_TRUE(same_pos(result.pos, single.pos)) << what;
  EXPECT_TRUE(same_matrix(result.connectH8, single.connectH8)) << what << " H8";
  EXPECT_TRUE(same_matrix(result.connectW6, single.connectW6)) << what << " W6";
  EXPECT_TRUE(same_matrix(result.connectP5, single.connectP5)) << what << " P5";
  EXPECT_TRUE(same_matrix(result.connectTH4, single.connectTH4)) << what << " TH4";
}

// Every rank walks the same meshes, partitions and counts in the same order, because each step
// makes collective calls that have to pair up.
TEST(DistributedConvert, GatheredResultIsTheSingleProcessResult) {
  const unsigned n = unsigned(comm_size());
  for (const auto& m : test_meshes())
    for (const auto& p : test_partitions()) {
      const std::vector<unsigned> parts = p.parts(m.mesh, n);
      for (const counts& c : table)
        expect_single_process_result(m.mesh, parts, c, m.name + ", " + p.name + ", " + label(c));
    }
}

TEST(DistributedConvert, SingleTypeFormsMatchTheirExports) {
  const unsigned n = unsigned(comm_size());
  // Kind 3 makes six tetrahedra of each cell, so the 27 cells give 162 elements and the other
  // three connectivities stay empty.
  const mesh_part whole = cell_mesh(3, 3, 3, [](unsigned, unsigned, unsigned) { return 3u; });
  std::vector<unsigned> parts;
  ASSERT_EQ(mpi::partition_elements(whole.pos, whole.connectH8, whole.connectW6, whole.connectP5,
                                    whole.connectTH4, n, parts),
            0);
  mesh_part part = my_part(whole, parts), in;
  mpi::gather(MPI_COMM_WORLD, 0, part, in);
  ASSERT_EQ(mpi::convert_TH4(MPI_COMM_WORLD, part.pos, part.global_nodes, part.connectTH4, 2, 3, 4),
            0);
  mesh_part out;
  ASSERT_EQ(mpi::gather(MPI_COMM_WORLD, 0, part, out), 0);
  if (comm_rank() == 0) {
    ASSERT_EQ(celvane3d::convert_TH4(in.pos, in.connectTH4, 2, 3, 4), 0);
    EXPECT_TRUE(same_pos(out.pos, in.pos));
    EXPECT_TRUE(same_matrix(out.connectTH4, in.connectTH4));
  }
}

// A snapshot of a rank's outputs, to show them unchanged.
struct snapshot {
  dense2D<double> pos;
  std::vector<std::uint64_t> global;
  // In the order H8, W6, P5, TH4.
  dense2D<unsigned> c[4];
  // The matrices are filled through copy() rather than by assignment, since the snapshot has to
  // keep its values while the call under test writes to the part.
  explicit snapshot(const mesh_part& m) : global(m.global_nodes) {
    pos.copy(m.pos);
    c[0].copy(m.connectH8), c[1].copy(m.connectW6), c[2].copy(m.connectP5), c[3].copy(m.connectTH4);
  }
  // same_matrix accepts any row count when there are no columns, so the rows of c[0] and c[3] are
  // compared as well: an empty connectivity that came back with another row count counts as
  // changed.
  bool same(const mesh_part& m) const {
    return same_pos(pos, m.pos) && global == m.global_nodes && same_matrix(c[0], m.connectH8) &&
           same_matrix(c[1], m.connectW6) && same_matrix(c[2], m.connectP5) &&
           same_matrix(c[3], m.connectTH4) && c[0].rows() == m.connectH8.rows() &&
           c[3].rows() == m.connectTH4.rows();
  }
};

// Only the last rank's input is spoiled, yet every rank must return the same code. The faults
// index a tetrahedron and a wedge of that rank, so its part must hold at least one of each. The
// number planted in connectTH4 is pos.cols(), the smallest one out of range.
TEST(DistributedConvert, FailureOnOneRankFailsEveryRankWithOutputsAsAtEntry) {
  const unsigned n = unsigned(comm_size());
  const int last = comm_size() - 1;
  const mesh_part whole =
      cell_mesh(4, 4, 3, [](unsigned i, unsigned j, unsigned k) { return (i + j + k) % 4; });
  std::vector<unsigned> parts;
  mpi::partition_elements(whole.pos, whole.connectH8, whole.connectW6, whole.connectP5,
                          whole.connectTH4, n, parts);
  struct failure {
    const char* what;
    int code;
    std::function<void(mesh_part&)> spoil;  // applied on the last rank only
    counts c;
  };
  const failure cases[] = {
      {"a node number out of range",
       -5,
       [](mesh_part& m) { m.connectTH4(2, m.connectTH4.cols() - 1) = m.pos.cols(); },
       {2, 4, 3, 8, 1, 2, 4}},
      {"a wedge with a node out of range and a pos of 2 rows elsewhere",
       -3,
       [](mesh_part& m) { m.connectW6(0, 0) = NONE_ID; },
       {1, 0, 0, 0, 0, 0, 0}},
      {"global numbers missing",
       -6,
       [](mesh_part& m) { m.global_nodes.pop_back(); },
       {1, 1, 1, 1, 1, 1, 1}},
      {"pos without 3 rows",
       -1,
       [](mesh_part& m) { m.pos.resize(2, m.pos.cols()); },
       {1, 0, 0, 0, 0, 0, 0}},
      // The other ranks' core calls refuse the count; the missing numbers come first.
      {"global numbers missing, and a face count that is no square everywhere",
       -6,
       [](mesh_part& m) { m.global_nodes.pop_back(); },
       {1, 3, 0, 0, 0, 0, 0}},
      {"a face count that is no square", -8, [](mesh_part&) {}, {1, 3, 0, 0, 0, 0, 0}},
  };
  for (const failure& f : cases) {
    // Each case starts from a fresh part, so a fault planted for one case does not reach the next.
    mesh_part part = my_part(whole, parts);
    if (comm_rank() == last) f.spoil(part);
    // Taken after the spoiling, so that "as at entry" includes the planted fault; a snapshot made
    // earlier would differ on the last rank even if the call touched nothing.
    const snapshot before(part);
    const int code = mpi::convert_mixed(MPI_COMM_WORLD, part.pos, part.global_nodes, part.connectH8,
                                        part.connectW6, part.connectP5, part.connectTH4, f.c.e,
                                        f.c.q, f.c.t, f.c.h, f.c.w, f.c.p, f.c.r);
    EXPECT_EQ(code, f.code) << f.what;
    EXPECT_TRUE(before.same(part)) << f.what;
  }
}

TEST(DistributedConvert, MemoryFailureOnOneRankRestoresEveryRank) {
  // Pyramids on rank 0 only, with more interior nodes than a matrix may hold: rank 0's core
  // call returns -199, the others convert and must undo it.
  const mesh_part whole =
      cell_mesh(4, 2, 2, [](unsigned i, unsigned, unsigned) { return i == 0 ? 2u : 3u; });
  const unsigned n = unsigned(comm_size());
  std::vector<unsigned> parts;
  // Parts follow the element order H8, W6, P5, TH4. This mesh has no hexahedra or wedges, so the
  // pyramids' entries come first.
  for (unsigned j = 0; j < whole.connectP5.cols(); ++j) parts.push_back(0);
  // The tetrahedra are dealt out in turn to ranks 1 to n - 1; with n = 4 they go to 1, 2, 3, 1 and
  // so on. A single rank takes them all, which also avoids a remainder by zero.
  for (unsigned j = 0; j < whole.connectTH4.cols(); ++j)
    parts.push_back(n == 1 ? 0 : 1 + j % (n - 1));
  mesh_part part = my_part(whole, parts);
  const snapshot before(part);
  // The four cells with i = 0 hold 24 pyramids, and 24 * 0x40000000 is about 2.6e10, far above the
  // 2^32 that a 32-bit column count can reach.
  const int code = mpi::convert_mixed(MPI_COMM_WORLD, part.pos, part.global_nodes, part.connectH8,
                                      part.connectW6, part.connectP5, part.connectTH4, 1, 0, 1, 0,
                                      0, 0x40000000u, 1);
  EXPECT_EQ(code, -199);
  EXPECT_TRUE(before.same(part));
}

TEST(DistributedVolume, SumOverRanksAgreesWithTheWholeMesh) {
  const mesh_part whole = cell_mesh(4, 4, 2, [](unsigned, unsigned, unsigned) { return 3u; });
  std::vector<unsigned> parts;
  mpi::partition_elements(whole.pos, whole.connectH8, whole.connectW6, whole.connectP5,
                          whole.connectTH4, unsigned(comm_size()), parts);
  const mesh_part part = my_part(whole, parts);
  double V = -1, reference = 0;
  ASSERT_EQ(mpi::volume(MPI_COMM_WORLD, part.pos, part.connectTH4, V), 0);
  celvane3d::volume(whole.pos, whole.connectTH4, reference);
  // The ranks add the elements in another order than the whole mesh does, so the sums may differ
  // by rounding; the tolerance is relative and needs a positive reference.
  EXPECT_NEAR(V, reference, 1e-12 * reference);
  // One maximum over V and -V yields both the largest value and minus the smallest. Were the ranks
  // to hold 2 and 3, the result would be {3, -2}, and 3 differs from 2.
  double all[2] = {V, -V}, extremes[2];
  MPI_Allreduce(all, extremes, 2, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_EQ(extremes[0], -extremes[1]) << "every rank gets the same bits";
  dense2D<double> flat(2, part.pos.cols());
  // All ranks have to make this call, the faulty one included. Those with a proper pos must also
  // drop their own sum, so V is expected to be 0 everywhere.
  const int code = mpi::volume(MPI_COMM_WORLD, comm_rank() == comm_size() - 1 ? flat : part.pos,
                               part.connectTH4, V);
  EXPECT_EQ(code, -1) << "pos without 3 rows on the last rank only";
  EXPECT_EQ(V, 0.0);
}

}  // namespace
}  // namespace qorv::mpi_test
