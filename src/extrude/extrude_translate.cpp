// Extrusion of a surface along a straight translation.
#include "celvane3d.h"
#include "extrude/sweep.h"

namespace qorv::celvane3d {

int extrude_translate(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                      const vector_fixed<double, 3>& dir, double h0, double h1, bool force_even,
                      dense2D<unsigned>& connectV) {
  if (connectS.empty()) return 0;
  const int refused = extrusion::check_sweep(pos, connectS, h0, h1, connectV, {-4, -5, -7});
  if (refused != 0) return refused;

  const vec3 d = vec3_of(dir);
  extrusion::sweep_frame frame;
  // The path length is |d|, in the same unit as h0 and h1. A nonzero result has to return before
  // place_layers, which works from the frame passed here.
  const int grown = extrusion::prepare_sweep(pos, connectS, extrusion::length(d), h0, h1,
                                             force_even, connectV, frame);
  if (grown != 0) return grown;
  // Each fraction f gives one step shared by all nodes it is applied to, so a layer is a shifted
  // copy of the surface: d = (0, 0, 6) at f = 0.5 adds 3 to z.
  extrusion::place_layers(pos, frame, h0, h1, [d](double f) {
    const vec3 step = d * f;
    return [step](const double* from, double* to) { store(load(from) + step, to); };
  });
  return 0;
}

int extrude_translate(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                      const vector_fixed<double, 3>& dir, unsigned num_layers,
                      dense2D<unsigned>& connectV) {
  if (num_layers == 0) return 0;
  // The thickness comes from dir alone, so no node is read before the long form's checks: dir =
  // (0, 3, 4) with 10 layers gives 5 / 10 = 0.5.
  const double h = extrusion::length(vec3_of(dir)) / num_layers;
  return extrude_translate(pos, connectS, dir, h, h, false, connectV);
}

}  // namespace qorv::celvane3d
