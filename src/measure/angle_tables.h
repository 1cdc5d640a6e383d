// Corner and edge tables of the angle measures, in the order in which the values are taken.
#ifndef CELVANE3D_MEASURE_ANGLE_TABLES_H
#define CELVANE3D_MEASURE_ANGLE_TABLES_H

#include "frame/reference_elements.h"

namespace qorv::celvane3d {

// The three vertices seen from each vertex, ordered so that the directions toward them form a
// right-handed frame at every vertex of a positive element (a positive solid angle).
inline constexpr int corners_TH4[4][3] = {{1, 3, 2}, {2, 3, 0}, {3, 1, 0}, {0, 1, 2}};
// Base vertex i: (i + 1) mod 4, (i + 3) mod 4, the apex.
inline constexpr int corners_P5[4][3] = {{1, 3, 4}, {2, 0, 4}, {3, 1, 4}, {0, 2, 4}};
// The four-edged apex, split by the diagonal plane through nodes 0, 2, 4 into two trihedra.
inline constexpr int apex_halves_P5[2][3] = {{2, 1, 0}, {0, 3, 2}};
inline constexpr int corners_W6[6][3] = {{1, 2, 3}, {2, 0, 4}, {0, 1, 5},
                                         {5, 4, 0}, {3, 5, 1}, {4, 3, 2}};
// The hexahedron uses the corner table of its reference element, ref_H8::corners.

// The two local faces that meet at each local edge, in local edge order.
inline constexpr int edge_faces_TH4[ref_TH4::n_edges][2] = {{0, 3}, {1, 3}, {2, 3},
                                                            {2, 1}, {0, 2}, {1, 0}};
inline constexpr int edge_faces_P5[ref_P5::n_edges][2] = {
    {0, 3}, {1, 0}, {2, 1}, {3, 2},   // lateral
    {4, 0}, {4, 1}, {4, 2}, {4, 3}};  // base
inline constexpr int edge_faces_W6[ref_W6::n_edges][2] = {
    {4, 3}, {2, 4}, {3, 2},   // joining the triangles
    {0, 2}, {0, 3}, {0, 4},   // bottom
    {2, 1}, {3, 1}, {4, 1}};  // top
inline constexpr int edge_faces_H8[ref_H8::n_edges][2] = {
    {4, 2}, {4, 1}, {4, 3}, {4, 0},   // bottom
    {2, 5}, {1, 5}, {3, 5}, {0, 5},   // top
    {2, 0}, {1, 2}, {3, 1}, {0, 3}};  // vertical

}  // namespace qorv::celvane3d

#endif  // CELVANE3D_MEASURE_ANGLE_TABLES_H
