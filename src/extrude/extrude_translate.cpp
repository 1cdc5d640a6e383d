// Extrusion of a surface along a straight translation.
#include "celvane3d.h"
#include "extrude/sweep.h"

namespace qorv::celvane3d {

int extrude_translate(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                      const vector_fixed<double, 3>& dir, double h0, double h1, bool force_even,
                      dense2D<unsigned>& connectV) {
  if (connectS.empty()) return 0;
  if (!celvane::check_IDs(connectS, celvane::ET_FACE_MIX, pos.cols())) return -2;
  if (!(h0 > 0.0)) return -4;  // also refuses a NaN thickness
  if (!(h1 > 0.0)) return -5;
  if (!connectV.empty()) return -7;

  extrusion::sweep_frame frame;
  const int grown = extrusion::prepare_sweep(pos, connectS, extrusion::length(vec3_of(dir)), h0, h1,
                                             force_even, connectV, frame);
  if (grown != 0) return grown;
  const vec3 d = vec3_of(dir);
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
  const double h = extrusion::length(vec3_of(dir)) / num_layers;
  return extrude_translate(pos, connectS, dir, h, h, false, connectV);
}

}  // namespace qorv::celvane3d
