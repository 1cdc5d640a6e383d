// Opening a tetrahedral mesh along an internal surface of triangles: the surface nodes are
// copied for the tetrahedra on one side of the surface, or on both.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "celvane3d.h"
#include "duplicate/surface_tables.h"
#include "frame/reference_elements.h"

namespace qorv::celvane3d {
namespace {

constexpr int out_of_memory = -199;
constexpr unsigned not_found = 0xFFFFFFFFu;

enum class pass_outcome { done, failed, out_of_memory };

// First of rows 0 to 3 of a tetrahedron column that holds node n; 4 when none does.
unsigned row_of(const unsigned* tet, unsigned n) {
  unsigned k = 0;
  while (k < 4 && tet[k] != n) ++k;
  return k;
}

unsigned largest_entry(const dense2D<unsigned>& connect) {
  unsigned largest = 0;
  if (connect.ld() == connect.rows()) {  // contiguous columns: one flat, vectorisable sweep
    const unsigned* c = connect.data();
    for (std::uint64_t i = 0; i < connect.size(); ++i) largest = std::max(largest, c[i]);
    return largest;
  }
  for (unsigned j = 0; j < connect.cols(); ++j) {
    const unsigned* c = connect.column(j);
    for (unsigned i = 0; i < connect.rows(); ++i) largest = std::max(largest, c[i]);
  }
  return largest;
}

struct triple {
  unsigned a, b, c;
};

// The nodes of face f of a tetrahedron in the order of the face table, whose right-hand normal
// points into a positive tetrahedron.
triple face_of(const unsigned* tet, unsigned f) {
  const int* local = ref_TH4::faces[f];
  return {tet[local[0]], tet[local[1]], tet[local[2]]};
}

// The face is the triangle p up to a cyclic rotation, so the tetrahedron lies on the side into
// which the triangle's right-hand normal points.
bool same_orientation(const triple& face, const unsigned* p) {
  return (face.a == p[0] && face.b == p[1] && face.c == p[2]) ||
         (face.a == p[1] && face.b == p[2] && face.c == p[0]) ||
         (face.a == p[2] && face.b == p[0] && face.c == p[1]);
}

// The working state of one call. The passes read elements only from connectM, which stays as
// it was; the renumbering goes to `working` and the copies to the end of pos.
class surface_opening {
 public:
  surface_opening(dense2D<double>& pos, const dense2D<unsigned>& connectM,
                  const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                  const dense2D<unsigned>& connectS)
      : pos_(pos),
        connectM_(connectM),
        neighbors_(neighbors),
        ancestors_(ancestors),
        connectS_(connectS),
        n_triangles_(connectS.cols()) {}

  // The triangle set and the duplication set (surface nodes less the excluded ones); false
  // when memory is short.
  bool build_sets(const dense1D<unsigned>& excluded_nodes) {
    if (!triangles_.reserve(n_triangles_)) return false;
    for (unsigned j = 0; j < n_triangles_; ++j) {
      const unsigned* s = connectS_.column(j);
      triangles_.insert(s[0], s[1], s[2]);
    }
    dense1D<unsigned> surface_nodes;
    if (celvane::unique_indices(surface_nodes, connectS_, dense1D<unsigned>()) != 0) return false;
    if (!duplicated_.reserve(surface_nodes.size())) return false;
    for (unsigned n : surface_nodes) duplicated_.insert(n);
    for (unsigned n : excluded_nodes) duplicated_.erase(n);
    return true;
  }

  std::size_t nodes_to_duplicate() const { return duplicated_.size(); }

  // Room for the expected copies, asked for once; when it cannot be had the appends grow pos
  // themselves.
  void reserve_copies(std::size_t copies) {
    const std::uint64_t wanted = std::uint64_t(pos_.cols()) + copies;
    room_cols_ = wanted <= 0xFFFFFFFFu && pos_.reserve(3, static_cast<unsigned>(wanted))
                     ? static_cast<unsigned>(wanted)
                     : pos_.cols();
  }

  // The working connectivity, the marks of the ball search and the index of the balls kept;
  // false when memory is short.
  bool prepare_passes() {
    return working_.copy(connectM_) && reached_.allocate(connectM_.cols(), 0) &&
           kept_first_.allocate(duplicated_.slot_count(), 0) &&
           kept_size_.allocate(duplicated_.slot_count(), 0);
  }

  dense2D<unsigned>& working() { return working_; }

  // One pass over the corners of the surface in processing order; `reversed` takes every
  // triangle (n0, n1, n2) as (n1, n0, n2), which designates the other side.
  pass_outcome run_pass(bool reversed) {
    // Corners renumbered by this pass hold a copy numbered from here on, and no others do: the
    // working connectivity itself is the pass's set of assigned corners.
    const unsigned first_copy = pos_.cols();
    for (unsigned j = 0; j < n_triangles_; ++j) {
      const unsigned n0 = connectS_(0, j), n1 = connectS_(1, j);
      const unsigned p[3] = {reversed ? n1 : n0, reversed ? n0 : n1, connectS_(2, j)};
      for (unsigned n : p) {
        const std::size_t slot = duplicated_.slot_of(n);
        if (slot == surface_node_set::absent) continue;
        if (n >= ancestors_.size()) return pass_outcome::failed;
        const unsigned a = ancestors_[n];
        if (a >= connectM_.cols() || row_of(connectM_.column(a), n) == 4)
          return pass_outcome::failed;
        if (!ball_of(n, a, slot)) return pass_outcome::out_of_memory;
        const unsigned start = start_of_side(p);
        if (start == not_found) continue;  // no tetrahedron on that side, as on the outer boundary
        if (!assign_copy(n, start, first_copy)) return pass_outcome::out_of_memory;
      }
    }
    return pass_outcome::done;
  }

 private:
  // The ball of n in ball_ and a cleared flooded_. A ball depends only on n, its ancestor and
  // the input matrices, so each is collected once per call and kept (in kept_, its place under
  // the node's slot in duplicated_) for the other triangles at n and for the second pass.
  bool ball_of(unsigned n, unsigned a, std::size_t slot) {
    const unsigned size = kept_size_[slot];
    if (size == 0) {  // a collected ball holds a at least
      if (!collect_ball(n, a)) return false;
      kept_first_[slot] = static_cast<unsigned>(kept_.size());
      kept_size_[slot] = static_cast<unsigned>(ball_.size());
      for (const unsigned t : ball_)
        if (!kept_.push(t)) return false;
      return true;
    }
    ball_.clear();
    flooded_.clear();
    const unsigned first = kept_first_[slot];
    for (unsigned i = 0; i < size; ++i)
      if (!ball_.push(kept_[first + i]) || !flooded_.push(0)) return false;
    return true;
  }

  // The tetrahedra reached from a through faces that hold n, depth first: the neighbours of
  // each are pushed from the highest row to the lowest.
  bool collect_ball(unsigned n, unsigned a) {
    if (++stamp_ == 0) {  // marks wrapped around: start them afresh
      for (std::size_t i = 0; i < reached_.size(); ++i) reached_[i] = 0;
      stamp_ = 1;
    }
    ball_.clear();
    flooded_.clear();
    stack_.clear();
    reached_[a] = stamp_;
    if (!stack_.push(a)) return false;
    while (!stack_.empty()) {
      const unsigned t = stack_.pop();
      if (!ball_.push(t) || !flooded_.push(0)) return false;
      const unsigned* nodes = connectM_.column(t);
      const unsigned* across = neighbors_.column(t);
      for (unsigned m = 4; m-- > 0;) {
        if (nodes[m] == n) continue;  // the face opposite n does not hold n
        const unsigned w = across[m];
        if (w == NONE_ID || reached_[w] == stamp_) continue;
        reached_[w] = stamp_;
        if (!stack_.push(w)) return false;
      }
    }
    return true;
  }

  // Position in the ball of the first tetrahedron, in ball order, with a face matching the
  // oriented triangle p; not_found when the ball has none.
  unsigned start_of_side(const unsigned* p) const {
    for (std::size_t i = 0; i < ball_.size(); ++i) {
      const unsigned* nodes = connectM_.column(ball_[i]);
      for (unsigned f = 0; f < 4; ++f)
        if (same_orientation(face_of(nodes, f), p)) return static_cast<unsigned>(i);
    }
    return not_found;
  }

  // A ball holds the few tetrahedra around one node: a linear search is cheapest. Blocks of
  // eight are compared without branches, which the compiler turns into vector compares.
  unsigned position_in_ball(unsigned t) const {
    const unsigned* ball = ball_.begin();
    const std::size_t size = ball_.size();
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      unsigned hits = 0;
      for (unsigned j = 0; j < 8; ++j) hits |= unsigned(ball[i + j] == t) << j;
      if (hits != 0) return static_cast<unsigned>(i + unsigned(__builtin_ctz(hits)));
    }
    for (; i < size; ++i)
      if (ball[i] == t) return static_cast<unsigned>(i);
    return not_found;
  }

  // The side is flood-filled from its start element through the ball, never across a surface
  // triangle; every tetrahedron is examined once, so one first met across a surface triangle
  // is not entered later from another. The corners of n on the side that this pass has not
  // renumbered yet take the column appended next.
  bool assign_copy(unsigned n, unsigned start, unsigned first_copy) {
    const unsigned copy = pos_.cols();
    unsigned corners = 0;
    stack_.clear();
    flooded_.at(start) = 1;
    if (!stack_.push(start)) return false;
    while (!stack_.empty()) {
      const unsigned t = ball_[stack_.pop()];
      const unsigned* nodes = connectM_.column(t);
      const unsigned k = row_of(nodes, n);
      if (k < 4) {  // a conforming adjacency keeps n in every tetrahedron of its ball
        unsigned& corner = working_(k, t);
        if (corner < first_copy) {
          corner = copy;
          ++corners;
        }
      }
      const unsigned* across = neighbors_.column(t);
      for (unsigned m = 0; m < 4; ++m) {
        const unsigned w = across[m];
        if (w == NONE_ID) continue;
        const unsigned at = position_in_ball(w);
        if (at == not_found || flooded_.at(at) != 0) continue;
        flooded_.at(at) = 1;
        const triple face = face_of(nodes, m);
        if (triangles_.contains(face.a, face.b, face.c)) continue;
        if (!stack_.push(at)) return false;
      }
    }
    return corners == 0 || append_copy(n);
  }

  // Appends a copy of column n to pos, growing the room by half when the reservation is used
  // up.
  bool append_copy(unsigned n) {
    const unsigned c = pos_.cols();
    if (c >= room_cols_) {
      const std::uint64_t wanted =
          std::min<std::uint64_t>(std::uint64_t(c) + std::max(c / 2, 16u), 0xFFFFFFFFu);
      if (pos_.reserve(3, static_cast<unsigned>(wanted)))
        room_cols_ = static_cast<unsigned>(wanted);
      else if (c < 0xFFFFFFFFu && pos_.reserve(3, c + 1))
        room_cols_ = c + 1;
      else
        return false;
    }
    if (!pos_.resize(3, c + 1)) return false;
    for (unsigned i = 0; i < 3; ++i) pos_(i, c) = pos_(i, n);
    return true;
  }

  dense2D<double>& pos_;
  const dense2D<unsigned>& connectM_;
  const dense2D<unsigned>& neighbors_;
  const dense1D<unsigned>& ancestors_;
  const dense2D<unsigned>& connectS_;
  const unsigned n_triangles_;

  triangle_set triangles_;
  surface_node_set duplicated_;
  dense2D<unsigned> working_;
  unsigned room_cols_ = 0;

  scratch_array<unsigned> reached_;  // per tetrahedron: the stamp of the last ball that reached it
  unsigned stamp_ = 0;
  scratch_list kept_;                   // the balls collected so far, one after the other
  scratch_array<unsigned> kept_first_;  // per slot of duplicated_: where its ball starts
  scratch_array<unsigned> kept_size_;   // and its size, 0 while not collected
  scratch_list ball_;     // the ball of the current node, in the order it was collected
  scratch_list flooded_;  // per ball position: met by the flood fill of the current side
  scratch_list stack_;
};

}  // namespace

int duplicate_surface_nodes_TH4(dense2D<double>& pos, dense2D<unsigned>& connectM,
                                const dense2D<unsigned>& neighbors,
                                const dense1D<unsigned>& ancestors,
                                const dense2D<unsigned>& connectS,
                                const dense1D<unsigned>& excluded_nodes, bool normal_side,
                                bool opposite_side) {
  const unsigned n_nodes = pos.cols(), n_tets = connectM.cols();
  if (n_tets == 0 || connectS.cols() == 0 || (!normal_side && !opposite_side)) return 0;
  if (pos.rows() != 3) return -1;
  // Four rows and every entry below N is the whole check of a tetrahedron connectivity (no
  // NONE_ID tail is allowed there), so one vectorised sweep for the largest entry serves both
  // the node range and the ancestor count.
  if (connectM.rows() != ref_TH4::n_nodes) return -2;
  const unsigned largest = largest_entry(connectM);
  if (largest >= n_nodes) return -2;
  if (neighbors.cols() != n_tets || !celvane::check_neighbor_IDs(neighbors, n_tets)) return -3;
  if (largest >= ancestors.size()) return -4;
  if (!celvane::check_IDs(connectS, celvane::ET_T3, n_nodes)) return -5;

  surface_opening opening(pos, connectM, neighbors, ancestors, connectS);
  if (!opening.build_sets(excluded_nodes)) return out_of_memory;
  const std::size_t duplicated = opening.nodes_to_duplicate();
  if (duplicated == 0) return 0;  // every corner would be passed over: nothing can change
  opening.reserve_copies(normal_side && opposite_side ? 2 * duplicated : duplicated);
  if (!opening.prepare_passes()) return out_of_memory;  // pos has its columns at entry still

  pass_outcome outcome = pass_outcome::done;
  if (normal_side) outcome = opening.run_pass(false);
  if (outcome == pass_outcome::done && opposite_side) outcome = opening.run_pass(true);
  if (outcome != pass_outcome::done) {
    pos.resize(3, n_nodes);  // shrinking stays in the block: it cannot fail
    return outcome == pass_outcome::failed ? 0 : out_of_memory;
  }
  connectM = std::move(opening.working());  // takes the working storage, as a shallow copy would
  return static_cast<int>(pos.cols() - n_nodes);
}

}  // namespace qorv::celvane3d
