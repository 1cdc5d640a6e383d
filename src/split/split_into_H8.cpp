// Splitting hexahedra, wedges and tetrahedra into hexahedra on their edge midpoints, face
// centres and centres.
#include <cstdint>

#include "celvane3d.h"
#include "split_children.h"

namespace qorv::celvane3d {

using namespace split_children;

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
