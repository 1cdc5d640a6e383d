// Scaling of the distributed exports on a structured grid cut into slabs, one per rank.
//
//   mpi_bench <operation> <elements> <strong|weak|ceiling> [repetitions]
//
// operation: convert_TH4 (1,0,0) on tetrahedra, convert_H8 (1,1,1) on hexahedra,
// split_into_H8 on tetrahedra, extrude_translate (10 layers of a quadrangle surface; elements
// counts the hexahedra made). strong: elements in all; weak: elements per rank; ceiling:
// elements in all, each rank running the plain export on its part at once. Each rank
// builds its own slab (grid points numbered globally), so no rank ever holds the whole mesh.
// Rank 0 prints one line: operation, ranks, elements, the median over the repetitions of the
// slowest rank's time, on one rank the plain export's time too, the bytes sent per interface
// face, the created nodes' own bytes (coordinates and numbers) per interface face, and the
// largest peak resident memory of a rank over the memory of its part and its outputs.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../convert/peak_memory.h"
#include "celvane3d_mpi.h"
#include "slowest.h"
#include "support/meshes.h"

namespace {

using namespace qorv;
namespace mpi = celvane3d::mpi;

// Bytes sent between ranks, counted through the MPI profiling interface.
unsigned long long bytes_sent = 0;

struct grid {
  unsigned nx, ny, nz, k0, k1;  // cells; this rank's layers of cells [k0, k1)
};

grid slab(unsigned nx, unsigned ny, unsigned nz, int rank, int size) {
  return {nx, ny, nz, unsigned(std::uint64_t(nz) * rank / size),
          unsigned(std::uint64_t(nz) * (rank + 1) / size)};
}

// The rank's slab of the grid: the shared builders' cells over its layers, the points moved up
// to their layer and numbered by the whole grid (the builders number x fastest, then y, z).
void slab_mesh(const grid& g, bool tets, dense2D<double>& pos, std::vector<std::uint64_t>& global,
               dense2D<unsigned>& connect) {
  if (g.k1 == g.k0) {
    pos = dense2D<double>(3, 0);
    global.clear();
    connect = dense2D<unsigned>(tets ? 4 : 8, 0);
    return;
  }
  support::mesh m = tets ? support::structured_TH4(g.nx, g.ny, g.k1 - g.k0)
                         : support::structured_H8(g.nx, g.ny, g.k1 - g.k0);
  const std::uint64_t first = std::uint64_t(g.k0) * (g.nx + 1) * (g.ny + 1);
  global.resize(m.pos.cols());
  for (unsigned v = 0; v < m.pos.cols(); ++v) m.pos(2, v) += g.k0, global[v] = first + v;
  pos = std::move(m.pos);
  connect = std::move(m.connect);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

extern "C" int MPI_Isend(const void* buf, int count, MPI_Datatype type, int dest, int tag,
                         MPI_Comm comm, MPI_Request* request) {
  int size = 0;
  MPI_Type_size(type, &size);
  bytes_sent += (unsigned long long)count * size;
  return PMPI_Isend(buf, count, type, dest, tag, comm, request);
}

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (argc < 4) {
    if (rank == 0)
      std::fprintf(stderr,
                   "usage: mpi_bench <operation> <elements> <strong|weak|ceiling> [repetitions]\n");
    MPI_Finalize();
    return 2;
  }
  const std::string op = argv[1];
  const double elements = std::atof(argv[2]) * (std::string(argv[3]) == "weak" ? size : 1);
  // ceiling: every rank runs the plain export on its own part at the same time, without
  // global numbers or messages: the speed-up the machine allows for this split of the work.
  const bool ceiling = std::string(argv[3]) == "ceiling";
  const int reps = argc > 4 ? std::atoi(argv[4]) : 3;
  const bool tets = op == "convert_TH4" || op == "split_into_H8",
             extrude = op == "extrude_translate";
  const unsigned layers = 10;
  // A box of about `elements` elements: n x n x m cells, m the slab direction.
  const double cells = extrude ? elements / layers : elements / (tets ? 6 : 1);
  const unsigned n = unsigned(std::lround(std::cbrt(cells)));
  const unsigned m = unsigned(std::lround(extrude ? cells / n : cells / (double(n) * n)));
  // Extrusion: an n x m quadrangle surface in z = 0, cut into slabs along y.
  const grid g = extrude ? slab(n, m, 1, 0, 1) : slab(n, n, m, rank, size);
  const grid gs = extrude ? grid{n,
                                 unsigned(std::uint64_t(m) * (rank + 1) / size) -
                                     unsigned(std::uint64_t(m) * rank / size),
                                 1, 0, 1}
                          : g;
  const unsigned y0 = unsigned(std::uint64_t(m) * rank / size);

  std::vector<double> times, plain_times;
  double peak_ratio = 0;
  unsigned long long sent = 0;
  // The plain export on the same part, in its own memory: run after the distributed call on
  // even repetitions and before it on odd ones, so that neither always comes first.
  auto plain = [&](const dense2D<double>& pos, const dense2D<unsigned>& connect,
                   unsigned n_before) {
    dense2D<unsigned> none8(8, 0), none6(6, 0);
    dense2D<double> p;
    std::vector<std::uint64_t> unused;
    dense2D<unsigned> c2, o2;
    if (extrude) {
      p = dense2D<double>(3, n_before);
      for (unsigned v = 0; v < n_before; ++v)
        for (unsigned i = 0; i < 3; ++i) p(i, v) = pos(i, v);
      c2.copy(connect);
    } else {
      slab_mesh(g, tets, p, unused, c2);
    }
    const double s0 = MPI_Wtime();
    if (op == "convert_TH4")
      celvane3d::convert_TH4(p, c2, 1, 0, 0);
    else if (op == "convert_H8")
      celvane3d::convert_H8(p, c2, 1, 1, 1);
    else if (op == "split_into_H8")
      celvane3d::split_into_H8(p, none8, none6, c2, dense2D<unsigned>(), dense2D<unsigned>(),
                               dense2D<unsigned>(), o2);
    else
      celvane3d::extrude_translate(p, c2, {0, 0, 1}, layers, o2);
    plain_times.push_back(MPI_Wtime() - s0);
  };
  // Repetition 0 warms up: a process's first touch of fresh memory costs more than later ones
  // (seen here: the first plain conversion of 10^7 tetrahedra twice as long as the next).
  for (int r = 0; r <= reps; ++r) {
    if (r == 1) times.clear(), plain_times.clear();
    dense2D<double> pos;
    std::vector<std::uint64_t> global;
    dense2D<unsigned> connect, out;
    if (extrude) {
      // The rank's rows of the surface: points of rows y0 .. y0 + rows, numbered globally.
      const unsigned rows = gs.ny;
      pos = dense2D<double>(3, (n + 1) * (rows + 1));
      global.resize(pos.cols());
      for (unsigned j = 0; j <= rows; ++j)
        for (unsigned i = 0; i <= n; ++i) {
          const unsigned v = j * (n + 1) + i;
          pos(0, v) = i, pos(1, v) = y0 + j, pos(2, v) = 0;
          global[v] = std::uint64_t(y0 + j) * (n + 1) + i;
        }
      connect = dense2D<unsigned>(4, n * rows);
      for (unsigned j = 0; j < rows; ++j)
        for (unsigned i = 0; i < n; ++i) {
          unsigned* c = connect.column(j * n + i);
          c[0] = j * (n + 1) + i, c[1] = c[0] + 1, c[2] = c[1] + n + 1, c[3] = c[0] + n + 1;
        }
    } else {
      slab_mesh(g, tets, pos, global, connect);
    }
    const double input_MB =
        (pos.cols() * 3.0 * 8 + global.size() * 8.0 + double(connect.rows()) * connect.cols() * 4) /
        1e6;
    const unsigned n_before = pos.cols();
    if (ceiling) {
      MPI_Barrier(MPI_COMM_WORLD);
      plain(pos, connect, n_before);
      times.push_back(slowest(plain_times.back()));
      continue;
    }
    if (size == 1 && r % 2 == 1) plain(pos, connect, n_before);
    bench::reset_peak_memory();
    const unsigned long long sent_before = bytes_sent;
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    int code = 0;
    dense2D<unsigned> none8(8, 0), none6(6, 0);
    if (op == "convert_TH4")
      code = mpi::convert_TH4(MPI_COMM_WORLD, pos, global, connect, 1, 0, 0);
    else if (op == "convert_H8")
      code = mpi::convert_H8(MPI_COMM_WORLD, pos, global, connect, 1, 1, 1);
    else if (op == "split_into_H8")
      code = mpi::split_into_H8(MPI_COMM_WORLD, pos, global, none8, none6, connect, out);
    else
      code = mpi::extrude_translate(MPI_COMM_WORLD, pos, global, connect, {0, 0, 1}, layers, out);
    const double t = MPI_Wtime() - t0;
    if (code != 0) {
      std::fprintf(stderr, "rank %d: code %d\n", rank, code);
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
    times.push_back(slowest(t));
    sent = bytes_sent - sent_before;
    const double output_MB =
        (double(pos.cols() - n_before) * (3 * 8 + 8) + double(connect.rows()) * connect.cols() * 4 +
         double(out.rows()) * out.cols() * 4) /
        1e6;
    const double ratio = bench::peak_memory_MB() / (input_MB + output_MB);
    MPI_Allreduce(&ratio, &peak_ratio, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    if (size == 1 && r % 2 == 0) plain(pos, connect, n_before);
  }
  // Interface faces: the slab planes (2 triangles per cell face for tetrahedra), or for the
  // extrusion the interface edges of the surface times the layers (the side faces they sweep).
  const double planes = size - 1;
  const double faces = extrude ? planes * n * layers : planes * double(n) * n * (tets ? 2 : 1);
  // Created interface nodes once each: 32 bytes (3 coordinates and a 64-bit number) per node.
  // On a plane of n x n cells: tetrahedra (1,0,0) make 3 n^2 + 2 n edges; hexahedra (1,1,1)
  // 2 n (n + 1) edges and n^2 faces; the split's points the edges and faces of the plane;
  // the extrusion n + 1 nodes per layer on each interface line.
  const double nn = double(n);
  const double per_plane = op == "convert_TH4"     ? 3 * nn * nn + 2 * nn
                           : op == "convert_H8"    ? 2 * nn * (nn + 1) + nn * nn
                           : op == "split_into_H8" ? 3 * nn * nn + 2 * nn + 2 * nn * nn
                                                   : (nn + 1) * layers;
  unsigned long long all_sent = 0;
  MPI_Reduce(&sent, &all_sent, 1, MPI_UNSIGNED_LONG_LONG, MPI_SUM, 0, MPI_COMM_WORLD);
  if (rank == 0) {
    const double t = median(times);
    char peak[32] = "-";
    if (!ceiling) std::snprintf(peak, sizeof peak, "%.2f", peak_ratio);
    std::printf(
        "%s\t%d\t%.3g\t%.4f\t%s\t%s\t%s\t%s\n", op.c_str(), size, elements, t,
        plain_times.empty() || ceiling ? "-" : std::to_string(median(plain_times)).c_str(),
        size > 1 && !ceiling ? std::to_string(all_sent / faces).c_str() : "-",
        size > 1 && !ceiling ? std::to_string(32.0 * per_plane * planes / faces).c_str() : "-",
        peak);
  }
  MPI_Finalize();
  return 0;
}
