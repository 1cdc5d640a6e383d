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
  const int grown = extrusion::prepare_sweep(pos, connectS, extrusion::length(dir), h0, h1,
                                             force_even, connectV, frame);
  if (grown != 0) return grown;
  extrusion::place_layers(pos, frame, h0, h1, [&dir](double f) {
    const double step[3] = {f * dir[0], f * dir[1], f * dir[2]};
    return [step](const double* from, double* to) {
      to[0] = from[0] + step[0];
      to[1] = from[1] + step[1];
      to[2] = from[2] + step[2];
    };
  });
  return 0;
}

int extrude_translate(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                      const vector_fixed<double, 3>& dir, unsigned num_layers,
                      dense2D<unsigned>& connectV) {
  if (num_layers == 0) return 0;
  const double h = extrusion::length(dir) / num_layers;
  return extrude_translate(pos, connectS, dir, h, h, false, connectV);
}

}  // namespace qorv::celvane3d
