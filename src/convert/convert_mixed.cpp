// Mixed conversion of linear hexahedra, wedges, pyramids and tetrahedra to higher order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "celvane3d.h"
#include "convert/node_registry.h"
#include "frame/reference_elements.h"
#include "frame/sorted_nodes.h"

namespace qorv::celvane3d {
namespace {

struct node_counts {
  unsigned edge, quad_face, tri_face, in_H8, in_W6, in_P5, in_TH4;
};

constexpr std::uint64_t max_unsigned = 0xFFFFFFFFu;

// Bits of an element's entry in met_first: edges from bit 0 (at most 12), faces from here.
constexpr unsigned face_bit = 12;

// The integer s with s * s <= q < (s + 1) * (s + 1).
std::uint64_t integer_sqrt(unsigned q) {
  std::uint64_t s = static_cast<std::uint64_t>(std::sqrt(double(q)));
  while (s * s > q) --s;
  while ((s + 1) * (s + 1) <= q) ++s;
  return s;
}

// The integer k with k^3 <= h < (k + 1)^3.
std::uint64_t integer_cbrt(unsigned h) {
  std::uint64_t k = static_cast<std::uint64_t>(std::cbrt(double(h)));
  while (k * k * k > h) --k;
  while ((k + 1) * (k + 1) * (k + 1) <= h) ++k;
  return k;
}

// An empty optional matrix (rows x columns = 0) is ignored; a present one must have exactly
// `rows` rows (counted in 64 bits: a wrapped 32-bit total could pass a short matrix) and node
// numbers below n.
bool optional_matrix_ok(const dense2D<unsigned>& m, std::uint64_t rows, unsigned n) {
  return m.empty() || (m.rows() == rows && celvane::check_IDs(m, n));
}

unsigned present_cols(const dense2D<unsigned>& m) { return m.empty() ? 0 : m.cols(); }

// Row layout of one element type after conversion: vertices; the nodes of each edge in edge
// order; the nodes of each face in face order (t for a triangle, q for a quadrangle); the
// interior nodes.
struct row_layout {
  unsigned edge_row[12];
  unsigned face_row[6];
  unsigned interior_row;
  unsigned rows;
};

// Total rows of a type, in 64 bits so that an overflow is seen rather than wrapped.
template <class Ref>
std::uint64_t total_rows(const node_counts& c, unsigned interior) {
  std::uint64_t rows = Ref::n_nodes + std::uint64_t(Ref::n_edges) * c.edge;
  for (unsigned k = 0; k < Ref::n_faces; ++k)
    rows += face_size<Ref>(k) == 3 ? c.tri_face : c.quad_face;
  return rows + interior;
}

// Only called once every total is known to fit in 32 bits.
template <class Ref>
row_layout make_layout(const node_counts& c, unsigned interior) {
  row_layout L{};
  unsigned row = Ref::n_nodes;
  for (unsigned k = 0; k < Ref::n_edges; ++k, row += c.edge) L.edge_row[k] = row;
  for (unsigned k = 0; k < Ref::n_faces; ++k) {
    L.face_row[k] = row;
    row += face_size<Ref>(k) == 3 ? c.tri_face : c.quad_face;
  }
  L.interior_row = row;
  L.rows = row + interior;
  return L;
}

struct registries {
  edge_registry edges;
  tri_face_registry tris;
  quad_face_registry quads;
};

// The keys of the caller's higher-order edges, triangles and quadrangles with the first node
// each presets, in presetting order: their edges first (connectE, then the edges of connectT,
// then of connectQ), then their faces. visit(registry, key nodes, first node).
template <class Visit>
void for_each_preset(registries& reg, const node_counts& c, const dense2D<unsigned>& connectQ,
                     const dense2D<unsigned>& connectT, const dense2D<unsigned>& connectE,
                     Visit visit) {
  const unsigned nQ = present_cols(connectQ), nT = present_cols(connectT),
                 nE = present_cols(connectE);
  if (c.edge > 0) {
    for (unsigned j = 0; j < nE; ++j) {
      const unsigned* col = connectE.column(j);
      visit(reg.edges, col, col[2]);
    }
    for (unsigned j = 0; j < nT; ++j) {
      const unsigned* col = connectT.column(j);
      for (unsigned k = 0; k < ref_T3::n_edges; ++k) {
        const unsigned edge[2] = {col[ref_T3::edges[k][0]], col[ref_T3::edges[k][1]]};
        visit(reg.edges, edge, col[3 + k * c.edge]);
      }
    }
    for (unsigned j = 0; j < nQ; ++j) {
      const unsigned* col = connectQ.column(j);
      for (unsigned k = 0; k < ref_Q4::n_edges; ++k) {
        const unsigned edge[2] = {col[ref_Q4::edges[k][0]], col[ref_Q4::edges[k][1]]};
        visit(reg.edges, edge, col[4 + k * c.edge]);
      }
    }
  }
  if (c.tri_face > 0)
    for (unsigned j = 0; j < nT; ++j) {
      const unsigned* col = connectT.column(j);
      visit(reg.tris, col, col[3 + 3 * c.edge]);
    }
  if (c.quad_face > 0)
    for (unsigned j = 0; j < nQ; ++j) {
      const unsigned* col = connectQ.column(j);
      visit(reg.quads, col, col[4 + 4 * c.edge]);
    }
}

// The four node numbers of a tetrahedron in increasing order.
[[gnu::always_inline]] inline void sort_vertices(const unsigned* col, unsigned (&v)[4]) {
  for (unsigned i = 0; i < 4; ++i) v[i] = col[i];
  sort_nodes<4>(v);
}

// Counts every key the elements will look up, so that each registry can give every node its
// bucket before the first entry (the presets are counted through for_each_preset).
template <class Ref>
void count_elements(registries& reg, const node_counts& c, const dense2D<unsigned>& connect) {
  const bool faces = c.tri_face > 0 || c.quad_face > 0;
  for (unsigned j = 0; j < connect.cols(); ++j) {
    const unsigned* col = connect.column(j);
    if constexpr (std::is_same_v<Ref, ref_TH4>) {
      // With its vertices sorted, a <= b <= c <= d (repeats too), a tetrahedron files three
      // edges under a, two under b and one under c, and two triangles under each of b and c.
      unsigned v[4];
      sort_vertices(col, v);
      if (c.edge > 0)
        reg.edges.count_under(v[0], 3), reg.edges.count_under(v[1], 2),
            reg.edges.count_under(v[2], 1);
      if (c.tri_face > 0) reg.tris.count_under(v[1], 2), reg.tris.count_under(v[2], 2);
      continue;
    }
    if (c.edge > 0)
      for (unsigned k = 0; k < Ref::n_edges; ++k) {
        const unsigned edge[2] = {col[Ref::edges[k][0]], col[Ref::edges[k][1]]};
        reg.edges.count(edge);
      }
    for (unsigned k = 0; faces && k < Ref::n_faces; ++k) {
      const std::array<unsigned, 4> face = face_nodes<Ref>(col, k);
      if (face_size<Ref>(k) == 3) {
        if (c.tri_face > 0) reg.tris.count(face.data());
      } else if (c.quad_face > 0) {
        reg.quads.count(face.data());
      }
    }
  }
}

// Columns between the element whose buckets are requested and the element being registered:
// the node numbers of a mesh may be scattered, making every bucket a miss to memory; the heads
// are asked for twice as far ahead as the buckets they point to.
constexpr unsigned bucket_prefetch_distance = 8;

// The nodes whose buckets an element reads in a registry of N-node keys (edges: N = 2,
// triangles: 3, quadrangles: 4); returns how many. With a tetrahedron's vertices sorted,
// a < b < c < d, its edges are filed under a, b and c (their smaller node) and its triangles
// under b and c (their middle node); other elements give every vertex.
template <class Ref, unsigned N>
[[gnu::always_inline]] inline unsigned bucket_owners(const unsigned* col, unsigned* owners) {
  if constexpr (std::is_same_v<Ref, ref_TH4> && N < 4) {
    unsigned v[4];
    sort_vertices(col, v);
    const unsigned first = N == 2 ? 0 : 1;
    for (unsigned i = first; i <= 2; ++i) owners[i - first] = v[i];
    return 3 - first;
  } else {
    for (unsigned v = 0; v < Ref::n_nodes; ++v) owners[v] = col[v];
    return Ref::n_nodes;
  }
}

// A node that owns none of the element's entities would take lines from the memory system for
// nothing: only the buckets the element reads are asked for.
template <class Ref, unsigned N>
[[gnu::always_inline]] inline void prefetch_buckets(const dense2D<unsigned>& connect, unsigned j,
                                                    const entity_registry<N>& registry) {
  unsigned owners[Ref::n_nodes];
  if (j + bucket_prefetch_distance < connect.cols()) {
    const unsigned* col = connect.column(j + bucket_prefetch_distance);
    const unsigned n = bucket_owners<Ref, N>(col, owners);
    for (unsigned i = 0; i < n; ++i) registry.prefetch_head(owners[i]);
  }
  if (j < connect.cols()) {
    const unsigned* col = connect.column(j);
    const unsigned n = bucket_owners<Ref, N>(col, owners);
    for (unsigned i = 0; i < n; ++i) registry.prefetch(owners[i]);
  }
}

// Whether the node numbers jump about from one column to the next, as a mesh generator's do,
// or run on, as a block numbered in order does. Only in the first case do the buckets an
// element reads lie beyond the cache, so that asking for them early pays; in a block numbered
// in order they lie next to the last element's, and the asks cost more than they save. Judged
// on pairs of neighbouring columns spread over the matrix.
bool scattered_numbering(const dense2D<unsigned>& connect) {
  const unsigned n = connect.cols();
  if (n < 2) return false;
  constexpr unsigned pairs = 1024, near = 256;
  unsigned far = 0;
  for (unsigned i = 0; i < pairs; ++i) {
    const unsigned j = unsigned(std::uint64_t(i) * (n - 1) / pairs);
    const unsigned a = connect(0, j), b = connect(0, j + 1);
    far += (a > b ? a - b : b - a) > near ? 1 : 0;
  }
  return 2 * far > pairs;
}

// Registers the edges of every column in edge order and writes their node numbers in the
// element's own orientation: presets are all in, so an edge's first node is final when met.
template <class Ref>
void register_edges(dense2D<unsigned>& connect, const row_layout& L, edge_registry& edges,
                    unsigned m, std::uint64_t& counter, std::uint32_t* met_first, bool ask_early) {
  for (unsigned j = 0; j < connect.cols(); ++j) {
    if (ask_early) prefetch_buckets<Ref>(connect, j + bucket_prefetch_distance, edges);
    unsigned* col = connect.column(j);
    for (unsigned k = 0; k < Ref::n_edges; ++k) {
      const unsigned edge[2] = {col[Ref::edges[k][0]], col[Ref::edges[k][1]]};
      bool added = false;
      std::array<unsigned, 2> stored;
      // One node per edge is the same whichever way the element runs it.
      const unsigned first =
          edges.find_or_add(edge, unsigned(counter), added, m > 1 ? &stored : nullptr);
      if (added) {
        counter += m;
        met_first[j] |= std::uint32_t(1) << k;
      }
      if (m == 1)
        col[L.edge_row[k]] = first;
      else
        write_edge_nodes(col + L.edge_row[k], m, stored.data(), first, edge[0]);
    }
  }
}

// Looks up one face of an element in its registry (N = 3 or 4 nodes, m new nodes per face),
// marks it in met when the element enters it, and writes its node numbers into rows in the
// element's own orientation.
template <unsigned N>
[[gnu::always_inline]] inline void register_face(entity_registry<N>& registry,
                                                 const std::array<unsigned, 4>& face, unsigned m,
                                                 unsigned* rows, std::uint64_t& counter,
                                                 std::uint32_t& met, unsigned bit) {
  bool added = false;
  std::array<unsigned, N> stored;
  const unsigned first =
      registry.find_or_add(face.data(), unsigned(counter), added, m == 1 ? nullptr : &stored);
  if (added) {
    counter += m;
    met |= std::uint32_t(1) << bit;
  }
  if (m == 1)
    rows[0] = first;
  else
    write_face_nodes<N>(rows, m, stored.data(), first, face.data());
}

// Registers the faces of every column in face order, triangles when t > 0 and quadrangles
// when q > 0, and writes their node numbers in the element's own orientation.
template <class Ref>
void register_faces(dense2D<unsigned>& connect, const row_layout& L, registries& reg,
                    const node_counts& c, std::uint64_t& counter, std::uint32_t* met_first,
                    bool ask_early) {
  for (unsigned j = 0; j < connect.cols(); ++j) {
    if (ask_early && c.tri_face > 0)
      prefetch_buckets<Ref>(connect, j + bucket_prefetch_distance, reg.tris);
    if (ask_early && c.quad_face > 0)
      prefetch_buckets<Ref>(connect, j + bucket_prefetch_distance, reg.quads);
    unsigned* col = connect.column(j);
    for (unsigned k = 0; k < Ref::n_faces; ++k) {
      const std::array<unsigned, 4> face = face_nodes<Ref>(col, k);
      unsigned* rows = col + L.face_row[k];
      if (face_size<Ref>(k) == 3) {
        if (c.tri_face > 0)
          register_face(reg.tris, face, c.tri_face, rows, counter, met_first[j], face_bit + k);
      } else if (c.quad_face > 0) {
        register_face(reg.quads, face, c.quad_face, rows, counter, met_first[j], face_bit + k);
      }
    }
  }
}

// Weights of the vertices at the points of a k x k quadrangle grid (Corners = 4) or a
// k x k x k hexahedron grid (8), point (c k + b) k + i at grid position (i, b, c): the products
// of grid factors every element would form for it. The first few points are computed once per
// call, and every element reads them (the same products, the same bits); the rest are
// computed where used.
template <unsigned Corners>
struct grid_weights {
  static constexpr unsigned kept = 8;
  const grid_factors* factors;
  double first[kept][Corners] = {};

  explicit grid_weights(const grid_factors& g) : factors(&g) {
    const unsigned k = g.k, layers = Corners == 8 ? k : 1;
    unsigned p = 0;
    for (unsigned c = 0; c < layers && p < kept; ++c)
      for (unsigned b = 0; b < k && p < kept; ++b)
        for (unsigned i = 0; i < k && p < kept; ++i) compute(i, b, c, first[p++]);
  }
  unsigned k() const { return factors->k; }
  // The weights of point p, at (i, b, c); scratch holds them when they are not kept.
  [[gnu::always_inline]] const double* of(unsigned p, unsigned i, unsigned b, unsigned c,
                                          double (&scratch)[Corners]) const {
    if (p < kept) return first[p];
    compute(i, b, c, scratch);
    return scratch;
  }

 private:
  void compute(unsigned i, unsigned b, unsigned c, double (&w)[Corners]) const {
    const grid_factors& g = *factors;
    for (unsigned n = 0; n < Corners; ++n) {
      if constexpr (Corners == 4)
        w[n] = g.at(i, ref_Q4::signs[n][0]) * g.at(b, ref_Q4::signs[n][1]);
      else
        w[n] = g.at(i, ref_H8::signs[n][0]) * g.at(b, ref_H8::signs[n][1]) *
               g.at(c, ref_H8::signs[n][2]);
    }
  }
};

// Per-type constants of the interior placements.
struct interior_rules {
  grid_weights<8> hex_weights;  // hexahedra: k x k x k grid
  unsigned pyramid_count;       // pyramids: points from the base centre to the apex
  unsigned tet_count;           // tetrahedra: 1 or 4
};

// Interior nodes of one element, numbered from next, written into rows from row.
template <class Ref>
void place_interior(unsigned* col, unsigned row, const double* const* v, const interior_rules& r,
                    dense2D<double>& pos, unsigned& next);

// Hexahedra: the k x k x k grid of the reference cube, x fastest, each point the trilinear
// blend of the vertices.
template <>
void place_interior<ref_H8>(unsigned* col, unsigned row, const double* const* v,
                            const interior_rules& r, dense2D<double>& pos, unsigned& next) {
  const unsigned k = r.hex_weights.k();
  for (unsigned cz = 0; cz < k; ++cz)
    for (unsigned b = 0; b < k; ++b)
      for (unsigned i = 0; i < k; ++i) {
        double scratch[8];
        const double* w = r.hex_weights.of((cz * k + b) * k + i, i, b, cz, scratch);
        double* x = pos.column(next);
        for (unsigned d = 0; d < 3; ++d) {
          double s = 0.0;
          for (unsigned n = 0; n < 8; ++n) s += w[n] * v[n][d];
          x[d] = s;
        }
        col[row++] = next++;
      }
}

// Wedges: one node, the mean of the six vertices.
template <>
void place_interior<ref_W6>(unsigned* col, unsigned row, const double* const* v,
                            const interior_rules&, dense2D<double>& pos, unsigned& next) {
  double* x = pos.column(next);
  for (unsigned d = 0; d < 3; ++d) {
    double s = 0.0;
    for (unsigned n = 0; n < 6; ++n) s += v[n][d];
    x[d] = s * 0.16666666666666666;
  }
  col[row] = next++;
}

// Pyramids: p points evenly spaced from the base centre M to the apex, (1 - s) M + s x4 with
// s = (i + 1) / (p + 1).
template <>
void place_interior<ref_P5>(unsigned* col, unsigned row, const double* const* v,
                            const interior_rules& r, dense2D<double>& pos, unsigned& next) {
  double M[3];
  for (unsigned d = 0; d < 3; ++d) {
    double s = 0.0;
    for (unsigned n = 0; n < 4; ++n) s += quadrangle_weight(n, 0.0, 0.0) * v[n][d];
    M[d] = s;
  }
  const unsigned p = r.pyramid_count;
  for (unsigned i = 0; i < p; ++i) {
    const double s = double(i + 1) / double(p + 1);
    double* x = pos.column(next);
    for (unsigned d = 0; d < 3; ++d) x[d] = (1.0 - s) * M[d] + s * v[4][d];
    col[row + i] = next++;
  }
}

// Tetrahedra: the centroid (1 node), or four points with weight 0.625 on one vertex and 0.125
// on the others, point i nearest vertex i.
template <>
void place_interior<ref_TH4>(unsigned* col, unsigned row, const double* const* v,
                             const interior_rules& r, dense2D<double>& pos, unsigned& next) {
  static const std::array<double, 4> weights[4] = {
      tetrahedron_weights(0.625, 0.125, 0.125), tetrahedron_weights(0.125, 0.625, 0.125),
      tetrahedron_weights(0.125, 0.125, 0.625), tetrahedron_weights(0.125, 0.125, 0.125)};
  for (unsigned i = 0; i < r.tet_count; ++i) {
    double* x = pos.column(next);
    for (unsigned d = 0; d < 3; ++d) {
      double s = 0.0;
      if (r.tet_count == 1) {
        for (unsigned n = 0; n < 4; ++n) s += v[n][d];
        s *= 0.25;
      } else {
        for (unsigned n = 0; n < 4; ++n) s += weights[i][n] * v[n][d];
      }
      x[d] = s;
    }
    col[row + i] = next++;
  }
}

// Coordinates of every node made by this call for the elements of one type. An edge or face is
// placed by the element that entered it (its bit in met_first): there the element lists it as
// it was stored, with rows first, first + 1, ... Edge node i of (A, B) lies at
// x_A + t (x_B - x_A), t = (i + 1) / (m + 1); a triangle's one node at (u, v) = (1/3, 1/3), or
// three at (2/3, 1/6), (1/6, 2/3), (1/6, 1/6), node i nearest stored vertex i; a quadrangle's
// node b k + i at (u, v) = (-1 + 2 (i + 1)/(k + 1), -1 + 2 (b + 1)/(k + 1)), u along S0 -> S1.
template <class Ref>
void place_nodes(dense2D<unsigned>& connect, const row_layout& L, const node_counts& c,
                 unsigned interior, const grid_weights<4>& quad_weights,
                 const interior_rules& rules, const std::uint32_t* met_first, dense2D<double>& pos,
                 unsigned& next) {
  constexpr double third = 0.3333333333333333, two_thirds = 0.6666666666666666,
                   sixth = 0.16666666666666666;
  const std::array<double, 3> one[1] = {triangle_weights(third, third)};
  const std::array<double, 3> three[3] = {triangle_weights(two_thirds, sixth),
                                          triangle_weights(sixth, two_thirds),
                                          triangle_weights(sixth, sixth)};
  const std::array<double, 3>* tri_weights = c.tri_face == 1 ? one : three;
  const unsigned m = c.edge, k_quad = quad_weights.k();
  const edge_steps steps{m};
  constexpr unsigned ahead = 8;  // vertices of scattered numbering are asked for early
  for (unsigned j = 0; j < connect.cols(); ++j) {
    if (j + ahead < connect.cols()) {
      const unsigned* later = connect.column(j + ahead);
      for (unsigned n = 0; n < Ref::n_nodes; ++n) __builtin_prefetch(pos.column(later[n]));
    }
    unsigned* col = connect.column(j);
    const double* v[Ref::n_nodes];
    for (unsigned n = 0; n < Ref::n_nodes; ++n) v[n] = pos.column(col[n]);
    const std::uint32_t met = met_first[j];
    // Only the entities this element entered, taken bit by bit: which ones they are follows
    // no pattern on a scattered mesh, and a test per entity would be guessed wrong.
    constexpr std::uint32_t all_edges = (std::uint32_t(1) << Ref::n_edges) - 1;
    for (std::uint32_t bits = met & all_edges; bits != 0; bits &= bits - 1) {
      const unsigned k = unsigned(__builtin_ctz(bits));
      const unsigned first = col[L.edge_row[k]];
      const double* a = v[Ref::edges[k][0]];
      const double* b = v[Ref::edges[k][1]];
      for (unsigned i = 0; i < m; ++i) {
        const double t = steps.at(i);
        double* x = pos.column(first + i);
        for (unsigned d = 0; d < 3; ++d) x[d] = a[d] + t * (b[d] - a[d]);
      }
    }
    constexpr std::uint32_t all_faces = (std::uint32_t(1) << Ref::n_faces) - 1;
    for (std::uint32_t bits = met >> face_bit & all_faces; bits != 0; bits &= bits - 1) {
      const unsigned f = unsigned(__builtin_ctz(bits));
      const unsigned first = col[L.face_row[f]];
      if (face_size<Ref>(f) == 3) {
        const double* S[3] = {v[Ref::faces[f][0]], v[Ref::faces[f][1]], v[Ref::faces[f][2]]};
        for (unsigned i = 0; i < c.tri_face; ++i) {
          double* x = pos.column(first + i);
          for (unsigned d = 0; d < 3; ++d) {
            double s = 0.0;
            for (unsigned n = 0; n < 3; ++n) s += tri_weights[i][n] * S[n][d];
            x[d] = s;
          }
        }
        continue;
      }
      const double* S[4] = {v[Ref::faces[f][0]], v[Ref::faces[f][1]], v[Ref::faces[f][2]],
                            v[Ref::faces[f][3]]};
      for (unsigned b = 0; b < k_quad; ++b)
        for (unsigned i = 0; i < k_quad; ++i) {
          const unsigned p = b * k_quad + i;
          double scratch[4];
          const double* w = quad_weights.of(p, i, b, 0, scratch);
          double* x = pos.column(first + p);
          for (unsigned d = 0; d < 3; ++d) {
            double s = 0.0;
            for (unsigned n = 0; n < 4; ++n) s += w[n] * S[n][d];
            x[d] = s;
          }
        }
    }
    if (interior > 0) place_interior<Ref>(col, L.interior_row, v, rules, pos, next);
  }
}

// A connectivity and its size at entry, to bring it back after a failed resize.
struct entry_size {
  dense2D<unsigned>* matrix;
  unsigned rows, cols;
};

int restore_and_fail(entry_size* sizes, unsigned resized) {
  for (unsigned i = 0; i < resized; ++i) sizes[i].matrix->resize(sizes[i].rows, sizes[i].cols);
  return -199;
}

// The element types in the order every stage takes them (checks, counting, numbering,
// placement): hexahedra, wedges, pyramids, tetrahedra. Slot i of each per-type table below is
// the type passed here with index i.
constexpr unsigned n_types = 4;
template <class F>
void for_each_type(F&& f) {
  f(ref_H8{}, 0u);
  f(ref_W6{}, 1u);
  f(ref_P5{}, 2u);
  f(ref_TH4{}, 3u);
}

// What the stages know of one element type.
struct type_slot {
  dense2D<unsigned>* connect;
  celvane::element_type kind;
  int refused;        // the code when check_IDs refuses connect
  unsigned interior;  // nodes created inside each element
  row_layout layout;
  std::unique_ptr<std::uint32_t[]> met_first;  // bit per edge and face entered by the element
  bool ask_early;  // whether the type's buckets are asked for ahead of their use
};

}  // namespace

int convert_mixed(dense2D<double>& pos, dense2D<unsigned>& connectH8, dense2D<unsigned>& connectW6,
                  dense2D<unsigned>& connectP5, dense2D<unsigned>& connectTH4,
                  unsigned nodes_per_edge, unsigned nodes_per_quad_face,
                  unsigned nodes_per_tri_face, unsigned nodes_in_H8, unsigned nodes_in_W6,
                  unsigned nodes_in_P5, unsigned nodes_in_TH4, const dense2D<unsigned>& connectQ,
                  const dense2D<unsigned>& connectT, const dense2D<unsigned>& connectE) {
  const node_counts c{nodes_per_edge, nodes_per_quad_face, nodes_per_tri_face, nodes_in_H8,
                      nodes_in_W6,    nodes_in_P5,         nodes_in_TH4};
  type_slot types[n_types] = {{&connectH8, celvane::ET_H8, -2, c.in_H8, {}, nullptr, false},
                              {&connectW6, celvane::ET_W6, -3, c.in_W6, {}, nullptr, false},
                              {&connectP5, celvane::ET_P5, -4, c.in_P5, {}, nullptr, false},
                              {&connectTH4, celvane::ET_TH4, -5, c.in_TH4, {}, nullptr, false}};
  unsigned any_columns = 0;
  for (const type_slot& t : types) any_columns |= t.connect->cols();
  if (any_columns == 0) return 0;
  // Each count tested on its own: their 32-bit sum can wrap to 0 with work to do.
  if ((c.edge | c.quad_face | c.tri_face | c.in_H8 | c.in_W6 | c.in_P5 | c.in_TH4) == 0) return 0;

  if (pos.rows() != 3) return -1;
  const unsigned N = pos.cols();
  for (const type_slot& t : types)
    if (!celvane::check_IDs(*t.connect, t.kind, N)) return t.refused;
  if (c.tri_face != 0 && c.tri_face != 1 && c.tri_face != 3) return -7;
  const std::uint64_t k_quad = integer_sqrt(c.quad_face);
  if (k_quad * k_quad != c.quad_face) return -8;
  const std::uint64_t k_hex = integer_cbrt(c.in_H8);
  if (k_hex * k_hex * k_hex != c.in_H8) return -9;
  if (c.in_W6 > 1) return -10;
  if (c.in_TH4 != 0 && c.in_TH4 != 1 && c.in_TH4 != 4) return -12;
  if (!optional_matrix_ok(connectQ, 4 + 4 * std::uint64_t(c.edge) + c.quad_face, N)) return -7;
  if (!optional_matrix_ok(connectT, 3 + 3 * std::uint64_t(c.edge) + c.tri_face, N)) return -8;
  if (!optional_matrix_ok(connectE, 2 + std::uint64_t(c.edge), N)) return -9;

  // Row totals that do not fit in 32 bits cannot be represented by any output: a memory
  // failure, reported before anything is built or changed.
  bool rows_fit = true;
  for_each_type([&](auto ref, unsigned i) {
    rows_fit = rows_fit && total_rows<decltype(ref)>(c, types[i].interior) <= max_unsigned;
  });
  if (!rows_fit) return -199;
  for_each_type([&](auto ref, unsigned i) {
    types[i].layout = make_layout<decltype(ref)>(c, types[i].interior);
  });

  // Every temporary is made here, before the first output changes (a failure to obtain one is
  // std::bad_alloc with nothing changed): each registry gives every node a bucket with room
  // for all the lookups of its keys, so nothing allocates afterwards.
  // Lists as first entered are kept where several nodes per entity need orienting.
  registries reg;
  if (c.edge > 0) reg.edges.start(N, c.edge > 1);
  if (c.tri_face > 0) reg.tris.start(N, c.tri_face > 1);
  if (c.quad_face > 0) reg.quads.start(N, c.quad_face > 1);
  for_each_preset(reg, c, connectQ, connectT, connectE,
                  [](auto& registry, const unsigned* key, unsigned) { registry.count(key); });
  for_each_type([&](auto ref, unsigned i) {
    count_elements<decltype(ref)>(reg, c, *types[i].connect);
  });
  if (c.edge > 0) reg.edges.finish_counting();
  if (c.tri_face > 0) reg.tris.finish_counting();
  if (c.quad_face > 0) reg.quads.finish_counting();
  // Bit k (edge k) and face_bit + f (face f) of an element's word: entered by that element.
  for (type_slot& t : types) {
    const unsigned cols = t.connect->cols();
    t.met_first.reset(new std::uint32_t[cols]);
    std::fill(t.met_first.get(), t.met_first.get() + cols, 0u);
  }
  for_each_preset(
      reg, c, connectQ, connectT, connectE,
      [](auto& registry, const unsigned* key, unsigned first) { registry.preset(key, first); });

  entry_size sizes[n_types];
  for (unsigned i = 0; i < n_types; ++i)
    sizes[i] = {types[i].connect, types[i].connect->rows(), types[i].connect->cols()};
  for (unsigned i = 0; i < n_types; ++i)
    if (!sizes[i].matrix->resize(types[i].layout.rows, sizes[i].cols))
      return restore_and_fail(sizes, i);

  // Numbering: edges, then faces, of hexahedra, wedges, pyramids, tetrahedra in turn.
  std::uint64_t counter = N;
  // Whether each type's buckets are asked for early, judged once for its edges and faces.
  for (type_slot& t : types) t.ask_early = scattered_numbering(*t.connect);
  if (c.edge > 0)
    for_each_type([&](auto ref, unsigned i) {
      type_slot& t = types[i];
      register_edges<decltype(ref)>(*t.connect, t.layout, reg.edges, c.edge, counter,
                                    t.met_first.get(), t.ask_early);
    });
  if (c.quad_face > 0 || c.tri_face > 0)
    for_each_type([&](auto ref, unsigned i) {
      type_slot& t = types[i];
      register_faces<decltype(ref)>(*t.connect, t.layout, reg, c, counter, t.met_first.get(),
                                    t.ask_early);
    });
  std::uint64_t n_nodes = counter;
  for (const type_slot& t : types) n_nodes += std::uint64_t(t.interior) * t.connect->cols();
  // A node count past 32 bits would wrap the column count of pos: a memory failure too. The
  // new columns are left unset: every one is placed below, exactly once.
  if (n_nodes > max_unsigned || !pos.resize(3, unsigned(n_nodes)))
    return restore_and_fail(sizes, n_types);

  // The elements are read again, every node of an element placed in the same visit (its
  // vertices are read once); interior nodes follow the faces, type by type.
  unsigned next = unsigned(counter);
  const grid_factors quad_grid{unsigned(k_quad)}, hex_grid{unsigned(k_hex)};
  const grid_weights<4> quad_weights{quad_grid};
  const interior_rules rules{grid_weights<8>{hex_grid}, c.in_P5, c.in_TH4};
  for_each_type([&](auto ref, unsigned i) {
    type_slot& t = types[i];
    place_nodes<decltype(ref)>(*t.connect, t.layout, c, t.interior, quad_weights, rules,
                               t.met_first.get(), pos, next);
  });
  return 0;
}

int convert_mixed(dense2D<double>& pos, dense2D<unsigned>& connectH8, dense2D<unsigned>& connectW6,
                  dense2D<unsigned>& connectP5, dense2D<unsigned>& connectTH4,
                  unsigned nodes_per_edge, unsigned nodes_per_quad_face,
                  unsigned nodes_per_tri_face, unsigned nodes_in_H8, unsigned nodes_in_W6,
                  unsigned nodes_in_P5, unsigned nodes_in_TH4) {
  const dense2D<unsigned> none;
  return convert_mixed(pos, connectH8, connectW6, connectP5, connectTH4, nodes_per_edge,
                       nodes_per_quad_face, nodes_per_tri_face, nodes_in_H8, nodes_in_W6,
                       nodes_in_P5, nodes_in_TH4, none, none, none);
}

}  // namespace qorv::celvane3d
