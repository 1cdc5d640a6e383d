// The children of a converted element (one node per edge, face and element) when it is split
// into hexahedra, and the copies the conversion grows in place: shared by the single-process
// split and the split of a partitioned mesh, which converts through its own conversion.
#ifndef CELVANE3D_SPLIT_SPLIT_CHILDREN_H
#define CELVANE3D_SPLIT_SPLIT_CHILDREN_H

#include <cstring>

#include "celvane3d.h"

namespace qorv::celvane3d::split_children {

// Rows of a converted element (one node per edge, face and element) that make each child, in
// hexahedron order. Hexahedron rows: vertices 0-7, edge midpoints 8-19, face centres 20-25,
// centre 26.
inline constexpr unsigned children_of_H8[8][8] = {
    {0, 8, 24, 11, 16, 22, 26, 20},  {1, 9, 24, 8, 17, 21, 26, 22},
    {2, 10, 24, 9, 18, 23, 26, 21},  {3, 11, 24, 10, 19, 20, 26, 23},
    {4, 15, 25, 12, 16, 20, 26, 22}, {5, 12, 25, 13, 17, 22, 26, 21},
    {6, 13, 25, 14, 18, 21, 26, 23}, {7, 14, 25, 15, 19, 23, 26, 20}};
// Wedge rows: vertices 0-5, edge midpoints 6-14, face centres 15-19, centre 20. The first
// three children stand on the bottom triangle, the last three under the top one.
inline constexpr unsigned children_of_W6[6][8] = {
    {0, 11, 15, 10, 6, 19, 20, 18}, {1, 9, 15, 11, 7, 17, 20, 19},  {2, 10, 15, 9, 8, 18, 20, 17},
    {6, 19, 20, 18, 3, 14, 16, 13}, {7, 17, 20, 19, 4, 12, 16, 14}, {8, 18, 20, 17, 5, 13, 16, 12}};
// Tetrahedron rows: vertices 0-3, edge midpoints 4-9, face centres 10-13, centre 14.
inline constexpr unsigned children_of_TH4[4][8] = {{0, 5, 13, 6, 7, 11, 14, 12},
                                            {1, 6, 13, 4, 8, 12, 14, 10},
                                            {2, 4, 13, 5, 9, 10, 14, 11},
                                            {3, 7, 12, 8, 9, 11, 14, 10}};

// A deep copy of src laid out with room for `rows` rows per column, so that the conversion
// grows it in place instead of copying it once more.
inline bool copy_with_room(dense2D<unsigned>& copy, const dense2D<unsigned>& src, unsigned rows) {
  if (src.cols() == 0) return true;
  if (!copy.reserve(rows, src.cols()) || !copy.resize(src.rows(), src.cols())) return false;
  for (unsigned j = 0; j < src.cols(); ++j)
    std::memcpy(copy.column(j), src.column(j), std::size_t(src.rows()) * sizeof(unsigned));
  return true;
}

template <unsigned Children>
unsigned append_children(const dense2D<unsigned>& converted, const unsigned (&table)[Children][8],
                         dense2D<unsigned>& out, unsigned next_col) {
  for (unsigned j = 0; j < converted.cols(); ++j) {
    const unsigned* parent = converted.column(j);
    for (unsigned c = 0; c < Children; ++c) {
      unsigned* child = out.column(next_col++);
      for (unsigned i = 0; i < 8; ++i) child[i] = parent[table[c][i]];
    }
  }
  return next_col;
}

}  // namespace qorv::celvane3d::split_children

#endif  // CELVANE3D_SPLIT_SPLIT_CHILDREN_H
