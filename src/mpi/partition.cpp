// Partitioning a mesh with METIS, splitting it into parts and gathering parts back.
#include <metis.h>

#include <algorithm>
#include <cstring>

#include "mesh_types.h"

namespace qorv::celvane3d::mpi {

namespace {

std::uint64_t element_count(const std::array<const dense2D<unsigned>*, n_solid_types>& c) {
  std::uint64_t n = 0;
  for (const auto* m : c) n += m->cols();
  return n;
}

}  // namespace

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
  if (n_parts == 1 || ne == 0) {
    parts.assign(ne, 0u);
    return 0;
  }
  std::vector<idx_t> eptr(1, 0), eind;
  eptr.reserve(ne + 1);
  for (unsigned k = 0; k < n_solid_types; ++k)
    for (unsigned j = 0; j < c[k]->cols(); ++j) {
      const unsigned* col = c[k]->column(j);
      eind.insert(eind.end(), col, col + vertex_count[k]);
      eptr.push_back(idx_t(eind.size()));
    }
  idx_t n_elements = idx_t(ne), n_nodes = idx_t(pos.cols()), ncommon = 3, nparts = idx_t(n_parts),
        objval = 0;
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_SEED] = 1;
  options[METIS_OPTION_NUMBERING] = 0;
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
  if (parts.size() != element_count(c) ||
      std::any_of(parts.begin(), parts.end(), [&](unsigned p) { return p >= n_parts; }))
    return -6;

  std::vector<mesh_part> result(n_parts);
  std::vector<unsigned> local(pos.cols(), NONE_ID);
  std::vector<bool> used(pos.cols(), false);
  for (unsigned p = 0; p < n_parts; ++p) {
    // The nodes of part p in increasing order; part 0 also keeps the nodes no element uses.
    std::vector<unsigned> nodes;
    std::size_t e = 0;
    for (unsigned k = 0; k < n_solid_types; ++k)
      for (unsigned j = 0; j < c[k]->cols(); ++j, ++e)
        if (parts[e] == p)
          for (unsigned i = 0; i < vertex_count[k]; ++i) {
            const unsigned v = (*c[k])(i, j);
            if (local[v] != p) nodes.push_back(v), local[v] = p;
            used[v] = true;
          }
    if (p == n_parts - 1)
      for (unsigned v = 0; v < pos.cols(); ++v)
        if (!used[v]) result[0].global_nodes.push_back(v);
    std::sort(nodes.begin(), nodes.end());
    mesh_part& part = result[p];
    part.global_nodes.insert(part.global_nodes.end(), nodes.begin(), nodes.end());
  }
  // Part 0 may have gained unused nodes after its own: sort it again.
  std::sort(result[0].global_nodes.begin(), result[0].global_nodes.end());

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
          for (unsigned i = 0; i < vertex_count[k]; ++i) (*out_c[k])(i, col) = local[(*c[k])(i, j)];
          ++col;
        }
    }
  }
  out = std::move(result);
  return 0;
}

namespace {

// Gathers count values of T from every rank onto root, concatenated in rank order.
template <class T>
std::vector<T> gather_values(MPI_Comm comm, int root, const T* data, std::uint64_t count) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  const long long bytes = (long long)(count * sizeof(T));
  std::vector<long long> sizes(rank == root ? size : 0);
  MPI_Gather(&bytes, 1, MPI_LONG_LONG, sizes.data(), 1, MPI_LONG_LONG, root, comm);
  std::vector<int> counts, displs;
  std::vector<T> all;
  if (rank == root) {
    long long total = 0;
    for (int r = 0; r < size; ++r) {
      counts.push_back(int(sizes[r]));
      displs.push_back(int(total));
      total += sizes[r];
    }
    all.resize(std::size_t(total) / sizeof(T));
  }
  MPI_Gatherv(data, int(bytes), MPI_BYTE, all.data(), counts.data(), displs.data(), MPI_BYTE, root,
              comm);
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
  int ok = rank != root || parts.size() == std::size_t(size);
  if (rank == root && ok)
    for (const mesh_part& p : parts) {
      const auto c = connectivities(p);
      ok &= p.pos.rows() == 3 && p.global_nodes.size() == p.pos.cols();
      for (unsigned k = 0; k < n_solid_types; ++k)
        ok &= c[k]->cols() == 0 || c[k]->rows() == vertex_count[k];
    }
  MPI_Bcast(&ok, 1, MPI_INT, root, comm);
  if (!ok) return -1;
  // Per part: node count, column counts, then pos, global numbers and connectivities packed.
  auto send = [&](const mesh_part& p, int to, std::vector<MPI_Request>& pending,
                  std::vector<std::vector<unsigned>>& keep_u,
                  std::vector<std::vector<double>>& keep_d) {
    const auto c = connectivities(p);
    keep_u.push_back({p.pos.cols(), c[0]->cols(), c[1]->cols(), c[2]->cols(), c[3]->cols()});
    keep_d.push_back(packed(p.pos));
    pending.emplace_back();
    MPI_Isend(keep_u.back().data(), 5, MPI_UNSIGNED, to, 0, comm, &pending.back());
    pending.emplace_back();
    MPI_Isend(keep_d.back().data(), int(keep_d.back().size()), MPI_DOUBLE, to, 1, comm,
              &pending.back());
    pending.emplace_back();
    MPI_Isend(p.global_nodes.data(), int(p.global_nodes.size()), MPI_UINT64_T, to, 2, comm,
              &pending.back());
    for (unsigned k = 0; k < n_solid_types; ++k) {
      keep_u.push_back(packed(*c[k]));
      pending.emplace_back();
      MPI_Isend(keep_u.back().data(), int(keep_u.back().size()), MPI_UNSIGNED, to, 3 + int(k), comm,
                &pending.back());
    }
  };
  std::vector<MPI_Request> pending;
  std::vector<std::vector<unsigned>> keep_u;
  std::vector<std::vector<double>> keep_d;
  if (rank == root) {
    keep_u.reserve(std::size_t(size) * 5);  // the buffers stay put while the sends run
    keep_d.reserve(size);
    for (int q = 0; q < size; ++q) send(parts[q], q, pending, keep_u, keep_d);
  }
  unsigned shape[5];
  MPI_Recv(shape, 5, MPI_UNSIGNED, root, 0, comm, MPI_STATUS_IGNORE);
  mesh_part result;
  result.pos = dense2D<double>(3, shape[0]);
  MPI_Recv(result.pos.data(), 3 * int(shape[0]), MPI_DOUBLE, root, 1, comm, MPI_STATUS_IGNORE);
  result.global_nodes.resize(shape[0]);
  MPI_Recv(result.global_nodes.data(), int(shape[0]), MPI_UINT64_T, root, 2, comm,
           MPI_STATUS_IGNORE);
  const auto c = connectivities(result);
  for (unsigned k = 0; k < n_solid_types; ++k) {
    *c[k] = dense2D<unsigned>(vertex_count[k], shape[1 + k]);
    MPI_Recv(c[k]->data(), int(vertex_count[k] * shape[1 + k]), MPI_UNSIGNED, root, 3 + int(k),
             comm, MPI_STATUS_IGNORE);
  }
  MPI_Waitall(int(pending.size()), pending.data(), MPI_STATUSES_IGNORE);
  mine = std::move(result);
  return 0;
}

int gather(MPI_Comm comm, int root, const mesh_part& part, mesh_part& whole) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  const std::vector<double> pos = gather_values(comm, root, packed(part.pos).data(),
                                                std::uint64_t(part.pos.rows()) * part.pos.cols());
  const std::vector<std::uint64_t> ids =
      gather_values(comm, root, part.global_nodes.data(), part.global_nodes.size());
  const std::uint64_t n_local = part.global_nodes.size();
  const std::vector<std::uint64_t> nodes_per_rank = gather_values(comm, root, &n_local, 1);
  const auto c = connectivities(part);
  std::array<std::vector<unsigned>, n_solid_types> cells, rows, cols;
  for (unsigned k = 0; k < n_solid_types; ++k) {
    cells[k] =
        gather_values(comm, root, packed(*c[k]).data(), std::uint64_t(c[k]->rows()) * c[k]->cols());
    const unsigned shape[2] = {c[k]->rows(), c[k]->cols()};
    const std::vector<unsigned> shapes = gather_values(comm, root, shape, 2);
    for (std::size_t i = 0; i < shapes.size(); i += 2) {
      rows[k].push_back(shapes[i]);
      cols[k].push_back(shapes[i + 1]);
    }
  }
  if (rank != root) return 0;

  const std::uint64_t n = number_after(ids, ids.size());
  mesh_part result;
  result.pos = dense2D<double>(3, unsigned(n));
  std::vector<bool> seen(n, false);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::uint64_t g = ids[i];
    const double* x = &pos[3 * i];
    if (seen[g]) {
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
      total_cols += cols[k][q];
      if (cols[k][q] == 0) continue;
      if (r != 0 && r != rows[k][q]) return -3;
      r = rows[k][q];
    }
    if (total_cols == 0) r = c[k]->rows();
    *out_c[k] = dense2D<unsigned>(r, total_cols);
    // Each rank's entries map through its own global numbers.
    std::size_t entry = 0, node_base = 0;
    unsigned col = 0;
    for (int q = 0; q < size; ++q) {
      for (unsigned j = 0; j < cols[k][q]; ++j, ++col)
        for (unsigned i = 0; i < r; ++i) {
          const unsigned v = cells[k][entry++];
          if (v != NONE_ID && v >= nodes_per_rank[q]) return -3;
          (*out_c[k])(i, col) = v == NONE_ID ? NONE_ID : unsigned(ids[node_base + v]);
        }
      node_base += nodes_per_rank[q];
    }
  }
  whole = std::move(result);
  return 0;
}

}  // namespace qorv::celvane3d::mpi
