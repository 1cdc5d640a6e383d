// Tetrahedron adjacency: faces matched by their node sets.
//
// Each face is matched among the faces that start at its smallest node. A tetrahedron with
// sorted nodes v0 <= v1 <= v2 <= v3 has three faces starting at v0 and one, (v1 v2 v3), at v1,
// so it is listed twice: at the range of node numbers that holds v0 and at the one that holds
// v1. The ranges are cut so that each holds a few thousand faces, and each is matched through
// a hash table that stays in the cache: the scattered writes go to a few thousand streams of
// listings, written in order, rather than to one bucket per node in a table far larger than
// the cache.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "celvane3d.h"
#include "frame/reference_elements.h"
#include "frame/sorted_nodes.h"

namespace qorv::celvane3d {
namespace {

// True when face m of the reference table holds the three local nodes other than m: then the
// face opposite node m is known by its node set alone.
constexpr bool faces_opposite_their_node() {
  for (unsigned m = 0; m < ref_TH4::n_faces; ++m)
    for (unsigned i = 0; i < 3; ++i)
      if (ref_TH4::faces[m][i] == int(m)) return false;
  return true;
}
static_assert(faces_opposite_their_node(), "row m of neighbors is the face opposite node m");

// A tetrahedron as listed at a range: its nodes in increasing order (equal nodes by local
// node), its column, and the local node of sorted node i in bits 2 i and 2 i + 1.
struct listing {
  unsigned v[4];
  unsigned e;
  unsigned locals;
};

inline listing sorted_column(const unsigned* c, unsigned e) {
  // Node and local node in one key: equal nodes in the order of their local nodes.
  std::uint64_t k[4] = {std::uint64_t(c[0]) << 2, std::uint64_t(c[1]) << 2 | 1,
                        std::uint64_t(c[2]) << 2 | 2, std::uint64_t(c[3]) << 2 | 3};
  sort_nodes<4>(k);
  listing l{{}, e, 0};
  for (unsigned i = 0; i < 4; ++i) {
    l.v[i] = unsigned(k[i] >> 2);
    l.locals |= unsigned(k[i] & 3) << (2 * i);
  }
  return l;
}

unsigned local_node(const listing& l, unsigned k) { return (l.locals >> (2 * k)) & 3; }

struct face_key {
  unsigned a, b, c;
  bool operator==(const face_key& o) const { return a == o.a && b == o.b && c == o.c; }
};

// The face opposite sorted node k: the other three, in increasing order.
face_key face_of(const listing& l, unsigned k) {
  const unsigned* v = l.v;
  switch (k) {
    case 0: return {v[1], v[2], v[3]};
    case 1: return {v[0], v[2], v[3]};
    case 2: return {v[0], v[1], v[3]};
    default: return {v[0], v[1], v[2]};
  }
}

std::uint64_t face_hash(const face_key& f) {
  std::uint64_t x = (std::uint64_t(f.b) << 32 | f.c) ^ (std::uint64_t(f.a) * 0x9E3779B97F4A7C15ull);
  x *= 0xFF51AFD7ED558CCDull;
  return x ^ (x >> 29);
}

// Ranges of node numbers hold about range_faces faces each (a table of 128 KiB), made of bins
// of node numbers, about 16 per range in a mesh numbered evenly.
constexpr std::size_t range_faces = 4096;

// Node numbers into `count` bins (a power of two near E / 64). In order, 0 .. top scaled: bin
// (a * scale) >> 32, below count for every a <= top, so that a range holds nodes numbered
// close together and the adjacency it writes lies close together in a well-numbered mesh. A
// few numbers far above the others would put nearly every node in one bin: then the bins are
// drawn from a multiplicative hash of the number instead.
struct bin_map {
  unsigned count, shift = 32;
  std::uint64_t scale = 0;
  bin_map(unsigned n_tets, unsigned top) : count(1) {
    while (count < n_tets / 64) count <<= 1;
    scale = (std::uint64_t(count) << 32) / (std::uint64_t(top) + 1);
  }
  void hash_instead() {
    for (unsigned c = count; c > 1; c >>= 1) --shift;
    scale = 0;
  }
  unsigned operator()(unsigned a) const {
    if (scale == 0) return shift == 32 ? 0 : (a * 0x9E3779B1u) >> shift;
    return unsigned((a * scale) >> 32);
  }
};

// A slot holds a face's nodes and its tag, 0 when free; the top bit marks a paired face.
struct slot {
  unsigned a, b, c, tag;
};
constexpr unsigned paired = 0x80000000u;

// The faces of one range, matched in a table of at least twice as many slots. A tag is 1 + the
// face's place 4 e + m (the face opposite local node m of tetrahedron e) when the adjacency
// is written, 1 otherwise (4 E may then not fit).
template <bool write>
struct range_table {
  slot* slots;
  unsigned bits;
  unsigned* adjacency;  // 4 x E, column-major
  bool crowded = false;

  void meet(const face_key& f, unsigned tag) {
    const std::size_t mask = (std::size_t(1) << bits) - 1;
    std::size_t h = face_hash(f) >> (64 - bits);
    for (;; h = (h + 1) & mask) {
      const slot& s = slots[h];
      // One test, not a chain of branches: a free slot and a slot of the same node set are
      // about equally likely, another node set seldom.
      const bool stop = (s.tag == 0) | ((s.a == f.a) & (s.b == f.b) & (s.c == f.c));
      if (__builtin_expect(stop, 1)) break;
    }
    slot& s = slots[h];
    if (s.tag == 0) {
      s = slot{f.a, f.b, f.c, tag};
      return;
    }
    crowded |= (s.tag & paired) != 0;
    if (write) {
      const unsigned p = (s.tag & ~paired) - 1, q = tag - 1;
      adjacency[p] = q / 4;
      adjacency[q] = p / 4;
    }
    s.tag |= paired;
  }
};

// For the report: the smallest place 4 e + m of a face whose node set three or more faces of
// the range share. Only a refused mesh comes here.
std::uint64_t first_crowded(const listing* list, unsigned at_smallest, unsigned count) {
  struct placed_face {
    face_key f;
    std::uint64_t place;
    bool operator<(const placed_face& o) const {
      if (f.a != o.f.a) return f.a < o.f.a;
      if (f.b != o.f.b) return f.b < o.f.b;
      if (f.c != o.f.c) return f.c < o.f.c;
      return place < o.place;
    }
  };
  std::vector<placed_face> faces;
  faces.reserve(3 * std::size_t(at_smallest) + (count - at_smallest));
  for (unsigned i = 0; i < count; ++i)
    for (unsigned k = i < at_smallest ? 1 : 0; k < (i < at_smallest ? 4u : 1u); ++k)
      faces.push_back({face_of(list[i], k), 4 * std::uint64_t(list[i].e) + local_node(list[i], k)});
  std::sort(faces.begin(), faces.end());
  std::uint64_t first = ~std::uint64_t(0);
  for (std::size_t i = 0; i < faces.size();) {
    std::size_t j = i + 1;
    while (j < faces.size() && faces[j].f == faces[i].f) ++j;
    if (j - i > 2) first = std::min(first, faces[i].place);
    i = j;
  }
  return first;
}

// The listings of a range: first those at their smallest node (faces 1, 2, 3), then those at
// their second smallest (face 0).
template <bool write>
bool match_range(const listing* list, unsigned at_smallest, unsigned count, slot* slots,
                 unsigned* adjacency) {
  const std::size_t n_faces = 3 * std::size_t(at_smallest) + (count - at_smallest);
  unsigned bits = 1;
  while ((std::size_t(1) << bits) < 2 * n_faces) ++bits;
  std::memset(slots, 0, (std::size_t(1) << bits) * sizeof(slot));
  range_table<write> table{slots, bits, adjacency};
  for (unsigned i = 0; i < at_smallest; ++i) {
    const listing& l = list[i];
    const unsigned tag = write ? 4 * l.e + 1 : 1;
    table.meet(face_of(l, 1), write ? tag + local_node(l, 1) : 1);
    table.meet(face_of(l, 2), write ? tag + local_node(l, 2) : 1);
    table.meet(face_of(l, 3), write ? tag + local_node(l, 3) : 1);
  }
  for (unsigned i = at_smallest; i < count; ++i) {
    const listing& l = list[i];
    table.meet(face_of(l, 0), write ? 4 * l.e + 1 + local_node(l, 0) : 1);
  }
  return table.crowded;
}

// Matches every face; writes the adjacency when given one, and returns the smallest place of a
// face whose node set three or more faces share (all ones when there is none).
std::uint64_t match_faces(const dense2D<unsigned>& connect, unsigned* adjacency) {
  const unsigned n = connect.cols();
  unsigned top = 0;
  for (unsigned e = 0; e < n; ++e) {
    const unsigned* c = connect.column(e);
    top = std::max(top, std::max(std::max(c[0], c[1]), std::max(c[2], c[3])));
  }
  bin_map bin_of(n, top);
  const unsigned n_bins = bin_of.count;
  // Listings per bin; consecutive bins then make ranges of at most about range_faces faces
  // (a bin that alone holds more is a range of its own).
  std::vector<unsigned> at0(n_bins), at1(n_bins);
  auto count_listings = [&]() {
    std::fill(at0.begin(), at0.end(), 0u);
    std::fill(at1.begin(), at1.end(), 0u);
    for (unsigned e = 0; e < n; ++e) {
      const listing l = sorted_column(connect.column(e), e);
      ++at0[bin_of(l.v[0])];
      ++at1[bin_of(l.v[1])];
    }
  };
  count_listings();
  std::size_t fullest_bin = 0;
  for (unsigned b = 0; b < n_bins; ++b)
    fullest_bin = std::max(fullest_bin, 3 * std::size_t(at0[b]) + at1[b]);
  if (fullest_bin > 16 * range_faces && fullest_bin > std::size_t(n) / 4) {
    bin_of.hash_instead();
    count_listings();
  }
  std::vector<unsigned> range_of(n_bins), at_smallest;
  std::vector<std::size_t> start(1, 0), next0, next1;
  std::size_t most_faces = 0;
  std::size_t faces = 0, c0 = 0, c1 = 0;
  auto close_range = [&]() {
    next0.push_back(start.back());
    next1.push_back(start.back() + c0);
    at_smallest.push_back(unsigned(c0));
    start.push_back(start.back() + c0 + c1);
    most_faces = std::max(most_faces, faces);
    faces = c0 = c1 = 0;
  };
  for (unsigned b = 0; b < n_bins; ++b) {
    const std::size_t more = 3 * std::size_t(at0[b]) + at1[b];
    if (faces > 0 && faces + more > range_faces) close_range();
    range_of[b] = unsigned(at_smallest.size());
    faces += more;
    c0 += at0[b];
    c1 += at1[b];
  }
  close_range();
  std::unique_ptr<listing[]> list(new listing[start.back()]);
  advise_huge_pages(list.get(), start.back() * sizeof(listing));
  for (unsigned e = 0; e < n; ++e) {
    const listing l = sorted_column(connect.column(e), e);
    list[next0[range_of[bin_of(l.v[0])]]++] = l;
    list[next1[range_of[bin_of(l.v[1])]]++] = l;
  }
  std::size_t size = 2;
  while (size < 2 * most_faces) size <<= 1;
  std::unique_ptr<slot[]> slots(new slot[size]);
  std::uint64_t crowded = ~std::uint64_t(0);
  for (std::size_t r = 0; r + 1 < start.size(); ++r) {
    const listing* range = list.get() + start[r];
    const unsigned count = unsigned(start[r + 1] - start[r]);
    const bool three_or_more =
        adjacency != nullptr ? match_range<true>(range, at_smallest[r], count, slots.get(), adjacency)
                             : match_range<false>(range, at_smallest[r], count, slots.get(), nullptr);
    if (three_or_more) crowded = std::min(crowded, first_crowded(range, at_smallest[r], count));
  }
  return crowded;
}

}  // namespace

int tet_neighbors(const dense2D<unsigned>& connectTH4, dense2D<unsigned>& neighbors,
                  celvane::check_report& report) {
  report = celvane::diagnose_IDs(connectTH4, celvane::ET_TH4, NONE_ID);
  if (report.rule != celvane::CR_PASSED) return -1;
  // The result is built in a block of its own and handed over only on success; without the
  // block the faces are still matched, so that -2 keeps its place before -199.
  dense2D<unsigned> fresh;
  const bool allocated = fresh.resize(4, connectTH4.cols(), NONE_ID);
  const std::uint64_t crowded = match_faces(connectTH4, allocated ? fresh.data() : nullptr);
  if (crowded != ~std::uint64_t(0)) {
    report.rule = celvane::CR_CROWDED_FACE;
    report.row = unsigned(crowded % 4);
    report.col = unsigned(crowded / 4);
    report.value = connectTH4(report.row, report.col);
    report.bound = 2;
    return -2;
  }
  if (!allocated) return -199;
  neighbors = fresh;
  return 0;
}

int tet_neighbors(const dense2D<unsigned>& connectTH4, dense2D<unsigned>& neighbors) {
  celvane::check_report report;
  return tet_neighbors(connectTH4, neighbors, report);
}

}  // namespace qorv::celvane3d
