// Partitioning a mesh with METIS, splitting it into parts and gathering parts back.
#include <metis.h>

#include <algorithm>
#include <cstring>

#include "interface.h"

namespace qorv::celvane3d::mpi {

namespace {

// Elements are numbered through the types in the order of c, first all of c[0], then c[1] and so
// on; parts holds one entry per element in that order.
std::uint64_t element_count(const std::array<const dense2D<unsigned>*, n_solid_types>& c) {
  std::uint64_t n = 0;
  for (const auto* m : c) n += m->cols();
  return n;
}

}  // namespace

// Returns 0, or -1 for pos without three rows, -2 to -5 for a refused connectivity, -6 for no
// parts and -7 when METIS fails. parts is written on success alone.
int partition_elements(const dense2D<double>& pos, const dense2D<unsigned>& connectH8,
                       const dense2D<unsigned>& connectW6, const dense2D<unsigned>& connectP5,
                       const dense2D<unsigned>& connectTH4, unsigned n_parts,
                       std::vector<unsigned>& parts) {
  if (pos.rows() != 3) return -1;
  const std::array<const dense2D<unsigned>*, n_solid_types> c = {&connectH8, &connectW6, &connectP5,
                                                                 &connectTH4};
  if (const int code = check_connectivities(c, pos.cols())) return code;
  if (n_parts == 0) return -6;
  const std::uint64_t ne = element_count(c);
  // One part, or no elements, needs no graph: every element goes to part 0 without calling METIS.
  if (n_parts == 1 || ne == 0) {
    parts.assign(ne, 0u);
    return 0;
  }
  // The mesh as METIS takes it: the nodes of element e are eind[eptr[e]] up to eind[eptr[e + 1]].
  // One H8 followed by one TH4 gives eptr = 0, 8, 12.
  std::vector<idx_t> eptr(1, 0), eind;
  eptr.reserve(ne + 1);
  for (unsigned k = 0; k < n_solid_types; ++k)
    for (unsigned j = 0; j < c[k]->cols(); ++j) {
      const unsigned* col = c[k]->column(j);
      eind.insert(eind.end(), col, col + vertex_count[k]);
      eptr.push_back(idx_t(eind.size()));
    }
  // With ncommon = 3 two elements are neighbours in the dual graph when they share at least three
  // nodes, so a triangular face is enough and a common edge is not.
  idx_t n_elements = idx_t(ne), n_nodes = idx_t(pos.cols()), ncommon = 3, nparts = idx_t(n_parts),
        objval = 0;
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  // A fixed seed keeps METIS's random choices the same from run to run.
  options[METIS_OPTION_SEED] = 1;
  options[METIS_OPTION_NUMBERING] = 0;
  // METIS also writes a partition of the nodes, which is dropped here: split_mesh derives the
  // nodes of a part from its elements.
  std::vector<idx_t> epart(ne), npart(pos.cols());
  if (METIS_PartMeshDual(&n_elements, &n_nodes, eptr.data(), eind.data(), nullptr, nullptr,
                         &ncommon, &nparts, nullptr, options, &objval, epart.data(),
                         npart.data()) != METIS_OK)
    return -7;
  parts.assign(epart.begin(), epart.end());
  return 0;
}

int split_mesh(const dense2D<double>& pos, const dense2D<unsigned>& connectH8,
               const dense2D<unsigned>& connectW6, const dense2D<unsigned>& connectP5,
               const dense2D<unsigned>& connectTH4, const std::vector<unsigned>& parts,
               unsigned n_parts, std::vector<mesh_part>& out) {
  if (pos.rows() != 3) return -1;
  const std::array<const dense2D<unsigned>*, n_solid_types> c = {&connectH8, &connectW6, &connectP5,
                                                                 &connectTH4};
  if (const int code = check_connectivities(c, pos.cols())) return code;
  // The part numbers index result and counts below, so one that is too large has to be refused
  // first.
  if (parts.size() != element_count(c) ||
      std::any_of(parts.begin(), parts.end(), [&](unsigned p) { return p >= n_parts; }))
    return -6;

  std::vector<mesh_part> result(n_parts);
  // Used in two ways: here local[v] is the last part that took node v, and in the later loop it is
  // the node's local index.
  std::vector<unsigned> local(pos.cols(), NONE_ID);
  std::vector<bool> used(pos.cols(), false);
  // Each part walks all the elements, so the time grows with n_parts times the element count.
  for (unsigned p = 0; p < n_parts; ++p) {
    // The nodes of part p in increasing order; part 0 also keeps the nodes no element uses.
    std::vector<unsigned> nodes;
    std::size_t e = 0;
    for (unsigned k = 0; k < n_solid_types; ++k)
      for (unsigned j = 0; j < c[k]->cols(); ++j, ++e)
        if (parts[e] == p)
          for (unsigned i = 0; i < vertex_count[k]; ++i) {
            const unsigned v = (*c[k])(i, j);
            // The stamp keeps a node from entering a part twice. Node 7 in two elements of part 2
            // is added by the first, which sets local[7] = 2, and skipped by the second. A node on
            // the interface is stamped anew by each part and so enters all of them.
            if (local[v] != p) nodes.push_back(v), local[v] = p;
            used[v] = true;
          }
    // Which nodes are unused is known once the last part has been walked, so they are added to
    // part 0 then.
    if (p == n_parts - 1)
      for (unsigned v = 0; v < pos.cols(); ++v)
        if (!used[v]) result[0].global_nodes.push_back(v);
    std::sort(nodes.begin(), nodes.end());
    mesh_part& part = result[p];
    part.global_nodes.insert(part.global_nodes.end(), nodes.begin(), nodes.end());
  }
  // Part 0 may have gained unused nodes after its own: sort it again.
  std::sort(result[0].global_nodes.begin(), result[0].global_nodes.end());

  // counts[p * n_solid_types + k] is the number of elements of type k in part p, which lets each
  // table be made at its final size.
  std::vector<unsigned> counts(std::size_t(n_parts) * n_solid_types, 0);
  {
    std::size_t e = 0;
    for (unsigned k = 0; k < n_solid_types; ++k)
      for (unsigned j = 0; j < c[k]->cols(); ++j, ++e) ++counts[parts[e] * n_solid_types + k];
  }
  for (unsigned p = 0; p < n_parts; ++p) {
    mesh_part& part = result[p];
    const unsigned n = unsigned(part.global_nodes.size());
    part.pos = dense2D<double>(3, n);
    for (unsigned i = 0; i < n; ++i) {
      const unsigned g = unsigned(part.global_nodes[i]);
      // From here local holds positions in the current part. Values left from another part do no
      // harm: the elements of part p use only nodes in its global_nodes, and those have all just
      // been set.
      local[g] = i;
      for (unsigned r = 0; r < 3; ++r) part.pos(r, i) = pos(r, g);
    }
    const auto out_c = connectivities(part);
    std::size_t e = 0;
    for (unsigned k = 0; k < n_solid_types; ++k) {
      *out_c[k] = dense2D<unsigned>(vertex_count[k], counts[p * n_solid_types + k]);
      unsigned col = 0;
      for (unsigned j = 0; j < c[k]->cols(); ++j, ++e)
        if (parts[e] == p) {
          // Turns global numbers into local ones: in a part with global nodes 4, 9 and 12, node 9
          // becomes 1. Elements keep their relative order from the whole mesh.
          for (unsigned i = 0; i < vertex_count[k]; ++i) (*out_c[k])(i, col) = local[(*c[k])(i, j)];
          ++col;
        }
    }
  }
  out = std::move(result);
  return 0;
}

namespace {

// Collective: gathers count values of T from every rank onto root, concatenated in rank order.
// failed comes in and goes out agreed by every rank: a rank that cannot take part passes it
// set, and when any rank fails (root cannot hold the values) nothing moves and every rank gets
// it set.
template <class T>
std::vector<T> gather_values(MPI_Comm comm, int root, const T* data, std::uint64_t count,
                             bool& failed) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  // Sizes travel in bytes, so one count serves any T and fits what post_send and post_receive
  // take.
  const unsigned long long bytes = count * sizeof(T);
  std::vector<unsigned long long> sizes;
  std::vector<T> all;
  std::vector<MPI_Request> pending;
  if (!agreed_step(comm, failed, [&] {
        if (rank == root) sizes.resize(size);
      }))
    return all;
  // Root alone needs room for the sizes; MPI ignores the receive buffer on the other ranks.
  MPI_Gather(&bytes, 1, MPI_UNSIGNED_LONG_LONG, sizes.data(), 1, MPI_UNSIGNED_LONG_LONG, root,
             comm);
  if (!agreed_step(comm, failed, [&] {
        // Every rank counts its own send; root adds a receive from each rank, itself included.
        std::size_t n_pieces = pieces(bytes);
        if (rank == root) {
          unsigned long long total = 0;
          for (int q = 0; q < size; ++q) total += sizes[q], n_pieces += pieces(sizes[q]);
          all.resize(std::size_t(total / sizeof(T)));
        }
        pending.reserve(n_pieces);
      }))
    return std::vector<T>();
  if (rank == root) {
    std::size_t at = 0;
    for (int q = 0; q < size; ++q) {
      // The offsets are running sums of the sizes, which puts the values in rank order whatever
      // order the messages arrive in.
      post_receive(comm, q, 7, reinterpret_cast<char*>(all.data()) + at, sizes[q], pending);
      at += sizes[q];
    }
  }
  // Root sends to itself as well. That cannot block, as its receive and send are both nonblocking
  // and are waited for together.
  post_send(comm, root, 7, data, bytes, pending);
  MPI_Waitall(int(pending.size()), pending.data(), MPI_STATUSES_IGNORE);
  return all;
}

// Columns of a matrix packed without padding.
template <class T>
std::vector<T> packed(const dense2D<T>& m) {
  std::vector<T> v(std::size_t(m.rows()) * m.cols());
  for (unsigned j = 0; j < m.cols(); ++j)
    std::copy(m.column(j), m.column(j) + m.rows(), v.begin() + std::size_t(j) * m.rows());
  return v;
}

}  // namespace

int distribute(MPI_Comm comm, int root, const std::vector<mesh_part>& parts, mesh_part& mine) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  // The real test is root's; the value the other ranks set here is overwritten by the broadcast.
  int ok = rank != root || parts.size() == std::size_t(size);
  if (rank == root && ok)
    for (const mesh_part& p : parts) {
      const auto c = connectivities(p);
      ok &= p.pos.rows() == 3 && p.global_nodes.size() == p.pos.cols();
      // A type without elements may have any row count, since no entry of it is sent and the
      // receiver makes its own table.
      for (unsigned k = 0; k < n_solid_types; ++k)
        ok &= c[k]->cols() == 0 || c[k]->rows() == vertex_count[k];
    }
  // Sent before anyone returns, so that all ranks leave with -1 together and none waits in the
  // next collective call.
  MPI_Bcast(&ok, 1, MPI_INT, root, comm);
  if (!ok) return -1;
  // The shape of every part (node count, column counts) goes first; then each rank makes room
  // for its part and root packs what it sends, and they agree before any data moves.
  bool failed = false;
  std::vector<unsigned> shapes;
  if (!agreed_step(comm, failed, [&] {
        // Leaves the lambda, not distribute: the other ranks still take part in the agreement.
        if (rank != root) return;
        shapes.reserve(5 * std::size_t(size));
        for (const mesh_part& p : parts) {
          const auto c = connectivities(p);
          shapes.insert(shapes.end(),
                        {p.pos.cols(), c[0]->cols(), c[1]->cols(), c[2]->cols(), c[3]->cols()});
        }
      }))
    return -199;
  unsigned shape[5];
  // Rank q gets the five numbers from 5 * q on: shape[0] is its node count and shape[1 + k] its
  // number of elements of type k.
  MPI_Scatter(shapes.data(), 5, MPI_UNSIGNED, shape, 5, MPI_UNSIGNED, root, comm);
  mesh_part result;
  std::vector<std::vector<double>> packed_pos;  // root: per part
  std::vector<std::vector<unsigned>> packed_cells;
  std::vector<MPI_Request> pending;
  if (!agreed_step(comm, failed, [&] {
        result.pos = dense2D<double>(3, shape[0]);
        result.global_nodes.resize(shape[0]);
        const auto c = connectivities(result);
        for (unsigned k = 0; k < n_solid_types; ++k)
          *c[k] = dense2D<unsigned>(vertex_count[k], shape[1 + k]);
        std::size_t n_pieces = 0;
        auto count_pieces = [&](const mesh_part& p) {
          n_pieces += pieces(3 * sizeof(double) * std::size_t(p.pos.cols())) +
                      pieces(sizeof(std::uint64_t) * p.global_nodes.size());
          for (const auto* m : connectivities(p))
            n_pieces += pieces(sizeof(unsigned) * std::size_t(m->rows()) * m->cols());
        };
        // result already has its final shape, so this counts the receives; the call for each part
        // below counts root's sends.
        count_pieces(result);
        // These copies have to outlive the sends, which read from them until MPI_Waitall returns.
        if (rank == root) {
          packed_pos.reserve(size);
          packed_cells.reserve(std::size_t(size) * n_solid_types);
          for (const mesh_part& p : parts) {
            packed_pos.push_back(packed(p.pos));
            for (const auto* m : connectivities(p)) packed_cells.push_back(packed(*m));
            count_pieces(p);
          }
        }
        pending.reserve(n_pieces);
      }))
    return -199;
  if (rank == root)
    for (int q = 0; q < size; ++q) {
      const mesh_part& p = parts[q];
      // Tags tell the arrays apart: 1 for positions, 2 for global numbers and 3 + k for type k.
      // The receives below must use the same tags and byte counts.
      post_send(comm, q, 1, packed_pos[q].data(), packed_pos[q].size() * sizeof(double), pending);
      post_send(comm, q, 2, p.global_nodes.data(), p.global_nodes.size() * sizeof(std::uint64_t),
                pending);
      for (unsigned k = 0; k < n_solid_types; ++k) {
        const auto& cells = packed_cells[q * n_solid_types + k];
        post_send(comm, q, 3 + int(k), cells.data(), cells.size() * sizeof(unsigned), pending);
      }
    }
  // Received straight into the matrix, so one made with this constructor must hold its columns
  // without gaps, as packed lays them out.
  post_receive(comm, root, 1, result.pos.data(), 3 * sizeof(double) * std::size_t(shape[0]),
               pending);
  post_receive(comm, root, 2, result.global_nodes.data(),
               sizeof(std::uint64_t) * std::size_t(shape[0]), pending);
  const auto c = connectivities(result);
  for (unsigned k = 0; k < n_solid_types; ++k)
    post_receive(comm, root, 3 + int(k), c[k]->data(),
                 sizeof(unsigned) * std::size_t(vertex_count[k]) * shape[1 + k], pending);
  MPI_Waitall(int(pending.size()), pending.data(), MPI_STATUSES_IGNORE);
  // mine is replaced at the very end, so it keeps its old content when an error is returned.
  mine = std::move(result);
  return 0;
}

int gather(MPI_Comm comm, int root, const mesh_part& part, mesh_part& whole) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  // Every gather is agreed: memory failing on any rank stops them all, with -199 everywhere.
  bool failed = false;
  // Packs and gathers one matrix. A rank that runs out of memory still calls gather_values, with
  // failed set, because the call is collective and the others would wait for it.
  auto gather_matrix = [&](const auto& m) {
    using T = std::decay_t<decltype(m(0, 0))>;
    std::vector<T> p;
    try {
      if (!failed) p = packed(m);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    return gather_values(comm, root, p.data(), p.size(), failed);
  };
  const std::vector<double> pos = gather_matrix(part.pos);
  const std::vector<std::uint64_t> ids =
      gather_values(comm, root, part.global_nodes.data(), part.global_nodes.size(), failed);
  const std::uint64_t n_local = part.global_nodes.size();
  // How many entries of ids belong to each rank, needed to find where a rank's numbers begin.
  const std::vector<std::uint64_t> nodes_per_rank = gather_values(comm, root, &n_local, 1, failed);
  const auto c = connectivities(part);
  std::array<std::vector<unsigned>, n_solid_types> cells, shapes;
  for (unsigned k = 0; k < n_solid_types; ++k) {
    cells[k] = gather_matrix(*c[k]);
    const unsigned shape[2] = {c[k]->rows(), c[k]->cols()};
    shapes[k] = gather_values(comm, root, shape, 2, failed);
  }
  // failed is the same on every rank after the last gather, so all return together.
  if (failed) return -199;
  // The checks below run on root, so -1, -2 and -3 are returned there alone.
  if (rank != root) return 0;

  try {
    // The largest number sets the node count: ids 0, 1, 3 give n = 4, and the missing 2 then leads
    // to -1.
    const std::uint64_t n = number_after(ids, ids.size());
    mesh_part result;
    result.pos = dense2D<double>(3, unsigned(n));
    std::vector<bool> seen(n, false);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::uint64_t g = ids[i];
      // Entry i of ids goes with pos[3 * i] to pos[3 * i + 2], so each part must have three rows
      // and one column per global number.
      const double* x = &pos[3 * i];
      if (seen[g]) {
        // Copies of a shared node must agree bit for bit; even 0.0 against -0.0 gives -2.
        if (std::memcmp(x, result.pos.column(unsigned(g)), 3 * sizeof(double)) != 0) return -2;
        continue;
      }
      seen[g] = true;
      std::copy(x, x + 3, result.pos.column(unsigned(g)));
    }
    if (std::find(seen.begin(), seen.end(), false) != seen.end()) return -1;
    result.global_nodes.resize(n);
    for (std::uint64_t g = 0; g < n; ++g) result.global_nodes[g] = g;

    const auto out_c = connectivities(result);
    for (unsigned k = 0; k < n_solid_types; ++k) {
      // The row count of the ranks that have columns (the root's when none has).
      unsigned r = 0, total_cols = 0;
      for (int q = 0; q < size; ++q) {
        const unsigned rows = shapes[k][2 * q], cols = shapes[k][2 * q + 1];
        total_cols += cols;
        if (cols == 0) continue;
        // Ranks that hold elements of a type must agree on its row count; those without any are
        // passed over above.
        if (r != 0 && r != rows) return -3;
        r = rows;
      }
      if (total_cols == 0) r = c[k]->rows();
      *out_c[k] = dense2D<unsigned>(r, total_cols);
      // Each rank's entries map through its own global numbers.
      std::size_t entry = 0, node_base = 0;
      unsigned col = 0;
      for (int q = 0; q < size; ++q) {
        for (unsigned j = 0; j < shapes[k][2 * q + 1]; ++j, ++col)
          for (unsigned i = 0; i < r; ++i) {
            const unsigned v = cells[k][entry++];
            // A local number beyond the rank's own nodes would pick up a number of the next rank.
            // NONE_ID is let through and stays as it is.
            if (v != NONE_ID && v >= nodes_per_rank[q]) return -3;
            (*out_c[k])(i, col) = v == NONE_ID ? NONE_ID : unsigned(ids[node_base + v]);
          }
        // Moves on to the next rank's numbers in ids: after a rank with 4 nodes, local node 2 of
        // the next one is ids[4 + 2]. entry needs no such step, as it runs on through the cells of
        // all ranks.
        node_base += nodes_per_rank[q];
      }
    }
    whole = std::move(result);
  } catch (const std::bad_alloc&) {
    return -199;
  }
  return 0;
}

}  // namespace qorv::celvane3d::mpi
