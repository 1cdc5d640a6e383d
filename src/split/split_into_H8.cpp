// Splitting hexahedra, wedges and tetrahedra into hexahedra on their edge midpoints, face
// centres and centres.
#include <cstdint>
#include <cstring>

#include "celvane3d.h"

namespace qorv::celvane3d {
namespace {

// Rows of a converted element (one node per edge, face and element) that make each child, in
// hexahedron order. Hexahedron rows: vertices 0-7, edge midpoints 8-19, face centres 20-25,
// centre 26.
constexpr unsigned children_of_H8[8][8] = {
    {0, 8, 24, 11, 16, 22, 26, 20},  {1, 9, 24, 8, 17, 21, 26, 22},
    {2, 10, 24, 9, 18, 23, 26, 21},  {3, 11, 24, 10, 19, 20, 26, 23},
    {4, 15, 25, 12, 16, 20, 26, 22}, {5, 12, 25, 13, 17, 22, 26, 21},
    {6, 13, 25, 14, 18, 21, 26, 23}, {7, 14, 25, 15, 19, 23, 26, 20}};
// Wedge rows: vertices 0-5, edge midpoints 6-14, face centres 15-19, centre 20. The first
// three children stand on the bottom triangle, the last three under the top one.
constexpr unsigned children_of_W6[6][8] = {
    {0, 11, 15, 10, 6, 19, 20, 18}, {1, 9, 15, 11, 7, 17, 20, 19},  {2, 10, 15, 9, 8, 18, 20, 17},
    {6, 19, 20, 18, 3, 14, 16, 13}, {7, 17, 20, 19, 4, 12, 16, 14}, {8, 18, 20, 17, 5, 13, 16, 12}};
// Tetrahedron rows: vertices 0-3, edge midpoints 4-9, face centres 10-13, centre 14.
constexpr unsigned children_of_TH4[4][8] = {{0, 5, 13, 6, 7, 11, 14, 12},
                                            {1, 6, 13, 4, 8, 12, 14, 10},
                                            {2, 4, 13, 5, 9, 10, 14, 11},
                                            {3, 7, 12, 8, 9, 11, 14, 10}};

// A deep copy of src laid out with room for `rows` rows per column, so that the conversion
// grows it in place instead of copying it once more.
bool copy_with_room(dense2D<unsigned>& copy, const dense2D<unsigned>& src, unsigned rows) {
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

}  // namespace

int split_into_H8(dense2D<double>& pos, const dense2D<unsigned>& connectH8,
                  const dense2D<unsigned>& connectW6, const dense2D<unsigned>& connectTH4,
                  const dense2D<unsigned>& connectQ, const dense2D<unsigned>& connectT,
                  const dense2D<unsigned>& connectE, dense2D<unsigned>& connectH8_out) {
  const unsigned nH = connectH8.cols(), nW = connectW6.cols(), nT = connectTH4.cols();
  if ((nH | nW | nT) == 0) return 0;

  if (pos.rows() != 3) return -1;
  const unsigned N = pos.cols();
  if (!celvane::check_IDs(connectH8, celvane::ET_H8, N)) return -2;
  if (!celvane::check_IDs(connectW6, celvane::ET_W6, N)) return -3;
  if (!celvane::check_IDs(connectTH4, celvane::ET_TH4, N)) return -4;
  if (!connectQ.empty() && (connectQ.rows() != 9 || !celvane::check_IDs(connectQ, N))) return -5;
  if (!connectT.empty() && (connectT.rows() != 7 || !celvane::check_IDs(connectT, N))) return -6;
  if (!connectE.empty() && (connectE.rows() != 3 || !celvane::check_IDs(connectE, N))) return -7;
  if (!connectH8_out.empty() && connectH8_out.rows() != 8) return -8;

  // An empty output holds no hexahedra: the children start at its column 0.
  const unsigned first_col = connectH8_out.empty() ? 0 : connectH8_out.cols();
  const std::uint64_t out_cols =
      first_col + 8 * std::uint64_t(nH) + 6 * std::uint64_t(nW) + 4 * std::uint64_t(nT);
  if (out_cols > 0xFFFFFFFFu || !connectH8_out.reserve(8, unsigned(out_cols))) return -199;

  // The copies are taken after the reservation: connectH8_out may be connectH8 itself.
  dense2D<unsigned> hexahedra, wedges, tetrahedra, no_pyramids;
  if (!copy_with_room(hexahedra, connectH8, 27) || !copy_with_room(wedges, connectW6, 21) ||
      !copy_with_room(tetrahedra, connectTH4, 15))
    return -199;
  if (convert_mixed(pos, hexahedra, wedges, no_pyramids, tetrahedra, 1, 1, 1, 1, 1, 0, 1, connectQ,
                    connectT, connectE) < 0)
    return -199;  // the conversion has put pos back

  // Within the reservation of an unshared block: grows in place.
  if (!connectH8_out.resize(8, unsigned(out_cols))) {
    pos.resize(3, N);
    return -199;
  }
  unsigned col = first_col;
  col = append_children(hexahedra, children_of_H8, connectH8_out, col);
  col = append_children(wedges, children_of_W6, connectH8_out, col);
  append_children(tetrahedra, children_of_TH4, connectH8_out, col);
  return 0;
}

}  // namespace qorv::celvane3d
