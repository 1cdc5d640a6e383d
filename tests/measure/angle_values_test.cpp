// The per-element lists behind the extremes: the angle-sum identity of tetrahedra, values
// checked corner by corner and edge by edge against other constructions, the sign of every
// corner, the tables against the reference elements, and the extremes the exports report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "angle_shapes.h"
#include "celvane3d.h"
#include "frame/reference_elements.h"
#include "measure/angle_measure.h"
#include "measure/angle_tables.h"
#include "support/meshes.h"

using namespace qorv;
using celvane3d::solid_kind;
using support::extremes_case;
using support::pi;

namespace {

using values_list = std::vector<double>;

values_list solid_list(const support::mesh& m, unsigned e, solid_kind kind) {
  double v[celvane3d::max_angle_values];
  const unsigned n = celvane3d::solid_angle_values(m.pos, m.connect.column(e), kind, v);
  return values_list(v, v + n);
}

values_list dihedral_list(const support::mesh& m, unsigned e, solid_kind kind) {
  double v[celvane3d::max_angle_values];
  const unsigned n = celvane3d::dihedral_angle_values(m.pos, m.connect.column(e), kind, v);
  return values_list(v, v + n);
}

double sum(const values_list& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

struct vec {
  double x, y, z;
};
vec operator-(vec a, vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec operator*(double s, vec a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(vec a, vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(vec a) { return std::sqrt(dot(a, a)); }
double det(vec a, vec b, vec c) {
  return a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
         a.z * (b.x * c.y - b.y * c.x);
}
vec node(const support::mesh& m, unsigned e, unsigned local) {
  const unsigned n = m.connect(local, e);
  return {m.pos(0, n), m.pos(1, n), m.pos(2, n)};
}

// Solid angle at vertex v of a positive tetrahedron from the raw edge vectors (the half-angle
// tangent with lengths), without any table: the magnitude of the triple product decides.
double tetrahedron_corner(const support::mesh& m, unsigned e, unsigned v) {
  vec edge[3];
  unsigned k = 0;
  for (unsigned w = 0; w < 4; ++w)
    if (w != v) edge[k++] = node(m, e, w) - node(m, e, v);
  const vec a = edge[0], b = edge[1], c = edge[2];
  const double la = norm(a), lb = norm(b), lc = norm(c);
  return 2.0 * std::atan2(std::fabs(det(a, b, c)),
                          la * lb * lc + dot(a, b) * lc + dot(a, c) * lb + dot(b, c) * la);
}

// Dihedral angle at the edge (p, q) of a tetrahedron: the angle between the two other vertices
// seen along the edge, from their components across it.
double tetrahedron_edge(const support::mesh& m, unsigned e, unsigned p, unsigned q) {
  const vec origin = node(m, e, p), axis = node(m, e, q) - origin;
  vec across[2];
  unsigned k = 0;
  for (unsigned w = 0; w < 4; ++w)
    if (w != p && w != q) {
      const vec d = node(m, e, w) - origin;
      across[k++] = d - (dot(d, axis) / dot(axis, axis)) * axis;
    }
  return std::acos(dot(across[0], across[1]) / (norm(across[0]) * norm(across[1])));
}

TEST(AngleValues, RandomTetrahedraSatisfyTheAngleSumIdentity) {
  const support::mesh m = support::random_TH4(500, 3);
  const support::mesh inverted = support::flipped(m);
  for (unsigned e = 0; e < m.connect.cols(); ++e) {
    const values_list solid = solid_list(m, e, solid_kind::TH4);
    const values_list dihedral = dihedral_list(m, e, solid_kind::TH4);
    ASSERT_EQ(solid.size(), 4u);
    ASSERT_EQ(dihedral.size(), 6u);
    EXPECT_NEAR(sum(solid), 2.0 * sum(dihedral) - 4.0 * pi, 1e-11) << e;

    for (unsigned v = 0; v < 4; ++v)
      EXPECT_NEAR(solid[v], tetrahedron_corner(m, e, v), 1e-12) << e << " corner " << v;
    for (unsigned k = 0; k < celvane3d::ref_TH4::n_edges; ++k) {
      const auto edge = celvane3d::ref_TH4::edges[k];
      EXPECT_NEAR(dihedral[k], tetrahedron_edge(m, e, edge[0], edge[1]), 1e-10)
          << e << " edge " << k;
    }

    // Inversion exchanges nodes 0 and 1: the corners keep their place in the list up to that
    // exchange and turn negative, the edges keep their angles.
    values_list solid_inverted = solid_list(inverted, e, solid_kind::TH4);
    values_list dihedral_inverted = dihedral_list(inverted, e, solid_kind::TH4);
    std::swap(solid_inverted[0], solid_inverted[1]);
    for (unsigned v = 0; v < 4; ++v) EXPECT_NEAR(solid_inverted[v], -solid[v], 1e-13) << e;
    values_list a = dihedral, b = dihedral_inverted;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    for (unsigned k = 0; k < 6; ++k) EXPECT_NEAR(a[k], b[k], 1e-12) << e;
  }
}

// The exports report the first-compared extremes of these same lists, normalised value by
// value; for tetrahedra the identity then bounds them.
TEST(AngleValues, ExportsReportTheExtremesOfTheLists) {
  const support::mesh m = support::random_TH4(200, 5);
  const celvane3d::angle_factors solid_f = celvane3d::solid_angle_factors();
  const celvane3d::angle_factors dihedral_f = celvane3d::dihedral_angle_factors();
  for (bool normalized : {false, true}) {
    dense1D<double> solid_min, solid_max, dihedral_min, dihedral_max;
    ASSERT_EQ(celvane3d::solid_angles(m.pos, m.connect, normalized, solid_min, solid_max), 0);
    ASSERT_EQ(celvane3d::dihedral_angles(m.pos, m.connect, normalized, dihedral_min, dihedral_max),
              0);
    for (unsigned e = 0; e < m.connect.cols(); ++e) {
      values_list solid = solid_list(m, e, solid_kind::TH4);
      values_list dihedral = dihedral_list(m, e, solid_kind::TH4);
      if (normalized) {
        for (unsigned i = 0; i < solid.size(); ++i) solid[i] *= solid_f.of_kind[0][i];
        for (unsigned i = 0; i < dihedral.size(); ++i) dihedral[i] *= dihedral_f.of_kind[0][i];
      }
      EXPECT_EQ(solid_min[e], *std::min_element(solid.begin(), solid.end())) << e;
      EXPECT_EQ(solid_max[e], *std::max_element(solid.begin(), solid.end())) << e;
      EXPECT_EQ(dihedral_min[e], *std::min_element(dihedral.begin(), dihedral.end())) << e;
      EXPECT_EQ(dihedral_max[e], *std::max_element(dihedral.begin(), dihedral.end())) << e;
    }
  }
}

// Every corner of a positive element is right-handed, every corner of an inverted one
// left-handed; a sheared grid of each type keeps its orientation.
TEST(AngleValues, EveryCornerOfAPositiveElementIsPositive) {
  std::vector<std::pair<support::mesh, solid_kind>> shapes = {
      {support::unit_TH4(), solid_kind::TH4},  {support::regular_TH4(), solid_kind::TH4},
      {support::unit_P5(), solid_kind::P5},    {support::regular_P5(), solid_kind::P5},
      {support::unit_W6(), solid_kind::W6},    {support::regular_W6(), solid_kind::W6},
      {support::frustum_H8(), solid_kind::H8}, {support::unit_cube_H8(), solid_kind::H8}};
  for (auto& [m, kind] : shapes) {
    for (unsigned j = 0; j < m.pos.cols(); ++j) {  // a shear and a twist keep the orientation
      m.pos(0, j) += 0.2 * m.pos(1, j) + 0.05 * m.pos(2, j) * m.pos(2, j);
      m.pos(1, j) += 0.1 * m.pos(2, j);
    }
    const support::mesh inverted = support::flipped(m);
    for (double v : solid_list(m, 0, kind)) EXPECT_GT(v, 0.0) << m.connect.rows();
    for (double v : solid_list(inverted, 0, kind)) EXPECT_LT(v, 0.0) << m.connect.rows();
  }
}

// Lists in table order where the geometry tells the corners and edges apart.
TEST(AngleValues, ListsFollowTheCornerAndEdgeOrders) {
  const double a2 = std::atan(2.0);
  struct expected_list {
    const char* name;
    support::mesh mesh;
    solid_kind kind;
    bool solid;
    values_list values;
  };
  const std::vector<expected_list> lists = {
      {"wedge corners",
       support::unit_W6(),
       solid_kind::W6,
       true,
       {pi / 2, pi / 4, pi / 4, pi / 2, pi / 4, pi / 4}},
      {"wedge edges",
       support::unit_W6(),
       solid_kind::W6,
       false,
       {pi / 2, pi / 4, pi / 4, pi / 2, pi / 2, pi / 2, pi / 2, pi / 2, pi / 2}},
      {"pyramid edges",
       support::unit_P5(),
       solid_kind::P5,
       false,
       {1.7721542, 1.7721542, 1.7721542, 1.7721542, a2, a2, a2, a2}},
      {"frustum edges",
       support::frustum_H8(),
       solid_kind::H8,
       false,
       {a2, a2, a2, a2, pi - a2, pi - a2, pi - a2, pi - a2, 1.7721542, 1.7721542, 1.7721542,
        1.7721542}}};
  for (const expected_list& l : lists) {
    const values_list got =
        l.solid ? solid_list(l.mesh, 0, l.kind) : dihedral_list(l.mesh, 0, l.kind);
    ASSERT_EQ(got.size(), l.values.size()) << l.name;
    for (unsigned i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], l.values[i], 5e-8) << l.name << " " << i;
  }
}

// Each corner row names three distinct vertices joined to its vertex by an edge; each edge
// lies on both faces listed for it.
template <class Ref>
void expect_consistent_tables(const int (*corners)[3], unsigned n_corners,
                              const int (&edge_faces)[Ref::n_edges][2]) {
  std::set<std::pair<int, int>> edges;
  for (const auto& e : Ref::edges) edges.insert({std::min(e[0], e[1]), std::max(e[0], e[1])});
  for (unsigned v = 0; v < n_corners; ++v) {
    const std::set<int> seen(corners[v], corners[v] + 3);
    EXPECT_EQ(seen.size(), 3u) << v;
    for (int w : seen) EXPECT_EQ(edges.count({std::min<int>(v, w), std::max<int>(v, w)}), 1u) << v;
  }
  for (unsigned k = 0; k < Ref::n_edges; ++k) {
    EXPECT_NE(edge_faces[k][0], edge_faces[k][1]) << k;
    for (int f : edge_faces[k]) {
      const auto face = celvane3d::local_face<Ref>(f);
      const unsigned n = celvane3d::face_size<Ref>(f);
      for (int end : Ref::edges[k])
        EXPECT_NE(std::find(face.begin(), face.begin() + n, end), face.begin() + n) << k;
    }
  }
}

TEST(AngleValues, TablesAgreeWithTheReferenceElements) {
  expect_consistent_tables<celvane3d::ref_TH4>(celvane3d::corners_TH4, 4,
                                               celvane3d::edge_faces_TH4);
  expect_consistent_tables<celvane3d::ref_P5>(celvane3d::corners_P5, 4, celvane3d::edge_faces_P5);
  expect_consistent_tables<celvane3d::ref_W6>(celvane3d::corners_W6, 6, celvane3d::edge_faces_W6);
  expect_consistent_tables<celvane3d::ref_H8>(celvane3d::ref_H8::corners, 8,
                                              celvane3d::edge_faces_H8);
  // The apex halves share the diagonal 0-2 and together reach every base vertex from node 4.
  std::multiset<int> reached;
  for (const auto& half : celvane3d::apex_halves_P5) reached.insert(half, half + 3);
  EXPECT_EQ(reached, (std::multiset<int>{0, 0, 1, 2, 2, 3}));
}

// The corner value written out from its definition, each direction normalised from its own
// vertex; the measure normalises each edge once and must give the same bits, signed zeros of
// the coordinates and coincident nodes included.
double literal_corner(const dense2D<double>& pos, const unsigned* column, int v,
                      const int (&toward)[3]) {
  vec d[3];
  for (unsigned i = 0; i < 3; ++i) {
    const double* from = pos.column(column[v]);
    const double* to = pos.column(column[toward[i]]);
    d[i] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    const double length = std::sqrt(d[i].x * d[i].x + d[i].y * d[i].y + d[i].z * d[i].z);
    d[i] =
        length == 0.0 ? vec{0.0, 0.0, 0.0} : vec{d[i].x / length, d[i].y / length, d[i].z / length};
  }
  const vec a = d[0], b = d[1], c = d[2];
  const double t =
      c.x * (a.y * b.z - a.z * b.y) + c.y * (a.z * b.x - a.x * b.z) + c.z * (a.x * b.y - a.y * b.x);
  return 2.0 * std::atan2(t, 1.0 + dot(a, b) + dot(a, c) + dot(b, c));
}

TEST(AngleValues, SolidAnglesFollowTheirDefinitionToTheBit) {
  std::mt19937 random(13);
  std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
  std::uniform_int_distribution<int> pick(0, 4), node(0, 9);
  dense2D<double> pos(3, 10);
  for (unsigned trial = 0; trial < 3000; ++trial) {
    for (unsigned j = 0; j < 10; ++j)  // many zeros of both signs and repeated values
      for (unsigned i = 0; i < 3; ++i) {
        const int k = pick(random);
        pos(i, j) = k == 0 ? 0.0 : k == 1 ? -0.0 : k == 2 ? 1.0 : coordinate(random);
      }
    unsigned column[8];
    for (unsigned& n : column) n = static_cast<unsigned>(node(random));
    const auto same_bits = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    double v[celvane3d::max_angle_values];
    celvane3d::solid_angle_values(pos, column, solid_kind::TH4, v);
    for (int c = 0; c < 4; ++c)
      EXPECT_TRUE(same_bits(v[c], literal_corner(pos, column, c, celvane3d::corners_TH4[c])));
    celvane3d::solid_angle_values(pos, column, solid_kind::P5, v);
    for (int c = 0; c < 4; ++c)
      EXPECT_TRUE(same_bits(v[c], literal_corner(pos, column, c, celvane3d::corners_P5[c])));
    EXPECT_TRUE(same_bits(v[4], literal_corner(pos, column, 4, celvane3d::apex_halves_P5[0]) +
                                    literal_corner(pos, column, 4, celvane3d::apex_halves_P5[1])));
    celvane3d::solid_angle_values(pos, column, solid_kind::W6, v);
    for (int c = 0; c < 6; ++c)
      EXPECT_TRUE(same_bits(v[c], literal_corner(pos, column, c, celvane3d::corners_W6[c])));
    celvane3d::solid_angle_values(pos, column, solid_kind::H8, v);
    for (int c = 0; c < 8; ++c)
      EXPECT_TRUE(same_bits(v[c], literal_corner(pos, column, c, celvane3d::ref_H8::corners[c])));
  }
}

}  // namespace
