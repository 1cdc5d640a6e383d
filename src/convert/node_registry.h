// Registries of the edges, triangles and quadrangles of a mesh being raised to higher order:
// each entity, keyed by its vertex node numbers in an order-free form, owns a run of
// consecutive new node numbers, and every element lists that run in its own orientation.
#ifndef CELVANE3D_CONVERT_NODE_REGISTRY_H
#define CELVANE3D_CONVERT_NODE_REGISTRY_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>


#include "celvane3d.h"
#include "frame/simd.h"
#include "frame/reference_elements.h"
#include "frame/sorted_nodes.h"

namespace qorv::celvane3d {

/// The order-free form two keys are compared by.
/// Edges: the unordered pair, as (smaller, larger).
/// Triangles: the three node numbers sorted, a repeated node kept (a multiset).
/// Quadrangles: the cyclic sequence read in either direction; its form is the smallest of the
/// eight readings, which for four distinct nodes starts at the smallest node and goes toward
/// the smaller of its two neighbours.
template <unsigned N>
std::array<unsigned, N> key_form(const unsigned* nodes);

template <>
inline std::array<unsigned, 2> key_form<2>(const unsigned* n) {
  return {std::min(n[0], n[1]), std::max(n[0], n[1])};
}

template <>
inline std::array<unsigned, 3> key_form<3>(const unsigned* n) {
  std::array<unsigned, 3> s{n[0], n[1], n[2]};
  sort_nodes<3>(s.data());
  return s;
}

template <>
[[gnu::always_inline]] inline std::array<unsigned, 4> key_form<4>(const unsigned* n) {
  // The smallest node and its first position, by selects rather than branches: the position
  // differs from face to face of an element, which a branch would guess wrong.
  const bool right01 = n[1] < n[0], right23 = n[3] < n[2];
  const unsigned low01 = right01 ? n[1] : n[0], low23 = right23 ? n[3] : n[2];
  const bool upper = low23 < low01;
  const unsigned p = upper ? 2u + unsigned(right23) : unsigned(right01);
  const unsigned low = upper ? low23 : low01;
  const unsigned next = n[(p + 1) & 3], opposite = n[(p + 2) & 3], prev = n[(p + 3) & 3];
  const bool unique_min = next != low && opposite != low && prev != low;
  if (__builtin_expect(unique_min && next != prev, 1))
    return {low, std::min(next, prev), opposite, std::max(next, prev)};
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

/// The stored list of an entity as one of the readings of its key form: edges (form0, form1)
/// or reversed; triangles one of the six orders of the sorted nodes; quadrangles one of the
/// eight readings (start, direction) of the smallest cycle. Every list is a reading of its own
/// form, so a code always exists, and the list comes back exactly from form and code.
template <unsigned N>
struct reading_codes;

template <>
struct reading_codes<2> {
  static unsigned encode(const unsigned* n, const std::array<unsigned, 2>& f) {
    return n[0] == f[0] ? 0u : 1u;
  }
  static std::array<unsigned, 2> decode(const std::array<unsigned, 2>& f, unsigned code) {
    return code == 0 ? f : std::array<unsigned, 2>{f[1], f[0]};
  }
};

template <>
struct reading_codes<3> {
  static constexpr unsigned char orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                                 {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  static unsigned encode(const unsigned* n, const std::array<unsigned, 3>& f) {
    for (unsigned c = 0; c < 5; ++c)
      if (n[0] == f[orders[c][0]] && n[1] == f[orders[c][1]] && n[2] == f[orders[c][2]]) return c;
    return 5;
  }
  static std::array<unsigned, 3> decode(const std::array<unsigned, 3>& f, unsigned code) {
    return {f[orders[code][0]], f[orders[code][1]], f[orders[code][2]]};
  }
};

template <>
struct reading_codes<4> {
  // Code 2 s + d: start at position s of the form, forwards (d = 0) or backwards (d = 1).
  static unsigned encode(const unsigned* n, const std::array<unsigned, 4>& f) {
    for (unsigned c = 0; c < 7; ++c) {
      const unsigned s = c >> 1, step = (c & 1) ? 3u : 1u;
      unsigned i = 0;
      while (i < 4 && n[i] == f[(s + i * step) & 3]) ++i;
      if (i == 4) return c;
    }
    return 7;
  }
  static std::array<unsigned, 4> decode(const std::array<unsigned, 4>& f, unsigned code) {
    const unsigned s = code >> 1, step = (code & 1) ? 3u : 1u;
    return {f[s], f[(s + step) & 3], f[(s + 2 * step) & 3], f[(s + 3 * step) & 3]};
  }
};

/// Where an entity is filed: one node of its key form owns it (owner), and the bucket of that
/// node keeps the rest of the form. Edges and quadrangles go to the first node of their form,
/// the smallest; triangles to the middle one of their three sorted nodes, since a node numbered
/// below its neighbours would otherwise own most of the faces around it, and lookups meet such
/// crowded buckets most.
template <unsigned N>
constexpr unsigned owner_position = N == 3 ? 1 : 0;

template <unsigned N>
struct filed_key {
  unsigned owner;
  unsigned rest[N - 1];
};

template <unsigned N>
[[gnu::always_inline]] inline filed_key<N> file_key(const std::array<unsigned, N>& form) {
  filed_key<N> k{form[owner_position<N>], {}};
  for (unsigned i = 0, r = 0; i < N; ++i)
    if (i != owner_position<N>) k.rest[r++] = form[i];
  return k;
}

/// One registry of edges, triangles or quadrangles. Entities are filed by a node of their key
/// (file_key): node a owns a bucket with room for every lookup of its keys, counted by a pass
/// over every key that will be looked up, so that nothing allocates while entering. Buckets
/// are made of groups of four slots, each group holding the rest of the four key forms column
/// by column and then their first new node numbers, so that one compare of four lanes tests
/// four keys. Where orientation matters (more than one node per entity), the code of the list
/// as first entered lies aside. Elements that share a node meet in the same bucket, whatever
/// the numbering.
///
/// Lookups count every element that meets an entity, several times the entities there are.
/// So a bucket is in two parts: its first slots, as many as its node would own if every
/// entity were met as often as usual (four elements around an edge, two at a face), lie next
/// to the other nodes' first slots; when more are entered, the bucket goes on in its own run
/// of an overflow array, which holds the rest of the room for every lookup. Runs are handed
/// out as buckets need them, one after the other, and the overflow array is taken fresh from
/// the kernel, which maps its pages only as far as the runs reach: a mesh touches little more
/// memory than its entities fill.
///
/// Use: start(n_nodes, oriented); count(key) for every key; finish_counting(); then
/// find_or_add and preset, each called at most as many times per key as it was counted.
template <unsigned N>
class entity_registry {
 public:
  /// Zeroed counts for keys below n_nodes; oriented keeps the list of each entity as first
  /// entered, for find_or_add to give back. Memory for the registry comes from calloc: a
  /// failure is std::bad_alloc.
  void start(unsigned n_nodes, bool oriented) {
    n_nodes_ = n_nodes;
    oriented_ = oriented;
    heads_ = obtain_zeroed<head>(std::size_t(n_nodes) + 1);
  }

  /// The node whose bucket files the entity keyed by nodes.
  [[gnu::always_inline]] static unsigned owner_of(const unsigned* nodes) {
    unsigned owner = nodes[0];
    if constexpr (owner_position<N> == 0) {
      for (unsigned i = 1; i < N; ++i) owner = std::min(owner, nodes[i]);
    } else {
      owner = key_form<N>(nodes)[owner_position<N>];
    }
    return owner;
  }

  // While counting, a head's start field holds the lookups of its node.
  [[gnu::always_inline]] void count(const unsigned* nodes) { ++heads_[owner_of(nodes)].start; }
  /// Counts n keys known to be filed under node a.
  [[gnu::always_inline]] void count_under(unsigned a, unsigned n) { heads_[a].start += n; }

  /// Turns the counts into the first slots of every bucket and overflow runs (both in groups)
  /// and obtains them, zeroed, so that a compare of a whole group never reads an unset lane.
  void finish_counting() {
    // An entity is met by about four elements around an edge and two at a face.
    constexpr std::size_t sharing = N == 2 ? 4 : 2;
    std::size_t first_groups = 0, runs = 0;
    overflow_at_ = obtain_zeroed<std::size_t>(std::size_t(n_nodes_) + 1);
    for (std::size_t a = 0; a < n_nodes_; ++a) {
      const std::size_t lookups = heads_[a].start;
      const std::size_t groups = (lookups + 4 * sharing - 1) / (4 * sharing);
      heads_[a].start = first_groups;
      // Lookups past 2^32 per node (never in memory) would only send more to the overflow.
      heads_[a].room = unsigned(std::min<std::size_t>(4 * groups, 0xFFFFFFFFu));
      first_groups += groups;
      // The length of a's run, until its first entity beyond the room takes one.
      overflow_at_[a] = lookups > heads_[a].room ? (lookups - heads_[a].room + 3) / 4 : 0;
      runs += overflow_at_[a];
    }
    // Two groups past each end: a compare of a bucket's first two groups stays inside.
    groups_ = obtain_zeroed<group>(first_groups + 2);
    overflow_ = obtain_zeroed<group>(runs + 2);
    if (oriented_) {
      codes_ = obtain_zeroed<unsigned char>(4 * (first_groups + 2));
      overflow_codes_ = obtain_zeroed<unsigned char>(4 * (runs + 2));
    }
  }

  /// Asks the cache for the bucket head of node a (a < n_nodes), a few elements ahead. Only a
  /// hint, inlined early: a call with no visible effect would be dropped.
  [[gnu::always_inline]] void prefetch_head(unsigned a) const {
    __builtin_prefetch(heads_.get() + a);
  }
  /// Asks the cache for the groups of the bucket of node a in use, once its head is near.
  [[gnu::always_inline]] void prefetch(unsigned a) const {
    const head& h = heads_[a];
    // The groups a lookup reads: the first two, compared whatever the fill, up to the one a
    // new entity would go to.
    prefetch_lines(groups_.get() + h.start, std::max(2u, std::min(h.fill, h.room) / 4 + 1));
    if (oriented_) __builtin_prefetch(codes_.get() + 4 * h.start);
    if (h.fill > h.room) __builtin_prefetch(overflow_at_.get() + a);
  }

  /// The first new node number of the entity keyed by nodes, and added set when it is new:
  /// then it is entered with this list and first_node. When stored is given (an oriented
  /// registry only) it receives the list as first entered.
  [[gnu::always_inline]] unsigned& find_or_add(const unsigned* nodes, unsigned first_node,
                                               bool& added, std::array<unsigned, N>* stored) {
    const std::array<unsigned, N> form = key_form<N>(nodes);
    const filed_key<N> key = file_key<N>(form);
    head& h = heads_[key.owner];
    const unsigned filled = h.fill, room = h.room;
    group* bucket = groups_.get() + h.start;
    unsigned char* codes = oriented_ ? codes_.get() + 4 * h.start : nullptr;
    if (__builtin_expect(filled < room, 1)) {
      const unsigned match = find_in_bucket(bucket, filled, key);
      if (match < filled) return found(bucket, codes, match, form, added, stored);
      return enter(h, bucket, codes, filled, key, nodes, form, first_node, added, stored);
    }
    return find_or_add_beyond_room(h, key.owner, bucket, codes, key, nodes, form, first_node, added,
                                   stored);
  }

  /// Presetting is an assignment: an absent key is entered with this list, a present one
  /// keeps its stored list and takes first_node.
  void preset(const unsigned* nodes, unsigned first_node) {
    bool added = false;
    find_or_add(nodes, first_node, added, nullptr) = first_node;
  }

  /// The number of entities entered.
  std::size_t size() const {
    std::size_t n = 0;
    for (unsigned a = 0; a < n_nodes_; ++a) n += heads_[a].fill;
    return n;
  }

 private:
  // Bucket of node a: slots 0 to fill in use, the first `room` of them in the groups from
  // start, the rest in the overflow groups from overflow_at_[a]. Runs are handed out in the
  // order buckets first pass their room, so that the overflow array fills from its start and
  // its pages are mapped only as far as it is used.
  struct head {
    std::size_t start;
    unsigned fill, room;
  };

  struct alignas(16) group {
    unsigned rest[N - 1][4];  // lane i: the key form of slot i without its owner
    unsigned first[4];        // lane i: first of the entity's consecutive new node numbers
  };

  [[gnu::always_inline]] static void prefetch_lines(const group* groups, unsigned n_groups) {
    const char* first = reinterpret_cast<const char*>(groups);
    const char* end = reinterpret_cast<const char*>(groups + n_groups);
    for (const char* line = first; line < end; line += 64) __builtin_prefetch(line);
    __builtin_prefetch(end - 1);
  }

  // A bucket filled to its room: the key is among the first slots, in the overflow run, or
  // new and entered there.
  unsigned& find_or_add_beyond_room(head& h, unsigned owner, group* bucket, unsigned char* codes,
                                    const filed_key<N>& key, const unsigned* nodes,
                                    const std::array<unsigned, N>& form, unsigned first_node,
                                    bool& added, std::array<unsigned, N>* stored) {
    const unsigned filled = h.fill, room = h.room;
    const unsigned match = find_in_bucket(bucket, room, key);
    if (match < room) return found(bucket, codes, match, form, added, stored);
    // The first entity beyond the room: the run starts at the next free group.
    if (filled == room) {
      const std::size_t length = overflow_at_[owner];
      overflow_at_[owner] = next_run_;
      next_run_ += length;
    }
    const std::size_t run = overflow_at_[owner];
    group* more = overflow_.get() + run;
    unsigned char* more_codes = oriented_ ? overflow_codes_.get() + 4 * run : nullptr;
    const unsigned further = filled == room ? 0 : find_in_bucket(more, filled - room, key);
    if (further < filled - room) return found(more, more_codes, further, form, added, stored);
    return enter(h, more, more_codes, filled - room, key, nodes, form, first_node, added, stored);
  }

  [[gnu::always_inline]] unsigned& found(group* groups, const unsigned char* codes, unsigned i,
                                         const std::array<unsigned, N>& form, bool& added,
                                         std::array<unsigned, N>* stored) {
    if (stored != nullptr && codes != nullptr) *stored = reading_codes<N>::decode(form, codes[i]);
    added = false;
    return groups[i / 4].first[i % 4];
  }

  // Enters a new entity in slot i of groups (the bucket's next slot), listed as nodes.
  [[gnu::always_inline]] unsigned& enter(head& h, group* groups, unsigned char* codes, unsigned i,
                                         const filed_key<N>& key, const unsigned* nodes,
                                         const std::array<unsigned, N>& form, unsigned first_node,
                                         bool& added, std::array<unsigned, N>* stored) {
    ++h.fill;
    added = true;
    if (stored != nullptr) std::copy(nodes, nodes + N, stored->begin());
    group& g = groups[i / 4];
    for (unsigned r = 0; r + 1 < N; ++r) g.rest[r][i % 4] = key.rest[r];
    g.first[i % 4] = first_node;
    if (oriented_) codes[i] = static_cast<unsigned char>(reading_codes<N>::encode(nodes, form));
    return g.first[i % 4];
  }

#if defined(CELVANE3D_SSE2)
  // Bit i set when lane i of the group holds the key.
  [[gnu::always_inline]] static std::uint64_t lanes_equal(const group& g, const filed_key<N>& key) {
    __m128i same = _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(g.rest[0])),
                                   _mm_set1_epi32(int(key.rest[0])));
    for (unsigned r = 1; r + 1 < N; ++r)
      same = _mm_and_si128(
          same, _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(g.rest[r])),
                                _mm_set1_epi32(int(key.rest[r]))));
    return std::uint64_t(unsigned(_mm_movemask_ps(_mm_castsi128_ps(same))));
  }
#endif

  // Index of the slot holding key among the first `filled` slots of groups, or filled when
  // none does. Keys are distinct within a bucket, and lanes past filled hold zeros, stale
  // keys or the next bucket's keys, so the first lane that matches below filled decides.
  [[gnu::always_inline]] static unsigned find_in_bucket(const group* bucket, unsigned filled,
                                                        const filed_key<N>& key) {
#if defined(CELVANE3D_SSE2)
    // The first two groups are compared whatever the fill (most buckets hold at most eight
    // entities; both arrays are padded for a bucket at their end), the rest in a loop: the
    // lanes that match become one mask, without a branch per group.
    std::uint64_t mask = lanes_equal(bucket[0], key) | (lanes_equal(bucket[1], key) << 4);
    unsigned g = 2;
    for (; 4 * g < filled && g < 16; ++g) mask |= lanes_equal(bucket[g], key) << (4 * g);
    if (filled < 64) mask &= (std::uint64_t(1) << filled) - 1;
    if (mask != 0) return unsigned(__builtin_ctzll(mask));
    for (; 4 * g < filled; ++g) {  // a node with more than 64 entities
      const std::uint64_t lanes = lanes_equal(bucket[g], key);
      if (lanes != 0) return std::min(filled, 4 * g + unsigned(__builtin_ctzll(lanes)));
    }
    return filled;
#else
    for (unsigned i = 0; i < filled; ++i) {
      bool same = true;
      for (unsigned r = 0; r + 1 < N; ++r)
        same = same && bucket[i / 4].rest[r][i % 4] == key.rest[r];
      if (same) return i;
    }
    return filled;
#endif
  }

  struct free_deleter {
    void operator()(void* p) const { std::free(p); }
  };
  template <class T>
  using zeroed_array = std::unique_ptr<T[], free_deleter>;

  // Arrays of millions of entries, read at scattered places: huge pages where the kernel
  // gives them. Zeroed by calloc, which takes fresh pages from the kernel already zero, so
  // that no pass writes them before their first use and pages never reached stay unmapped.
  template <class T>
  static zeroed_array<T> obtain_zeroed(std::size_t n) {
    static_assert(std::is_trivial_v<T> && alignof(T) <= 16, "calloc memory, zero bytes");
    zeroed_array<T> a(static_cast<T*>(std::calloc(n, sizeof(T))));
    if (!a) throw std::bad_alloc();
    advise_huge_pages(a.get(), n * sizeof(T));
    return a;
  }

  unsigned n_nodes_ = 0;
  bool oriented_ = false;
  zeroed_array<head> heads_;
  zeroed_array<std::size_t> overflow_at_;
  std::size_t next_run_ = 0;
  zeroed_array<group> groups_, overflow_;
  zeroed_array<unsigned char> codes_, overflow_codes_;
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

/// Edge node i of an edge with m nodes at t = (i + 1) / (m + 1) along it. Every edge reads
/// the same values: as with grid_factors, the first few are computed once per call.
struct edge_steps {
  static constexpr unsigned kept = 8;
  unsigned m;
  double first[kept];

  explicit edge_steps(unsigned nodes_per_edge) : m(nodes_per_edge) {
    for (unsigned i = 0; i < kept; ++i) first[i] = compute(i);
  }
  double at(unsigned i) const { return i < kept ? first[i] : compute(i); }

 private:
  double compute(unsigned i) const { return double(i + 1) / double(m + 1); }
};

/// Per-axis factors of the bilinear and trilinear weights on a grid of k points per axis:
/// (0.5 x s + 0.5) for the grid values x = -1 + 2 (a + 1) / (k + 1) and the signs s = -1, +1,
/// evaluated as the reference weights evaluate them, so the products match them bit for bit.
/// Every element reads the same values: the first few are computed once per call, the rest
/// where used (k may be large, and a full table would be an allocation that can fail).
struct grid_factors {
  static constexpr unsigned kept = 8;
  unsigned k;
  double minus[kept], plus[kept];

  explicit grid_factors(unsigned k_per_axis) : k(k_per_axis) {
    for (unsigned a = 0; a < kept; ++a) minus[a] = compute(a, -1), plus[a] = compute(a, 1);
  }
  double at(unsigned a, int sign) const {
    if (a < kept) return sign < 0 ? minus[a] : plus[a];
    return compute(a, sign);
  }

 private:
  double compute(unsigned a, int sign) const {
    const double x = -1.0 + 2.0 * double(a + 1) / double(k + 1);
    return 0.5 * x * (sign < 0 ? -1.0 : 1.0) + 0.5;
  }
};

}  // namespace qorv::celvane3d

#endif  // CELVANE3D_CONVERT_NODE_REGISTRY_H
