// Distributed surface opening against the single-process export on the gathered mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "mpi/distributed.h"

#ifdef CELVANE3D_TEST_GMSH_GEO
#include "gmsh_mesh.h"
#endif

namespace qorv::mpi_test {
namespace {

namespace mpi = celvane3d::mpi;

using point = std::array<double, 3>;

// A surface made of faces of a mesh, piece by piece: the faces whose three nodes are on a piece,
// each taken from the tetrahedron whose centre is on the piece's normal side, so the normal
// points into that tetrahedron.
struct surface_piece {
  std::function<bool(unsigned node)> on;
  std::function<bool(const point& centre, const point& face_centre)> normal_side;
};
struct named_surface {
  std::string name;
  std::vector<surface_piece> pieces;
};

struct tet_mesh {
  std::string name;
  mesh_part mesh;
  std::vector<named_surface> surfaces;
};

// Grid index d (i, j or k) of node v of cell_mesh(nx, ny, nz).
unsigned grid(unsigned v, unsigned d, unsigned nx, unsigned ny) {
  const unsigned at[3] = {v % (nx + 1), v / (nx + 1) % (ny + 1), v / ((nx + 1) * (ny + 1))};
  return at[d];
}

bool before(const point& c, const point& f, unsigned d) { return c[d] < f[d]; }

std::vector<tet_mesh> meshes() {
  std::vector<tet_mesh> out;
  {
    const unsigned nx = 4, ny = 4, nz = 2;
    tet_mesh m{"grid of tetrahedra",
               cell_mesh(nx, ny, nz, [](unsigned, unsigned, unsigned) { return 3u; }),
               {}};
    auto plane = [=](unsigned d) { return [=](unsigned v) { return grid(v, d, nx, ny) == 2; }; };
    auto side = [](unsigned d) {
      return [=](const point& c, const point& f) { return before(c, f, d); };
    };
    m.surfaces = {
        {"plane", {{plane(0), side(0)}}},
        // Open inside the mesh: the nodes on its front have all their tetrahedra on one side.
        {"crack",
         {{[=](unsigned v) { return grid(v, 0, nx, ny) == 2 && grid(v, 1, nx, ny) <= 2; },
           side(0)}}},
        // Two planes crossing along a line: one side of either is cut in two by the other, so
        // the nodes of the line get second copies.
        {"cross",
         {{plane(0), side(0)},
          {plane(1), [](const point& c, const point& f) { return before(f, c, 1); }}}},
        // Each triangle given twice, once from either side: one pass copies for both sides, and
        // with both sides chosen the first pass's copies are left to no tetrahedron.
        {"plane given both ways",
         {{plane(0), side(0)},
          {plane(0), [](const point& c, const point& f) { return before(f, c, 0); }}}},
        {"outer boundary",
         {{[=](unsigned v) { return grid(v, 2, nx, ny) == 0; },
           [](const point&, const point&) { return true; }}}},
    };
    out.push_back(std::move(m));
  }
#ifdef CELVANE3D_TEST_GMSH_GEO
  {
    // Two boxes side by side meshed by gmsh with their common face: the surface x = 2.
    gmsh::initialize();
    gmsh::option::setNumber("General.Verbosity", 0);
    gmsh::option::setNumber("General.NumThreads", 1);
    gmsh::option::setNumber("Mesh.MeshSizeMax", 0.9);
    gmsh::model::add("two boxes");
    const int a = gmsh::model::occ::addBox(0, 0, 0, 2, 4, 2);
    const int b = gmsh::model::occ::addBox(2, 0, 0, 2, 4, 2);
    std::vector<std::pair<int, int>> fragments;
    std::vector<std::vector<std::pair<int, int>>> map;
    gmsh::model::occ::fragment({{3, a}}, {{3, b}}, fragments, map);
    gmsh::model::occ::synchronize();
    gmsh::model::mesh::generate(3);
    tet_mesh m{"gmsh boxes", example::read_model(), {}};
    gmsh::finalize();
    const dense2D<double> pos = m.mesh.pos;
    auto on_x2 = [pos](unsigned v) { return std::fabs(pos(0, v) - 2) < 1e-9; };
    auto left = [](const point& c, const point& f) { return before(c, f, 0); };
    m.surfaces = {
        {"plane", {{on_x2, left}}},
        {"crack", {{[pos, on_x2](unsigned v) { return on_x2(v) && pos(1, v) < 2.5; }, left}}},
    };
    out.push_back(std::move(m));
  }
#endif
  return out;
}

// The triangles of a surface (3 rows, whole-mesh nodes) and the tetrahedron each came from.
struct surface_faces {
  dense2D<unsigned> triangles;
  std::vector<unsigned> from;
};

surface_faces faces_on(const mesh_part& m, const named_surface& s) {
  static constexpr unsigned faces[4][3] = {{1, 2, 3}, {2, 0, 3}, {1, 3, 0}, {2, 1, 0}};
  std::vector<unsigned> cells, from;
  const dense2D<unsigned>& t = m.connectTH4;
  for (unsigned j = 0; j < t.cols(); ++j)
    for (const auto& f : faces)
      for (const surface_piece& piece : s.pieces) {
        const unsigned a = t(f[0], j), b = t(f[1], j), c = t(f[2], j);
        if (!piece.on(a) || !piece.on(b) || !piece.on(c)) continue;
        point fc{0, 0, 0};
        for (unsigned v : {a, b, c})
          for (int d = 0; d < 3; ++d) fc[d] += m.pos(d, v) / 3;
        if (!piece.normal_side(centre(m, 3, j), fc)) continue;
        cells.insert(cells.end(), {a, b, c});
        from.push_back(j);
      }
  surface_faces out{dense2D<unsigned>(3, unsigned(from.size())), from};
  std::copy(cells.begin(), cells.end(), out.triangles.data());
  return out;
}

unsigned local_node(const mesh_part& part, unsigned global) {
  return unsigned(std::lower_bound(part.global_nodes.begin(), part.global_nodes.end(), global) -
                  part.global_nodes.begin());
}

template <class T>
dense2D<T> deep(const dense2D<T>& m) {
  dense2D<T> out;
  out.copy(m);
  return out;
}

// What one rank passes: its part, adjacency and surface, over local numbers.
struct opening_input {
  mesh_part part;
  dense2D<unsigned> neighbors, connectS;
  dense1D<unsigned> ancestors, excluded;
};

opening_input local_input(const mesh_part& whole, const std::vector<unsigned>& parts,
                          const surface_faces& s, const std::vector<unsigned>& excluded) {
  opening_input in;
  in.part = my_part(whole, parts);
  const unsigned rank = unsigned(comm_rank());
  std::vector<unsigned> cells;
  for (unsigned j = 0; j < s.from.size(); ++j)
    if (parts[s.from[j]] == rank)
      for (unsigned i = 0; i < 3; ++i) cells.push_back(local_node(in.part, s.triangles(i, j)));
  in.connectS = dense2D<unsigned>(3, unsigned(cells.size() / 3));
  std::copy(cells.begin(), cells.end(), in.connectS.data());
  // Each excluded node is listed by one rank only, the highest whose tetrahedra hold it: the
  // others learn it across the interface.
  std::vector<int> lister(whole.pos.cols(), -1);
  for (unsigned j = 0; j < whole.connectTH4.cols(); ++j)
    for (unsigned i = 0; i < 4; ++i)
      lister[whole.connectTH4(i, j)] = std::max(lister[whole.connectTH4(i, j)], int(parts[j]));
  for (unsigned g : excluded)
    if (lister[g] == int(rank)) in.excluded.push_back(local_node(in.part, g));
  EXPECT_EQ(celvane3d::tet_neighbors(in.part.connectTH4, in.neighbors), 0);
  EXPECT_EQ(celvane3d::tet_ancestors(in.part.connectTH4, in.part.pos.cols(), in.ancestors), 0);
  return in;
}

int run(opening_input& in, bool normal_side, bool opposite_side) {
  return mpi::duplicate_surface_nodes_TH4(MPI_COMM_WORLD, in.part.pos, in.part.global_nodes,
                                          in.part.connectTH4, in.neighbors, in.ancestors,
                                          in.connectS, in.excluded, normal_side, opposite_side);
}

bool same_on_every_rank(int code) {
  int low = code, high = code;
  MPI_Allreduce(MPI_IN_PLACE, &low, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &high, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return low == high;
}

// The single-process export on the gathered mesh, with the triangles in the global order
// (rank by rank) and its own adjacency.
int single_process(const mesh_part& gathered, const std::vector<unsigned>& parts,
                   const surface_faces& s, const std::vector<unsigned>& excluded, bool normal_side,
                   bool opposite_side, dense2D<double>& pos, dense2D<unsigned>& tets) {
  std::vector<unsigned> order(s.from.size());
  for (unsigned j = 0; j < order.size(); ++j) order[j] = j;
  std::stable_sort(order.begin(), order.end(),
                   [&](unsigned a, unsigned b) { return parts[s.from[a]] < parts[s.from[b]]; });
  dense2D<unsigned> connectS(3, unsigned(order.size()));
  for (unsigned j = 0; j < order.size(); ++j)
    for (unsigned i = 0; i < 3; ++i) connectS(i, j) = s.triangles(i, order[j]);
  dense1D<unsigned> excl;
  for (unsigned g : excluded) excl.push_back(g);
  dense2D<unsigned> neighbors;
  dense1D<unsigned> ancestors;
  pos = deep(gathered.pos);
  tets = deep(gathered.connectTH4);
  EXPECT_EQ(celvane3d::tet_neighbors(tets, neighbors), 0);
  EXPECT_EQ(celvane3d::tet_ancestors(tets, pos.cols(), ancestors), 0);
  return celvane3d::duplicate_surface_nodes_TH4(pos, tets, neighbors, ancestors, connectS, excl,
                                                normal_side, opposite_side);
}

TEST(DistributedDuplicate, GatheredResultIsTheSingleProcessResult) {
  const unsigned n_ranks = unsigned(comm_size());
  const std::pair<bool, bool> sides[] = {{true, false}, {false, true}, {true, true}};
  for (const tet_mesh& m : meshes())
    for (const named_partition& p : test_partitions()) {
      const std::vector<unsigned> parts = p.parts(m.mesh, n_ranks);
      for (const named_surface& surface : m.surfaces) {
        const surface_faces s = faces_on(m.mesh, surface);
        std::vector<unsigned> nodes(s.triangles.data(), s.triangles.data() + s.triangles.size()),
            every_third;  // of the surface's nodes
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        for (unsigned i = 0; i < nodes.size(); i += 3) every_third.push_back(nodes[i]);
        for (const auto& excluded : {std::vector<unsigned>(), every_third})
          for (const auto& [normal_side, opposite_side] : sides) {
            const std::string what = m.name + ", " + p.name + ", " + surface.name +
                                     (excluded.empty() ? "" : ", excluded nodes") +
                                     (normal_side ? ", normal side" : "") +
                                     (opposite_side ? ", opposite side" : "");
            opening_input in = local_input(m.mesh, parts, s, excluded);
            mesh_part gathered_in;
            EXPECT_EQ(mpi::gather(MPI_COMM_WORLD, 0, in.part, gathered_in), 0);
            const int code = run(in, normal_side, opposite_side);
            EXPECT_TRUE(same_on_every_rank(code)) << what;
            mesh_part out;
            const int gathered = mpi::gather(MPI_COMM_WORLD, 0, in.part, out);
            if (comm_rank() != 0) continue;
            [&] {
              ASSERT_EQ(gathered, 0) << what << ": a number unused, or copies that differ";
              dense2D<double> pos;
              dense2D<unsigned> tets;
              const int expected = single_process(gathered_in, parts, s, excluded, normal_side,
                                                  opposite_side, pos, tets);
              EXPECT_EQ(code, expected) << what;
              if (surface.name != "outer boundary" || normal_side) {
                EXPECT_GT(expected, 0) << what;
              }
              // Crossing planes: the nodes of their line get more than one copy per side.
              if (surface.name == "cross" && excluded.empty() && normal_side != opposite_side) {
                EXPECT_GT(unsigned(expected), nodes.size()) << what;
              }
              EXPECT_TRUE(same_pos(out.pos, pos)) << what;
              EXPECT_TRUE(same_matrix(out.connectTH4, tets)) << what;
            }();
          }
      }
    }
}

// One rank's argument at fault: every rank returns its code, with everything as at entry.
TEST(DistributedDuplicate, FailureOnOneRankLeavesEveryRankAsAtEntry) {
  const tet_mesh m = meshes()[0];
  const std::vector<unsigned> parts = test_partitions()[1].parts(m.mesh, unsigned(comm_size()));
  const surface_faces s = faces_on(m.mesh, m.surfaces[2]);
  // The last rank with triangles holds the fault.
  int with_triangles = -1;
  {
    const opening_input in = local_input(m.mesh, parts, s, {});
    with_triangles = in.connectS.cols() > 0 ? comm_rank() : -1;
    MPI_Allreduce(MPI_IN_PLACE, &with_triangles, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  }
  const bool faulty = comm_rank() == with_triangles;
  struct fault {
    const char* name;
    int code;
    std::function<void(opening_input&)> plant;
  };
  const fault faults[] = {
      {"neighbors short of a column", -3,
       [](opening_input& in) {
         in.neighbors = deep(in.neighbors.sub_matrix(0, 0, 4, in.neighbors.cols() - 1));
       }},
      {"a surface node out of range", -5,
       [](opening_input& in) { in.connectS(1, 0) = in.part.pos.cols(); }},
      {"global_nodes short of a node", -6,
       [](opening_input& in) { in.part.global_nodes.pop_back(); }},
      // A failed pass: 0 on every rank with nothing changed.
      {"a surface node's ancestor not holding it", 0,
       [](opening_input& in) {
         const unsigned v = in.connectS(0, 0);
         unsigned j = 0;
         while (j < in.part.connectTH4.cols() &&
                std::count(in.part.connectTH4.column(j), in.part.connectTH4.column(j) + 4, v))
           ++j;
         in.ancestors[v] = j;
       }},
  };
  for (const fault& f : faults) {
    opening_input in = local_input(m.mesh, parts, s, {});
    if (faulty) f.plant(in);
    const dense2D<double> pos = deep(in.part.pos);
    const dense2D<unsigned> tets = deep(in.part.connectTH4);
    const std::vector<std::uint64_t> global_nodes = in.part.global_nodes;
    EXPECT_EQ(run(in, true, true), f.code) << f.name;
    EXPECT_TRUE(same_pos(in.part.pos, pos)) << f.name;
    EXPECT_TRUE(same_matrix(in.part.connectTH4, tets)) << f.name;
    EXPECT_EQ(in.part.global_nodes, global_nodes) << f.name;
  }
}

// Memory refused on one rank, at each allocation of the call in turn: -199 on every rank with
// everything as at entry, or the result of a call that refused nothing.
TEST(DistributedDuplicate, RefusedAllocationOnOneRankFailsEveryRankOrChangesNothing) {
  const tet_mesh m = meshes()[0];
  const std::vector<unsigned> parts = test_partitions()[0].parts(m.mesh, unsigned(comm_size()));
  const surface_faces s = faces_on(m.mesh, m.surfaces[2]);
  auto same = [](const opening_input& a, const opening_input& b) {
    return same_pos(a.part.pos, b.part.pos) && same_matrix(a.part.connectTH4, b.part.connectTH4) &&
           a.part.global_nodes == b.part.global_nodes;
  };
  opening_input reference = local_input(m.mesh, parts, s, {});
  const int copies = run(reference, true, true);
  ASSERT_GT(copies, 0);
  refuse_each_allocation(
      [&](std::uint64_t k) {
        const opening_input entry = local_input(m.mesh, parts, s, {});
        opening_input in = local_input(m.mesh, parts, s, {});
        refuse_allocation(k);
        const int code = run(in, true, true);
        const bool refused = stop_refusing();
        return call_outcome{code == copies ? 0 : code, refused, same(in, entry),
                            code == copies && same(in, reference)};
      },
      "duplicate_surface_nodes_TH4");
}

}  // namespace
}  // namespace qorv::mpi_test
