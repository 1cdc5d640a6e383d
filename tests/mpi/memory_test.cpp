// A refused allocation on one rank, at each allocation of a call in turn, for the exports over
// a mesh part: every rank returns the same code, -199 with its outputs as at entry or 0 with
// the result of a call that refused nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mpi/distributed.h"

namespace qorv::mpi_test {
namespace {

namespace mpi = celvane3d::mpi;

// A rank's part and the connectivity an export makes.
struct state {
  mesh_part part;
  dense2D<unsigned> made = dense2D<unsigned>(8, 0);
  bool same(const state& o) const {
    const mesh_part &a = part, &b = o.part;
    return same_pos(a.pos, b.pos) && a.global_nodes == b.global_nodes &&
           same_matrix(a.connectH8, b.connectH8) && same_matrix(a.connectW6, b.connectW6) &&
           same_matrix(a.connectP5, b.connectP5) && same_matrix(a.connectTH4, b.connectTH4) &&
           a.connectH8.rows() == b.connectH8.rows() && a.connectTH4.rows() == b.connectTH4.rows() &&
           same_matrix(made, o.made);
  }
};

void expect_failures_agreed(const std::function<state()>& fresh,
                            const std::function<int(state&)>& call, const std::string& what) {
  state reference = fresh();
  ASSERT_EQ(call(reference), 0) << what;
  refuse_each_allocation(
      [&](std::uint64_t k) {
        const state entry = fresh();
        state s = fresh();
        refuse_allocation(k);
        const int code = call(s);
        const bool refused = stop_refusing();
        return call_outcome{code, refused, s.same(entry), s.same(reference)};
      },
      what);
}

// This rank's part of a mixed mesh under METIS.
std::function<state()> solid_parts() {
  const mesh_part whole =
      cell_mesh(3, 3, 2, [](unsigned i, unsigned j, unsigned k) { return (i + j + k) % 4; });
  return [whole] {
    std::vector<unsigned> parts;
    mpi::partition_elements(whole.pos, whole.connectH8, whole.connectW6, whole.connectP5,
                            whole.connectTH4, unsigned(comm_size()), parts);
    return state{my_part(whole, parts)};
  };
}

// The bottom faces of a grid of hexahedra as a quadrangle surface, cut into slabs.
std::function<state()> surface_parts() {
  return [] {
    const mesh_part whole = cell_mesh(4, 3, 1, [](unsigned, unsigned, unsigned) { return 0u; });
    mesh_part surface;
    surface.pos.copy(whole.pos);
    surface.connectTH4 = dense2D<unsigned>(4, whole.connectH8.cols());
    for (unsigned j = 0; j < whole.connectH8.cols(); ++j)
      for (unsigned i = 0; i < 4; ++i) surface.connectTH4(i, j) = whole.connectH8(i, j);
    std::vector<unsigned> parts(whole.connectH8.cols());
    for (unsigned j = 0; j < parts.size(); ++j)
      parts[j] = unsigned(j * std::uint64_t(comm_size()) / parts.size());
    return state{my_part(surface, parts)};
  };
}

TEST(DistributedMemory, RefusedAllocationOnOneRankFailsEveryRankOrChangesNothing) {
  expect_failures_agreed(
      solid_parts(),
      [](state& s) {
        mesh_part& p = s.part;
        return mpi::convert_mixed(MPI_COMM_WORLD, p.pos, p.global_nodes, p.connectH8, p.connectW6,
                                  p.connectP5, p.connectTH4, 1, 1, 1, 1, 1, 1, 1);
      },
      "convert_mixed");
  expect_failures_agreed(
      solid_parts(),
      [](state& s) {
        mesh_part& p = s.part;
        return mpi::split_into_H8(MPI_COMM_WORLD, p.pos, p.global_nodes, p.connectH8, p.connectW6,
                                  p.connectTH4, s.made);
      },
      "split_into_H8");
  expect_failures_agreed(
      surface_parts(),
      [](state& s) {
        mesh_part& p = s.part;
        return mpi::extrude_translate(MPI_COMM_WORLD, p.pos, p.global_nodes, p.connectTH4,
                                      {0, 0, 1}, 2u, s.made);
      },
      "extrude_translate");
  expect_failures_agreed(
      surface_parts(),
      [](state& s) {
        mesh_part& p = s.part;
        return mpi::extrude_rotate(MPI_COMM_WORLD, p.pos, p.global_nodes, p.connectTH4, {0, -1, 0},
                                   {0.5, 0, 0}, 0.1, 0.2, false, s.made);
      },
      "extrude_rotate");
}

// distribute and gather, root 0: memory refused on one rank fails both on every rank.
TEST(DistributedMemory, RefusedAllocationOnOneRankFailsDistributeAndGatherEverywhere) {
  const mesh_part whole =
      cell_mesh(3, 3, 2, [](unsigned i, unsigned j, unsigned k) { return (i + j + k) % 4; });
  std::vector<unsigned> part_of;
  mpi::partition_elements(whole.pos, whole.connectH8, whole.connectW6, whole.connectP5,
                          whole.connectTH4, unsigned(comm_size()), part_of);
  std::vector<mesh_part> parts;
  if (comm_rank() == 0)
    mpi::split_mesh(whole.pos, whole.connectH8, whole.connectW6, whole.connectP5, whole.connectTH4,
                    part_of, unsigned(comm_size()), parts);
  // The call with allocation k refused (none for ~0), then the refusals stopped before
  // anything else allocates.
  auto attempt = [](std::uint64_t k, bool& refused, const auto& call) {
    state s;
    if (k != ~std::uint64_t(0)) refuse_allocation(k);
    const int code = call(s);
    refused = stop_refusing();
    return std::make_pair(code, s);
  };
  auto distributed = [&](std::uint64_t k, bool& refused) {
    return attempt(k, refused,
                   [&](state& s) { return mpi::distribute(MPI_COMM_WORLD, 0, parts, s.part); });
  };
  bool refused = false;
  const state empty, reference = distributed(~std::uint64_t(0), refused).second;
  refuse_each_allocation(
      [&](std::uint64_t k) {
        const auto [code, s] = distributed(k, refused);
        return call_outcome{code, refused, s.same(empty), s.same(reference)};
      },
      "distribute");
  auto gathered = [&](std::uint64_t k, bool& refused) {
    return attempt(k, refused, [&](state& s) {
      return mpi::gather(MPI_COMM_WORLD, 0, reference.part, s.part);
    });
  };
  const state whole_again = gathered(~std::uint64_t(0), refused).second;
  refuse_each_allocation(
      [&](std::uint64_t k) {
        auto [code, s] = gathered(k, refused);
        // gather's own codes are root's alone (the mesh is assembled there): root's code is
        // the call's, and a rank that reports -199 itself must agree with it.
        int at_root = code;
        MPI_Bcast(&at_root, 1, MPI_INT, 0, MPI_COMM_WORLD);
        EXPECT_TRUE(code == at_root || code == 0) << "gather, allocation " << k;
        return call_outcome{at_root, refused, s.same(empty), s.same(whole_again)};
      },
      "gather");
}

}  // namespace
}  // namespace qorv::mpi_test
