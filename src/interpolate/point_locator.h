// Location of points in a background mesh of tetrahedra: a search tree over the background
// nodes gives a start element near the point, a walk through neighbours moves towards it, and a
// scan in column order, through a tree of element boxes, catches what the walk misses.
#ifndef CELVANE3D_INTERPOLATE_POINT_LOCATOR_H
#define CELVANE3D_INTERPOLATE_POINT_LOCATOR_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>

#include "celvane3d.h"
#include "interpolate/element_index.h"

namespace qorv::celvane3d {

/// A point is inside a tetrahedron when no barycentric coordinate is below -location_tolerance.
constexpr double location_tolerance = 1e-6;

/// Integer coordinates of a point in the octree box, each in [0, 2^31 - 1].
struct octree_coordinates {
  unsigned v[3];
  bool outside;  // some axis was clamped (or is not a number)
};

/// Search tree over node positions. Cells are eight words in one flat array: a leaf holds its
/// node count k (0..7) in word 0 and its nodes in words 1..k, an internal cell the indices of
/// its eight children. Cells 0..7 are never used, so word 0 >= 8 marks an internal cell; the
/// root is cell 8 at level 31, and the children of a cell at level L + 1 sit at level L and are
/// chosen by bit L of the integer coordinates (child 4 z + 2 y + x).
class node_octree {
 public:
  static constexpr unsigned root = 8, root_level = 31, leaf_capacity = 7;
  struct cell {
    unsigned word[8];
  };

  /// An empty tree over the box [lower, upper] for the nodes (columns) of pos. max_cells bounds
  /// the cell array: a split that would pass it, or whose memory cannot be had, leaves the node
  /// out. If even the root cannot be had, the tree stays empty and stores nothing.
  node_octree(const double lower[3], const double upper[3], const dense2D<double>& pos,
              unsigned max_cells = 0xFFFFFFF8u);
  node_octree(const node_octree&) = delete;
  node_octree& operator=(const node_octree&) = delete;

  /// Stores node n (below pos.cols()). false when it is outside the box, or when the leaf reached
  /// is full and cannot be split (level 0, or no memory for eight new cells); the tree is then as
  /// before, save for splits already made.
  bool insert(unsigned n);

  /// Clamped integer coordinates of p.
  octree_coordinates coordinates(const double* p) const;

  const cell& at(unsigned c) const { return cells_[c]; }
  unsigned cell_count() const { return cell_count_; }
  unsigned stored_count() const { return stored_count_; }
  /// Room for n cells in all, when memory allows (a hint; never fails).
  void reserve(unsigned n);

 private:
  bool insert_from(unsigned n, unsigned c, unsigned level);
  bool append_eight_cells();
  bool grow(unsigned capacity);
  unsigned child(const octree_coordinates& v, unsigned c, unsigned level) const {
    const unsigned x = (v.v[0] >> level) & 1u, y = (v.v[1] >> level) & 1u;
    const unsigned z = (v.v[2] >> level) & 1u;
    return cells_[c].word[4 * z + 2 * y + x];
  }

  const dense2D<double>& pos_;
  double origin_[3];
  double extent_[3];
  double scale_[3];
  std::unique_ptr<cell[]> cells_;
  unsigned cell_count_ = 0, cell_capacity_ = 0, max_cells_;
  unsigned stored_count_ = 0;

  friend class point_locator;
};

/// What trace_walks saw of one walk: its first length elements and their face masks.
struct walk_trace {
  const unsigned* elements = nullptr;
  const unsigned char* masks = nullptr;
  unsigned length = 0;
};

/// The traces of a batch of walks taken side by side, each cut at max_steps elements.
struct walk_traces {
  static constexpr unsigned most = 64, max_steps = 24;
  unsigned length[most];
  unsigned elements[most][max_steps];
  unsigned char masks[most][max_steps];
  walk_trace of(unsigned i) const { return {elements[i], masks[i], length[i]}; }
  /// The element walk i ended in, or NONE_ID when it did not end inside one.
  unsigned holding(unsigned i) const {
    return length[i] > 0 && masks[i][length[i] - 1] == 0 ? elements[i][length[i] - 1] : NONE_ID;
  }
};

/// Answers, for one interpolation call, which background tetrahedron holds a point.
/// Entries that point outside the inputs are never followed: an element whose index is not
/// below E, or that has a node not below N, is not usable (the walk gives up there and the scan
/// passes over it); a background node not below N is left out of the box and the octree.
class point_locator {
 public:
  point_locator(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors);

  /// The element holding point (x, y, z), or NONE_ID. Advances walk_rng once per walk step.
  unsigned locate(const double* point) { return locate_from(point, start_node(point), {}); }

  /// Most steps of a walk wait for memory: the element, its neighbours, its nodes. Before the
  /// walks of a batch are taken one by one (with their draws, in order), this takes them side
  /// by side with a fixed face order and no draws, each round asking the cache for what the
  /// next round reads for every walk at once, so that the misses of the batch overlap. Each
  /// element tested is kept with the faces its point lies beyond: the real walks then read
  /// their tests from the trace wherever they pass the same elements. No effect on any result.
  void trace_walks(const double* const* points, const unsigned* starts, unsigned count,
                   walk_traces& traces) const;

  /// locate, given the start node of the point and what trace_walks saw of its walk.
  unsigned locate_from(const double* point, unsigned start, const walk_trace& trace);

  /// The faces m (bit m) that point lies beyond in element e, each tested as element_test
  /// tests it; 0 when the point is inside, not_usable when element_test gives -2.
  unsigned face_mask(unsigned e, const double* point) const;
  static constexpr unsigned not_usable = 16;

  /// Weights (lambda0, lambda1, lambda2) of local nodes 0..2 of element e at point; the weight
  /// of node 3 is 1 - ((lambda0 + lambda1) + lambda2). A zero denominator leaves its weight at
  /// the largest finite double. e must be a usable element.
  void barycentric_coordinates(unsigned e, const double* point, double lambda[3]) const;

  /// -1 when point is inside element e, -2 when e is not usable, otherwise a face m (0..3)
  /// that the point lies beyond; faces are tried from start_face + 1 round to start_face.
  int element_test(unsigned e, const double* point, unsigned start_face) const;

  /// The node the walk starts from, or NONE_ID (stage 1 of locate).
  unsigned start_node(const double* point) const;
  /// start_node of each of count points (starts[i] for points[i]), the descents of the batch
  /// taken a level at a time side by side so that their loads overlap; the same results.
  void start_nodes(const double* const* points, unsigned count, unsigned* starts) const;

  /// The first usable element in column order that holds point (stage 3 of locate), or
  /// NONE_ID. Candidates come from the box tree, built at the first call; a point the tree
  /// cannot answer for, or a locator without memory for the tree, goes through every element.
  unsigned scan(const double* point);
  /// The same by testing every element.
  unsigned plain_scan(const double* point) const;
  /// Whether scan answered from the box tree (false before the first scan).
  bool has_index() const { return index_state_ == index_ready; }

  /// The nearest point of the background's boundary: the faces of usable elements across
  /// which no usable element lies.
  struct boundary_point {
    unsigned element = NONE_ID;  // NONE_ID when there is no boundary
    double weights[4] = {0.0, 0.0, 0.0, 0.0};  // of its local nodes, at the nearest point
    double distance2 = __builtin_inf();
  };
  boundary_point nearest_boundary(const double* point);

  const double* lower() const { return box_.lower; }
  const double* upper() const { return box_.upper; }
  const node_octree& octree() const { return octree_; }

 private:
  struct box {
    double lower[3], upper[3];
  };
  // The nodes of connectM below N as a bitmap over the node numbers; null without elements,
  // nodes or memory for it.
  static std::unique_ptr<std::uint64_t[]> used_nodes(const dense2D<double>& pos,
                                                     const dense2D<unsigned>& connectM);
  // The box of those nodes, read from the bitmap when there is one.
  static box bounding_box(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                          const std::uint64_t* used);
  const double* node(unsigned n) const { return pos_ + std::size_t(n) * pos_ld_; }
  const unsigned* element(unsigned e) const { return connect_ + std::size_t(e) * connect_ld_; }
  bool qualifies(unsigned n) const;
  // The vertices of element e and the bound its coordinates are tested against, or false when
  // e is not usable (the element test's -2).
  bool vertices_of_usable(unsigned e, const double* p[4], double& bound) const;
  // Whether point lies beyond face m (opposite vertex m) of the element with vertices p.
  static bool beyond_face(const double* const p[4], unsigned m, const double* point, double bound);
  // Where a descent of the octree stands: the cell reached, its parent and the cell's level.
  struct descent {
    unsigned cell = node_octree::root, parent = node_octree::root,
             level = node_octree::root_level;
  };
  // One level down towards v; false once d stands at a leaf.
  bool descend(const octree_coordinates& v, descent& d) const;
  // One step of a walk standing in element current whose point lies beyond the faces of mask:
  // 0 when the point is inside, not_usable at an unusable element, otherwise current moves
  // across the first face of mask after start_face (and may leave the mesh).
  unsigned step(unsigned& current, unsigned mask, unsigned start_face) const;
  // The box tree and the elements kept beside it (see scan).
  void build_index();
  bool trusted(const double* point) const;
  void offer_boundary(unsigned e, unsigned faces, const double* point, boundary_point& best) const;
  unsigned best_in_leaf(unsigned c, const double* point) const;
  unsigned search_subtree(unsigned c, const double* point) const;
  // The start node once the descent has reached leaf (under parent): the leaf, else the
  // parent's subtree, else the whole tree.
  unsigned start_from_leaf(unsigned leaf, unsigned parent, const double* point) const;
  void build_octree();

  const double* pos_;
  const unsigned* connect_;
  const unsigned* neighbors_;
  const unsigned* ancestors_;
  std::size_t pos_ld_, connect_ld_, neighbors_ld_;
  unsigned n_nodes_, n_elements_, n_ancestors_;
  std::unique_ptr<std::uint64_t[]> used_;  // only while the octree is built
  box box_;
  node_octree octree_;
  std::mt19937 walk_rng_;
  enum { index_untried, index_ready, index_failed } index_state_ = index_untried;
  element_index index_;
  // Usable elements whose rounding no box bound covers, increasing, with their boundary faces.
  std::unique_ptr<indexed_element[]> unbounded_;
  unsigned unbounded_count_ = 0;
  double zone_lower_[3] = {}, zone_upper_[3] = {};
};

/// Asks the cache for the values the interpolation of node h in element e reads and writes:
/// the first and last of each column (a column of a few rows may straddle two lines).
inline void prefetch_values(const dense2D<unsigned>& connectM, const dense2D<double>& field,
                            unsigned h, unsigned e) {
  const unsigned* u = connectM.column(e);
  const unsigned last = field.rows() > 0 ? field.rows() - 1 : 0;
  for (const unsigned j : {u[0], u[1], u[2], u[3], h}) {
    __builtin_prefetch(field.column(j));
    __builtin_prefetch(field.column(j) + last);
  }
}

inline void prefetch_values(const dense2D<unsigned>& connectM, const dense1D<double>& field,
                            unsigned h, unsigned e) {
  const unsigned* u = connectM.column(e);
  for (const unsigned j : {u[0], u[1], u[2], u[3], h}) __builtin_prefetch(&field[j]);
}

/// A progress hook that does nothing.
struct no_progress {
  void operator()(unsigned) const {}
};

/// Calls apply(h, e, k) for each node h = nodes[k], in order, whose ancestor is NONE_ID, that
/// skip(h) does not refuse, and that locator places in element e. skip runs when h comes up,
/// so it sees the values written for the nodes before. The start nodes and walks of the next
/// few points are taken together first (their memory loads overlap), and expect(h, e) is told
/// of each element e such a walk ended in, so that the values apply will read can be asked
/// for early; the real walks stay in list order, so the random draws, and every result, are
/// those of one locate after the other. done(k) is told after each batch how many entries of
/// nodes are behind.
template <class Skip, class Apply, class Expect, class Done = no_progress>
void locate_nodes(point_locator& locator, const dense2D<double>& pos,
                  const dense1D<unsigned>& ancestors, const dense1D<unsigned>& nodes, Skip skip,
                  Apply apply, Expect expect, Done done = {}) {
  constexpr unsigned batch = walk_traces::most;
  unsigned pending[batch], at[batch], starts[batch];
  walk_traces traces;
  for (unsigned k = 0; k < nodes.size();) {
    unsigned count = 0;
    for (; k < nodes.size() && count < batch; ++k)
      if (ancestors[nodes[k]] == NONE_ID) {
        at[count] = k;
        pending[count++] = nodes[k];
      }
    const double* points[batch];
    for (unsigned i = 0; i < count; ++i) points[i] = pos.column(pending[i]);
    locator.start_nodes(points, count, starts);
    locator.trace_walks(points, starts, count, traces);
    for (unsigned i = 0; i < count; ++i)
      if (traces.holding(i) != NONE_ID) expect(pending[i], traces.holding(i));
    for (unsigned i = 0; i < count; ++i) {
      const unsigned h = pending[i];
      if (skip(h)) continue;
      const unsigned e = locator.locate_from(pos.column(h), starts[i], traces.of(i));
      if (e != NONE_ID) apply(h, e, at[i]);
    }
    done(k);
  }
}

/// The weight of local node 3 from those of nodes 0..2, summed in the order every blend uses.
inline double fourth_weight(const double (&lambda)[3]) {
  return 1.0 - ((lambda[0] + lambda[1]) + lambda[2]);
}

/// One value blended from the values a, b, c, d at the four vertices, weighted by w:
/// (w0 a + w1 b) + (w2 c + w3 d), the pairs summed first.
inline double blend_values(const double (&w)[4], double a, double b, double c, double d) {
  return (w[0] * a + w[1] * b) + (w[2] * c + w[3] * d);
}

inline unsigned field_columns(const dense2D<double>& field) { return field.cols(); }
inline unsigned field_columns(const dense1D<double>& field) { return field.size(); }
inline unsigned field_rows(const dense2D<double>& field) { return field.rows(); }
inline unsigned field_rows(const dense1D<double>&) { return 1; }
inline void set_not_a_number(dense2D<double>& field, unsigned h) {
  for (unsigned i = 0; i < field.rows(); ++i) field(i, h) = __builtin_nan("");
}
inline void set_not_a_number(dense1D<double>& field, unsigned h) { field[h] = __builtin_nan(""); }

/// The blend loop over a location (nodes, elements, weights as locate makes them), in list
/// order: background nodes pass, skip(h) runs next, then apply(h, e, lambda) for a node in
/// element e, outside(h) for one that is not. The values of the next few nodes are asked
/// for ahead.
template <class Field, class Skip, class Apply, class Outside>
void blend_located(const dense2D<unsigned>& connectM, const dense1D<unsigned>& nodes,
                   const dense1D<unsigned>& elements, const dense2D<double>& weights,
                   const Field& field, Skip skip, Apply apply, Outside outside) {
  constexpr unsigned ahead = 8;
  const unsigned K = nodes.size(), E = connectM.cols();
  for (unsigned k = 0; k < K; ++k) {
    if (k + ahead < K && elements[k + ahead] < E)
      prefetch_values(connectM, field, nodes[k + ahead], elements[k + ahead]);
    const unsigned e = elements[k], h = nodes[k];
    if (e == background_node || skip(h)) continue;
    if (e == NONE_ID) {
      outside(h);
      continue;
    }
    const double* w = weights.column(k);
    const double lambda[3] = {w[0], w[1], w[2]};
    apply(h, e, lambda);
  }
}

}  // namespace qorv::celvane3d

#endif  // CELVANE3D_INTERPOLATE_POINT_LOCATOR_H
