// Conversion of a wedge mesh to higher order: the mixed conversion with wedges only.
#include "celvane3d.h"

namespace qorv::celvane3d {

int convert_W6(dense2D<double>& pos, dense2D<unsigned>& connectW6, unsigned nodes_per_edge,
               unsigned nodes_per_quad_face, unsigned nodes_per_tri_face, unsigned nodes_in_W6,
               const dense2D<unsigned>& connectQ, const dense2D<unsigned>& connectT,
               const dense2D<unsigned>& connectE) {
  dense2D<unsigned> no_H8, no_P5, no_TH4;  // each resized by the conversion, then dropped
  return convert_mixed(pos, no_H8, connectW6, no_P5, no_TH4, nodes_per_edge, nodes_per_quad_face,
                       nodes_per_tri_face, 0, nodes_in_W6, 0, 0, connectQ, connectT, connectE);
}

int convert_W6(dense2D<double>& pos, dense2D<unsigned>& connectW6, unsigned nodes_per_edge,
               unsigned nodes_per_quad_face, unsigned nodes_per_tri_face, unsigned nodes_in_W6) {
  const dense2D<unsigned> none;
  return convert_W6(pos, connectW6, nodes_per_edge, nodes_per_quad_face, nodes_per_tri_face,
                    nodes_in_W6, none, none, none);
}

}  // namespace qorv::celvane3d
