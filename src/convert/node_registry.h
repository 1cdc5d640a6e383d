// Registries of the edges, triangles and quadrangles of a mesh being raised to higher order:
// each entity, keyed by its vertex node numbers in an order-free form, owns a run of
// consecutive new node numbers, and every element lists that run in its own orientation.
#ifndef CELVANE3D_CONVERT_NODE_REGISTRY_H
#define CELVANE3D_CONVERT_NODE_REGISTRY_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "celvane3d.h"
#include "frame/reference_elements.h"

namespace qorv::celvane3d {

/// Hash of an entity: the sum, modulo 2^32, of (n XOR 0x811C9DC5) * 0x01000193 over its node
/// numbers n. A sum does not depend on the order of the nodes, so equal keys hash alike.
template <unsigned N>
std::uint32_t entity_hash(const unsigned* nodes) {
  std::uint32_t h = 0;
  for (unsigned i = 0; i < N; ++i) h += (nodes[i] ^ 0x811C9DC5u) * 0x01000193u;
  return h;
}

/// The order-free form two keys are compared by.
/// Edges: the unordered pair, as (smaller, larger).
/// Triangles: the three node numbers sorted (a multiset, so that the sum hash agrees with it
/// also for a face with a repeated node).
/// Quadrangles: the cyclic sequence read in either direction; its form is the smallest of the
/// eight readings, which for four distinct nodes starts at the smallest node and goes toward
/// the smaller of its two neighbours.
template <unsigned N>
std::array<unsigned, N> key_form(const unsigned* nodes);

template <>
inline std::array<unsigned, 2> key_form<2>(const unsigned* n) {
  return n[0] < n[1] ? std::array<unsigned, 2>{n[0], n[1]} : std::array<unsigned, 2>{n[1], n[0]};
}

template <>
inline std::array<unsigned, 3> key_form<3>(const unsigned* n) {
  std::array<unsigned, 3> s{n[0], n[1], n[2]};
  if (s[0] > s[1]) std::swap(s[0], s[1]);
  if (s[1] > s[2]) std::swap(s[1], s[2]);
  if (s[0] > s[1]) std::swap(s[0], s[1]);
  return s;
}

template <>
inline std::array<unsigned, 4> key_form<4>(const unsigned* n) {
  unsigned p = 0;
  for (unsigned i = 1; i < 4; ++i)
    if (n[i] < n[p]) p = i;
  const unsigned next = n[(p + 1) & 3], opposite = n[(p + 2) & 3], prev = n[(p + 3) & 3];
  const bool unique_min = next != n[p] && opposite != n[p] && prev != n[p];
  if (unique_min && next != prev)
    return next < prev ? std::array<unsigned, 4>{n[p], next, opposite, prev}
                       : std::array<unsigned, 4>{n[p], prev, opposite, next};
  // A repeated node: take the smallest of all eight readings.
  std::array<unsigned, 4> best{n[0], n[1], n[2], n[3]};
  for (unsigned start = 0; start < 4; ++start)
    for (int step : {1, 3}) {
      std::array<unsigned, 4> r;
      for (unsigned i = 0; i < 4; ++i) r[i] = n[(start + i * unsigned(step)) & 3];
      if (r < best) best = r;
    }
  return best;
}

/// The hash with its prime factor undone: the sum, modulo 2^32, of the node numbers XORed with
/// 0x811C9DC5. XOR with a constant keeps aligned blocks of numbers together, so the keys of
/// elements that use nearby node numbers get nearby values.
inline std::uint32_t unscaled_hash(std::uint32_t hash) {
  constexpr std::uint32_t prime = 0x01000193u, inverse = 0x359C449Bu;
  static_assert(std::uint32_t(prime * inverse) == 1u, "inverse of the hash prime modulo 2^32");
  return hash * inverse;
}

/// One registry: a flat open-addressing table of entry indices over an array of entries, both
/// sized once from the most entries the call can make (every preset and every element entity
/// distinct), so that no entry ever allocates. Entries stay in the order they were made; they
/// are walked in that order, never in slot order.
///
/// Where a key goes: its unscaled hash, spaced out by a power of two so that the values that
/// keys below n_nodes can take spread over the whole table, chooses a block of slots, and a
/// fingerprint of the key chooses the slot in the block; linear probing from there. Keys of
/// neighbouring elements land in the same blocks, so a well-numbered mesh walks the table in
/// cache order; a randomly numbered one gets a plain random table.
template <unsigned N>
class entity_registry {
 public:
  struct entry {
    unsigned nodes[N];    // the list as first entered: the stored orientation
    unsigned first_node;  // first of the entity's consecutive new node numbers
  };

  /// Room for max_entries entries of keys below n_nodes; the slots keep the load at or below
  /// 3/4 even then. Entries past the ones made are never touched, so their memory is only
  /// reserved.
  entity_registry(std::size_t max_entries, unsigned n_nodes)
      : entries_(new entry[max_entries]), max_entries_(max_entries) {
    unsigned bits = 4;
    while ((std::size_t(1) << bits) < max_entries + max_entries / 3 + 1) ++bits;
    mask_ = (std::size_t(1) << bits) - 1;
    slots_.assign(std::size_t(1) << bits, slot{0, 0});
    // The hash values of keys below n_nodes span N * 2^b consecutive values (2^b > n_nodes - 1).
    unsigned node_bits = 0;
    while (node_bits < 32 && (std::uint64_t(1) << node_bits) < n_nodes) ++node_bits;
    std::uint64_t span = std::uint64_t(N) << node_bits;
    spacing_ = 0;
    while ((span << (spacing_ + 1)) <= (std::uint64_t(1) << bits)) ++spacing_;
  }

  /// Index of the entry keyed by nodes. When absent it is entered with this list and
  /// first_node, and added is set.
  unsigned find_or_add(const unsigned* nodes, unsigned first_node, bool& added) {
    const std::array<unsigned, N> form = key_form<N>(nodes);
    const std::uint32_t print = fingerprint(form);
    const std::size_t start = slot_of(entity_hash<N>(nodes), print);
    for (std::size_t i = start;; i = (i + 1) & mask_) {
      slot& s = slots_[i];
      if (s.index_plus_one == 0) {
        entry& e = entries_[size_];
        std::copy(nodes, nodes + N, e.nodes);
        e.first_node = first_node;
        s.index_plus_one = ++size_;
        s.print = print;
        added = true;
        return size_ - 1;
      }
      if (s.print == print && key_form<N>(entries_[s.index_plus_one - 1].nodes) == form) {
        added = false;
        return s.index_plus_one - 1;
      }
    }
  }

  /// Presetting is an assignment: an absent key is entered with this list, a present one
  /// keeps its stored list and takes first_node.
  void preset(const unsigned* nodes, unsigned first_node) {
    bool added = false;
    entries_[find_or_add(nodes, first_node, added)].first_node = first_node;
  }

  const entry& operator[](unsigned index) const { return entries_[index]; }
  unsigned size() const { return size_; }
  std::size_t capacity() const { return max_entries_; }

 private:
  // Keys of equal hash share a probe sequence, and the hash is a plain sum: a fingerprint of
  // the key form lets a probe pass foreign keys without reading their entries.
  struct slot {
    std::uint32_t index_plus_one;  // 0 marks a free slot
    std::uint32_t print;
  };

  // The unscaled hash, spaced out, picks a block of slots; the fingerprint picks the slot
  // inside it. Neighbouring keys share blocks (which stay in cache), and keys whose sums
  // cluster (a structured mesh makes many equal and nearby sums) spread over the block instead
  // of piling up in one long run.
  std::size_t slot_of(std::uint32_t hash, std::uint32_t print) const {
    constexpr unsigned block_bits = 14;  // 16384 slots, 128 KiB
    constexpr std::size_t block_mask = (std::size_t(1) << block_bits) - 1;
    const std::size_t base = (std::size_t(unscaled_hash(hash)) << spacing_) & mask_;
    if (N != 3) return ((base & ~block_mask) | (print & block_mask)) & mask_;
    // Sums of three node numbers pile up in the middle of their range, past what the blocks
    // there can hold, and blocks taken in sum order would overflow into one long probe run:
    // runs of nearby sums still share a block, but which block is scrambled, about eight runs
    // to a block, which evens out their loads.
    const std::uint64_t run = base >> (block_bits - 3);
    const std::size_t block = std::size_t((run * 0x9E3779B97F4A7C15ULL) >> 32) << block_bits;
    return (block | (print & block_mask)) & mask_;
  }

  static std::uint32_t fingerprint(const std::array<unsigned, N>& form) {
    std::uint64_t x = 0;
    for (unsigned v : form) x = (x ^ v) * 0x9E3779B97F4A7C15ULL;
    return std::uint32_t(x >> 32);
  }

  std::vector<slot> slots_;
  std::unique_ptr<entry[]> entries_;
  std::size_t max_entries_;
  std::size_t mask_ = 0;
  unsigned spacing_ = 0;  // left shift applied to the unscaled hash
  unsigned size_ = 0;
};

using edge_registry = entity_registry<2>;
using tri_face_registry = entity_registry<3>;
using quad_face_registry = entity_registry<4>;

/// Writes the m node numbers of an edge stored as S into rows, listed from the element's
/// first node F0 toward its second: reversed when the element runs the edge the other way.
inline void write_edge_nodes(unsigned* rows, unsigned m, const unsigned* S, unsigned first_node,
                             unsigned F0) {
  const bool reversed = F0 != S[0];  // with S0 == S1 the edge is never reversed
  for (unsigned j = 0; j < m; ++j) rows[j] = first_node + (reversed ? m - 1 - j : j);
}

/// Writes the m node numbers of a face stored as S (N = 3 or 4 vertices) into rows, for an
/// element that lists the face as F. The nodes are first laid out along S (reversed when F
/// turns the other way, against S read backwards, S'), then rotated left by the position f of
/// F's first node in S': row r takes the node that stood at (r + f) mod m. For a triangle with
/// three nodes (node j nearest stored vertex j) row r then holds the node nearest F's node r.
/// The same left rotation by f rows is applied to any count, a k x k grid included.
template <unsigned N>
void write_face_nodes(unsigned* rows, unsigned m, const unsigned* S, unsigned first_node,
                      const unsigned* F) {
  if (m < 2) {
    if (m == 1) rows[0] = first_node;
    return;
  }
  bool forward = false;  // F is a rotation of S read forwards
  for (unsigned start = 0; start < N && !forward; ++start) {
    unsigned i = 0;
    while (i < N && F[i] == S[(start + i) % N]) ++i;
    forward = i == N;
  }
  unsigned f = 0;  // first position of F0 in S' (S backwards when reversed)
  while (f < N - 1 && (forward ? S[f] : S[N - 1 - f]) != F[0]) ++f;
  for (unsigned r = 0; r < m; ++r) {
    const unsigned x = (r + f) % m;
    rows[r] = first_node + (forward ? x : m - 1 - x);
  }
}

/// Coordinates of the new nodes of the edges made by this call (first_node >= n_entry, so
/// presets keep theirs): node j of edge (A, B) at x_A + t (x_B - x_A), t = (j + 1) / (m + 1).
inline void place_edge_nodes(const edge_registry& edges, unsigned m, unsigned n_entry,
                             dense2D<double>& pos) {
  for (unsigned k = 0; k < edges.size(); ++k) {
    const edge_registry::entry& e = edges[k];
    if (e.first_node < n_entry) continue;
    const double* a = pos.column(e.nodes[0]);
    const double* b = pos.column(e.nodes[1]);
    for (unsigned j = 0; j < m; ++j) {
      const double t = double(j + 1) / double(m + 1);
      double* x = pos.column(e.first_node + j);
      for (unsigned c = 0; c < 3; ++c) x[c] = a[c] + t * (b[c] - a[c]);
    }
  }
}

/// Coordinates of the nodes of the triangles made by this call: one node at (u, v) =
/// (1/3, 1/3), or three at (2/3, 1/6), (1/6, 2/3), (1/6, 1/6), node j nearest stored vertex j.
inline void place_tri_nodes(const tri_face_registry& faces, unsigned m, unsigned n_entry,
                            dense2D<double>& pos) {
  constexpr double third = 0.3333333333333333, two_thirds = 0.6666666666666666,
                   sixth = 0.16666666666666666;
  const std::array<double, 3> one[1] = {triangle_weights(third, third)};
  const std::array<double, 3> three[3] = {triangle_weights(two_thirds, sixth),
                                          triangle_weights(sixth, two_thirds),
                                          triangle_weights(sixth, sixth)};
  const std::array<double, 3>* weights = m == 1 ? one : three;
  for (unsigned k = 0; k < faces.size(); ++k) {
    const tri_face_registry::entry& f = faces[k];
    if (f.first_node < n_entry) continue;
    const double* v[3] = {pos.column(f.nodes[0]), pos.column(f.nodes[1]), pos.column(f.nodes[2])};
    for (unsigned j = 0; j < m; ++j) {
      double* x = pos.column(f.first_node + j);
      for (unsigned c = 0; c < 3; ++c) {
        double s = 0.0;
        for (unsigned i = 0; i < 3; ++i) s += weights[j][i] * v[i][c];
        x[c] = s;
      }
    }
  }
}

/// Per-axis factors of the bilinear and trilinear weights on a grid of k points per axis:
/// (0.5 x s + 0.5) for the grid values x = -1 + 2 (a + 1) / (k + 1) and the signs s = -1, +1,
/// evaluated as the reference weights evaluate them, so the products match them bit for bit.
struct grid_factors {
  std::vector<double> minus, plus;
  explicit grid_factors(unsigned k) : minus(k), plus(k) {
    for (unsigned a = 0; a < k; ++a) {
      const double x = -1.0 + 2.0 * double(a + 1) / double(k + 1);
      minus[a] = 0.5 * x * -1.0 + 0.5;
      plus[a] = 0.5 * x * 1.0 + 0.5;
    }
  }
  double at(unsigned a, int sign) const { return sign < 0 ? minus[a] : plus[a]; }
};

/// Coordinates of the k x k nodes of the quadrangles made by this call: node b k + i at
/// (u, v) = (-1 + 2 (i + 1)/(k + 1), -1 + 2 (b + 1)/(k + 1)) of the stored quadrangle, u along
/// S0 -> S1, varying fastest.
inline void place_quad_nodes(const quad_face_registry& faces, const grid_factors& grid, unsigned k,
                             unsigned n_entry, dense2D<double>& pos) {
  for (unsigned f = 0; f < faces.size(); ++f) {
    const quad_face_registry::entry& q = faces[f];
    if (q.first_node < n_entry) continue;
    const double* v[4] = {pos.column(q.nodes[0]), pos.column(q.nodes[1]), pos.column(q.nodes[2]),
                          pos.column(q.nodes[3])};
    for (unsigned b = 0; b < k; ++b)
      for (unsigned i = 0; i < k; ++i) {
        double w[4];
        for (unsigned n = 0; n < 4; ++n)
          w[n] = grid.at(i, ref_Q4::signs[n][0]) * grid.at(b, ref_Q4::signs[n][1]);
        double* x = pos.column(q.first_node + b * k + i);
        for (unsigned c = 0; c < 3; ++c) {
          double s = 0.0;
          for (unsigned n = 0; n < 4; ++n) s += w[n] * v[n][c];
          x[c] = s;
        }
      }
  }
}

}  // namespace qorv::celvane3d

#endif  // CELVANE3D_CONVERT_NODE_REGISTRY_H
