// extrude_translate, extrude_rotate and extrude_spiral, long and short forms, on small
// surfaces: wrong row counts, node numbers out of range, misplaced NONE_ID, connectV not empty
// or with no rows and up to 2^32 - 1 columns, pos without 3 rows or with no rows and many
// columns, zero, NaN and infinite directions, axes and thicknesses, layer counts up to 2^32 - 1.
// The layer count n follows the layer law computed here from its definition; a call is made
// when its outputs fit the budget or must be refused. Checked: codes in check order; a failed
// check changes nothing; -199 exactly when an output cannot be grown, with connectV and pos cut
// back to their columns at entry; on success connectV is R x (C0 + n E) with NONE_ID columns
// first and every element's layers on the right copies, pos 3 x (N0 + n U) with its entry
// columns kept, and the last layer at the end of the path.
#include <algorithm>
#include <map>

#include "fuzz_input.h"

namespace {

using namespace qorv;
using fuzz::growth;
using fuzz::input;
using vec3 = vector_fixed<double, 3>;

constexpr std::uint64_t too_many = std::uint64_t(1) << 32;

double length(const vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The reciprocal of the logarithmic mean of the two thicknesses.
double inverse_log_mean(double h0, double h1) {
  const double M = std::max(h0, h1), m = std::min(h0, h1);
  if (m <= 0) return 0.0;
  const double inv_M = 1.0 / M;
  const double r = m * inv_M, f = r - 1.0;
  if (r < 0.999) return std::log(r) / f * inv_M;
  return inv_M * (1.0 + f * (-0.5 + f * (1.0 / 3.0 + f * (-0.25 + f * 0.2))));
}

// x rounded to the nearer multiple of k in the geometric sense; too_many past 32 bits.
std::uint64_t layer_count(double x, unsigned k) {
  if (!(x > 0.0)) return 0;  // 0, and no count at all for NaN
  const double multiples = std::trunc(x / k);
  if (multiples >= 4294967296.0) return too_many;
  const std::uint64_t d = std::uint64_t(multiples) * k;
  if (d > fuzz::max_u32) return too_many;
  const unsigned d32 = unsigned(d);
  const unsigned product = d32 * (d32 + k);  // 32-bit unsigned, as defined
  const std::uint64_t n = x * x > double(product) ? d + k : d;
  return n > fuzz::max_u32 ? too_many : n;
}

struct call {
  unsigned path = 0;  // 0 translate, 1 rotate, 2 spiral
  bool long_form = false;
  vec3 dir{}, center{}, axis{};
  double h0 = 0, h1 = 0;
  bool force_even = false;
  unsigned num_layers = 0;
};

// The first failing check of the call, or 0 (also when there is nothing to do); h0 and h1 are
// set to the thicknesses the long form works with.
int expected_check(const dense2D<double>& pos, const dense2D<unsigned>& S,
                   const dense2D<unsigned>& V, call& c, bool& work) {
  work = false;
  const int code_h0 = c.path == 0 ? -4 : -5, code_h1 = c.path == 0 ? -5 : -6,
            code_V = c.path == 0 ? -7 : -8;
  if (!c.long_form) {
    if (c.num_layers == 0) return 0;
    if (S.empty()) return 0;
    double L = 0;
    if (c.path == 1) {
      if (pos.rows() != 3) return -1;
      if (S(0, 0) >= pos.cols()) return -2;
      const double* p = pos.column(S(0, 0));
      const vec3 d{p[0] - c.center[0], p[1] - c.center[1], p[2] - c.center[2]};
      c.h0 = c.h1 = length(d) * (length(c.axis) / c.num_layers);
    } else {
      L = length(c.dir);
      c.h0 = c.h1 = L / c.num_layers;
    }
    c.force_even = false;
  }
  if (S.empty()) return 0;
  if (c.path == 1 && pos.rows() != 3) return -1;
  if (!celvane::check_IDs(S, celvane::ET_FACE_MIX, pos.cols())) return -2;
  if (!(c.h0 > 0)) return code_h0;  // NaN included
  if (!(c.h1 > 0)) return code_h1;
  if (!V.empty()) return code_V;
  work = true;
  return 0;
}

double path_length(const dense2D<double>& pos, const dense2D<unsigned>& S, const call& c) {
  if (c.path == 1) {
    const double* p = pos.column(S(0, 0));
    const vec3 d{p[0] - c.center[0], p[1] - c.center[1], p[2] - c.center[2]};
    return length(d) * length(c.axis);
  }
  return length(c.dir);
}

vec3 any_vector(input& in) {
  vec3 v{};
  for (unsigned i = 0; i < 3; ++i)
    v[i] = in.byte() < 160 ? (int(in.byte() % 9) - 4) * 0.5 : in.coordinate();
  return v;
}

bool finite_and_moderate(const double* p, unsigned k) {
  for (unsigned i = 0; i < k; ++i)
    if (!(std::fabs(p[i]) < 1e6)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in(data, size);
  call c;
  c.path = in.small(2);
  c.long_form = in.flag();
  // Usually a few nodes; sometimes a pos with no rows and very many columns.
  const bool hollow_pos = in.byte() > 240;
  const unsigned n = hollow_pos ? in.count() : in.small(10);
  fuzz::framed_matrix<double> pos;
  if (hollow_pos)
    pos.m.resize(0, n);
  else
    pos = fuzz::make_pos(in, in.rows(3), n);
  const unsigned S_rows = in.rows(in.flag() ? 4 : 3);
  fuzz::framed_matrix<unsigned> S = fuzz::make_connect(in, S_rows, in.small(4), n);
  if (S_rows == 4)
    for (unsigned j = 0; j < S.m.cols(); ++j)
      if (in.flag()) S.m(3, j) = NONE_ID;  // a triangle in a four-row surface
  fuzz::framed_matrix<unsigned> V;
  switch (in.small(7)) {
    case 0: V.m.resize(0, in.count()); break;
    case 1: V.m.resize(in.small(9), 0); break;
    case 2: V = fuzz::make_connect(in, 1 + in.small(8), 1, n); break;
    default: break;
  }
  c.dir = any_vector(in);
  c.center = any_vector(in);
  c.axis = any_vector(in);
  c.h0 = in.length();
  c.h1 = in.byte() < 128 ? c.h0 : in.length();
  c.force_even = in.flag();
  c.num_layers = in.count();

  bool work = false;
  const int expected = expected_check(pos.m, S.m, V.m, c, work);
  std::uint64_t layers = 0;
  growth g = growth::fits;
  const unsigned N0 = pos.m.cols(), E = S.m.cols(), C0 = V.m.cols();
  const unsigned R = S.m.rows() == 4 ? 8 : 6;
  std::vector<unsigned> nodes;
  if (work) {
    for (unsigned j = 0; j < E; ++j)
      for (unsigned i = 0; i < S.m.rows(); ++i)
        if (S.m(i, j) != NONE_ID) nodes.push_back(S.m(i, j));
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    const double x = std::isnan(c.h0) ? std::numeric_limits<double>::quiet_NaN()
                                      : inverse_log_mean(c.h0, c.h1) * path_length(pos.m, S.m, c);
    layers = layer_count(x, c.force_even ? 2 : 1);
    const std::uint64_t U = nodes.size();
    const std::uint64_t V_cols = C0 + layers * E, pos_cols = N0 + layers * U;
    const growth gV =
        V_cols > fuzz::max_u32 ? growth::refused : fuzz::classify(R * V_cols, fuzz::cap_4byte);
    const growth gP =
        pos_cols > fuzz::max_u32 ? growth::refused : fuzz::classify(3 * pos_cols, fuzz::cap_8byte);
    if (gV == growth::too_slow || gP == growth::too_slow) return -1;  // legal but slow
    g = gV == growth::refused || gP == growth::refused || layers >= too_many ? growth::refused
                                                                             : growth::fits;
  }

  const fuzz::snapshot<double> pos_before(pos.m);
  const fuzz::snapshot<unsigned> S_before(S.m), V_before(V.m);
  int code = 0;
  if (c.path == 0)
    code = c.long_form
               ? celvane3d::extrude_translate(pos.m, S.m, c.dir, c.h0, c.h1, c.force_even, V.m)
               : celvane3d::extrude_translate(pos.m, S.m, c.dir, c.num_layers, V.m);
  else if (c.path == 1)
    code = c.long_form ? celvane3d::extrude_rotate(pos.m, S.m, c.center, c.axis, c.h0, c.h1,
                                                   c.force_even, V.m)
                       : celvane3d::extrude_rotate(pos.m, S.m, c.center, c.axis, c.num_layers, V.m);
  else
    code = c.long_form
               ? celvane3d::extrude_spiral(pos.m, S.m, c.center, c.axis, c.dir, c.h0, c.h1,
                                           c.force_even, V.m)
               : celvane3d::extrude_spiral(pos.m, S.m, c.center, c.axis, c.dir, c.num_layers, V.m);
  if (std::getenv("FUZZ_DUMP") != nullptr)
    std::fprintf(stderr,
                 "path %u long %d pos %ux%u S %ux%u V %ux%u h %g %g even %d layers %u -> "
                 "predicted n %llu code %d (expected %d), V %ux%u pos %ux%u\n",
                 c.path, c.long_form, pos_before.rows, pos_before.cols, S_before.rows,
                 S_before.cols, V_before.rows, V_before.cols, c.h0, c.h1, c.force_even,
                 c.num_layers, (unsigned long long)layers, code, expected, V.m.rows(), V.m.cols(),
                 pos.m.rows(), pos.m.cols());

  FUZZ_CHECK(S_before.same(S.m));
  pos.check_guards();
  S.check_guards();
  V.check_guards();
  if (!work) {
    FUZZ_CHECK(code == expected);
    FUZZ_CHECK(pos_before.same(pos.m) && V_before.same(V.m));
    return 0;
  }
  if (g == growth::refused) {
    FUZZ_CHECK(code == -199);
    FUZZ_CHECK(V.m.cols() == C0 && (V.m.rows() == V_before.rows || V.m.rows() == R));
    FUZZ_CHECK(pos.m.cols() == N0 && (pos.m.rows() == pos_before.rows || pos.m.rows() == 3));
    FUZZ_CHECK(pos_before.same_block(pos.m, std::min(pos_before.rows, pos.m.rows()), N0));
    return 0;
  }
  FUZZ_CHECK(code == 0);
  const unsigned U = unsigned(nodes.size()), nl = unsigned(layers);
  FUZZ_CHECK(V.m.rows() == R && V.m.cols() == C0 + nl * E);
  FUZZ_CHECK(pos.m.rows() == 3 && pos.m.cols() == N0 + nl * U);
  FUZZ_CHECK(pos_before.same_block(pos.m, std::min(pos_before.rows, 3u), N0));
  for (unsigned j = 0; j < N0 && pos_before.rows < 3; ++j)
    for (unsigned i = pos_before.rows; i < 3; ++i) FUZZ_CHECK(pos.m(i, j) == 0.0);
  for (unsigned j = 0; j < C0; ++j)
    for (unsigned i = 0; i < R; ++i) FUZZ_CHECK(V.m(i, j) == NONE_ID);
  const auto copy_of = [&](unsigned v, unsigned k) {
    if (k == 0) return v;
    const unsigned p = unsigned(std::lower_bound(nodes.begin(), nodes.end(), v) - nodes.begin());
    return N0 + (k - 1) * U + p;
  };
  for (unsigned e = 0; e < E; ++e) {
    const unsigned corners = S.m.rows() == 4 && S.m(3, e) != NONE_ID ? 4 : 3;
    for (unsigned k = 1; k <= nl; ++k) {
      const unsigned col = C0 + e * nl + (k - 1);
      for (unsigned i = 0; i < corners; ++i) {
        FUZZ_CHECK(V.m(i, col) == copy_of(S.m(i, e), k - 1));
        FUZZ_CHECK(V.m(corners + i, col) == copy_of(S.m(i, e), k));
      }
      for (unsigned i = 2 * corners; i < R; ++i) FUZZ_CHECK(V.m(i, col) == NONE_ID);
    }
  }
  // The last layer lies at the end of the path: the node moved by dir, turned by the whole
  // axis (which keeps its distance to center), or both.
  if (nl > 0 && finite_and_moderate(c.dir.data(), 3) && finite_and_moderate(c.center.data(), 3) &&
      finite_and_moderate(c.axis.data(), 3))
    for (unsigned i = 0; i < U; ++i) {
      const double* from = pos.m.column(nodes[i]);
      const double* to = pos.m.column(copy_of(nodes[i], nl));
      if (!finite_and_moderate(from, 3)) continue;
      if (c.path == 0) {
        // Every layer on the segment from the node to the node moved by dir, in order.
        const double dd = c.dir[0] * c.dir[0] + c.dir[1] * c.dir[1] + c.dir[2] * c.dir[2];
        double previous = 0.0;
        for (unsigned k = 1; k <= nl && dd > 1e-12; ++k) {
          const double* layer = pos.m.column(copy_of(nodes[i], k));
          double s = 0.0;
          for (unsigned a = 0; a < 3; ++a) s += (layer[a] - from[a]) * c.dir[a];
          s /= dd;
          FUZZ_CHECK(s >= previous - 1e-9 && s <= 1.0 + 1e-9);
          previous = s;
        }
        for (unsigned a = 0; a < 3; ++a)
          FUZZ_CHECK(std::fabs(to[a] - (from[a] + c.dir[a])) <=
                     1e-9 * (1 + std::fabs(from[a]) + std::fabs(c.dir[a])));
      } else if (c.path == 1) {
        double r_from = 0, r_to = 0;
        for (unsigned a = 0; a < 3; ++a) {
          r_from += (from[a] - c.center[a]) * (from[a] - c.center[a]);
          r_to += (to[a] - c.center[a]) * (to[a] - c.center[a]);
        }
        if (std::getenv("FUZZ_DUMP") != nullptr)
          std::fprintf(stderr,
                       "node %u (%g %g %g) -> (%g %g %g) center (%g %g %g) axis (%g %g %g)\n",
                       nodes[i], from[0], from[1], from[2], to[0], to[1], to[2], c.center[0],
                       c.center[1], c.center[2], c.axis[0], c.axis[1], c.axis[2]);
        FUZZ_CHECK(std::fabs(std::sqrt(r_from) - std::sqrt(r_to)) <=
                   1e-9 * (1 + std::sqrt(r_from)));
      }
    }
  return 0;
}
