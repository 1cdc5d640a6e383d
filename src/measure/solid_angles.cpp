// Extremes of the vertex solid angles of every element of a solid mesh.
#include <array>
#include <cmath>
#include <cstddef>

#include "celvane3d.h"
#include "frame/reference_elements.h"
#include "measure/angle_measure.h"
#include "measure/angle_tables.h"
#include "measure/element_kind.h"

namespace qorv::celvane3d {
namespace {

// Unit directions along one edge, from its first node to its second and back, each equal to
// the difference of node coordinates taken from that end divided by the common length.
// Coincident nodes give zero vectors, so a collapsed edge adds nothing to the corner rather than
// a NaN.
struct edge_direction {
  vec3 forward, backward;
};

edge_direction unit_directions(vec3 from, vec3 to) {
  const vec3 d = to - from, back = from - to;
  const double length = std::sqrt(dot(d, d));
  if (length == 0.0) return {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  const vec3 u = d / length;
  // back / length has the magnitude of u and the sign of back, down to the sign of a zero
  // difference (-0.0 - +0.0 against +0.0 - -0.0), so no second division is needed.
  return {u, {std::copysign(u.x, back.x), std::copysign(u.y, back.y), std::copysign(u.z, back.z)}};
}

// A corner's three directions as edges of its element, each walked from its first node or from
// its second, so that every edge direction is normalised once per element.
struct corner_edges {
  int edge[3];
  bool backward[3];
};

template <class Ref>
constexpr corner_edges edges_of_corner(int v, const int (&toward)[3]) {
  corner_edges c{{-1, -1, -1}, {false, false, false}};
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned k = 0; k < Ref::n_edges; ++k) {
      if (Ref::edges[k][0] == v && Ref::edges[k][1] == toward[i]) c.edge[i] = int(k);
      if (Ref::edges[k][1] == v && Ref::edges[k][0] == toward[i]) {
        c.edge[i] = int(k);
        c.backward[i] = true;
      }
    }
  return c;
}

template <class Ref, unsigned N>
constexpr std::array<corner_edges, N> edges_of_corners(const int (&corners)[N][3]) {
  std::array<corner_edges, N> out{};
  for (unsigned v = 0; v < N; ++v) out[v] = edges_of_corner<Ref>(int(v), corners[v]);
  return out;
}

template <std::size_t N>
constexpr bool all_on_edges(const std::array<corner_edges, N>& corners) {
  for (const corner_edges& c : corners)
    for (int e : c.edge)
      if (e < 0) return false;
  return true;
}

constexpr auto corner_edges_TH4 = edges_of_corners<ref_TH4>(corners_TH4);
constexpr auto corner_edges_P5 = edges_of_corners<ref_P5>(corners_P5);
constexpr std::array<corner_edges, 2> apex_edges_P5 = {
    edges_of_corner<ref_P5>(4, apex_halves_P5[0]), edges_of_corner<ref_P5>(4, apex_halves_P5[1])};
constexpr auto corner_edges_W6 = edges_of_corners<ref_W6>(corners_W6);
constexpr auto corner_edges_H8 = edges_of_corners<ref_H8>(ref_H8::corners);
static_assert(all_on_edges(corner_edges_TH4) && all_on_edges(corner_edges_P5) &&
                  all_on_edges(apex_edges_P5) && all_on_edges(corner_edges_W6) &&
                  all_on_edges(corner_edges_H8),
              "every corner direction runs along an edge of the element");

vec3 direction(const edge_direction* along_edges, const corner_edges& c, unsigned i) {
  const edge_direction& d = along_edges[c.edge[i]];
  return c.backward[i] ? d.backward : d.forward;
}

// Solid angle of the trihedron on three unit directions, by the half-angle tangent: positive
// when they form a right-handed frame.
double corner_angle(const edge_direction* along_edges, const corner_edges& corner) {
  const vec3 a = direction(along_edges, corner, 0);
  const vec3 b = direction(along_edges, corner, 1);
  const vec3 c = direction(along_edges, corner, 2);
  return 2.0 * std::atan2(triple(a, b, c), 1.0 + dot(a, b) + dot(a, c) + dot(b, c));
}

// Loads the nodes of a Ref element and the unit direction of each of its edges.
template <class Ref>
void edge_directions(const dense2D<double>& pos, const unsigned* column,
                     edge_direction* along_edges) {
  vec3 p[Ref::n_nodes];
  for (unsigned i = 0; i < Ref::n_nodes; ++i) p[i] = node_of(pos, column[i]);
  for (unsigned k = 0; k < Ref::n_edges; ++k)
    along_edges[k] = unit_directions(p[Ref::edges[k][0]], p[Ref::edges[k][1]]);
}

template <class Ref, std::size_t N>
unsigned corner_angles(const dense2D<double>& pos, const unsigned* column,
                       const std::array<corner_edges, N>& corners, double* values) {
  edge_direction along_edges[Ref::n_edges];
  edge_directions<Ref>(pos, column, along_edges);
  for (unsigned v = 0; v < N; ++v) values[v] = corner_angle(along_edges, corners[v]);
  return N;
}

}  // namespace

unsigned solid_angle_values(const dense2D<double>& pos, const unsigned* column, solid_kind kind,
                            double* values) {
  switch (kind) {
    case solid_kind::TH4: return corner_angles<ref_TH4>(pos, column, corner_edges_TH4, values);
    case solid_kind::P5: {
      edge_direction along_edges[ref_P5::n_edges];
      edge_directions<ref_P5>(pos, column, along_edges);
      for (unsigned v = 0; v < 4; ++v) values[v] = corner_angle(along_edges, corner_edges_P5[v]);
      values[4] =
          corner_angle(along_edges, apex_edges_P5[0]) + corner_angle(along_edges, apex_edges_P5[1]);
      return 5;
    }
    case solid_kind::W6: return corner_angles<ref_W6>(pos, column, corner_edges_W6, values);
    case solid_kind::H8: return corner_angles<ref_H8>(pos, column, corner_edges_H8, values);
  }
  return 0;
}

angle_factors solid_angle_factors() {
  const double pi = 3.141592653589793;
  const double tetrahedron = 1.0 / (3.0 * std::acos(1.0 / 3.0) - pi);
  // Pyramid with all eight edges equal: base corners 2 atan(sqrt(2)/4), apex twice that.
  const double pyramid_base = 0.5 / std::atan2(0.3535533905932738, 1.0);
  const double pyramid_apex = pyramid_base * 0.5;
  const double prism = 0.9549296585513721;  // corners of pi/3
  const double cube = 0.6366197723675814;   // corners of pi/2
  angle_factors f{};
  double* th4 = f.of_kind[static_cast<unsigned>(solid_kind::TH4)];
  double* p5 = f.of_kind[static_cast<unsigned>(solid_kind::P5)];
  double* w6 = f.of_kind[static_cast<unsigned>(solid_kind::W6)];
  double* h8 = f.of_kind[static_cast<unsigned>(solid_kind::H8)];
  for (unsigned v = 0; v < ref_TH4::n_nodes; ++v) th4[v] = tetrahedron;
  for (unsigned v = 0; v < ref_P5::n_nodes; ++v) p5[v] = v < 4 ? pyramid_base : pyramid_apex;
  for (unsigned v = 0; v < ref_W6::n_nodes; ++v) w6[v] = prism;
  for (unsigned v = 0; v < ref_H8::n_nodes; ++v) h8[v] = cube;
  return f;
}

int solid_angles(const dense2D<double>& pos, const dense2D<unsigned>& connect, bool normalized,
                 dense1D<double>& angle_min, dense1D<double>& angle_max) {
  const auto values_of = [&pos](const unsigned* column, solid_kind kind, double* values) {
    return solid_angle_values(pos, column, kind, values);
  };
  return measure_angles(pos, connect, normalized, solid_angle_factors(), values_of, angle_min,
                        angle_max);
}

}  // namespace qorv::celvane3d
