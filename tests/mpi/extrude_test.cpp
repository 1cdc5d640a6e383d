// Distributed extrusion against the single-process export, up to the documented numbering of
// the copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "mpi/distributed.h"

namespace qorv::mpi_test {
namespace {

namespace mpi = celvane3d::mpi;

// nx x ny cells of a wavy surface z = f(x, y), each a quadrangle or two triangles, four rows.
struct surface {
  dense2D<double> pos;
  dense2D<unsigned> connectS;
};

surface wavy_surface(unsigned nx, unsigned ny) {
  surface s;
  s.pos = dense2D<double>(3, (nx + 1) * (ny + 1));
  for (unsigned j = 0; j <= ny; ++j)
    for (unsigned i = 0; i <= nx; ++i) {
      const unsigned v = j * (nx + 1) + i;
      s.pos(0, v) = i + 0.1 * std::sin(i + 2.0 * j);
      s.pos(1, v) = j + 0.1 * std::cos(3.0 * i + j);
      s.pos(2, v) = 0.2 * std::sin(0.7 * i) * std::cos(0.4 * j);
    }
  std::vector<unsigned> cells;
  for (unsigned j = 0; j < ny; ++j)
    for (unsigned i = 0; i < nx; ++i) {
      const unsigned a = j * (nx + 1) + i, b = a + 1, c = b + nx + 1, d = a + nx + 1;
      if ((i + j) % 3 == 0) {
        cells.insert(cells.end(), {a, b, c, NONE_ID, a, c, d, NONE_ID});
      } else {
        cells.insert(cells.end(), {a, b, c, d});
      }
    }
  s.connectS = dense2D<unsigned>(4, unsigned(cells.size() / 4));
  std::copy(cells.begin(), cells.end(), s.connectS.data());
  return s;
}

// This rank's elements of the surface (parts by element) over its own nodes, increasing.
mesh_part surface_part(const surface& s, const std::vector<unsigned>& parts) {
  const unsigned rank = unsigned(comm_rank());
  std::vector<unsigned> local(s.pos.cols(), NONE_ID), nodes;
  for (unsigned j = 0; j < s.connectS.cols(); ++j)
    if (parts[j] == rank)
      for (unsigned i = 0; i < 4; ++i) {
        const unsigned v = s.connectS(i, j);
        if (v != NONE_ID && local[v] == NONE_ID) local[v] = 0, nodes.push_back(v);
      }
  std::sort(nodes.begin(), nodes.end());
  mesh_part m;
  m.pos = dense2D<double>(3, unsigned(nodes.size()));
  for (unsigned i = 0; i < nodes.size(); ++i) {
    local[nodes[i]] = i;
    m.global_nodes.push_back(nodes[i]);
    for (unsigned d = 0; d < 3; ++d) m.pos(d, i) = s.pos(d, nodes[i]);
  }
  std::vector<unsigned> cols;
  for (unsigned j = 0; j < s.connectS.cols(); ++j)
    if (parts[j] == rank)
      for (unsigned i = 0; i < 4; ++i) {
        const unsigned v = s.connectS(i, j);
        cols.push_back(v == NONE_ID ? NONE_ID : local[v]);
      }
  m.connectTH4 = dense2D<unsigned>(4, unsigned(cols.size() / 4));  // the surface rides here
  std::copy(cols.begin(), cols.end(), m.connectTH4.data());
  return m;
}

using sweep = std::function<int(dense2D<double>&, std::vector<std::uint64_t>*,
                                const dense2D<unsigned>&, dense2D<unsigned>&)>;

struct named_sweep {
  const char* name;
  sweep run;  // global == nullptr: the single-process export
};

std::vector<named_sweep> sweeps() {
  const vector_fixed<double, 3> dir{0.1, 0.2, 1.5}, center{-1, 0.5, 0}, axis{0, 0.3, 0.02};
  return {
      {"translate, 3 layers",
       [=](dense2D<double>& p, std::vector<std::uint64_t>* g, const dense2D<unsigned>& s,
           dense2D<unsigned>& v) {
         return g ? mpi::extrude_translate(MPI_COMM_WORLD, p, *g, s, dir, 3u, v)
                  : celvane3d::extrude_translate(p, s, dir, 3u, v);
       }},
      {"translate, growing layers",
       [=](dense2D<double>& p, std::vector<std::uint64_t>* g, const dense2D<unsigned>& s,
           dense2D<unsigned>& v) {
         return g ? mpi::extrude_translate(MPI_COMM_WORLD, p, *g, s, dir, 0.1, 0.5, true, v)
                  : celvane3d::extrude_translate(p, s, dir, 0.1, 0.5, true, v);
       }},
      {"rotate, 4 layers",
       [=](dense2D<double>& p, std::vector<std::uint64_t>* g, const dense2D<unsigned>& s,
           dense2D<unsigned>& v) {
         return g ? mpi::extrude_rotate(MPI_COMM_WORLD, p, *g, s, center, axis, 4u, v)
                  : celvane3d::extrude_rotate(p, s, center, axis, 4u, v);
       }},
      // The layer count follows the arc of the whole surface's reference node, which one rank
      // holds: a rank sweeping by its own first node would make other layers.
      {"rotate, growing layers",
       [=](dense2D<double>& p, std::vector<std::uint64_t>* g, const dense2D<unsigned>& s,
           dense2D<unsigned>& v) {
         return g ? mpi::extrude_rotate(MPI_COMM_WORLD, p, *g, s, center, axis, 0.05, 0.4, true, v)
                  : celvane3d::extrude_rotate(p, s, center, axis, 0.05, 0.4, true, v);
       }},
      {"spiral, 2 layers",
       [=](dense2D<double>& p, std::vector<std::uint64_t>* g, const dense2D<unsigned>& s,
           dense2D<unsigned>& v) {
         return g ? mpi::extrude_spiral(MPI_COMM_WORLD, p, *g, s, center, axis, dir, 2u, v)
                  : celvane3d::extrude_spiral(p, s, center, axis, dir, 2u, v);
       }},
      {"spiral, growing layers",
       [=](dense2D<double>& p, std::vector<std::uint64_t>* g, const dense2D<unsigned>& s,
           dense2D<unsigned>& v) {
         return g ? mpi::extrude_spiral(MPI_COMM_WORLD, p, *g, s, center, axis, dir, 0.2, 0.6,
                                        false, v)
                  : celvane3d::extrude_spiral(p, s, center, axis, dir, 0.2, 0.6, false, v);
       }},
  };
}

std::vector<std::pair<std::string, std::vector<unsigned>>> surface_partitions(const surface& s) {
  const unsigned n = unsigned(comm_size()), ne = s.connectS.cols();
  std::vector<std::pair<std::string, std::vector<unsigned>>> out;
  std::vector<unsigned> slabs(ne), reversed(ne), scattered(ne), empty_last(ne);
  for (unsigned e = 0; e < ne; ++e) {
    double x = 0;
    unsigned corners = 0;
    for (unsigned i = 0; i < 4; ++i)
      if (s.connectS(i, e) != NONE_ID) x += s.pos(0, s.connectS(i, e)), ++corners;
    x /= corners;
    slabs[e] = std::min(n - 1, unsigned(std::max(0.0, x / 6.0 * n)));
    reversed[e] = n - 1 - slabs[e];
    scattered[e] = (e * 7919u + e / 3) % n;
    empty_last[e] = n == 1 ? 0 : std::min(n - 2, unsigned(std::max(0.0, x / 6.0 * (n - 1))));
  }
  return {{"slabs", slabs},
          {"reversed slabs", reversed},
          {"scattered", scattered},
          {"last rank empty", empty_last}};
}

TEST(DistributedExtrude, GatheredResultIsTheSingleProcessResultUpToTheCopiesNumbering) {
  const surface s = wavy_surface(6, 5);
  for (const auto& [pname, parts] : surface_partitions(s))
    for (const named_sweep& w : sweeps()) {
      const std::string what = pname + ", " + w.name;
      mesh_part part = surface_part(s, parts), in;
      EXPECT_EQ(mpi::gather(MPI_COMM_WORLD, 0, part, in), 0);
      dense2D<unsigned> connectV;
      EXPECT_EQ(w.run(part.pos, &part.global_nodes, part.connectTH4, connectV), 0) << what;
      mesh_part out;
      const int gathered = gather_cells(part, connectV, out);
      if (comm_rank() != 0) continue;
      [&] {  // an ASSERT leaves the comparison, not the loop the other ranks go on with
        ASSERT_EQ(gathered, 0) << what << ": copies of one node disagree, or numbers are unused";
        dense2D<unsigned> single;
        dense2D<double> pos = in.pos;
        ASSERT_EQ(w.run(pos, nullptr, in.connectTH4, single), 0);
        ASSERT_EQ(out.pos.cols(), pos.cols()) << what;
        ASSERT_EQ(out.connectH8.cols(), single.cols()) << what;
        ASSERT_EQ(out.connectH8.rows(), single.rows()) << what;
        // The same elements, node for node through one permutation of the copies that keeps
        // each copy in its layer and its coordinates bit for bit.
        const unsigned n0 = in.pos.cols();
        std::map<unsigned, unsigned> to_single;
        bool consistent = true;
        for (unsigned j = 0; j < single.cols(); ++j)
          for (unsigned i = 0; i < single.rows(); ++i) {
            const unsigned a = out.connectH8(i, j), b = single(i, j);
            if ((a == NONE_ID) != (b == NONE_ID)) consistent = false;
            if (a == NONE_ID) continue;
            if (a < n0 || b < n0) {
              consistent &= a == b;
              continue;
            }
            const auto [it, added] = to_single.emplace(a, b);
            consistent &= it->second == b;
          }
        EXPECT_TRUE(consistent) << what;
        EXPECT_EQ(to_single.size(), pos.cols() - n0) << what << ": every copy is used";
        const unsigned layers = single.cols() / in.connectTH4.cols(),
                       U = (pos.cols() - n0) / layers;
        std::set<unsigned> images;
        for (const auto& [a, b] : to_single) {
          images.insert(b);
          EXPECT_EQ((a - n0) / U, (b - n0) / U) << what << ": a copy in another layer";
          EXPECT_EQ(std::memcmp(out.pos.column(a), pos.column(b), 3 * sizeof(double)), 0) << what;
        }
        EXPECT_EQ(images.size(), to_single.size()) << what << ": a permutation";
      }();
    }
}

TEST(DistributedExtrude, FailureOnOneRankLeavesEveryRankAsAtEntry) {
  const surface s = wavy_surface(6, 5);
  const auto parts = surface_partitions(s)[0].second;
  mesh_part part = surface_part(s, parts);
  const bool last = comm_rank() == comm_size() - 1;
  dense2D<unsigned> connectV(last ? 8 : 0, last ? 1 : 0);  // not empty on the last rank only
  const unsigned cols = part.pos.cols();
  const int code = mpi::extrude_translate(MPI_COMM_WORLD, part.pos, part.global_nodes,
                                          part.connectTH4, {0, 0, 1}, 2u, connectV);
  EXPECT_EQ(code, -7);
  EXPECT_EQ(part.pos.cols(), cols);
  EXPECT_EQ(part.global_nodes.size(), cols);
  EXPECT_EQ(connectV.cols(), last ? 1u : 0u);
}

}  // namespace
}  // namespace qorv::mpi_test
