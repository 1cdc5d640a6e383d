// Conversion of a hexahedral mesh to higher order: the mixed conversion with hexahedra only.
#include "celvane3d.h"

namespace qorv::celvane3d {

int convert_H8(dense2D<double>& pos, dense2D<unsigned>& connectH8, unsigned nodes_per_edge,
               unsigned nodes_per_quad_face, unsigned nodes_in_H8,
               const dense2D<unsigned>& connectQ, const dense2D<unsigned>& connectE) {
  dense2D<unsigned> no_W6, no_P5, no_TH4;  // each resized by the conversion, then dropped
  const dense2D<unsigned> no_T;
  return convert_mixed(pos, connectH8, no_W6, no_P5, no_TH4, nodes_per_edge, nodes_per_quad_face, 0,
                       nodes_in_H8, 0, 0, 0, connectQ, no_T, connectE);
}

int convert_H8(dense2D<double>& pos, dense2D<unsigned>& connectH8, unsigned nodes_per_edge,
               unsigned nodes_per_quad_face, unsigned nodes_in_H8) {
  const dense2D<unsigned> none;
  return convert_H8(pos, connectH8, nodes_per_edge, nodes_per_quad_face, nodes_in_H8, none, none);
}

}  // namespace qorv::celvane3d
