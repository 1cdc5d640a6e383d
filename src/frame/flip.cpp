// Orientation reversal of linear TH4, W6 and H8 connectivities, in place.
#include <utility>

#include "celvane3d.h"

namespace qorv::celvane3d {
namespace {

// Exchanges rows a[k] and b[k] of every column; the flips differ only in these pairs.
template <unsigned Rows, unsigned Pairs>
int exchange_rows(dense2D<unsigned>& connect, const unsigned (&a)[Pairs],
                  const unsigned (&b)[Pairs]) {
  if (connect.cols() == 0) return 0;
  if (connect.rows() != Rows) return -1;
  for (unsigned j = 0; j < connect.cols(); ++j) {
    unsigned* c = connect.column(j);
    for (unsigned k = 0; k < Pairs; ++k) std::swap(c[a[k]], c[b[k]]);
  }
  return 0;
}

}  // namespace

int flip_TH4(dense2D<unsigned>& connectTH4) { return exchange_rows<4>(connectTH4, {0}, {1}); }

int flip_W6(dense2D<unsigned>& connectW6) {
  return exchange_rows<6>(connectW6, {0, 1, 2}, {3, 4, 5});
}

int flip_H8(dense2D<unsigned>& connectH8) {
  return exchange_rows<8>(connectH8, {0, 1, 2, 3}, {4, 5, 6, 7});
}

}  // namespace qorv::celvane3d
