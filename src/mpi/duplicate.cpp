// Opening a partitioned tetrahedral mesh along an internal surface.
//
// The copies of a surface node depend only on the tetrahedra around it, the surface triangles
// at it and the places of those triangles in the global order, so each node is decided by one
// rank: a node inside a part by its own rank, a node on a partition interface by the lowest
// rank that holds it, which receives the other ranks' tetrahedra and triangles at the node.
// A decider runs the core export on a small mesh: the tetrahedra around the nodes it decides
// (with the neighbours across the interface matched by their faces), the triangles at those
// nodes in the global order, and a marker before each triangle, a triangle between two
// tetrahedra of their own whose first node alone is copied. A marker makes exactly one copy in
// each pass, so the copies between two markers are those made at the triangle between them;
// each node of the small mesh has its own number as x coordinate, so a copy names its node.
// The deciders tell the ranks which corners of their triangles made a copy and which copy each
// of their tetrahedra takes. A copy is global node N + its place among all copies in the order
// (pass, global triangle, corner): counts per rank and a prefix sum number each rank's copies,
// and the rank of the triangle that made a copy passes its number to the others holding the
// node.
#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "frame/flat_hash.h"
#include "frame/reference_elements.h"
#include "interface.h"

namespace qorv::celvane3d::mpi {

namespace {

constexpr int out_of_memory = -199;
// A failed pass: agreed after every check and before memory, returned as 0.
constexpr int pass_failed = -198;
constexpr std::uint64_t none64 = ~std::uint64_t(0);
constexpr std::uint64_t opposite_bit = std::uint64_t(1) << 63;

bool holds(const unsigned* tet, unsigned n) { return std::find(tet, tet + 4, n) != tet + 4; }

// The largest node of a 4-row connectivity with columns.
unsigned largest_node(const dense2D<unsigned>& m) {
  unsigned largest = 0;
  for (unsigned j = 0; j < m.cols(); ++j)
    largest = std::max(largest, *std::max_element(m.column(j), m.column(j) + 4));
  return largest;
}

// The checks of the single-process export, then global_nodes. A rank with neither tetrahedra
// nor triangles takes part with whatever it holds.
int check_arguments(const dense2D<double>& pos, const std::vector<std::uint64_t>& global_nodes,
                    const dense2D<unsigned>& connectM, const dense2D<unsigned>& neighbors,
                    const dense1D<unsigned>& ancestors, const dense2D<unsigned>& connectS) {
  const unsigned n = pos.cols(), E = connectM.cols();
  if (E > 0 || connectS.cols() > 0) {
    if (pos.rows() != 3) return -1;
    if (!celvane::check_IDs(connectM, celvane::ET_TH4, n)) return -2;
    if (neighbors.cols() != E || !celvane::check_neighbor_IDs(neighbors, E)) return -3;
    if (E > 0 && largest_node(connectM) >= ancestors.size()) return -4;
    if (!celvane::check_IDs(connectS, celvane::ET_T3, n)) return -5;
  }
  return global_nodes.size() == n ? 0 : -6;
}

// One process holds the whole mesh: the core export, its copies numbered on from N.
int on_one_rank(dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                dense2D<unsigned>& connectM, const dense2D<unsigned>& neighbors,
                const dense1D<unsigned>& ancestors, const dense2D<unsigned>& connectS,
                const dense1D<unsigned>& excluded_nodes, bool normal_side, bool opposite_side,
                std::uint64_t N) {
  const unsigned n = pos.cols();
  const dense2D<unsigned> entry = connectM;  // the core renumbers into new storage
  int code = 0;
  try {  // std::bad_alloc for the core's temporaries leaves nothing changed
    code = celvane3d::duplicate_surface_nodes_TH4(pos, connectM, neighbors, ancestors, connectS,
                                                  excluded_nodes, normal_side, opposite_side);
  } catch (const std::bad_alloc&) {
    return out_of_memory;
  }
  if (code <= 0) return code;
  try {
    global_nodes.reserve(pos.cols());
  } catch (const std::bad_alloc&) {
    pos.resize(3, n);
    connectM = entry;
    return out_of_memory;
  }
  for (unsigned c = n; c < pos.cols(); ++c) global_nodes.push_back(N + (c - n));
  return code;
}

// A tetrahedron or triangle of the small mesh, over global numbers.
struct tet_record {
  std::uint64_t id;                     // global element number
  std::array<std::uint64_t, 4> nodes;   // global node numbers
  std::array<std::uint64_t, 4> across;  // global numbers of the neighbours, none64 for NONE_ID
  int rank;                             // the rank that holds it
};
struct tri_record {
  std::uint64_t id;  // global triangle number
  std::array<std::uint64_t, 3> nodes;
  int rank;
};

// A copy made at a corner: the key orders copies globally, (pass, triangle, corner in the
// pass's order), the pass in the top bit.
std::uint64_t event_key(bool opposite, std::uint64_t triangle, unsigned position) {
  return (opposite ? opposite_bit : 0) | (3 * triangle + position);
}
// The row of connectS at a corner's position in its pass.
unsigned row_at(std::uint64_t key) {
  const unsigned position = unsigned((key & ~opposite_bit) % 3);
  return (key & opposite_bit) && position < 2 ? 1 - position : position;
}
std::uint64_t triangle_of(std::uint64_t key) { return (key & ~opposite_bit) / 3; }

template <class T>
std::size_t index_in(const std::vector<T>& sorted, const T& value) {
  return std::size_t(std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin());
}

struct global_traits {
  static std::uint32_t hash(std::uint64_t g) { return std::uint32_t(g ^ g >> 32); }
  static bool equal(std::uint64_t a, std::uint64_t b) { return a == b; }
  static std::uint64_t empty() { return none64; }
  static bool is_empty(std::uint64_t g) { return g == none64; }
};
using global_map = flat_hash_map<std::uint64_t, unsigned, global_traits>;

// What a decider finds: the copies made at corners of the triangles of each rank, and the copy
// each corner of a tetrahedron takes.
struct made_copy {
  std::uint64_t key;
  bool orphan;  // no tetrahedron keeps it (the other pass took all its corners)
  int rank;     // of the triangle
};
struct taken_copy {
  unsigned col, slot;  // the tetrahedron's column on its rank and the corner's row
  std::uint64_t key;
  int rank;  // of the tetrahedron
};

// The small mesh of one decider and the core export on it. Fails only for memory: -199.
int decide(const std::vector<tet_record>& tets_in, const std::vector<tri_record>& tris_in,
           const std::vector<std::uint64_t>& decided, const std::vector<std::uint64_t>& ball_start,
           bool normal_side, bool opposite_side, std::vector<made_copy>& made,
           std::vector<taken_copy>& taken, const std::vector<std::uint64_t>& element_offset) {
  if (decided.empty() || tris_in.empty()) return 0;
  const std::vector<tet_record>& tets = tets_in;
  std::vector<tri_record> tris = tris_in;
  std::sort(tris.begin(), tris.end(),
            [](const tri_record& x, const tri_record& y) { return x.id < y.id; });
  // Small numbers for the global ones, in the order met (the core's result does not depend
  // on node or element numbers, only on the order of the triangles).
  global_map tet_index(tets.size()), node_index(2 * tets.size() + 3 * tris.size());
  for (std::size_t t = 0; t < tets.size(); ++t) tet_index.insert(tets[t].id, unsigned(t));
  auto number = [&](std::uint64_t g) {
    return node_index.insert(g, unsigned(node_index.size())).first->value;
  };
  for (const tet_record& t : tets)
    for (std::uint64_t g : t.nodes) number(g);
  for (const tri_record& x : tris)
    for (std::uint64_t g : x.nodes) number(g);

  const unsigned real_nodes = unsigned(node_index.size()), real_tets = unsigned(tets.size()),
                 n_tris = unsigned(tris.size());
  // Markers: nodes b, c, d, e shared by all, a_k of marker k; tetrahedra (d, a_k, b, c) on the
  // normal side of (a_k, b, c) and (e, b, a_k, c) on the other, neighbours across it.
  const unsigned b = real_nodes, c = b + 1, d = b + 2, e = b + 3, first_marker = b + 4;
  const unsigned n_small = first_marker + n_tris, e_small = real_tets + 2 * n_tris;
  dense2D<double> pos(3, n_small, 0.0);
  dense2D<unsigned> connectM(4, e_small), neighbors(4, e_small, NONE_ID), connectS(3, 2 * n_tris);
  dense1D<unsigned> ancestors(n_small, 0u), excluded;
  for (unsigned v = 0; v < n_small; ++v) pos(0, v) = v;

  auto node = [&](std::uint64_t g) { return *node_index.find(g); };
  std::vector<std::pair<std::array<std::uint64_t, 3>, std::pair<unsigned, unsigned>>> open_faces;
  for (unsigned t = 0; t < real_tets; ++t) {
    for (unsigned i = 0; i < 4; ++i) connectM(i, t) = node(tets[t].nodes[i]);
    for (unsigned m = 0; m < 4; ++m) {
      const std::uint64_t w = tets[t].across[m];
      if (w != none64) {
        if (const unsigned* at = tet_index.find(w)) neighbors(m, t) = *at;
        continue;
      }
      std::array<std::uint64_t, 3> f;
      for (unsigned i = 0; i < 3; ++i) f[i] = tets[t].nodes[ref_TH4::faces[m][i]];
      std::sort(f.begin(), f.end());
      open_faces.push_back({f, {t, m}});
    }
  }
  // A face without a neighbour on its own rank that a tetrahedron of another rank has too is a
  // face of the partition interface: the two are neighbours.
  std::sort(open_faces.begin(), open_faces.end());
  for (std::size_t i = 0; i + 1 < open_faces.size();) {
    std::size_t j = i + 1;
    while (j < open_faces.size() && open_faces[j].first == open_faces[i].first) ++j;
    const auto [t, m] = open_faces[i].second;
    const auto [u, k] = open_faces[i + 1].second;
    if (j == i + 2 && tets[t].rank != tets[u].rank) {
      neighbors(m, t) = u;
      neighbors(k, u) = t;
    }
    i = j;
  }
  for (unsigned s = 0; s < n_tris; ++s) {
    const unsigned a = first_marker + s;
    const unsigned marker[3] = {a, b, c};
    for (unsigned i = 0; i < 3; ++i) {
      connectS(i, 2 * s) = marker[i];
      connectS(i, 2 * s + 1) = node(tris[s].nodes[i]);
    }
    const unsigned t1 = real_tets + 2 * s, t2 = t1 + 1;
    const unsigned n1[4] = {d, a, b, c}, n2[4] = {e, b, a, c};
    for (unsigned i = 0; i < 4; ++i) connectM(i, t1) = n1[i], connectM(i, t2) = n2[i];
    neighbors(0, t1) = t2;
    neighbors(0, t2) = t1;
    ancestors[a] = t1;
  }
  std::vector<unsigned char> is_decided(real_nodes, 0);
  for (std::size_t i = 0; i < decided.size(); ++i) {
    const unsigned v = node(decided[i]);
    is_decided[v] = 1;
    ancestors[v] = *tet_index.find(ball_start[i]);
  }
  for (unsigned v = 0; v < real_nodes; ++v)
    if (!is_decided[v] && !excluded.push_back(v)) return out_of_memory;
  if (!excluded.push_back(b) || !excluded.push_back(c)) return out_of_memory;

  const int copies = celvane3d::duplicate_surface_nodes_TH4(
      pos, connectM, neighbors, ancestors, connectS, excluded, normal_side, opposite_side);
  if (copies < 0) return copies;

  // The copies in the order they were made: a marker's, then those of the triangle after it.
  std::vector<std::size_t> copy_made(unsigned(copies), none64);
  bool opposite = !normal_side;
  long triangle = -1;
  for (unsigned i = 0; i < unsigned(copies); ++i) {
    const unsigned v = unsigned(pos(0, n_small + i));
    if (v >= first_marker) {
      if (long(v - first_marker) <= triangle) opposite = true;
      triangle = long(v - first_marker);
      continue;
    }
    const unsigned* p = connectS.column(2 * unsigned(triangle) + 1);
    const unsigned order[3] = {opposite ? p[1] : p[0], opposite ? p[0] : p[1], p[2]};
    unsigned position = 0;
    while (order[position] != v) ++position;
    copy_made[i] = made.size();
    made.push_back({event_key(opposite, tris[triangle].id, position), true, tris[triangle].rank});
  }
  for (unsigned t = 0; t < real_tets; ++t)
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned v = connectM(i, t);
      if (v < n_small) continue;
      made_copy& m = made[copy_made[v - n_small]];
      m.orphan = false;
      taken.push_back(
          {unsigned(tets[t].id - element_offset[tets[t].rank]), i, m.key, tets[t].rank});
    }
  return 0;
}

void append_tet(std::vector<unsigned char>& out, const tet_record& t) {
  append_value(out, t.id);
  for (std::uint64_t g : t.nodes) append_value(out, g);
  for (std::uint64_t w : t.across) append_value(out, w);
}
tet_record read_tet(const std::vector<unsigned char>& in, std::size_t& at, int rank) {
  tet_record t;
  t.id = read_value<std::uint64_t>(in, at);
  for (std::uint64_t& g : t.nodes) g = read_value<std::uint64_t>(in, at);
  for (std::uint64_t& w : t.across) w = read_value<std::uint64_t>(in, at);
  t.rank = rank;
  return t;
}
void append_tri(std::vector<unsigned char>& out, const tri_record& s) {
  append_value(out, s.id);
  for (std::uint64_t g : s.nodes) append_value(out, g);
}
tri_record read_tri(const std::vector<unsigned char>& in, std::size_t& at, int rank) {
  tri_record s;
  s.id = read_value<std::uint64_t>(in, at);
  for (std::uint64_t& g : s.nodes) g = read_value<std::uint64_t>(in, at);
  s.rank = rank;
  return s;
}

}  // namespace

int duplicate_surface_nodes_TH4(MPI_Comm comm, dense2D<double>& pos,
                                std::vector<std::uint64_t>& global_nodes,
                                dense2D<unsigned>& connectM, const dense2D<unsigned>& neighbors,
                                const dense1D<unsigned>& ancestors,
                                const dense2D<unsigned>& connectS,
                                const dense1D<unsigned>& excluded_nodes, bool normal_side,
                                bool opposite_side) {
  if (!normal_side && !opposite_side) return 0;
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  const unsigned n = pos.cols(), E = connectM.cols(), T = connectS.cols();

  // Tetrahedra, triangles and the node count of every rank: the global element and triangle
  // numbers, and N.
  unsigned long long mine[3] = {E, T, number_after(global_nodes, global_nodes.size())};
  std::vector<unsigned long long> every;
  std::vector<std::uint64_t> element_offset, triangle_offset;
  bool failed = false;
  if (!agreed_step(comm, failed, [&] {
        every.resize(3 * std::size_t(size));
        element_offset.assign(size + 1, 0);
        triangle_offset.assign(size + 1, 0);
      }))
    return out_of_memory;
  MPI_Allgather(mine, 3, MPI_UNSIGNED_LONG_LONG, every.data(), 3, MPI_UNSIGNED_LONG_LONG, comm);
  std::uint64_t N = 0;
  for (int q = 0; q < size; ++q) {
    element_offset[q + 1] = element_offset[q] + every[3 * q];
    triangle_offset[q + 1] = triangle_offset[q] + every[3 * q + 1];
    N = std::max<std::uint64_t>(N, every[3 * q + 2]);
  }
  if (element_offset[size] == 0 || triangle_offset[size] == 0) return 0;

  // One rank with one global number per node: the core export checks its arguments itself.
  if (size == 1 && global_nodes.size() == n)
    return on_one_rank(pos, global_nodes, connectM, neighbors, ancestors, connectS, excluded_nodes,
                       normal_side, opposite_side, N);
  int code = check_arguments(pos, global_nodes, connectM, neighbors, ancestors, connectS);
  if ((code = agreed_code(comm, code)) != 0 || size == 1) return code;

  // The interface: the nodes of faces without a neighbour on this rank are the candidates.
  std::vector<unsigned char> candidate, surface, excluded;
  try {
    candidate.assign(n, 0);
    surface.assign(n, 0);
    excluded.assign(n, 0);
    for (unsigned j = 0; j < E; ++j)
      for (unsigned m = 0; m < 4; ++m)
        if (neighbors(m, j) == NONE_ID)
          for (unsigned i = 0; i < 3; ++i) candidate[connectM(ref_TH4::faces[m][i], j)] = 1;
    for (unsigned j = 0; j < T; ++j)
      for (unsigned i = 0; i < 3; ++i) surface[connectS(i, j)] = 1;
    for (unsigned v : excluded_nodes)
      if (v < n) excluded[v] = 1;
  } catch (const std::bad_alloc&) {
    code = out_of_memory;
  }
  if ((code = agreed_code(comm, code)) != 0) return code;
  node_sharing sharing;
  if (!find_shared_nodes(comm, pos, global_nodes, candidate, sharing)) return out_of_memory;
  const std::vector<int>& near = sharing.neighbors;
  const std::size_t nn = near.size();
  auto decider = [&](unsigned v) {
    return sharing.shared(v) ? std::min(rank, sharing.ranks[sharing.first[v]]) : rank;
  };

  // Which nodes are copied: a surface node of any rank holding it that none of them excludes.
  // The nodes shared with a neighbour, by global number, carry one status byte each.
  std::vector<std::vector<unsigned>> shared_with;
  std::vector<std::vector<unsigned char>> send;
  try {
    shared_with.resize(nn);
    send.resize(nn);
    for (unsigned v = 0; v < n; ++v)
      for (unsigned s = sharing.first[v]; s < sharing.first[v + 1]; ++s)
        shared_with[sharing.neighbor_index(sharing.ranks[s])].push_back(v);
    for (std::size_t k = 0; k < nn; ++k) {
      std::sort(shared_with[k].begin(), shared_with[k].end(),
                [&](unsigned a, unsigned b) { return global_nodes[a] < global_nodes[b]; });
      for (unsigned v : shared_with[k])
        send[k].push_back(static_cast<unsigned char>(surface[v] | excluded[v] << 1));
    }
  } catch (const std::bad_alloc&) {
    code = out_of_memory;
  }
  if ((code = agreed_code(comm, code)) != 0) return code;
  std::vector<std::vector<unsigned char>> status;
  if (!exchange(comm, near, send, status)) return out_of_memory;
  std::vector<unsigned char> copied;  // per local node: in the duplication set
  try {
    for (std::size_t k = 0; k < nn; ++k)
      for (std::size_t i = 0; i < shared_with[k].size(); ++i) {
        surface[shared_with[k][i]] |= status[k][i] & 1;
        excluded[shared_with[k][i]] |= status[k][i] >> 1;
      }
    copied.assign(n, 0);
    for (unsigned v = 0; v < n; ++v) {
      copied[v] = surface[v] && !excluded[v];
      // Every rank's ancestors must hold its nodes of the duplication set, as in one process.
      if (copied[v] &&
          (v >= ancestors.size() || ancestors[v] >= E || !holds(connectM.column(ancestors[v]), v)))
        code = pass_failed;
    }
  } catch (const std::bad_alloc&) {
    code = out_of_memory;
  }
  if ((code = agreed_code(comm, code)) != 0) return code == pass_failed ? 0 : code;

  // The tetrahedra and triangles at nodes of the duplication set go to their deciders.
  std::vector<tet_record> small_tets;
  std::vector<tri_record> small_tris;
  std::vector<std::uint64_t> decided, ball_start;
  auto tet_of = [&](unsigned j) {
    tet_record t{element_offset[rank] + j, {}, {}, rank};
    for (unsigned i = 0; i < 4; ++i) {
      t.nodes[i] = global_nodes[connectM(i, j)];
      t.across[i] = neighbors(i, j) == NONE_ID ? none64 : element_offset[rank] + neighbors(i, j);
    }
    return t;
  };
  auto tri_of = [&](unsigned j) {
    tri_record s{triangle_offset[rank] + j, {}, rank};
    for (unsigned i = 0; i < 3; ++i) s.nodes[i] = global_nodes[connectS(i, j)];
    return s;
  };
  try {
    std::vector<std::vector<unsigned>> tets_to(nn), tris_to(nn);
    // The deciders of a column's nodes of the duplication set, each once.
    auto route = [&](const unsigned* col, unsigned rows, unsigned j, auto& to, auto mine) {
      int seen[4];
      unsigned n_seen = 0;
      for (unsigned i = 0; i < rows; ++i) {
        if (!copied[col[i]]) continue;
        const int q = decider(col[i]);
        if (std::find(seen, seen + n_seen, q) != seen + n_seen) continue;
        seen[n_seen++] = q;
        if (q == rank)
          mine(j);
        else
          to[sharing.neighbor_index(q)].push_back(j);
      }
    };
    for (unsigned j = 0; j < E; ++j)
      route(connectM.column(j), 4, j, tets_to,
            [&](unsigned t) { small_tets.push_back(tet_of(t)); });
    for (unsigned j = 0; j < T; ++j)
      route(connectS.column(j), 3, j, tris_to,
            [&](unsigned s) { small_tris.push_back(tri_of(s)); });
    for (unsigned v = 0; v < n; ++v)
      if (copied[v] && decider(v) == rank) {
        decided.push_back(global_nodes[v]);
        ball_start.push_back(element_offset[rank] + ancestors[v]);
      }
    for (std::size_t k = 0; k < nn; ++k) {
      send[k].clear();
      append_value(send[k], std::uint64_t(tets_to[k].size()));
      for (unsigned j : tets_to[k]) append_tet(send[k], tet_of(j));
      for (unsigned j : tris_to[k]) append_tri(send[k], tri_of(j));
    }
  } catch (const std::bad_alloc&) {
    code = out_of_memory;
  }
  if ((code = agreed_code(comm, code)) != 0) return code;
  std::vector<std::vector<unsigned char>> balls;
  if (!exchange(comm, near, send, balls)) return out_of_memory;

  // Decide, and tell each rank its corners that made copies and the copies its tetrahedra
  // take.
  std::vector<made_copy> made;
  std::vector<taken_copy> taken;
  try {
    for (std::size_t k = 0; k < nn; ++k) {
      std::size_t at = 0;
      const auto n_tets = read_value<std::uint64_t>(balls[k], at);
      for (std::uint64_t i = 0; i < n_tets; ++i)
        small_tets.push_back(read_tet(balls[k], at, near[k]));
      while (at < balls[k].size()) small_tris.push_back(read_tri(balls[k], at, near[k]));
    }
    code = decide(small_tets, small_tris, decided, ball_start, normal_side, opposite_side, made,
                  taken, element_offset);
    for (auto& s : send) s.clear();
    std::vector<std::vector<unsigned char>> taken_to(nn);
    for (const made_copy& m : made)
      if (m.rank != rank) {
        append_value(send[sharing.neighbor_index(m.rank)], m.key);
        append_value(send[sharing.neighbor_index(m.rank)], std::uint64_t(m.orphan));
      }
    for (const taken_copy& t : taken)
      if (t.rank != rank) {
        append_value(taken_to[sharing.neighbor_index(t.rank)], std::uint64_t(t.col) << 2 | t.slot);
        append_value(taken_to[sharing.neighbor_index(t.rank)], t.key);
      }
    for (std::size_t k = 0; k < nn; ++k) {
      // The copies made first, behind their count.
      std::vector<unsigned char> both;
      append_value(both, std::uint64_t(send[k].size() / 16));
      both.insert(both.end(), send[k].begin(), send[k].end());
      both.insert(both.end(), taken_to[k].begin(), taken_to[k].end());
      send[k].swap(both);
    }
  } catch (const std::bad_alloc&) {
    code = out_of_memory;
  }
  if ((code = agreed_code(comm, code)) != 0) return code;
  std::vector<std::vector<unsigned char>> decisions;
  if (!exchange(comm, near, send, decisions)) return out_of_memory;

  // This rank's copies in the global order, numbered from the counts of every rank.
  std::vector<std::pair<std::uint64_t, bool>> own;  // (key, orphan) of copies made here
  std::vector<std::pair<std::uint64_t, std::uint64_t>> numbers;  // key -> global node
  std::vector<unsigned long long> all_counts;
  try {
    all_counts.resize(2 * std::size_t(size));
    for (const made_copy& m : made)
      if (m.rank == rank) own.emplace_back(m.key, m.orphan);
    for (std::size_t k = 0; k < nn; ++k) {
      std::size_t at = 0;
      const auto n_made = read_value<std::uint64_t>(decisions[k], at);
      for (std::uint64_t i = 0; i < n_made; ++i) {
        const auto key = read_value<std::uint64_t>(decisions[k], at);
        own.emplace_back(key, read_value<std::uint64_t>(decisions[k], at) != 0);
      }
      while (at < decisions[k].size()) {
        const auto where = read_value<std::uint64_t>(decisions[k], at);
        taken.push_back({unsigned(where >> 2), unsigned(where & 3),
                         read_value<std::uint64_t>(decisions[k], at), rank});
      }
    }
    std::sort(own.begin(), own.end());
  } catch (const std::bad_alloc&) {
    code = out_of_memory;
  }
  if ((code = agreed_code(comm, code)) != 0) return code;
  unsigned long long counts[2] = {0, 0};
  for (const auto& o : own) ++counts[(o.first & opposite_bit) ? 1 : 0];
  MPI_Allgather(counts, 2, MPI_UNSIGNED_LONG_LONG, all_counts.data(), 2, MPI_UNSIGNED_LONG_LONG,
                comm);
  std::uint64_t first[2] = {N, N}, total = 0;
  for (int q = 0; q < size; ++q) {
    first[1] += all_counts[2 * q];
    total += all_counts[2 * q] + all_counts[2 * q + 1];
  }
  for (int q = 0; q < rank; ++q) first[0] += all_counts[2 * q], first[1] += all_counts[2 * q + 1];

  // The numbers of copies of interface nodes go to the other ranks holding the node.
  auto node_at = [&](std::uint64_t key) {
    return connectS(row_at(key), unsigned(triangle_of(key) - triangle_offset[rank]));
  };
  try {
    for (auto& s : send) s.clear();
    for (const auto& [key, orphan] : own) {
      const std::uint64_t number = first[(key & opposite_bit) ? 1 : 0]++;
      numbers.emplace_back(key, number);
      const unsigned v = node_at(key);
      for (unsigned s = sharing.first[v]; s < sharing.first[v + 1]; ++s) {
        append_value(send[sharing.neighbor_index(sharing.ranks[s])], key);
        append_value(send[sharing.neighbor_index(sharing.ranks[s])], number);
      }
    }
  } catch (const std::bad_alloc&) {
    code = out_of_memory;
  }
  if ((code = agreed_code(comm, code)) != 0) return code;
  std::vector<std::vector<unsigned char>> told;
  if (!exchange(comm, near, send, told)) return out_of_memory;

  // The copies this rank holds: those its tetrahedra take and those made here that no
  // tetrahedron keeps (so that every number is on some rank), by global number.
  std::vector<std::pair<std::uint64_t, unsigned>> held;  // (global node, local original)
  dense2D<unsigned> renumbered;
  try {
    for (std::size_t k = 0; k < nn; ++k)
      for (std::size_t at = 0; at < told[k].size();) {
        const auto key = read_value<std::uint64_t>(told[k], at);
        numbers.emplace_back(key, read_value<std::uint64_t>(told[k], at));
      }
    std::sort(numbers.begin(), numbers.end());
    auto number_of = [&](std::uint64_t key) {
      return numbers[index_in(numbers, std::make_pair(key, std::uint64_t(0)))].second;
    };
    for (const taken_copy& t : taken)
      if (t.rank == rank) held.emplace_back(number_of(t.key), connectM(t.slot, t.col));
    for (const auto& [key, orphan] : own)
      if (orphan) held.emplace_back(number_of(key), node_at(key));
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    if (!renumbered.copy(connectM)) code = out_of_memory;
    for (const taken_copy& t : taken)
      if (t.rank == rank && code == 0)
        renumbered(t.slot, t.col) =
            n + unsigned(index_in(held, std::make_pair(number_of(t.key), 0u)));
    if (code == 0 && std::uint64_t(n) + held.size() > 0xFFFFFFFFu) code = out_of_memory;
    if (code == 0 && !pos.reserve(3, n + unsigned(held.size()))) code = out_of_memory;
    if (code == 0) global_nodes.reserve(n + held.size());
  } catch (const std::bad_alloc&) {
    code = out_of_memory;
  }
  if ((code = agreed_code(comm, code)) != 0) return code;

  pos.resize(3, n + unsigned(held.size()));  // within the room reserved: cannot fail
  for (std::size_t i = 0; i < held.size(); ++i) {
    for (unsigned r = 0; r < 3; ++r) pos(r, n + unsigned(i)) = pos(r, held[i].second);
    global_nodes.push_back(held[i].first);
  }
  connectM = renumbered;
  return int(total);
}

}  // namespace qorv::celvane3d::mpi
