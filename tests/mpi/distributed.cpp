/*
 * Builds small meshes, deals their elements out to the ranks, compares results bit for bit and
 * repeats a call while refusing its allocations one by one. Every rank makes the same whole mesh
 * and the same list of parts for itself, and my_part then keeps its own share. That list runs over
 * the elements in the order H8, W6, P5, TH4, which the partitioners here have to follow.
 * refuse_each_allocation names the rank under test in refusing_rank, which refuse_allocation reads
 * from inside the callback; all ranks must go through that loop together, as it reduces over them
 * after each call.
 */
#include "mpi/distributed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/failing_allocation.h"

#ifdef CELVANE3D_TEST_GMSH_GEO
#include "gmsh_mesh.h"
#endif

namespace qorv::mpi_test {

int comm_rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int comm_size() {
  int s = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}

namespace {

// The determinant of the edges from node 3 to nodes 0, 1 and 2, which is six times the signed
// volume. With node 3 at the origin and the others at the unit points of x, y and z it is 1;
// exchanging two nodes changes its sign.
double det_TH4(const std::vector<std::array<double, 3>>& x, const unsigned* t) {
  double a[3], b[3], c[3];
  for (int i = 0; i < 3; ++i) {
    a[i] = x[t[0]][i] - x[t[3]][i];
    b[i] = x[t[1]][i] - x[t[3]][i];
    c[i] = x[t[2]][i] - x[t[3]][i];
  }
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
         a[2] * (b[0] * c[1] - b[1] * c[0]);
}

// Cuts a flat list into columns of the given height, so 16 entries with 8 rows make 2 columns. The
// list length must be a multiple of rows; an empty list gives a matrix with that many rows and no
// columns.
dense2D<unsigned> columns(unsigned rows, const std::vector<unsigned>& v) {
  dense2D<unsigned> m(rows, unsigned(v.size() / rows));
  std::copy(v.begin(), v.end(), m.data());
  return m;
}

}  // namespace

mesh_part cell_mesh(unsigned nx, unsigned ny, unsigned nz,
                    const std::function<unsigned(unsigned, unsigned, unsigned)>& kind) {
  // The grid points come first, with i running fastest, which is the numbering that at() computes
  // below. Pyramid centres are appended behind them, so the grid numbers stay valid.
  std::vector<std::array<double, 3>> x;
  // Slightly irregular grid points, so that no two placements round alike by accident.
  for (unsigned k = 0; k <= nz; ++k)
    for (unsigned j = 0; j <= ny; ++j)
      for (unsigned i = 0; i <= nx; ++i)
        x.push_back({i + 0.1 * std::sin(1.0 + i + 2 * j + 3 * k),
                     j + 0.1 * std::cos(i + j + 0.5 * k), k + 0.05 * std::sin(3.0 * i + j)});
  // Each face is wound so that its normal points into the cell, towards the apex its pyramid gets.
  static constexpr unsigned hex_faces[6][4] = {{0, 3, 7, 4}, {1, 5, 6, 2}, {0, 4, 5, 1},
                                               {3, 2, 6, 7}, {0, 1, 2, 3}, {4, 7, 6, 5}};
  // Each row walks from corner 0 to corner 6 along three cell edges, one per axis, in one of the
  // six possible orders. All six tetrahedra share the diagonal 0-6, and opposite faces are cut
  // along parallel diagonals, so neighbouring cells of tetrahedra fit together.
  static constexpr unsigned paths[6][4] = {{0, 1, 2, 6}, {0, 1, 5, 6}, {0, 3, 2, 6},
                                           {0, 3, 7, 6}, {0, 4, 5, 6}, {0, 4, 7, 6}};
  std::vector<unsigned> H8, W6, P5, TH4;
  for (unsigned k = 0; k < nz; ++k)
    for (unsigned j = 0; j < ny; ++j)
      for (unsigned i = 0; i < nx; ++i) {
        // Node number of a corner of cell (i, j, k), each offset 0 or 1. With nx = ny = 4, at(1,
        // 1, 1) in the first cell is 25 + 5 + 1 = 31.
        auto at = [&](unsigned a, unsigned b, unsigned c) {
          return (k + c) * (ny + 1) * (nx + 1) + (j + b) * (nx + 1) + (i + a);
        };
        const unsigned c[8] = {at(0, 0, 0), at(1, 0, 0), at(1, 1, 0), at(0, 1, 0),
                               at(0, 0, 1), at(1, 0, 1), at(1, 1, 1), at(0, 1, 1)};
        switch (kind(i, j, k)) {
          case 0: H8.insert(H8.end(), c, c + 8); break;
          case 1:
            // The cell is cut along the diagonals 0-2 and 4-6, the same ones the tetrahedra use on
            // these two faces.
            W6.insert(W6.end(), {c[0], c[1], c[2], c[4], c[5], c[6]});
            W6.insert(W6.end(), {c[0], c[2], c[3], c[4], c[6], c[7]});
            break;
          case 2: {
            std::array<double, 3> m{0, 0, 0};
            for (unsigned v : c)
              for (int d = 0; d < 3; ++d) m[d] += x[v][d] / 8;
            // Read before the push_back, so that it is the index the centre is about to get.
            const unsigned apex = unsigned(x.size());
            x.push_back(m);
            for (const auto& f : hex_faces)
              P5.insert(P5.end(), {c[f[0]], c[f[1]], c[f[2]], c[f[3]], apex});
            break;
          }
          default:
            for (const auto& p : paths) {
              unsigned t[4] = {c[p[0]], c[p[1]], c[p[2]], c[p[3]]};
              // Half of the paths are negatively oriented. On a regular cube {0, 1, 2, 6} gives -1
              // and becomes {1, 0, 2, 6}, while {0, 1, 5, 6} gives +1 and stays.
              if (det_TH4(x, t) < 0) std::swap(t[0], t[1]);
              TH4.insert(TH4.end(), t, t + 4);
            }
        }
      }
  mesh_part m;
  m.pos = dense2D<double>(3, unsigned(x.size()));
  for (unsigned v = 0; v < x.size(); ++v)
    for (int d = 0; d < 3; ++d) m.pos(d, v) = x[v][d];
  m.connectH8 = columns(8, H8);
  m.connectW6 = columns(6, W6);
  m.connectP5 = columns(5, P5);
  m.connectTH4 = columns(4, TH4);
  for (unsigned v = 0; v < x.size(); ++v) m.global_nodes.push_back(v);
  return m;
}

#ifdef CELVANE3D_TEST_GMSH_GEO
// Three boxes of hexahedra, wedges and tetrahedra with pyramids between, meshed by gmsh (on
// every rank alike: one thread, the same input).
mesh_part gmsh_mixed_box() {
  // The static runs the mesher on the first call only; later calls return the stored mesh.
  static mesh_part made = [] {
    gmsh::initialize();
    gmsh::option::setNumber("General.Verbosity", 0);
    gmsh::option::setNumber("General.NumThreads", 1);
    gmsh::open(CELVANE3D_TEST_GMSH_GEO);
    gmsh::model::mesh::generate(3);
    mesh_part m = example::read_model();
    gmsh::finalize();
    return m;
  }();
  return made;
}
#endif

std::vector<named_mesh> test_meshes() {
  return {
#ifdef CELVANE3D_TEST_GMSH_GEO
      {"gmsh mixed box", gmsh_mixed_box()},
#endif
      {"hexahedra", cell_mesh(4, 4, 2, [](unsigned, unsigned, unsigned) { return 0u; })},
      {"tetrahedra", cell_mesh(4, 4, 2, [](unsigned, unsigned, unsigned) { return 3u; })},
      {"mixed",
       cell_mesh(4, 4, 3, [](unsigned i, unsigned j, unsigned k) { return (i + 2 * j + k) % 4; })},
      {"hexahedra, wedges, tetrahedra", cell_mesh(4, 4, 2,
                                                  [](unsigned i, unsigned j, unsigned k) {
                                                    // Remainder 2 is mapped to 3, so that the pattern
                                                    // yields no pyramids.
                                                    return (i + j + k) % 3 == 2 ? 3u
                                                                                : (i + j + k) % 3;
                                                  })},
      {"layers", cell_mesh(4, 4, 4, [](unsigned, unsigned, unsigned k) { return 3 - k; })},
  };
}

// The plain mean of the element's nodes, not its centre of mass: a pyramid with its base at height
// 0 and its apex at height 1 gives 0.2, not 0.25.
std::array<double, 3> centre(const mesh_part& m, unsigned t, unsigned j) {
  const dense2D<unsigned>* c[4] = {&m.connectH8, &m.connectW6, &m.connectP5, &m.connectTH4};
  std::array<double, 3> s{0, 0, 0};
  for (unsigned i = 0; i < c[t]->rows(); ++i)
    for (int d = 0; d < 3; ++d) s[d] += m.pos(d, (*c[t])(i, j)) / c[t]->rows();
  return s;
}

namespace {

// Parts from the element centres.
partitioner by_centre(std::function<unsigned(const std::array<double, 3>&, unsigned)> f) {
  // The rule is captured by value because the returned partitioner outlives this call.
  return [f](const mesh_part& m, unsigned n) {
    std::vector<unsigned> parts;
    const dense2D<unsigned>* c[4] = {&m.connectH8, &m.connectW6, &m.connectP5, &m.connectTH4};
    for (unsigned t = 0; t < 4; ++t)
      for (unsigned j = 0; j < c[t]->cols(); ++j) parts.push_back(f(centre(m, t, j), n));
    return parts;
  };
}

unsigned slab(double x, unsigned n) {
  // The range 0 to 4 is cut into n equal slabs: for n = 3, x = 2.5 gives 1.875 and so part 1. The
  // displaced grid points can lie slightly outside the range, hence both limits; a negative value
  // must not reach the conversion to unsigned, and x = 4.05 would otherwise give part 3.
  return std::min(n - 1, unsigned(std::max(0.0, x / 4.0 * n)));
}

}  // namespace

std::vector<named_partition> test_partitions() {
  return {
      {"metis",
       [](const mesh_part& m, unsigned n) {
         std::vector<unsigned> parts;
         celvane3d::mpi::partition_elements(m.pos, m.connectH8, m.connectW6, m.connectP5,
                                            m.connectTH4, n, parts);
         return parts;
       }},
      {"slabs",
       by_centre([](const std::array<double, 3>& x, unsigned n) { return slab(x[0], n); })},
      {"reversed slabs",
       by_centre([](const std::array<double, 3>& x, unsigned n) { return n - 1 - slab(x[0], n); })},
      {"last rank empty", by_centre([](const std::array<double, 3>& x, unsigned n) {
         // Slabs over n - 1 ranks use the numbers 0 to n - 2 and leave the last rank without
         // elements.
         return n == 1 ? 0 : slab(x[0], n - 1);
       })},
      {"sectors around one edge", by_centre([](const std::array<double, 3>& x, unsigned n) {
         const double a = std::atan2(x[1] - 2.0, x[0] - 2.0) + M_PI;
         // The angle around the line x = y = 2 runs from 0 to 2 pi. For n = 4 a centre at (3, 3)
         // has 5 pi / 4, giving 2.5 and part 2; the full 2 pi would give n, which the minimum
         // brings back to n - 1.
         return std::min(n - 1, unsigned(a / (2 * M_PI) * n));
       })},
      {"touching at an edge", by_centre([](const std::array<double, 3>& x, unsigned n) {
         const bool lo = x[0] < 2 && x[1]<2, hi = x[0]> 2 && x[1] > 2;
         // The two opposite quadrants meet only along the line x = y = 2. The remainders keep the
         // parts in range on few ranks: with n = 2 they are 1 and 0, and with n = 1 everything is
         // 0.
         return lo ? 1 % n : hi ? 2 % n : 0;
       })},
      {"touching at a node", by_centre([](const std::array<double, 3>& x, unsigned n) {
         const bool lo = x[0] < 2 && x[1] < 2 && x[2]<1, hi = x[0]> 2 && x[1] > 2 && x[2] > 1;
         return lo ? 1 % n : hi ? 2 % n : 0;
       })},
      {"scattered",
       [](const mesh_part& m, unsigned n) {
         const unsigned ne =
             m.connectH8.cols() + m.connectW6.cols() + m.connectP5.cols() + m.connectTH4.cols();
         std::vector<unsigned> parts(ne);
         // The e / 3 term breaks the plain cycle: for n = 2 the parts start 0, 1, 0, 0, 1 instead
         // of alternating.
         for (unsigned e = 0; e < ne; ++e) parts[e] = (e * 7919u + e / 3) % n;
         return parts;
       }},
  };
}

bool same_matrix(const dense2D<unsigned>& a, const dense2D<unsigned>& b) {
  if (a.cols() != b.cols() || (a.cols() > 0 && a.rows() != b.rows())) return false;
  for (unsigned j = 0; j < a.cols(); ++j)
    if (std::memcmp(a.column(j), b.column(j), a.rows() * sizeof(unsigned)) != 0) return false;
  return true;
}

bool same_pos(const dense2D<double>& a, const dense2D<double>& b) {
  if (a.cols() != b.cols() || a.rows() != b.rows()) return false;
  // Compared column by column, so only the rows of the matrix itself count, whatever its leading
  // dimension. As bytes are compared, 0.0 and -0.0 differ.
  for (unsigned j = 0; j < a.cols(); ++j)
    if (std::memcmp(a.column(j), b.column(j), a.rows() * sizeof(double)) != 0) return false;
  return true;
}

int gather_cells(const mesh_part& part, const dense2D<unsigned>& cells, mesh_part& whole) {
  mesh_part nodes_and_cells;
  nodes_and_cells.pos = part.pos;
  nodes_and_cells.global_nodes = part.global_nodes;
  nodes_and_cells.connectH8 = cells;
  return celvane3d::mpi::gather(MPI_COMM_WORLD, 0, nodes_and_cells, whole);
}

mesh_part my_part(const mesh_part& whole, const std::vector<unsigned>& parts) {
  std::vector<mesh_part> all;
  celvane3d::mpi::split_mesh(whole.pos, whole.connectH8, whole.connectW6, whole.connectP5,
                             whole.connectTH4, parts, unsigned(comm_size()), all);
  return all[comm_rank()];
}

namespace {
int refusing_rank = -1;  // the rank whose allocations refuse_allocation refuses
}  // namespace

void refuse_allocation(std::uint64_t k) {
  if (comm_rank() == refusing_rank) support::fail_allocations(k, false);
}
bool stop_refusing() { return support::stop_failing_allocations(); }

void refuse_each_allocation(const std::function<call_outcome(std::uint64_t k)>& call,
                            const std::string& what) {
  // The last rank, then rank 0 (the root of distribute and gather, the lowest owner).
  for (const int rank : {comm_size() - 1, 0}) {
    // With a single rank both entries of the list are rank 0, and the second round would only
    // repeat the first.
    if (rank == 0 && comm_size() == 1 && refusing_rank == 0) break;
    refusing_rank = rank;
    for (std::uint64_t k = 0;; ++k) {
      const call_outcome out = call(k);
      int refused = out.refused;
      // Only the rank under test can see a refusal, so the maximum tells the others to go on, and
      // all ranks leave the loop at the same k.
      MPI_Allreduce(MPI_IN_PLACE, &refused, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
      // The maxima are the largest code and minus the smallest: codes 0 and -199 give {0, 199},
      // and 0 is not -199.
      int codes[2] = {out.code, -out.code};
      MPI_Allreduce(MPI_IN_PLACE, codes, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
      const std::string where =
          what + ", rank " + std::to_string(rank) + ", allocation " + std::to_string(k);
      EXPECT_EQ(codes[0], -codes[1]) << where << ": the ranks disagree";
      if (out.code != 0) {
        EXPECT_EQ(out.code, -199) << where;
        EXPECT_TRUE(out.as_at_entry) << where << ": outputs changed";
      } else {
        // A refused allocation may still end in code 0, but then the outputs must match the
        // reference.
        EXPECT_TRUE(out.as_reference) << where << ": another result";
      }
      if (!refused) {
        // Ending at k = 0 would mean that not even the first allocation was refused, so nothing
        // had been tested.
        EXPECT_GT(k, 0u) << where << ": no allocation was refused";
        break;
      }
    }
  }
  // Back to no rank, so that a later refuse_allocation does nothing and, on a single rank, the
  // next run does not stop at the check for a repeated round.
  refusing_rank = -1;
}

}  // namespace qorv::mpi_test
