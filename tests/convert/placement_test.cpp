// Created nodes are placed with the reference weights and constants, in the stated order of
// evaluation: bit for bit on an element with irregular coordinates.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "celvane3d.h"
#include "frame/reference_elements.h"

using namespace qorv;
using namespace qorv::celvane3d;

namespace {

// Vertices with coordinates that round differently under any other order of operations.
dense2D<double> irregular_points(unsigned n) {
  dense2D<double> pos(3, n);
  for (unsigned j = 0; j < n; ++j)
    for (unsigned i = 0; i < 3; ++i)
      pos(i, j) = 0.1 * (j + 1) + 0.37 * i * i - 0.013 * j * j * (i + 1);
  return pos;
}

// sum over vertices, from vertex 0, of weight times coordinate, starting from zero.
std::array<double, 3> blend(const dense2D<double>& pos, const std::vector<unsigned>& nodes,
                            const std::vector<double>& weights) {
  std::array<double, 3> p{0.0, 0.0, 0.0};
  for (unsigned d = 0; d < 3; ++d)
    for (std::size_t i = 0; i < nodes.size(); ++i) p[d] += weights[i] * pos(d, nodes[i]);
  return p;
}

void expect_exactly_at(const dense2D<double>& pos, unsigned n, const std::array<double, 3>& p) {
  for (unsigned d = 0; d < 3; ++d)
    EXPECT_EQ(std::memcmp(&pos(d, n), &p[d], sizeof(double)), 0)
        << "node " << n << " coordinate " << d << ": " << pos(d, n) << " vs " << p[d];
}

TEST(Placement, TetrahedronEdgeFaceAndInteriorNodes) {
  dense2D<double> pos = irregular_points(4);
  dense2D<unsigned> tet(4, 1, {0, 1, 2, 3});
  ASSERT_EQ(convert_TH4(pos, tet, 2, 3, 4), 0);
  const unsigned* c = tet.column(0);
  for (unsigned k = 0; k < 6; ++k)
    for (unsigned j = 0; j < 2; ++j) {
      const unsigned a = ref_TH4::edges[k][0], b = ref_TH4::edges[k][1];
      const double t = double(j + 1) / 3.0;
      std::array<double, 3> p;
      for (unsigned d = 0; d < 3; ++d) p[d] = pos(d, a) + t * (pos(d, b) - pos(d, a));
      expect_exactly_at(pos, c[4 + 2 * k + j], p);
    }
  const double uv[3][2] = {{0.6666666666666666, 0.16666666666666666},
                           {0.16666666666666666, 0.6666666666666666},
                           {0.16666666666666666, 0.16666666666666666}};
  for (unsigned k = 0; k < 4; ++k)
    for (unsigned j = 0; j < 3; ++j) {
      const auto w = triangle_weights(uv[j][0], uv[j][1]);
      const auto f = local_face<ref_TH4>(k);
      expect_exactly_at(
          pos, c[16 + 3 * k + j],
          blend(pos, {unsigned(f[0]), unsigned(f[1]), unsigned(f[2])}, {w[0], w[1], w[2]}));
    }
  const double xi[4][3] = {
      {0.625, 0.125, 0.125}, {0.125, 0.625, 0.125}, {0.125, 0.125, 0.625}, {0.125, 0.125, 0.125}};
  for (unsigned j = 0; j < 4; ++j) {
    const auto w = tetrahedron_weights(xi[j][0], xi[j][1], xi[j][2]);
    expect_exactly_at(pos, c[28 + j], blend(pos, {0, 1, 2, 3}, {w[0], w[1], w[2], w[3]}));
  }
}

TEST(Placement, TriangleCentreAndTetrahedronCentroid) {
  dense2D<double> pos = irregular_points(4);
  dense2D<unsigned> tet(4, 1, {0, 1, 2, 3});
  ASSERT_EQ(convert_TH4(pos, tet, 0, 1, 1), 0);
  const auto w = triangle_weights(0.3333333333333333, 0.3333333333333333);
  expect_exactly_at(pos, tet(4, 0), blend(pos, {1, 2, 3}, {w[0], w[1], w[2]}));
  std::array<double, 3> centroid;
  for (unsigned d = 0; d < 3; ++d)
    centroid[d] = (0.0 + pos(d, 0) + pos(d, 1) + pos(d, 2) + pos(d, 3)) * 0.25;
  expect_exactly_at(pos, tet(8, 0), centroid);
}

TEST(Placement, QuadrangleGridAndHexahedronGrid) {
  dense2D<double> pos = irregular_points(8);
  dense2D<unsigned> hex(8, 1, {0, 1, 2, 3, 4, 5, 6, 7});
  ASSERT_EQ(convert_H8(pos, hex, 0, 4, 8), 0);
  const unsigned* c = hex.column(0);
  const double g[2] = {-1.0 + 2.0 * 1 / 3.0, -1.0 + 2.0 * 2 / 3.0};
  for (unsigned k = 0; k < 6; ++k) {
    const auto f = local_face<ref_H8>(k);
    for (unsigned b = 0; b < 2; ++b)
      for (unsigned i = 0; i < 2; ++i) {
        std::vector<double> w(4);
        for (unsigned n = 0; n < 4; ++n) w[n] = quadrangle_weight(n, g[i], g[b]);
        expect_exactly_at(
            pos, c[8 + 4 * k + 2 * b + i],
            blend(pos, {unsigned(f[0]), unsigned(f[1]), unsigned(f[2]), unsigned(f[3])}, w));
      }
  }
  for (unsigned z = 0; z < 2; ++z)
    for (unsigned y = 0; y < 2; ++y)
      for (unsigned x = 0; x < 2; ++x) {
        std::vector<double> w(8);
        for (unsigned n = 0; n < 8; ++n) w[n] = hexahedron_weight(n, g[x], g[y], g[z]);
        expect_exactly_at(pos, c[32 + 4 * z + 2 * y + x], blend(pos, {0, 1, 2, 3, 4, 5, 6, 7}, w));
      }
}

TEST(Placement, WedgeCentreAndPyramidAxis) {
  dense2D<double> pos = irregular_points(6);
  dense2D<unsigned> wedge(6, 1, {0, 1, 2, 3, 4, 5});
  ASSERT_EQ(convert_W6(pos, wedge, 0, 1, 0, 1), 0);
  std::array<double, 3> mean;
  for (unsigned d = 0; d < 3; ++d) {
    double s = 0.0;
    for (unsigned n = 0; n < 6; ++n) s += pos(d, n);
    mean[d] = s * 0.16666666666666666;
  }
  expect_exactly_at(pos, wedge(9, 0), mean);  // after the three quadrangle centres

  dense2D<double> ppos = irregular_points(5);
  dense2D<unsigned> pyramid(5, 1, {0, 1, 2, 3, 4});
  ASSERT_EQ(convert_P5(ppos, pyramid, 0, 0, 0, 2), 0);
  const auto M = blend(ppos, {0, 1, 2, 3},
                       {quadrangle_weight(0, 0, 0), quadrangle_weight(1, 0, 0),
                        quadrangle_weight(2, 0, 0), quadrangle_weight(3, 0, 0)});
  for (unsigned i = 0; i < 2; ++i) {
    const double s = double(i + 1) / 3.0;
    std::array<double, 3> p;
    for (unsigned d = 0; d < 3; ++d) p[d] = (1.0 - s) * M[d] + s * ppos(d, 4);
    expect_exactly_at(ppos, pyramid(5 + i, 0), p);
  }
}

}  // namespace
