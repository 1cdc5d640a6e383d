// Layer law of the extrusions: how two layer thicknesses become a layer count and the position
// of every layer along the path, the thickness varying linearly from h0 to h1 with distance.
#ifndef CELVANE3D_EXTRUDE_LAYER_LAW_H
#define CELVANE3D_EXTRUDE_LAYER_LAW_H

#include <cstdint>

namespace qorv::celvane3d::extrusion {

/// A layer_count result at or above this does not fit in 32 bits.
constexpr std::uint64_t too_many_layers = 0x100000000ULL;

/// Layers per unit length for a thickness growing linearly from h0 to h1: the reciprocal of
/// the logarithmic mean of the two, (ln M - ln m) / (M - m), 1 / M when they are equal; 0 when
/// the smaller is not positive. Near-equal thicknesses (ratio at or above 0.999) use five terms
/// of the series of ln(1 + f) / f, which stays accurate where the quotient cancels.
double inverse_log_mean(double h0, double h1);

/// x rounded to a multiple of k (1 or 2) in the geometric sense: d = k trunc(x / k) rises to
/// d + k when x^2 > d (d + k). The product d (d + k) is formed in 32-bit unsigned arithmetic,
/// as published, so above 65535 layers it wraps and the count rounds up. 0 for x = 0, for
/// negative x and for NaN; too_many_layers or more when the count does not fit in 32 bits
/// (infinite x included).
std::uint64_t layer_count(double x, unsigned k);

/// Fraction of the path reached at relative layer index t = i / n: (q^t - 1) / (q - 1) with
/// q = h1 / h0, four terms of its binomial series when q is within 0.001 of 1 (exactly t for
/// q = 1). Clamped to [0, 1] when t lies in [0, 1]; left as it is outside.
double layer_fraction(double t, double h0, double h1);

}  // namespace qorv::celvane3d::extrusion

#endif  // CELVANE3D_EXTRUDE_LAYER_LAW_H
