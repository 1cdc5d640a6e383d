// Layer count and layer positions for thicknesses varying linearly along the path.
#include "extrude/layer_law.h"

#include <algorithm>
#include <cmath>

namespace qorv::celvane3d::extrusion {

double inverse_log_mean(double h0, double h1) {
  const double larger = std::max(h0, h1), smaller = std::min(h0, h1);
  if (smaller <= 0.0) return 0.0;
  const double inv_larger = 1.0 / larger;
  const double r = smaller * inv_larger, f = r - 1.0;
  if (r < 0.999) return std::log(r) / f * inv_larger;
  return inv_larger * (1.0 + f * (-0.5 + f * (1.0 / 3.0 + f * (-0.25 + f * 0.2))));
}

std::uint64_t layer_count(double x, unsigned k) {
  if (!(x > 0.0)) return 0;
  const double multiples = std::trunc(x / k);
  if (multiples * k > 4294967295.0) return too_many_layers;
  const unsigned down = static_cast<unsigned>(multiples) * k;
  const unsigned product = down * (down + k);  // wraps modulo 2^32 by contract
  if (x * x > static_cast<double>(product)) return std::uint64_t(down) + k;
  return down;
}

double layer_fraction(double t, double h0, double h1) {
  const double q = h1 / h0;
  double s;
  if (std::isinf(q)) {
    // h1 / h0 past the largest double: the quotient form would give inf / inf. The same
    // fraction from the logarithms of the thicknesses, which stay finite.
    const double log_q = std::log(h1) - std::log(h0);
    s = std::isinf(log_q)
            ? (t >= 1.0 ? 1.0 : 0.0)
            : std::exp((t - 1.0) * log_q) * std::expm1(-t * log_q) / std::expm1(-log_q);
  } else if (q > 1.001 || q < 0.999) {
    s = (std::pow(q, t) - 1.0) / (q - 1.0);
  } else {
    const double e = q - 1.0;
    s = t * (1.0 + e * 0.5 * (t - 1.0) *
                       (1.0 + e * (1.0 / 3.0) * (t - 2.0) * (1.0 + e * 0.25 * (t - 3.0))));
  }
  if (t >= 0.0 && t <= 1.0) s = std::min(std::max(s, 0.0), 1.0);
  return s;
}

}  // namespace qorv::celvane3d::extrusion
