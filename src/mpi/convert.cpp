// Conversion to higher order over a partitioned mesh.
//
// Every rank converts its part with the core export, which numbers the entities (edges, faces)
// in the order their first element names them. The single-process numbering of the gathered
// mesh follows the same rule over the global element order (type, rank, column, local index),
// so an entity belongs to the segment (type, rank) of its first naming and takes its place
// there by its rank's local order. A rank owns the entities it names first in that order: for
// an entity on the interface, the smallest (type of first naming, rank) among the ranks that
// hold it. Owned nodes take their global numbers from prefix sums of the segment sizes; the
// owner passes the coordinates and numbers of shared nodes to the other ranks holding them,
// which take them in place of their own (placed along the owner's stored list, which is the
// single-process one, bit for bit).
#include <algorithm>
#include <new>

#include "convert/node_registry.h"
#include "frame/reference_elements.h"
#include "interface.h"

namespace qorv::celvane3d::mpi {

namespace {

constexpr std::uint64_t no_vertex = ~std::uint64_t(0);
enum entity_kind : unsigned char { edge_kind, tri_kind, quad_kind };

struct node_counts {
  unsigned edge, quad_face, tri_face;
  std::array<unsigned, n_solid_types> interior;  // H8, W6, P5, TH4
  unsigned per_face(unsigned size) const { return size == 3 ? tri_face : quad_face; }
};

// Where an element's new nodes sit in its rows after conversion.
struct row_layout {
  unsigned n_edges = 0, n_faces = 0;
  std::array<unsigned, 12> edge_row{}, edge_a{}, edge_b{};
  std::array<unsigned, 6> face_row{}, face_m{}, face_size{};
  std::array<std::array<unsigned, 4>, 6> face{};
  unsigned interior_row = 0, interior_m = 0;
};

template <class Ref>
row_layout make_layout(const node_counts& c, unsigned interior) {
  row_layout L;
  L.n_edges = Ref::n_edges;
  L.n_faces = Ref::n_faces;
  unsigned row = Ref::n_nodes;
  for (unsigned k = 0; k < Ref::n_edges; ++k, row += c.edge) {
    L.edge_row[k] = row;
    L.edge_a[k] = unsigned(Ref::edges[k][0]);
    L.edge_b[k] = unsigned(Ref::edges[k][1]);
  }
  for (unsigned k = 0; k < Ref::n_faces; ++k) {
    unsigned size = 0;
    while (size < 4 && Ref::faces[k][size] != no_local_node)
      L.face[k][size] = Ref::faces[k][size], ++size;
    L.face_size[k] = size;
    L.face_m[k] = c.per_face(size);
    L.face_row[k] = row;
    row += L.face_m[k];
  }
  L.interior_row = row;
  L.interior_m = interior;
  return L;
}

std::array<row_layout, n_solid_types> layouts(const node_counts& c) {
  return {make_layout<ref_H8>(c, c.interior[0]), make_layout<ref_W6>(c, c.interior[1]),
          make_layout<ref_P5>(c, c.interior[2]), make_layout<ref_TH4>(c, c.interior[3])};
}

// An edge or face of the local part whose vertices all lie on the interface, at its first
// naming on this rank. Plain data: the ranks that may share it are a range of a pool.
struct entity {
  std::array<unsigned, 4> local;  // its vertices' local numbers by increasing global number,
                                  // NONE_ID past the last
  unsigned first;                 // the first node of the run, laid out along list
  unsigned char kind, type;       // kind, and element type of the first local naming
  unsigned char list;             // its vertices' places in local, two bits each
  unsigned char owner_type;       // type of the first naming in the global order
  int owner;                      // and its rank
  unsigned sharers_begin, sharers_end;
};

// The interface entities of a part in key order (the sorted global numbers of their vertices)
// and the shared nodes in increasing global order: place[v] is node v's index among them
// (NONE_ID for a node no other rank holds), and the entities whose lowest vertex is shared node
// i are ents[group[i]] .. ents[group[i + 1]], as interface_entities makes them (the lookup of
// confirm_sharers, which then drops the entities no other rank holds).
struct interface_set {
  std::vector<entity> ents;
  std::vector<unsigned> place, group;
};

// Per new node: the first node of a run already taken by an entity, a node another rank owns.
enum node_state : unsigned char { named_run = 1, foreign_node = 2 };

// The vertices (local numbers) of local edge or face k of a column, in the element's order.
unsigned entity_vertices(const row_layout& L, unsigned char kind, unsigned k, const unsigned* col,
                         unsigned (&v)[4]) {
  if (kind == edge_kind) {
    v[0] = col[L.edge_a[k]];
    v[1] = col[L.edge_b[k]];
    return 2;
  }
  for (unsigned i = 0; i < L.face_size[k]; ++i) v[i] = col[L.face[k][i]];
  return L.face_size[k];
}

unsigned vertices_of(unsigned char kind) {
  return kind == edge_kind ? 2 : kind == tri_kind ? 3 : 4;
}

unsigned nodes_of(const node_counts& c, unsigned char kind) {
  return kind == edge_kind ? c.edge : kind == tri_kind ? c.tri_face : c.quad_face;
}

// The first rows of the nodes of local entity k of a column.
unsigned first_row(const row_layout& L, unsigned char kind, unsigned k) {
  return kind == edge_kind ? L.edge_row[k] : L.face_row[k];
}

// The first node of an entity's run: the rows hold its count nodes in some rotation, reversed
// or not, so the smallest is the first handed out.
unsigned run_start(const unsigned* col, unsigned row, unsigned count) {
  unsigned first = col[row];
  for (unsigned r = 1; r < count; ++r) first = std::min(first, col[row + r]);
  return first;
}

// The runs of new numbers the core handed out, from the converted rows. One counter numbers
// new edges (types in order, columns in order, edges in table order), then new faces the same
// way: an entity is named for the first time exactly where its run starts at the counter.
// start[s] .. start[s + 1] is the run of edge nodes (s < 4) or face nodes (s >= 4) of type s % 4.
//
// With edge nodes the same pass finds the nodes on the boundary of the part. The elements
// around a vertex inside the part close up: its link (one polygon per element, a triangle at
// every vertex but a pyramid's apex, a quadrangle there) is a sphere whose edges each join two
// polygons, so V - S / 2 + F = 2 for V the distinct edges at the vertex, S the polygons' sides
// and F the elements. On the boundary the link is a disc or several pieces and the sum is
// larger. links is false (no boundary found) without edge nodes or with an element that
// repeats a vertex, whose link this does not describe.
struct run_scan {
  std::array<unsigned, 2 * n_solid_types + 1> start{};
  bool links = false;
  std::vector<unsigned char> boundary;  // with links: per node before conversion
};

// Where the runs stand while the elements are scanned: one past the largest run start so far
// and the end of the last run, for edges and for faces.
struct run_front {
  unsigned above, end;
};

// The edge and face runs of one type's elements, in one pass over their columns. With links,
// each element's vertex terms and its first-named edges go to sum in one addition per vertex.
// Run starts increase, so a naming is the first exactly when its run starts above every run
// start before it: a running maximum, which the next test need not wait for long, and the
// tests (one edge in five is new, at random) add rather than branch.
template <class Ref>
void scan_type_runs(const dense2D<unsigned>& connect, const row_layout& L, unsigned e,
                    run_front& edges, run_front& faces, bool& links, std::vector<int>& sum) {
  constexpr unsigned nv = Ref::n_nodes;
  bool face_nodes = false;
  for (unsigned k = 0; k < L.n_faces; ++k) face_nodes |= L.face_m[k] > 0;
  for (unsigned j = 0; j < connect.cols(); ++j) {
    const unsigned* col = connect.column(j);
    if (e > 0) {
      // A vertex has 2 - 3 sides in its link, a pyramid's apex 2 - 4.
      int term[nv];
      for (unsigned a = 0; a < nv; ++a) term[a] = nv == 5 && a == 4 ? -2 : -1;
#pragma GCC unroll 12
      for (unsigned k = 0; k < Ref::n_edges; ++k) {
        const unsigned x = run_start(col, L.edge_row[k], e);
        const unsigned first = x >= edges.above;
        edges.above = std::max(edges.above, x + 1);
        edges.end = first ? x + e : edges.end;
        term[Ref::edges[k][0]] += 2 * int(first);
        term[Ref::edges[k][1]] += 2 * int(first);
      }
      if (links) {
        for (unsigned a = 0; a < nv; ++a)
          for (unsigned b = 0; b < a; ++b) links &= col[a] != col[b];
        for (unsigned a = 0; a < nv; ++a) sum[col[a]] += term[a];
      }
    }
    for (unsigned k = 0; k < L.n_faces && face_nodes; ++k) {
      const unsigned count = L.face_m[k];
      if (count == 0) continue;
      const unsigned x = run_start(col, L.face_row[k], count);
      const bool first = x >= faces.above;
      faces.above = std::max(faces.above, x + 1);
      faces.end = first ? x + count : faces.end;
    }
  }
}

run_scan scan_runs(const std::array<dense2D<unsigned>*, n_solid_types>& m,
                   const std::array<row_layout, n_solid_types>& L, const node_counts& c,
                   unsigned n_before) {
  run_scan r;
  r.links = c.edge > 0;
  std::vector<int> sum(r.links ? n_before : 0, 0);  // 2 V - S + 2 F
  // New numbers start at n_before: every run starts there or above. The face runs follow the
  // edge runs, wherever those end; a type that names no new face ends where the last one did.
  run_front edges{n_before, n_before}, faces{n_before, NONE_ID};
  std::array<unsigned, n_solid_types> face_end{};
  auto scan = [&](auto ref, unsigned t) {
    scan_type_runs<decltype(ref)>(*m[t], L[t], c.edge, edges, faces, r.links, sum);
    r.start[t + 1] = edges.end;
    face_end[t] = faces.end;
  };
  r.start[0] = n_before;
  scan(ref_H8{}, 0);
  scan(ref_W6{}, 1);
  scan(ref_P5{}, 2);
  scan(ref_TH4{}, 3);
  for (unsigned t = 0; t < n_solid_types; ++t)
    r.start[n_solid_types + t + 1] =
        face_end[t] == NONE_ID ? r.start[n_solid_types + t] : face_end[t];
  if (r.links) {
    r.boundary.assign(n_before, 0);
    // Nodes no element uses have a sum of 0: they are on no interface.
    for (unsigned v = 0; v < n_before; ++v) r.boundary[v] = sum[v] != 4 && sum[v] != 0;
  }
  return r;
}

// The interface entities of the part (edges when e > 0, faces with nodes): one per entity, at
// its first naming, with the ranks that hold all its vertices (in pool), in key order. state
// marks the first node of each run already taken.
interface_set interface_entities(const node_sharing& s, const node_counts& c,
                                 const std::array<row_layout, n_solid_types>& L,
                                 const std::array<dense2D<unsigned>*, n_solid_types>& m,
                                 const std::vector<std::uint64_t>& global, unsigned n_before,
                                 std::vector<unsigned char>& state, std::vector<int>& pool) {
  interface_set r;
  std::vector<int> common, next;
  std::vector<unsigned char> shared(s.first.size() - 1);
  std::vector<unsigned> shared_nodes;
  for (unsigned v = 0; v < shared.size(); ++v)
    if ((shared[v] = s.shared(v))) shared_nodes.push_back(v);
  auto by_global = [&](unsigned a, unsigned b) { return global[a] < global[b]; };
  if (!std::is_sorted(shared_nodes.begin(), shared_nodes.end(), by_global))
    std::sort(shared_nodes.begin(), shared_nodes.end(), by_global);
  r.place = advised_table<unsigned>(shared.size(), NONE_ID);
  for (unsigned i = 0; i < shared_nodes.size(); ++i) r.place[shared_nodes[i]] = i;
  // Entities per lowest vertex, for a counting sort: one more than the count at i + 1.
  r.group.assign(shared_nodes.size() + 1, 0);
  // Room for more than a part ever has (about three edges and two faces per node on a plane
  // of tetrahedra): pages never written cost nothing.
  std::vector<entity> found;
  const std::size_t room = 8 * shared_nodes.size();
  found.reserve(room);
  advise_huge_pages(found.data(), room * sizeof(entity));
  pool.reserve(room);
  // One pass over the elements for every kind: the converted columns are wide, and reading
  // them is most of the cost. Within a kind the order of naming stays (type, column, local
  // index), so the first time a run is met is its first naming.
  for (unsigned t = 0; t < n_solid_types; ++t) {
    for (unsigned j = 0; j < m[t]->cols(); ++j) {
      const unsigned* col = m[t]->column(j);
      // Most elements have fewer than two vertices on the interface: none of their edges or
      // faces can be shared.
      unsigned on_interface = 0;
      for (unsigned i = 0; i < vertex_count[t]; ++i) on_interface += shared[col[i]];
      if (on_interface < 2) continue;
      for (unsigned char kind = edge_kind; kind <= quad_kind; ++kind) {
        const unsigned count = nodes_of(c, kind);
        const unsigned need = vertices_of(kind);
        if (count == 0 || on_interface < need) continue;
        const unsigned n_items = kind == edge_kind ? L[t].n_edges : L[t].n_faces;
        for (unsigned k = 0; k < n_items; ++k) {
          if (kind != edge_kind && L[t].face_size[k] != need) continue;
          unsigned v[4] = {0, 0, 0, 0};
          const unsigned nv = entity_vertices(L[t], kind, k, col, v);
          bool all = true;
          for (unsigned i = 0; i < nv && all; ++i) all = shared[v[i]];
          if (!all) continue;
          const unsigned row = first_row(L[t], kind, k);
          const unsigned run = run_start(col, row, count);
          unsigned char& taken = state[run - n_before];
          if (taken & named_run) continue;
          taken |= named_run;
          // Most interface nodes have one other rank: the entity's candidate is then that
          // rank when every vertex has it.
          const unsigned single = s.first[v[0] + 1] - s.first[v[0]] == 1 ? s.first[v[0]] : NONE_ID;
          bool alike = single != NONE_ID;
          for (unsigned i = 1; i < nv && alike; ++i)
            alike =
                s.first[v[i] + 1] - s.first[v[i]] == 1 && s.ranks[s.first[v[i]]] == s.ranks[single];
          if (alike) {
            common.assign(1, s.ranks[single]);
          } else {
            common.assign(s.ranks.begin() + s.first[v[0]], s.ranks.begin() + s.first[v[0] + 1]);
            for (unsigned i = 1; i < nv && !common.empty(); ++i) {
              next.clear();
              std::set_intersection(common.begin(), common.end(), s.ranks.begin() + s.first[v[i]],
                                    s.ranks.begin() + s.first[v[i] + 1], std::back_inserter(next));
              common.swap(next);
            }
          }
          if (common.empty()) continue;
          entity e;
          e.local.fill(NONE_ID);
          for (unsigned a = 0; a < nv; ++a) {
            unsigned b = a;
            for (; b > 0 && global[v[a]] < global[e.local[b - 1]]; --b) e.local[b] = e.local[b - 1];
            e.local[b] = v[a];
          }
          // The element of first naming lists the run's nodes in order along its vertices.
          e.list = 0;
          for (unsigned i = 0; i < nv; ++i) {
            unsigned place = 0;
            while (e.local[place] != v[i]) ++place;
            e.list |= (unsigned char)(place << (2 * i));
          }
          e.first = run;
          e.kind = kind;
          e.type = (unsigned char)t;
          e.sharers_begin = unsigned(pool.size());
          pool.insert(pool.end(), common.begin(), common.end());  // candidates until confirmed
          e.sharers_end = unsigned(pool.size());
          ++r.group[r.place[e.local[0]] + 1];
          found.push_back(e);
        }
      }
    }
  }
  // In key order: by the lowest vertex's place among the shared nodes (a counting sort), then
  // within the few entities of one lowest vertex by the rest of the key.
  std::vector<unsigned>& first = r.group;
  for (std::size_t i = 0; i < shared_nodes.size(); ++i) first[i + 1] += first[i];
  r.ents = advised_table(found.size(), entity{});
  {
    std::vector<unsigned> fill(first.begin(), first.end() - 1);
    for (const entity& e : found) r.ents[fill[r.place[e.local[0]]]++] = e;
  }
  auto key_less = [&](const entity& a, const entity& b) {
    for (unsigned i = 1; i < 4; ++i) {
      const std::uint64_t x = a.local[i] == NONE_ID ? no_vertex : global[a.local[i]];
      const std::uint64_t y = b.local[i] == NONE_ID ? no_vertex : global[b.local[i]];
      if (x != y) return x < y;
    }
    return false;
  };
  for (std::size_t i = 0; i < shared_nodes.size(); ++i)
    if (first[i + 1] - first[i] > 1)
      std::sort(r.ents.begin() + first[i], r.ents.begin() + first[i + 1], key_less);
  return r;
}

// Buffers of the given sizes, one per neighbour, written through a cursor each.
struct outbox {
  std::vector<std::vector<unsigned char>> buffers;
  std::vector<unsigned char*> at;
  void open(const std::vector<std::size_t>& sizes) {
    buffers.resize(sizes.size());
    at.resize(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      buffers[i].resize(sizes[i]);
      at[i] = buffers[i].data();
    }
  }
  template <class T>
  void put(std::size_t i, const T& value) {
    std::memcpy(at[i], &value, sizeof(T));
    at[i] += sizeof(T);
  }
  void put_bytes(std::size_t i, const void* p, std::size_t n) {
    std::memcpy(at[i], p, n);
    at[i] += n;
  }
};

// Each candidate is sent to the ranks holding its vertices; a rank that holds it too learns so
// from the other's message, which both send. That fixes the sharers and the owner of each
// entity. A candidate travels as one byte (kind and type of first naming) and the positions of
// its vertices in the list of the nodes the two ranks share, which both hold in increasing
// global order. Entities no other rank holds are dropped; pool is rebuilt with the confirmed
// sharers, in increasing rank order.
bool confirm_sharers(MPI_Comm comm, int rank, const node_sharing& s, interface_set& set,
                     std::vector<int>& pool, const std::vector<std::uint64_t>& global) {
  std::vector<entity>& ents = set.ents;
  bool failed = false;
  const std::size_t nn = s.neighbors.size();
  // The nodes shared with neighbour i in increasing global order, and for every (node, rank)
  // entry of the sharing the node's position in that list.
  struct shared_entry {
    std::uint64_t global;
    unsigned entry, node;
    bool operator<(const shared_entry& o) const { return global < o.global; }
  };
  std::vector<std::vector<shared_entry>> common;
  std::vector<std::uint32_t> position;
  outbox send;
  try {
    std::vector<unsigned> entry_neighbor(s.ranks.size());
    std::vector<std::size_t> per_neighbor(nn, 0);
    for (std::size_t k = 0; k < s.ranks.size(); ++k)
      ++per_neighbor[entry_neighbor[k] = unsigned(s.neighbor_index(s.ranks[k]))];
    common.resize(nn);
    for (std::size_t i = 0; i < nn; ++i) common[i].reserve(per_neighbor[i]);
    for (unsigned v = 0; v + 1 < s.first.size(); ++v)
      for (unsigned k = s.first[v]; k < s.first[v + 1]; ++k)
        common[entry_neighbor[k]].push_back({global[v], k, v});
    position.resize(s.ranks.size());
    for (std::size_t i = 0; i < nn; ++i) {
      if (!std::is_sorted(common[i].begin(), common[i].end()))
        std::sort(common[i].begin(), common[i].end());
      for (std::size_t p = 0; p < common[i].size(); ++p)
        position[common[i][p].entry] = std::uint32_t(p);
    }
    auto position_for = [&](unsigned v, int q) {
      unsigned k = s.first[v];
      while (s.ranks[k] != q) ++k;
      return position[k];
    };
    std::vector<std::size_t> bytes(nn, 0);
    for (const entity& e : ents)
      for (unsigned p = e.sharers_begin; p < e.sharers_end; ++p)
        bytes[s.neighbor_index(pool[p])] += 1 + 4 * vertices_of(e.kind);
    send.open(bytes);
    for (const entity& e : ents) {
      const unsigned nv = vertices_of(e.kind);
      for (unsigned p = e.sharers_begin; p < e.sharers_end; ++p) {
        const std::size_t i = s.neighbor_index(pool[p]);
        send.put(i, (unsigned char)(e.kind | e.type << 2));
        for (unsigned v = 0; v < nv; ++v) send.put(i, position_for(e.local[v], pool[p]));
      }
    }
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  std::vector<std::vector<unsigned char>> received;
  if (!exchange(comm, s.neighbors, send.buffers, received, failed)) return false;
  return agreed_step(comm, failed, [&] {
    for (entity& e : ents) {
      e.owner = rank;
      e.owner_type = e.type;
    }
    // (entity, rank) for every confirmation, neighbours in increasing order.
    std::vector<std::pair<unsigned, int>> confirmed;
    std::size_t incoming = 0;
    for (const auto& b : received) incoming += b.size() / 9;  // an edge is the shortest
    confirmed.reserve(std::min(incoming, 4 * ents.size()));
    for (std::size_t i = 0; i < nn; ++i) {
      const int q = s.neighbors[i];
      for (std::size_t at = 0; at < received[i].size();) {
        const unsigned char kind = received[i][at] & 3, type = received[i][at] >> 2;
        ++at;
        const unsigned nv = vertices_of(kind);
        std::array<unsigned, 4> probe = {NONE_ID, NONE_ID, NONE_ID, NONE_ID};
        for (unsigned v = 0; v < nv; ++v)
          probe[v] = common[i][read_value<std::uint32_t>(received[i], at)].node;
        const unsigned g = set.place[probe[0]];
        unsigned x = set.group[g];
        while (x < set.group[g + 1] && ents[x].local != probe) ++x;
        if (x == set.group[g + 1]) continue;
        entity& e = ents[x];
        confirmed.emplace_back(x, q);
        if (std::make_pair(type, q) < std::make_pair(e.owner_type, e.owner)) {
          e.owner = q;
          e.owner_type = type;
        }
      }
    }
    std::vector<unsigned> first(ents.size() + 1, 0);
    for (const auto& c : confirmed) ++first[c.first + 1];
    for (std::size_t e = 0; e < ents.size(); ++e) first[e + 1] += first[e];
    pool.assign(confirmed.size(), 0);
    std::vector<unsigned> fill(first.begin(), first.end() - 1);
    for (const auto& c : confirmed) pool[fill[c.first]++] = c.second;
    std::size_t kept = 0;
    for (std::size_t e = 0; e < ents.size(); ++e) {
      if (first[e] == first[e + 1]) continue;
      ents[kept] = ents[e];
      ents[kept].sharers_begin = first[e];
      ents[kept].sharers_end = first[e + 1];
      ++kept;
    }
    ents.resize(kept);
  });
}

struct saved_shape {
  unsigned pos_cols;
  std::array<unsigned, n_solid_types> rows;
};

void restore(dense2D<double>& pos, const std::array<dense2D<unsigned>*, n_solid_types>& m,
             std::vector<std::uint64_t>& global, const saved_shape& s) {
  pos.resize(3, s.pos_cols);
  for (unsigned t = 0; t < n_solid_types; ++t) m[t]->resize(s.rows[t], m[t]->cols());
  global.resize(s.pos_cols);
}

}  // namespace

int convert_mixed(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                  dense2D<unsigned>& connectH8, dense2D<unsigned>& connectW6,
                  dense2D<unsigned>& connectP5, dense2D<unsigned>& connectTH4,
                  unsigned nodes_per_edge, unsigned nodes_per_quad_face,
                  unsigned nodes_per_tri_face, unsigned nodes_in_H8, unsigned nodes_in_W6,
                  unsigned nodes_in_P5, unsigned nodes_in_TH4) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  const std::array<dense2D<unsigned>*, n_solid_types> m = {&connectH8, &connectW6, &connectP5,
                                                           &connectTH4};
  const std::array<const dense2D<unsigned>*, n_solid_types> cm = {&connectH8, &connectW6,
                                                                  &connectP5, &connectTH4};
  // Nothing to do anywhere: the counts are the same on every rank, the elements are summed.
  if ((nodes_per_edge | nodes_per_quad_face | nodes_per_tri_face | nodes_in_H8 | nodes_in_W6 |
       nodes_in_P5 | nodes_in_TH4) == 0)
    return 0;
  unsigned long long elements = 0, all_elements = 0;
  for (const auto* x : cm) elements += x->cols();
  MPI_Allreduce(&elements, &all_elements, 1, MPI_UNSIGNED_LONG_LONG, MPI_SUM, comm);
  if (all_elements == 0) return 0;

  if (size == 1 && global_nodes.size() == pos.cols()) {
    // One rank holds the whole mesh: the core's checks are the call's, and its numbering is
    // the single-process one, shifted to follow the global node numbers.
    const saved_shape shape{
        pos.cols(), {connectH8.rows(), connectW6.rows(), connectP5.rows(), connectTH4.rows()}};
    const std::uint64_t base = number_after(global_nodes, global_nodes.size());
    int code = 0;
    bool converted = false;
    try {
      code = celvane3d::convert_mixed(pos, connectH8, connectW6, connectP5, connectTH4,
                                      nodes_per_edge, nodes_per_quad_face, nodes_per_tri_face,
                                      nodes_in_H8, nodes_in_W6, nodes_in_P5, nodes_in_TH4);
      converted = code == 0;
      if (converted) append_sequence(global_nodes, base, pos.cols() - shape.pos_cols);
    } catch (const std::bad_alloc&) {
      if (converted) restore(pos, m, global_nodes, shape);
      code = -199;
    }
    return code;
  }

  // The core's own checks come first; a rank that cannot call it (global_nodes not one per
  // node) makes the earlier ones itself, so that every rank agrees on the earliest failure.
  const bool numbers_fit = global_nodes.size() == pos.cols();
  int code = 0;
  if (!numbers_fit) {
    if (pos.rows() != 3) code = -1;
    if (code == 0) code = check_connectivities(cm, pos.cols());
    if (code == 0) code = -6;
  }
  const node_counts c{nodes_per_edge,
                      nodes_per_quad_face,
                      nodes_per_tri_face,
                      {nodes_in_H8, nodes_in_W6, nodes_in_P5, nodes_in_TH4}};
  const std::array<row_layout, n_solid_types> L = layouts(c);
  const unsigned n_before = pos.cols();
  saved_shape shape{n_before,
                    {connectH8.rows(), connectW6.rows(), connectP5.rows(), connectTH4.rows()}};
  const std::uint64_t local_max = number_after(global_nodes, global_nodes.size());

  bool converted = false;
  std::vector<unsigned char> state;  // per new node
  if (numbers_fit) try {
      code = celvane3d::convert_mixed(pos, connectH8, connectW6, connectP5, connectTH4,
                                      nodes_per_edge, nodes_per_quad_face, nodes_per_tri_face,
                                      nodes_in_H8, nodes_in_W6, nodes_in_P5, nodes_in_TH4);
      converted = code == 0;
      if (converted) {
        reserve_numbers(global_nodes, pos.cols());
        state = advised_table<unsigned char>(pos.cols() - n_before, 0);
      }
    } catch (const std::bad_alloc&) {
      code = -199;
    }
  // -199 or a failed check on one rank only: every rank that converted puts its outputs back.
  if (const int all = agreed_code(comm, code); all != 0) {
    if (converted) restore(pos, m, global_nodes, shape);
    return all;
  }
  // The interface: shared nodes among the part's boundary nodes, then the edges and faces
  // whose vertices other ranks hold too. Every step that allocates is followed by the ranks'
  // agreement before the next message, so that memory failing on one rank fails the call on
  // all (-199) and leaves none waiting.
  interface_set set;
  std::vector<int> pool;
  node_sharing sharing;
  run_scan runs;
  std::vector<unsigned long long> all;
  bool failed = false;
  try {
    runs = scan_runs(m, L, c, n_before);
    if (!runs.links) {
      std::array<dense2D<unsigned>, n_solid_types> vertices;
      std::array<const dense2D<unsigned>*, n_solid_types> v;
      for (unsigned t = 0; t < n_solid_types; ++t) {
        vertices[t] = m[t]->sub_matrix(0, 0, vertex_count[t], m[t]->cols());
        if (m[t]->cols() == 0) vertices[t] = dense2D<unsigned>(vertex_count[t], 0);
        v[t] = &vertices[t];
      }
      runs.boundary = boundary_nodes(v, n_before);
    }
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  if (!find_shared_nodes(comm, pos, global_nodes, runs.boundary, sharing, failed)) {
    restore(pos, m, global_nodes, shape);
    return -199;
  }
  if (!agreed_step(comm, failed,
                   [&] {
                     set =
                         interface_entities(sharing, c, L, m, global_nodes, n_before, state, pool);
                     all.resize(std::size_t(size) * (3 * n_solid_types + 1));
                   }) ||
      !confirm_sharers(comm, rank, sharing, set, pool, global_nodes)) {
    restore(pos, m, global_nodes, shape);
    return -199;
  }
  const std::vector<entity>& ents = set.ents;

  // Segment sizes: owned edge nodes and face nodes per type of first naming, interior nodes.
  // The nodes of shared entities another rank owns are placed and numbered by that rank.
  const auto& start = runs.start;
  std::array<unsigned long long, 3 * n_solid_types + 1> mine{};
  for (unsigned s = 0; s < 2 * n_solid_types; ++s) mine[s] = start[s + 1] - start[s];
  for (const entity& e : ents) {
    if (e.owner == rank) continue;
    const unsigned count = nodes_of(c, e.kind);
    for (unsigned r = 0; r < count; ++r) state[e.first + r - n_before] |= foreign_node;
    const unsigned s =
        unsigned(std::upper_bound(start.begin(), start.begin() + 2 * n_solid_types, e.first) -
                 start.begin()) -
        1;
    mine[s] -= count;
  }
  for (unsigned t = 0; t < n_solid_types; ++t)
    mine[2 * n_solid_types + t] = (unsigned long long)m[t]->cols() * L[t].interior_m;
  mine[3 * n_solid_types] = local_max;
  MPI_Allgather(mine.data(), int(mine.size()), MPI_UNSIGNED_LONG_LONG, all.data(), int(mine.size()),
                MPI_UNSIGNED_LONG_LONG, comm);
  // Offsets of this rank's segments: sections of edge, face and interior nodes after the
  // global nodes; in each section type after type, and in a type rank after rank.
  std::uint64_t base = 0;
  for (int q = 0; q < size; ++q)
    base = std::max<std::uint64_t>(base, all[q * mine.size() + 3 * n_solid_types]);
  std::array<std::uint64_t, 3 * n_solid_types> next{};
  std::uint64_t at = base;
  for (unsigned s = 0; s < 3 * n_solid_types; ++s)
    for (int q = 0; q < size; ++q) {
      if (q == rank) next[s] = at;
      at += all[q * mine.size() + s];
    }

  // Owned nodes keep their order within each segment: a run of an entity stays consecutive,
  // and its nodes keep the order of the stored list, which is the single-process one. The new
  // nodes' numbers are appended in one pass, within the room reserved after the conversion;
  // the other ranks' nodes get theirs when they arrive.
  for (unsigned s = 0; s < 2 * n_solid_types; ++s)
    for (unsigned x = start[s]; x < start[s + 1]; ++x)
      global_nodes.push_back(state[x - n_before] & foreign_node ? 0 : next[s]++);
  // Interior nodes follow the face nodes, type after type, column after column.
  for (unsigned t = 0; t < n_solid_types; ++t)
    for (unsigned k = 0; k < m[t]->cols() * L[t].interior_m; ++k)
      global_nodes.push_back(next[2 * n_solid_types + t]++);
  std::uint64_t* const global = global_nodes.data();
  // The owners pass the shared nodes: the first global number, the owner's stored list (as
  // positions in the sorted key, two bits each) and the coordinates in the order of the run.
  const std::size_t nn = sharing.neighbors.size();
  outbox send;
  std::vector<std::size_t> read;
  std::vector<unsigned> layout;
  try {
    std::vector<std::size_t> bytes(nn, 0);
    for (const entity& e : ents)
      if (e.owner == rank)
        for (unsigned p = e.sharers_begin; p < e.sharers_end; ++p)
          bytes[sharing.neighbor_index(pool[p])] +=
              sizeof(std::uint64_t) + 1 + std::size_t(nodes_of(c, e.kind)) * 3 * sizeof(double);
    send.open(bytes);
    read.assign(nn, 0);
    layout.reserve(std::max({c.edge, c.tri_face, c.quad_face}));
    for (const entity& e : ents) {
      if (e.owner != rank) continue;
      const unsigned count = nodes_of(c, e.kind);
      for (unsigned p = e.sharers_begin; p < e.sharers_end; ++p) {
        const std::size_t i = sharing.neighbor_index(pool[p]);
        send.put(i, global[e.first]);
        send.put(i, e.list);
        for (unsigned r = 0; r < count; ++r)
          send.put_bytes(i, pos.column(e.first + r), 3 * sizeof(double));
      }
    }
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  std::vector<std::vector<unsigned char>> received;
  if (!exchange(comm, sharing.neighbors, send.buffers, received, failed)) {
    restore(pos, m, global_nodes, shape);
    return -199;
  }
  // Nothing below allocates: layout stays within its reservation.
  for (const entity& e : ents) {
    if (e.owner == rank) continue;
    const std::size_t i = sharing.neighbor_index(e.owner);
    const auto& b = received[i];
    const std::uint64_t first = read_value<std::uint64_t>(b, read[i]);
    const unsigned char list = b[read[i]++];
    const unsigned count = nodes_of(c, e.kind);
    const unsigned nv = vertices_of(e.kind);
    unsigned stored[4], mine_list[4];
    for (unsigned k = 0; k < nv; ++k) {
      stored[k] = (list >> (2 * k)) & 3u;
      mine_list[k] = (e.list >> (2 * k)) & 3u;
    }
    // Row r of this element holds, in the single-process layout, node layout[r] of the run.
    layout.resize(count);
    if (e.kind == edge_kind)
      write_edge_nodes(layout.data(), count, stored, 0, mine_list[0]);
    else if (nv == 3)
      write_face_nodes<3>(layout.data(), count, stored, 0, mine_list);
    else
      write_face_nodes<4>(layout.data(), count, stored, 0, mine_list);
    const std::size_t coords = read[i];
    for (unsigned r = 0; r < count; ++r) {
      const unsigned node = e.first + r;
      global[node] = first + layout[r];
      std::memcpy(pos.column(node), b.data() + coords + std::size_t(layout[r]) * 3 * sizeof(double),
                  3 * sizeof(double));
    }
    read[i] += std::size_t(count) * 3 * sizeof(double);
  }
  return 0;
}

int convert_H8(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
               dense2D<unsigned>& connectH8, unsigned nodes_per_edge, unsigned nodes_per_quad_face,
               unsigned nodes_in_H8) {
  dense2D<unsigned> W6(6, 0), P5(5, 0), TH4(4, 0);
  return convert_mixed(comm, pos, global_nodes, connectH8, W6, P5, TH4, nodes_per_edge,
                       nodes_per_quad_face, 0, nodes_in_H8, 0, 0, 0);
}

int convert_W6(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
               dense2D<unsigned>& connectW6, unsigned nodes_per_edge, unsigned nodes_per_quad_face,
               unsigned nodes_per_tri_face, unsigned nodes_in_W6) {
  dense2D<unsigned> H8(8, 0), P5(5, 0), TH4(4, 0);
  return convert_mixed(comm, pos, global_nodes, H8, connectW6, P5, TH4, nodes_per_edge,
                       nodes_per_quad_face, nodes_per_tri_face, 0, nodes_in_W6, 0, 0);
}

int convert_P5(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
               dense2D<unsigned>& connectP5, unsigned nodes_per_edge, unsigned nodes_per_quad_face,
               unsigned nodes_per_tri_face, unsigned nodes_in_P5) {
  dense2D<unsigned> H8(8, 0), W6(6, 0), TH4(4, 0);
  return convert_mixed(comm, pos, global_nodes, H8, W6, connectP5, TH4, nodes_per_edge,
                       nodes_per_quad_face, nodes_per_tri_face, 0, 0, nodes_in_P5, 0);
}

int convert_TH4(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                dense2D<unsigned>& connectTH4, unsigned nodes_per_edge, unsigned nodes_per_tri_face,
                unsigned nodes_in_TH4) {
  dense2D<unsigned> H8(8, 0), W6(6, 0), P5(5, 0);
  return convert_mixed(comm, pos, global_nodes, H8, W6, P5, connectTH4, nodes_per_edge, 0,
                       nodes_per_tri_face, 0, 0, 0, nodes_in_TH4);
}

}  // namespace qorv::celvane3d::mpi
