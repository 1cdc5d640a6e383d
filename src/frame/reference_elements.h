// Local numbering, edges, faces and reference coordinates of every element type.
// These orders are contract: they fix the row layout of higher-order connectivities, the
// numbering of created nodes and the node lists of split elements.
#ifndef CELVANE3D_FRAME_REFERENCE_ELEMENTS_H
#define CELVANE3D_FRAME_REFERENCE_ELEMENTS_H

#include <array>

#include "celvane3d.h"

namespace qorv::celvane3d {

/// Slot of a face table past the last node of a triangle.
constexpr int no_local_node = -1;

// Tetrahedron. Edge k < 3 is opposite node k of the triangle 0 1 2; edges 3..5 leave node 3.
// Faces are listed with right-hand normals pointing into a positive element.
struct ref_TH4 {
  static constexpr unsigned n_nodes = 4, n_edges = 6, n_faces = 4;
  static constexpr int edges[n_edges][2] = {{1, 2}, {2, 0}, {0, 1},   // the base triangle
                                            {3, 0}, {3, 1}, {3, 2}};  // from node 3
  static constexpr int faces[n_faces][4] = {                          // face k is opposite node k
      {1, 2, 3, -1},
      {2, 0, 3, -1},
      {1, 3, 0, -1},
      {2, 1, 0, -1}};
};

// Pyramid: base quadrangle 0 1 2 3, apex 4. The triangles (i, 4, i + 1 mod 4) come before the base.
struct ref_P5 {
  static constexpr unsigned n_nodes = 5, n_edges = 8, n_faces = 5;
  static constexpr int edges[n_edges][2] = {{0, 4}, {1, 4}, {2, 4}, {3, 4},   // to the apex
                                            {0, 1}, {1, 2}, {2, 3}, {3, 0}};  // the base
  static constexpr int faces[n_faces][4] = {
      {0, 4, 1, -1}, {1, 4, 2, -1}, {2, 4, 3, -1}, {3, 4, 0, -1}, {0, 1, 2, 3}};
};

// Wedge: bottom triangle 0 1 2, top 3 4 5, node i + 3 above node i. The joining edges come
// first, then the bottom edges in triangle order, then the top edges.
struct ref_W6 {
  static constexpr unsigned n_nodes = 6, n_edges = 9, n_faces = 5;
  static constexpr int edges[n_edges][2] = {{0, 3}, {1, 4}, {2, 5},   // joining the triangles
                                            {1, 2}, {2, 0}, {0, 1},   // bottom
                                            {4, 5}, {5, 3}, {3, 4}};  // top
  static constexpr int faces[n_faces][4] = {{0, 1, 2, -1},
                                            {3, 5, 4, -1},  // bottom, top
                                            {2, 1, 4, 5},
                                            {5, 3, 0, 2},
                                            {0, 3, 4, 1}};  // the quadrangles
};

// Hexahedron: bottom 0 1 2 3, top 4 5 6 7, node i + 4 above node i.
struct ref_H8 {
  static constexpr unsigned n_nodes = 8, n_edges = 12, n_faces = 6;
  static constexpr int edges[n_edges][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0},   // bottom
                                            {4, 5}, {5, 6}, {6, 7}, {7, 4},   // top
                                            {0, 4}, {1, 5}, {2, 6}, {3, 7}};  // vertical
  static constexpr int faces[n_faces][4] = {{0, 3, 7, 4}, {1, 5, 6, 2},       // x = -1, x = +1
                                            {0, 4, 5, 1}, {3, 2, 6, 7},       // y = -1, y = +1
                                            {0, 1, 2, 3}, {4, 7, 6, 5}};      // bottom, top
  // The three vertices joined to each vertex, a right-handed frame at a positive hexahedron.
  static constexpr int corners[n_nodes][3] = {{1, 3, 4}, {2, 0, 5}, {3, 1, 6}, {0, 2, 7},
                                              {7, 5, 0}, {4, 6, 1}, {5, 7, 2}, {6, 4, 3}};
  // Reference coordinates: +1 or -1 per vertex along x, y, z.
  static constexpr int signs[n_nodes][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                            {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
};

// Triangle: edge k is opposite node k.
struct ref_T3 {
  static constexpr unsigned n_nodes = 3, n_edges = 3;
  static constexpr int edges[n_edges][2] = {{1, 2}, {2, 0}, {0, 1}};
};

// Quadrangle, vertices at (u, v) = (-1, -1), (1, -1), (1, 1), (-1, 1).
struct ref_Q4 {
  static constexpr unsigned n_nodes = 4, n_edges = 4;
  static constexpr int edges[n_edges][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  static constexpr int signs[n_nodes][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
};

// ---- Lookups. An index outside a table gives -1 in every entry.

/// Edge k of Ref as its ordered pair of local nodes.
template <class Ref>
constexpr std::array<int, 2> local_edge(unsigned k) {
  if (k >= Ref::n_edges) return {-1, -1};
  return {Ref::edges[k][0], Ref::edges[k][1]};
}

/// Face k of Ref as its local nodes, -1 past the last node of a triangle.
template <class Ref>
constexpr std::array<int, 4> local_face(unsigned k) {
  if (k >= Ref::n_faces) return {-1, -1, -1, -1};
  return {Ref::faces[k][0], Ref::faces[k][1], Ref::faces[k][2], Ref::faces[k][3]};
}

/// Number of nodes of face k of Ref: 3 or 4 (0 outside the table).
template <class Ref>
constexpr unsigned face_size(unsigned k) {
  if (k >= Ref::n_faces) return 0;
  return Ref::faces[k][3] == no_local_node ? 3u : 4u;
}

/// Node numbers of face k of an element column (entries 0.. of `column`), in the listed order;
/// NONE_ID past the last node of a triangle and for an index outside the table.
template <class Ref>
std::array<unsigned, 4> face_nodes(const unsigned* column, unsigned k) {
  std::array<unsigned, 4> out{NONE_ID, NONE_ID, NONE_ID, NONE_ID};
  if (k >= Ref::n_faces) return out;
  for (unsigned i = 0; i < 4; ++i)
    if (Ref::faces[k][i] != no_local_node) out[i] = column[Ref::faces[k][i]];
  return out;
}

/// The three neighbours of hexahedron corner k.
constexpr std::array<int, 3> hexahedron_corner(unsigned k) {
  if (k >= ref_H8::n_nodes) return {-1, -1, -1};
  return {ref_H8::corners[k][0], ref_H8::corners[k][1], ref_H8::corners[k][2]};
}

// ---- Reference weights (Part of the placement of created nodes).

/// Bilinear weight of quadrangle vertex i at (u, v).
inline double quadrangle_weight(unsigned i, double u, double v) {
  return (0.5 * u * ref_Q4::signs[i][0] + 0.5) * (0.5 * v * ref_Q4::signs[i][1] + 0.5);
}

/// Trilinear weight of hexahedron vertex i at (x, y, z).
inline double hexahedron_weight(unsigned i, double x, double y, double z) {
  return (0.5 * x * ref_H8::signs[i][0] + 0.5) * (0.5 * y * ref_H8::signs[i][1] + 0.5) *
         (0.5 * z * ref_H8::signs[i][2] + 0.5);
}

/// Weights of the triangle vertices at (u, v): u, v, 1 - u - v.
inline std::array<double, 3> triangle_weights(double u, double v) { return {u, v, 1.0 - u - v}; }

/// Weights of the tetrahedron vertices at (xi, eta, zeta): xi, eta, zeta, 1 - xi - eta - zeta.
inline std::array<double, 4> tetrahedron_weights(double xi, double eta, double zeta) {
  return {xi, eta, zeta, 1.0 - xi - eta - zeta};
}

}  // namespace qorv::celvane3d

#endif  // CELVANE3D_FRAME_REFERENCE_ELEMENTS_H
