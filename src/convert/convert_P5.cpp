// Conversion of a pyramid mesh to higher order: the mixed conversion with pyramids only.
#include "celvane3d.h"

namespace qorv::celvane3d {

int convert_P5(dense2D<double>& pos, dense2D<unsigned>& connectP5, unsigned nodes_per_edge,
               unsigned nodes_per_quad_face, unsigned nodes_per_tri_face, unsigned nodes_in_P5,
               const dense2D<unsigned>& connectQ, const dense2D<unsigned>& connectT,
               const dense2D<unsigned>& connectE) {
  dense2D<unsigned> no_H8, no_W6, no_TH4;  // each resized by the conversion, then dropped
  return convert_mixed(pos, no_H8, no_W6, connectP5, no_TH4, nodes_per_edge, nodes_per_quad_face,
                       nodes_per_tri_face, 0, 0, nodes_in_P5, 0, connectQ, connectT, connectE);
}

int convert_P5(dense2D<double>& pos, dense2D<unsigned>& connectP5, unsigned nodes_per_edge,
               unsigned nodes_per_quad_face, unsigned nodes_per_tri_face, unsigned nodes_in_P5) {
  const dense2D<unsigned> none;
  return convert_P5(pos, connectP5, nodes_per_edge, nodes_per_quad_face, nodes_per_tri_face,
                    nodes_in_P5, none, none, none);
}

}  // namespace qorv::celvane3d
