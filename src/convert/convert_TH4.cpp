// Conversion of a tetrahedral mesh to higher order: the mixed conversion with tetrahedra only.
#include "celvane3d.h"

namespace qorv::celvane3d {

int convert_TH4(dense2D<double>& pos, dense2D<unsigned>& connectTH4, unsigned nodes_per_edge,
                unsigned nodes_per_tri_face, unsigned nodes_in_TH4,
                const dense2D<unsigned>& connectT, const dense2D<unsigned>& connectE) {
  dense2D<unsigned> no_H8, no_W6, no_P5;  // each resized by the conversion, then dropped
  const dense2D<unsigned> no_Q;
  return convert_mixed(pos, no_H8, no_W6, no_P5, connectTH4, nodes_per_edge, 0, nodes_per_tri_face,
                       0, 0, 0, nodes_in_TH4, no_Q, connectT, connectE);
}

int convert_TH4(dense2D<double>& pos, dense2D<unsigned>& connectTH4, unsigned nodes_per_edge,
                unsigned nodes_per_tri_face, unsigned nodes_in_TH4) {
  const dense2D<unsigned> none;
  return convert_TH4(pos, connectTH4, nodes_per_edge, nodes_per_tri_face, nodes_in_TH4, none, none);
}

}  // namespace qorv::celvane3d
