// Extrusion of a partitioned surface.
//
// Each rank sweeps its part with the core export: the copies of a node are computed from the
// node alone, so every rank that holds an interface node makes the same copies, bit for bit.
// Numbering: the copies of the surface's U distinct nodes in layer k are global nodes
// N + (k - 1) U + p, as in the single-process export, but p counts the surface nodes rank by
// rank (the nodes a rank holds and no lower rank holds, in increasing global order, after those
// of the lower ranks) rather than in increasing global order over the whole surface: that order
// would need every rank to learn the surface nodes of all the others.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <new>

#include "extrude/rotation.h"
#include "extrude/sweep.h"
#include "interface.h"

namespace qorv::celvane3d::mpi {

namespace {

// core(pos, connectS, connectV): the single-process sweep (a template: a std::function around
// it could itself fail to allocate).
template <class Core>
int extrude(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
            const dense2D<unsigned>& connectS, dense2D<unsigned>& connectV, const Core& core) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  unsigned long long elements = connectS.empty() ? 0 : connectS.cols(), all = 0;
  MPI_Allreduce(&elements, &all, 1, MPI_UNSIGNED_LONG_LONG, MPI_SUM, comm);
  if (all == 0) return 0;

  const unsigned n0 = pos.cols(), rows0 = pos.rows(), v_rows = connectV.rows(),
                 v_cols = connectV.cols();
  // One rank whose global numbers increase with the local ones (as split_mesh numbers them):
  // the copies' numbers follow their columns, and the surface's node list is not needed.
  // (pos with rows past the third takes the general path, which keeps them for an undo.)
  bool increasing = size == 1 && global_nodes.size() == n0 && rows0 <= 3;
  for (unsigned v = 1; v < n0 && increasing; ++v)
    increasing = global_nodes[v - 1] < global_nodes[v];
  if (increasing) {
    int code = 0;
    try {
      code = core(pos, connectS, connectV);
      if (code == 0) {
        const std::uint64_t base = n0 > 0 ? global_nodes[n0 - 1] + 1 : 0;
        append_sequence(global_nodes, base, pos.cols() - n0);
      }
    } catch (const std::bad_alloc&) {  // the copies' numbers: the sweep is undone
      pos.resize(rows0, n0);
      global_nodes.resize(n0);
      connectV.resize(v_rows, v_cols);
      code = -199;
    }
    return code;
  }
  int code = 0;
  bool swept = false;
  dense2D<double> extra_rows;  // rows past the third, which the core export drops
  dense1D<unsigned> nodes;
  node_sharing sharing;
  try {
    if (global_nodes.size() != n0) {
      // The core's surface check comes first in the order of checks.
      code = celvane::check_IDs(connectS, celvane::ET_FACE_MIX, n0) ? -3 : -2;
    } else {
      if (rows0 > 3 && !extra_rows.copy(pos)) throw std::bad_alloc();
      dense1D<unsigned> work;
      if (!connectS.empty() && celvane::check_IDs(connectS, celvane::ET_FACE_MIX, n0) &&
          celvane::unique_indices(nodes, connectS, work) != 0)
        code = -199;
    }
  } catch (const std::bad_alloc&) {
    code = -199;
  }
  if (const int agreed = agreed_code(comm, code); agreed != 0) return agreed;
  // The interface of the surface, before anything changes.
  if (size > 1) {
    std::vector<unsigned char> boundary;
    bool failed = false;
    try {
      boundary = surface_boundary_nodes(connectS, n0);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    if (!find_shared_nodes(comm, pos, global_nodes, boundary, sharing, failed)) return -199;
  }
  try {
    if (size == 1) sharing.first.assign(std::size_t(n0) + 1, 0);  // one rank: nothing is shared
    code = core(pos, connectS, connectV);
    swept = code == 0;
    // Room for the copies' numbers before the ranks agree: a failure here is still undone,
    // and the numbers are appended at the end without moving or throwing.
    if (swept) reserve_numbers(global_nodes, pos.cols());
  } catch (const std::bad_alloc&) {
    code = -199;
  }
  auto undo = [&] {
    if (!swept) return;
    pos.resize(rows0 > 3 ? 3 : rows0, n0);
    if (rows0 > 3) pos = extra_rows;
    connectV.resize(v_rows, v_cols);
    global_nodes.resize(n0);
  };
  if (const int agreed = agreed_code(comm, code); agreed != 0) {
    undo();
    return agreed;
  }

  // Owners: the lowest rank holding a surface node. p counts each rank's owned nodes after
  // those of the lower ranks. Every step that allocates is followed by the ranks' agreement
  // before the next message.
  const unsigned U = nodes.size();
  bool failed = false;
  std::vector<std::uint64_t> position;
  std::vector<bool> owned;
  std::vector<std::pair<std::uint64_t, unsigned>> order;  // (global, list index)
  std::vector<unsigned long long> every;
  unsigned long long mine[3] = {0, 0, 0};  // owned nodes, largest global number + 1, layers
  if (!agreed_step(comm, failed, [&] {
        position.assign(U, 0);
        owned.assign(U, true);
        order.reserve(U);
        every.resize(3 * std::size_t(size));
        for (unsigned i = 0; i < U; ++i) {
          const unsigned v = nodes[i];
          for (unsigned s = sharing.first[v]; s < sharing.first[v + 1]; ++s)
            if (sharing.ranks[s] < rank) owned[i] = false;
          order.emplace_back(global_nodes[v], i);
        }
        // Parts numbered as split_mesh numbers them keep the global order: no sort then.
        if (!std::is_sorted(order.begin(), order.end())) std::sort(order.begin(), order.end());
        for (unsigned i = 0; i < U; ++i) mine[0] += owned[i];
        mine[1] = number_after(global_nodes, n0);
        mine[2] = U > 0 ? (pos.cols() - n0) / U : 0;
      })) {
    undo();
    return -199;
  }
  MPI_Allgather(mine, 3, MPI_UNSIGNED_LONG_LONG, every.data(), 3, MPI_UNSIGNED_LONG_LONG, comm);
  std::uint64_t before = 0, total = 0, base = 0;
  for (int q = 0; q < size; ++q) {
    if (q < rank) before += every[3 * q];
    total += every[3 * q];
    base = std::max<std::uint64_t>(base, every[3 * q + 1]);
  }
  for (const auto& [g, i] : order)
    if (owned[i]) position[i] = before++;

  // The owners pass the positions of the shared nodes, in increasing global order.
  std::vector<unsigned> shared;  // list indices of the shared surface nodes, in global order
  const std::size_t nn = sharing.neighbors.size();
  std::vector<std::vector<unsigned char>> send, received;
  std::vector<std::size_t> at;
  try {
    for (const auto& [g, i] : order)
      if (sharing.shared(nodes[i])) shared.push_back(i);
    send.resize(nn);
    at.assign(nn, 0);
    for (unsigned i : shared)
      if (owned[i]) {
        const unsigned v = nodes[i];
        for (unsigned s = sharing.first[v]; s < sharing.first[v + 1]; ++s)
          append_value(send[sharing.neighbor_index(sharing.ranks[s])], position[i]);
      }
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  if (!exchange(comm, sharing.neighbors, send, received, failed)) {
    undo();
    return -199;
  }
  for (unsigned i : shared) {
    if (owned[i]) continue;
    const unsigned v = nodes[i];  // ranks increase: the first is the owner
    const std::size_t k = sharing.neighbor_index(sharing.ranks[sharing.first[v]]);
    position[i] = read_value<std::uint64_t>(received[k], at[k]);
  }

  for (std::uint64_t k = 1; k <= mine[2]; ++k)  // this rank's layers: pos.cols() = n0 + U mine[2]
    for (unsigned i = 0; i < U; ++i) global_nodes.push_back(base + (k - 1) * total + position[i]);
  return 0;
}

}  // namespace

int extrude_translate(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                      const dense2D<unsigned>& connectS, const vector_fixed<double, 3>& dir,
                      unsigned num_layers, dense2D<unsigned>& connectV) {
  if (num_layers == 0) return 0;
  return extrude(comm, pos, global_nodes, connectS, connectV,
                 [&](dense2D<double>& p, const dense2D<unsigned>& s, dense2D<unsigned>& v) {
                   return celvane3d::extrude_translate(p, s, dir, num_layers, v);
                 });
}

int extrude_translate(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                      const dense2D<unsigned>& connectS, const vector_fixed<double, 3>& dir,
                      double h0, double h1, bool force_even, dense2D<unsigned>& connectV) {
  return extrude(comm, pos, global_nodes, connectS, connectV,
                 [&](dense2D<double>& p, const dense2D<unsigned>& s, dense2D<unsigned>& v) {
                   return celvane3d::extrude_translate(p, s, dir, h0, h1, force_even, v);
                 });
}

namespace {

// The radius of the whole surface's reference node, row 0 of column 0 of the first rank's
// surface that has a column: that rank measures it for all. NaN where it cannot (its own
// checks fail, and so will the call); no surface anywhere: false.
bool reference_radius(MPI_Comm comm, const dense2D<double>& pos, const dense2D<unsigned>& connectS,
                      const vec3& center, double& radius) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  int mine = connectS.empty() ? INT_MAX : rank, first = INT_MAX;
  MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, comm);
  if (first == INT_MAX) return false;
  radius = std::numeric_limits<double>::quiet_NaN();
  if (rank == first && pos.rows() == 3 && connectS(0, 0) < pos.cols())
    radius = extrusion::reference_radius(pos, connectS, center);
  MPI_Bcast(&radius, 1, MPI_DOUBLE, first, comm);
  return true;
}

// extrude_rotate's long form on every rank with the whole surface's radius, after the
// single-process export's checks in its order; with a NaN radius the ranks sweep nothing.
int rotate(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
           const dense2D<unsigned>& connectS, const vec3& center, const vec3& axis, double radius,
           double h0, double h1, bool force_even, dense2D<unsigned>& connectV) {
  return extrude(comm, pos, global_nodes, connectS, connectV,
                 [&](dense2D<double>& p, const dense2D<unsigned>& s, dense2D<unsigned>& v) {
                   if (s.empty()) return 0;
                   if (p.rows() != 3) return -1;
                   const int refused = extrusion::check_sweep(p, s, h0, h1, v, {-5, -6, -8});
                   if (refused != 0 || std::isnan(radius)) return refused;
                   return extrusion::rotate_sweep(p, s, center, axis, radius, h0, h1, force_even,
                                                  v);
                 });
}

}  // namespace

int extrude_rotate(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                   const dense2D<unsigned>& connectS, const vector_fixed<double, 3>& center,
                   const vector_fixed<double, 3>& axis, double h0, double h1, bool force_even,
                   dense2D<unsigned>& connectV) {
  double radius = 0;
  if (!reference_radius(comm, pos, connectS, vec3_of(center), radius)) return 0;
  return rotate(comm, pos, global_nodes, connectS, vec3_of(center), vec3_of(axis), radius, h0, h1,
                force_even, connectV);
}

int extrude_rotate(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                   const dense2D<unsigned>& connectS, const vector_fixed<double, 3>& center,
                   const vector_fixed<double, 3>& axis, unsigned num_layers,
                   dense2D<unsigned>& connectV) {
  if (num_layers == 0) return 0;
  double radius = 0;
  if (!reference_radius(comm, pos, connectS, vec3_of(center), radius)) return 0;
  // The single-process short form: the long form with equal layers of the arc's n-th part.
  const double h = radius * (extrusion::length(vec3_of(axis)) / num_layers);
  return rotate(comm, pos, global_nodes, connectS, vec3_of(center), vec3_of(axis), radius, h, h,
                false, connectV);
}

int extrude_spiral(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                   const dense2D<unsigned>& connectS, const vector_fixed<double, 3>& center,
                   const vector_fixed<double, 3>& axis, const vector_fixed<double, 3>& dir,
                   unsigned num_layers, dense2D<unsigned>& connectV) {
  if (num_layers == 0) return 0;
  return extrude(comm, pos, global_nodes, connectS, connectV,
                 [&](dense2D<double>& p, const dense2D<unsigned>& s, dense2D<unsigned>& v) {
                   return celvane3d::extrude_spiral(p, s, center, axis, dir, num_layers, v);
                 });
}

int extrude_spiral(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                   const dense2D<unsigned>& connectS, const vector_fixed<double, 3>& center,
                   const vector_fixed<double, 3>& axis, const vector_fixed<double, 3>& dir,
                   double h0, double h1, bool force_even, dense2D<unsigned>& connectV) {
  return extrude(comm, pos, global_nodes, connectS, connectV,
                 [&](dense2D<double>& p, const dense2D<unsigned>& s, dense2D<unsigned>& v) {
                   return celvane3d::extrude_spiral(p, s, center, axis, dir, h0, h1, force_even, v);
                 });
}

}  // namespace qorv::celvane3d::mpi
