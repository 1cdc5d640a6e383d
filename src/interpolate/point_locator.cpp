// Point location in a background mesh of tetrahedra: octree start node, walk, scan.
#include "interpolate/point_locator.h"

#include "frame/reference_elements.h"
#include "frame/vec3.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace qorv::celvane3d {
namespace {

// ((p0 - p3) x (p1 - p3)) . (p2 - p3): positive for a positive tetrahedron.
double orientation(const double* p0, const double* p1, const double* p2, const double* p3) {
  const vec3 q3 = load(p3);
  return triple(load(p0) - q3, load(p1) - q3, load(p2) - q3);
}

}  // namespace

// --- node_octree ------------------------------------------------------------------------------

node_octree::node_octree(const double lower[3], const double upper[3], const dense2D<double>& pos,
                         unsigned max_cells)
    : pos_(pos), max_cells_(max_cells) {
  for (unsigned k = 0; k < 3; ++k) {
    origin_[k] = lower[k];
    // The margin keeps the upper corner itself below 2^31 after rounding.
    extent_[k] = (upper[k] - lower[k]) * 1.000000000001;
    scale_[k] = 2147483648.0 / extent_[k];
  }
  if (max_cells_ < root + 1 || !grow(root + 1)) return;  // no root: the tree stores nothing
  std::memset(cells_.get(), 0, sizeof(cell) * (root + 1));
  cell_count_ = root + 1;
}

void node_octree::reserve(unsigned n) {
  if (n > cell_capacity_ && cell_count_ > 0) grow(n < max_cells_ ? n : max_cells_);
}

bool node_octree::grow(unsigned capacity) {
  std::unique_ptr<cell[]> fresh(new (std::nothrow) cell[capacity]);
  if (!fresh) return false;
  if (cell_count_ > 0) std::memcpy(fresh.get(), cells_.get(), sizeof(cell) * cell_count_);
  cells_ = std::move(fresh);
  cell_capacity_ = capacity;
  return true;
}

bool node_octree::append_eight_cells() {
  if (cell_count_ > max_cells_ - 8) return false;
  if (cell_count_ + 8 > cell_capacity_) {
    unsigned wanted = cell_capacity_ > max_cells_ / 2 ? max_cells_ : 2 * cell_capacity_;
    if (wanted < cell_count_ + 8) wanted = cell_count_ + 8;
    if (!grow(wanted)) return false;
  }
  std::memset(cells_.get() + cell_count_, 0, sizeof(cell) * 8);
  cell_count_ += 8;
  return true;
}

octree_coordinates node_octree::coordinates(const double* p) const {
  octree_coordinates c{{0, 0, 0}, false};
  for (unsigned k = 0; k < 3; ++k) {
    const double v = scale_[k] * (p[k] - origin_[k]);
    if (v >= 2147483648.0) {
      c.v[k] = 2147483647u;
      c.outside = true;
    } else if (v >= 0.0) {
      c.v[k] = static_cast<unsigned>(v);
    } else {  // below the box, or not a number (no place in it)
      c.v[k] = 0;
      c.outside = true;
    }
  }
  return c;
}

bool node_octree::insert(unsigned n) {
  if (cell_count_ == 0 || !insert_from(n, root, root_level)) return false;
  ++stored_count_;
  return true;
}

bool node_octree::insert_from(unsigned n, unsigned c, unsigned level) {
  const octree_coordinates v = coordinates(pos_.column(n));
  if (v.outside) return false;
  for (;;) {
    while (cells_[c].word[0] >= root) {
      --level;
      c = child(v, c, level);
    }
    const unsigned k = cells_[c].word[0];
    if (k < leaf_capacity) {
      cells_[c].word[1 + k] = n;
      cells_[c].word[0] = k + 1;
      return true;
    }
    if (level == 0) return false;  // coincident nodes: the deepest leaf keeps the first seven
    // The children exist before the leaf refers to them, so a failed split changes nothing.
    const unsigned first = cell_count_;
    if (!append_eight_cells()) return false;
    unsigned held[leaf_capacity];
    std::memcpy(held, cells_[c].word + 1, sizeof(held));
    for (unsigned i = 0; i < 8; ++i) cells_[c].word[i] = first + i;
    for (unsigned h : held) insert_from(h, c, level);  // fresh children: always room
  }
}

// --- point_locator ----------------------------------------------------------------------------

std::unique_ptr<std::uint64_t[]> point_locator::used_nodes(const dense2D<double>& pos,
                                                           const dense2D<unsigned>& connectM) {
  const std::size_t words = (std::size_t(pos.cols()) + 63) / 64;
  if (words == 0 || connectM.cols() == 0) return nullptr;
  std::unique_ptr<std::uint64_t[]> used(new (std::nothrow) std::uint64_t[words]);
  if (!used) return nullptr;
  std::memset(used.get(), 0, words * sizeof(std::uint64_t));
  const unsigned n_nodes = pos.cols();
  for (unsigned e = 0; e < connectM.cols(); ++e) {
    const unsigned* c = connectM.column(e);
    for (unsigned i = 0; i < 4; ++i)
      if (c[i] < n_nodes) used[c[i] >> 6] |= std::uint64_t(1) << (c[i] & 63u);
  }
  return used;
}

point_locator::box point_locator::bounding_box(const dense2D<double>& pos,
                                               const dense2D<unsigned>& connectM,
                                               const std::uint64_t* used) {
  box b;
  for (unsigned k = 0; k < 3; ++k) {
    b.lower[k] = DBL_MAX;
    b.upper[k] = -DBL_MAX;
  }
  auto take = [&](const double* p) {
    for (unsigned k = 0; k < 3; ++k) {
      if (p[k] < b.lower[k]) b.lower[k] = p[k];
      if (p[k] > b.upper[k]) b.upper[k] = p[k];
    }
  };
  const unsigned n_nodes = pos.cols();
  if (used != nullptr) {  // each node once, in column order
    for (std::size_t w = 0; w < (std::size_t(n_nodes) + 63) / 64; ++w)
      for (std::uint64_t bits = used[w]; bits != 0; bits &= bits - 1)
        take(pos.column(unsigned(w * 64 + unsigned(__builtin_ctzll(bits)))));
    return b;
  }
  for (unsigned e = 0; e < connectM.cols(); ++e) {
    const unsigned* c = connectM.column(e);
    for (unsigned i = 0; i < 4; ++i)
      if (c[i] < n_nodes) take(pos.column(c[i]));  // no position to read past n_nodes
  }
  return b;
}

point_locator::point_locator(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                             const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors)
    : pos_(pos.data()),
      connect_(connectM.data()),
      neighbors_(neighbors.data()),
      ancestors_(ancestors.data()),
      pos_ld_(pos.ld()),
      connect_ld_(connectM.ld()),
      neighbors_ld_(neighbors.ld()),
      n_nodes_(pos.cols()),
      n_elements_(connectM.cols()),
      n_ancestors_(ancestors.size()),
      used_(used_nodes(pos, connectM)),
      box_(bounding_box(pos, connectM, used_.get())),
      octree_(box_.lower, box_.upper, pos),
      walk_rng_(1u) {
  build_octree();
  used_.reset();
}

void point_locator::build_octree() {
  // The background nodes, each once and in increasing order. Without memory for the bitmap
  // there are no start nodes: every query goes to the scan.
  if (!used_) return;
  const std::size_t words = (std::size_t(n_nodes_) + 63) / 64;
  const std::uint64_t* used = used_.get();
  unsigned count = 0;
  for (std::size_t w = 0; w < words; ++w) count += unsigned(__builtin_popcountll(used[w]));
  octree_.reserve(node_octree::root + 1 + count);
  for (std::size_t w = 0; w < words; ++w)
    for (std::uint64_t bits = used[w]; bits != 0; bits &= bits - 1)
      octree_.insert(unsigned(w * 64 + unsigned(__builtin_ctzll(bits))));
}

bool point_locator::qualifies(unsigned n) const {
  return n < n_ancestors_ && ancestors_[n] != NONE_ID;
}

unsigned point_locator::best_in_leaf(unsigned c, const double* point) const {
  const unsigned* w = octree_.cells_[c].word;
  const unsigned k = w[0];
  if (k == 0) return NONE_ID;
  if (k == 1) return qualifies(w[1]) ? w[1] : NONE_ID;
  unsigned best = NONE_ID;
  double best_distance = DBL_MAX;
  for (unsigned i = 1; i <= k; ++i) {
    if (!qualifies(w[i])) continue;
    const double* p = node(w[i]);
    const double dx = p[0] - point[0], dy = p[1] - point[1], dz = p[2] - point[2];
    const double d = (dx * dx + dy * dy) + dz * dz;
    if (d < best_distance) {  // of equal distances the node stored first stays
      best = w[i];
      best_distance = d;
    }
  }
  return best;
}

unsigned point_locator::search_subtree(unsigned c, const double* point) const {
  const unsigned* w = octree_.cells_[c].word;
  if (w[0] < node_octree::root) return best_in_leaf(c, point);
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned found = search_subtree(w[i], point);
    if (found != NONE_ID) return found;
  }
  return NONE_ID;
}

bool point_locator::descend(const octree_coordinates& v, descent& d) const {
  if (octree_.cells_[d.cell].word[0] < node_octree::root) return false;
  d.parent = d.cell;
  --d.level;
  d.cell = octree_.child(v, d.cell, d.level);
  return true;
}

unsigned point_locator::start_node(const double* point) const {
  if (octree_.stored_count_ == 0) return NONE_ID;
  const octree_coordinates v = octree_.coordinates(point);  // clamped, outside or not
  descent d;
  while (descend(v, d)) {
  }
  return start_from_leaf(d.cell, d.parent, point);
}

unsigned point_locator::start_from_leaf(unsigned leaf, unsigned parent, const double* point) const {
  unsigned found = best_in_leaf(leaf, point);
  if (found != NONE_ID) return found;
  found = search_subtree(parent, point);
  if (found == NONE_ID && parent != node_octree::root)
    found = search_subtree(node_octree::root, point);
  return found;
}

void point_locator::start_nodes(const double* const* points, unsigned count,
                                unsigned* starts) const {
  constexpr unsigned most = 64;
  if (count > most) {  // in chunks of the size the side-by-side search holds
    start_nodes(points, most, starts);
    start_nodes(points + most, count - most, starts + most);
    return;
  }
  if (octree_.stored_count_ == 0) {
    std::fill(starts, starts + count, NONE_ID);
    return;
  }
  octree_coordinates v[most];
  descent d[most];
  for (unsigned i = 0; i < count; ++i) v[i] = octree_.coordinates(points[i]);
  // One level of every descent per round; a cell asked for in one round is read in the next.
  for (bool descending = true; descending;) {
    descending = false;
    for (unsigned i = 0; i < count; ++i)
      if (descend(v[i], d[i])) {
        __builtin_prefetch(octree_.cells_.get() + d[i].cell);
        descending = true;
      }
  }
  for (unsigned i = 0; i < count; ++i) {
    const unsigned* w = octree_.cells_[d[i].cell].word;
    for (unsigned j = 1; j <= w[0] && j < 8; ++j)
      if (w[j] < n_nodes_) {
        __builtin_prefetch(node(w[j]));
        if (w[j] < n_ancestors_) __builtin_prefetch(ancestors_ + w[j]);
      }
  }
  for (unsigned i = 0; i < count; ++i)
    starts[i] = start_from_leaf(d[i].cell, d[i].parent, points[i]);
}

bool point_locator::vertices_of_usable(unsigned e, const double* p[4], double& bound) const {
  if (e >= n_elements_) return false;
  const unsigned* c = element(e);
  if (c[0] >= n_nodes_ || c[1] >= n_nodes_ || c[2] >= n_nodes_ || c[3] >= n_nodes_) return false;
  for (unsigned i = 0; i < 4; ++i) p[i] = node(c[i]);
  const double D = orientation(p[0], p[1], p[2], p[3]);
  if (!(D > 0.0)) return false;  // flat, inverted, or not a number
  bound = -location_tolerance * D;
  return true;
}

bool point_locator::beyond_face(const double* const p[4], unsigned m, const double* point,
                                double bound) {
  const double* q[4] = {p[0], p[1], p[2], p[3]};
  q[m] = point;  // Dm / D is the barycentric coordinate of local node m
  const double Dm = orientation(q[0], q[1], q[2], q[3]);
  return !(Dm >= bound);  // also a coordinate that is not a number
}

int point_locator::element_test(unsigned e, const double* point, unsigned start_face) const {
  const double* p[4];
  double bound;
  if (!vertices_of_usable(e, p, bound)) return -2;
  for (unsigned i = 1; i <= 4; ++i) {
    const unsigned m = (start_face + i) & 3u;
    if (beyond_face(p, m, point, bound)) return int(m);
  }
  return -1;
}

void point_locator::barycentric_coordinates(unsigned e, const double* point,
                                            double lambda[3]) const {
  const unsigned* c = element(e);
  const vec3 p3 = load(node(c[3]));
  const vec3 columns[3] = {load(node(c[0])) - p3, load(node(c[1])) - p3, load(node(c[2])) - p3};
  const vec3 r = load(point) - p3;
  // Cramer's rule, each determinant expanded along the column that r replaces.
  for (unsigned i = 0; i < 3; ++i) {
    const vec3 cofactor = cross(columns[(i + 1) % 3], columns[(i + 2) % 3]);
    const double denominator = dot(columns[i], cofactor);
    lambda[i] = denominator == 0.0 ? DBL_MAX : dot(r, cofactor) / denominator;
  }
}

unsigned point_locator::face_mask(unsigned e, const double* point) const {
  const double* p[4];
  double bound;
  if (!vertices_of_usable(e, p, bound)) return not_usable;
  unsigned mask = 0;
  for (unsigned m = 0; m < 4; ++m)
    if (beyond_face(p, m, point, bound)) mask |= 1u << m;
  return mask;
}

namespace {

// The face element_test reports for a point beyond the faces of mask (not 0): the first in
// the order start_face + 1, ..., start_face + 4 (mod 4).
unsigned first_face_beyond(unsigned mask, unsigned start_face) {
  const unsigned from = (start_face + 1) & 3u;
  const unsigned rotated = ((mask | (mask << 4)) >> from) & 15u;
  return (from + unsigned(__builtin_ctz(rotated))) & 3u;
}

}  // namespace

unsigned point_locator::step(unsigned& current, unsigned mask, unsigned start_face) const {
  if (mask != 0 && mask != not_usable)
    current = neighbors_[std::size_t(current) * neighbors_ld_ + first_face_beyond(mask, start_face)];
  return mask;
}

void point_locator::trace_walks(const double* const* points, const unsigned* starts, unsigned count,
                                walk_traces& traces) const {
  // A walk takes two rounds per step: one to read the element's node numbers and ask for its
  // nodes, one to test it and ask for the next element and its neighbours. Walks that end,
  // leave the mesh or meet an unusable element drop out; the longest are cut at max_steps,
  // where the real walk takes over on its own.
  constexpr unsigned most = walk_traces::most;
  unsigned current[most], walk[most];
  unsigned active = 0;
  const unsigned n = count < most ? count : most;
  for (unsigned i = 0; i < n; ++i) {
    traces.length[i] = 0;
    if (starts[i] < n_ancestors_) __builtin_prefetch(ancestors_ + starts[i]);
  }
  for (unsigned i = 0; i < n; ++i) {
    const unsigned e = starts[i] < n_ancestors_ ? ancestors_[starts[i]] : NONE_ID;
    if (e >= n_elements_) continue;
    __builtin_prefetch(element(e));
    __builtin_prefetch(neighbors_ + std::size_t(e) * neighbors_ld_);
    current[active] = e;
    walk[active++] = i;
  }
  for (unsigned round = 0; round < walk_traces::max_steps && active > 0; ++round) {
    for (unsigned i = 0; i < active; ++i) {
      const unsigned* c = element(current[i]);
      for (unsigned v = 0; v < 4; ++v)
        if (c[v] < n_nodes_) __builtin_prefetch(node(c[v]));
    }
    unsigned still = 0;
    for (unsigned i = 0; i < active; ++i) {
      const unsigned w = walk[i];
      const unsigned mask = face_mask(current[i], points[w]);
      traces.elements[w][round] = current[i];
      traces.masks[w][round] = static_cast<unsigned char>(mask);
      traces.length[w] = round + 1;
      if (mask == 0 || mask == not_usable) continue;
      // The real walk leaves through one of the faces the point lies beyond, not always this
      // one: the neighbour across each of them is asked for, with its row of neighbours.
      const unsigned* across = neighbors_ + std::size_t(current[i]) * neighbors_ld_;
      for (unsigned m = 0; m < 4; ++m)
        if ((mask >> m & 1u) != 0 && across[m] < n_elements_) {
          __builtin_prefetch(element(across[m]));
          __builtin_prefetch(neighbors_ + std::size_t(across[m]) * neighbors_ld_);
        }
      unsigned next = current[i];
      step(next, mask, 0);
      if (next >= n_elements_) continue;
      current[still] = next;
      walk[still++] = w;
    }
    active = still;
  }
}

unsigned point_locator::locate_from(const double* point, unsigned start, const walk_trace& trace) {
  if (start < n_ancestors_) {
    unsigned current = ancestors_[start];
    for (unsigned steps = 0; current != NONE_ID && steps < n_elements_; ++steps) {
      const unsigned start_face = unsigned(walk_rng_()) & 3u;  // one draw per step, before the test
      // A traced test is of the same element and point: the same faces, bit for bit.
      const unsigned mask = steps < trace.length && trace.elements[steps] == current
                                ? trace.masks[steps]
                                : face_mask(current, point);
      const unsigned at = current;
      const unsigned outcome = step(current, mask, start_face);
      if (outcome == 0) return at;
      if (outcome == not_usable) break;
    }
  }
  return scan(point);
}

unsigned point_locator::plain_scan(const double* point) const {
  for (unsigned e = 0; e < n_elements_; ++e)
    if (element_test(e, point, 0) == -1) return e;
  return NONE_ID;
}

namespace {

// Bound on the rounding of orientation(): a triple product of differences whose components
// are at most U, V, W in magnitude is off by at most about 5.3e-15 U V W; twice that here.
constexpr double rounding_bound = 1e-14;

// Whether the box tree may leave out element e, of box extent at most L and orientation D
// (computed), for every point whose distance from the element's box along some axis is
// between s0 and s1. A point outside the box by s along an axis has a barycentric coordinate
// of at most -s / (3 L) (the negative ones sum to at least s / L), so its orientation for that
// face is at most -s D / (3 L); the test then refuses it whenever that stays below the bound
// -t D even after the rounding of both, at most rounding_bound (L + s)^3 and L^3. The margin
// grows linearly in s and the rounding cubically: both ends of the range are checked.
bool covered(double D, double L, double s0, double s1) {
  const double D_low = D - rounding_bound * L * L * L;
  if (!(D_low > 0.0)) return false;
  auto margin = [&](double s) {
    const double r = L + s;
    return s / (3.0 * L) * D_low - rounding_bound * r * r * r - location_tolerance * D;
  };
  return margin(s0) > 0.0 && margin(s1) > 0.0;
}

}  // namespace

void point_locator::build_index() {
  index_state_ = index_failed;
  const std::size_t words = (std::size_t(n_elements_) + 63) / 64;
  std::unique_ptr<std::uint64_t[]> usable(new (std::nothrow) std::uint64_t[words > 0 ? words : 1]);
  if (!usable) return;
  std::memset(usable.get(), 0, words * sizeof(std::uint64_t));
  unsigned count = 0;
  for (unsigned e = 0; e < n_elements_; ++e) {
    const double* p[4];
    double bound;
    if (!vertices_of_usable(e, p, bound)) continue;
    usable[e >> 6] |= std::uint64_t(1) << (e & 63u);
    ++count;
  }
  auto is_usable = [&](unsigned e) { return e < n_elements_ && (usable[e >> 6] >> (e & 63u) & 1u); };
  if (!index_.allocate(count)) return;
  unbounded_.reset(new (std::nothrow) indexed_element[count > 0 ? count : 1]);
  if (!unbounded_) return;
  unbounded_count_ = 0;
  // Points beyond four extents of the background's box are left to the plain scan: within
  // that zone a point is at most five extents from any element's box.
  double extent = 0.0;
  for (unsigned k = 0; k < 3; ++k) extent = std::max(extent, box_.upper[k] - box_.lower[k]);
  for (unsigned k = 0; k < 3; ++k) {
    zone_lower_[k] = box_.lower[k] - 4.0 * extent;
    zone_upper_[k] = box_.upper[k] + 4.0 * extent;
  }
  const double farthest = 6.0 * extent;
  for (unsigned e = 0; e < n_elements_; ++e) {
    if (!is_usable(e)) continue;
    const unsigned* c = element(e);
    const double* p[4] = {node(c[0]), node(c[1]), node(c[2]), node(c[3])};
    double lower[3], upper[3], L = 0.0, largest = 0.0;
    for (unsigned k = 0; k < 3; ++k) {
      lower[k] = std::min(std::min(p[0][k], p[1][k]), std::min(p[2][k], p[3][k]));
      upper[k] = std::max(std::max(p[0][k], p[1][k]), std::max(p[2][k], p[3][k]));
      L = std::max(L, upper[k] - lower[k]);
      largest = std::max(largest, std::max(std::fabs(lower[k]), std::fabs(upper[k])));
    }
    unsigned faces = 0;
    const unsigned* across = neighbors_ + std::size_t(e) * neighbors_ld_;
    for (unsigned m = 0; m < 4; ++m)
      if (!is_usable(across[m])) faces |= 1u << m;
    // Widened by more than 12 t L, also after rounding, and tested from that distance on.
    const double widen = 12.0 * location_tolerance * L;
    const double D = orientation(p[0], p[1], p[2], p[3]);
    if (!covered(D, L, widen, farthest)) {
      indexed_element& kept = unbounded_[unbounded_count_++];
      kept.element = e;
      kept.boundary_faces = faces;
      continue;
    }
    const double grown = widen + 4.0 * DBL_EPSILON * largest;
    for (unsigned k = 0; k < 3; ++k) {
      lower[k] -= grown;
      upper[k] += grown;
    }
    index_.add(lower, upper, e, faces);
  }
  if (index_.build()) index_state_ = index_ready;
}

bool point_locator::trusted(const double* point) const {
  for (unsigned k = 0; k < 3; ++k)
    if (!(point[k] >= zone_lower_[k] && point[k] <= zone_upper_[k])) return false;
  return true;
}

unsigned point_locator::scan(const double* point) {
  if (index_state_ == index_untried) build_index();
  if (index_state_ != index_ready || !trusted(point)) return plain_scan(point);
  unsigned best = NONE_ID;
  index_.each_holding(point, [&](const indexed_element& item) {
    if (item.element < best && element_test(item.element, point, 0) == -1) best = item.element;
  });
  for (unsigned i = 0; i < unbounded_count_ && unbounded_[i].element < best; ++i)
    if (element_test(unbounded_[i].element, point, 0) == -1) return unbounded_[i].element;
  return best;
}

namespace {

// The point of triangle (a, b, c) nearest to p, as weights of a, b and c.
void nearest_on_triangle(vec3 a, vec3 b, vec3 c, vec3 p, double w[3]) {
  const vec3 ab = b - a, ac = c - a, ap = p - a;
  auto set = [&](double wa, double wb, double wc) {
    w[0] = wa;
    w[1] = wb;
    w[2] = wc;
  };
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return set(1.0, 0.0, 0.0);
  const vec3 bp = p - b;
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return set(0.0, 1.0, 0.0);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
    const double v = d1 / (d1 - d3);
    return set(1.0 - v, v, 0.0);
  }
  const vec3 cp = p - c;
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return set(0.0, 0.0, 1.0);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
    const double v = d2 / (d2 - d6);
    return set(1.0 - v, 0.0, v);
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
    const double v = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return set(0.0, 1.0 - v, v);
  }
  const double denominator = 1.0 / (va + vb + vc);
  const double v = vb * denominator, u = vc * denominator;
  set(1.0 - v - u, v, u);
}

}  // namespace

void point_locator::offer_boundary(unsigned e, unsigned faces, const double* point,
                                   boundary_point& best) const {
  const unsigned* c = element(e);
  for (unsigned m = 0; m < 4; ++m) {
    if ((faces >> m & 1u) == 0) continue;
    const int* f = ref_TH4::faces[m];
    const vec3 a = load(node(c[f[0]])), b = load(node(c[f[1]])), d = load(node(c[f[2]]));
    const vec3 p = load(point);
    double w[3];
    nearest_on_triangle(a, b, d, p, w);
    const vec3 q = (a * w[0] + b * w[1]) + d * w[2];
    const double d2 = dot(q - p, q - p);
    if (!(d2 < best.distance2)) continue;
    best.element = e;
    best.distance2 = d2;
    best.weights[m] = 0.0;
    for (unsigned i = 0; i < 3; ++i) best.weights[f[i]] = w[i];
  }
}

point_locator::boundary_point point_locator::nearest_boundary(const double* point) {
  if (index_state_ == index_untried) build_index();
  boundary_point best;
  if (index_state_ != index_ready) {  // every element, then
    for (unsigned e = 0; e < n_elements_; ++e) {
      const double* p[4];
      double bound;
      if (!vertices_of_usable(e, p, bound)) continue;
      unsigned faces = 0;
      const unsigned* across = neighbors_ + std::size_t(e) * neighbors_ld_;
      for (unsigned m = 0; m < 4; ++m) {
        const double* q[4];
        if (!vertices_of_usable(across[m], q, bound)) faces |= 1u << m;
      }
      offer_boundary(e, faces, point, best);
    }
    return best;
  }
  for (unsigned i = 0; i < unbounded_count_; ++i)
    offer_boundary(unbounded_[i].element, unbounded_[i].boundary_faces, point, best);
  index_.nearest_boundary(point, [&](const indexed_element& item) {
    offer_boundary(item.element, item.boundary_faces, point, best);
    return best.distance2;
  });
  return best;
}

}  // namespace qorv::celvane3d
