// Short node lists in increasing order, as the order-free keys of edges, faces and
// tetrahedra are formed: sorting networks of compare-exchanges, repeated nodes kept.
#ifndef CELVANE3D_FRAME_SORTED_NODES_H
#define CELVANE3D_FRAME_SORTED_NODES_H

#include <utility>

namespace qorv::celvane3d {

/// v[i] and v[k] in increasing order, by a branch: cheapest where the compares mostly go one
/// way, as they do for the faces of a surface or of an element taken in turn.
[[gnu::always_inline]] inline void order_nodes(unsigned* v, unsigned i, unsigned k) {
  if (v[k] < v[i]) std::swap(v[i], v[k]);
}

/// The same exchange by mask (a compiler turns a min and max of a pair back into a branch):
/// for the vertices of a scattered mesh, where each compare goes either way and a branch on
/// it is guessed wrong. T is unsigned, or a wider unsigned key that carries more than the node.
template <class T>
[[gnu::always_inline]] inline void order_nodes_by_mask(T* v, unsigned i, unsigned k) {
  const T exchange = (v[i] ^ v[k]) & (T(0) - T(v[k] < v[i]));
  v[i] ^= exchange;
  v[k] ^= exchange;
}

/// v[0] .. v[N - 1] in increasing order: three nodes (a face) by three exchanges by branch,
/// four (a tetrahedron's vertices, or keys of them) by five exchanges by mask.
template <unsigned N, class T>
[[gnu::always_inline]] inline void sort_nodes(T* v) {
  static_assert(N == 3 || N == 4, "networks for three and four nodes");
  static_assert(N == 4 || sizeof(T) == sizeof(unsigned), "three nodes are sorted as they are");
  if constexpr (N == 3) {
    order_nodes(v, 0, 1), order_nodes(v, 1, 2), order_nodes(v, 0, 1);
  } else {
    order_nodes_by_mask(v, 0, 1), order_nodes_by_mask(v, 2, 3), order_nodes_by_mask(v, 0, 2),
        order_nodes_by_mask(v, 1, 3), order_nodes_by_mask(v, 1, 2);
  }
}

}  // namespace qorv::celvane3d

#endif  // CELVANE3D_FRAME_SORTED_NODES_H
