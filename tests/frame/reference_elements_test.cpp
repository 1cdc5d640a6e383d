// The reference tables: edges on faces, inward normals, weights.
#include "frame/reference_elements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "support/meshes.h"

using namespace qorv;
using namespace qorv::celvane3d;

namespace {

// Reference vertex positions of each solid, positively oriented by the library's rule.
const double th4_vertices[4][3] = {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const double p5_vertices[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}};
const double w6_vertices[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
const double h8_vertices[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                  {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

template <class Ref>
void expect_every_edge_on_two_faces() {
  // Walks around every face and counts the sides that join the two ends of edge k. Both directions
  // count, since two faces sharing an edge run along it in opposite senses when all faces are
  // oriented alike. The step from i to (i + 1) % n also takes in the side that closes the face.
  for (unsigned k = 0; k < Ref::n_edges; ++k) {
    const auto e = local_edge<Ref>(k);
    unsigned faces_with_edge = 0;
    for (unsigned f = 0; f < Ref::n_faces; ++f) {
      const auto nodes = local_face<Ref>(f);
      const unsigned n = face_size<Ref>(f);
      for (unsigned i = 0; i < n; ++i) {
        const int a = nodes[i], b = nodes[(i + 1) % n];
        if ((a == e[0] && b == e[1]) || (a == e[1] && b == e[0])) ++faces_with_edge;
      }
    }
    EXPECT_EQ(faces_with_edge, 2u) << "edge " << k;
    // An edge listed twice, even with its ends exchanged, would still lie on two faces, so it has
    // to be caught by comparing it with all earlier ones.
    for (unsigned other = 0; other < k; ++other) {
      auto o = local_edge<Ref>(other);
      EXPECT_FALSE(std::minmax(o[0], o[1]) == std::minmax(e[0], e[1])) << k << " " << other;
    }
  }
  // An index one past the last edge or face is answered with -1 entries and not with a read
  // outside the table.
  EXPECT_EQ(local_edge<Ref>(Ref::n_edges)[0], -1);
  EXPECT_EQ(local_face<Ref>(Ref::n_faces)[3], -1);
}

// The right-hand normal of every face points toward the element's centroid.
template <class Ref, unsigned N>
void expect_inward_normals(const double (&x)[N][3]) {
  // The mean of the vertices lies strictly inside these convex solids, so it is on the inner side
  // of every face.
  double centre[3] = {0, 0, 0};
  for (unsigned v = 0; v < N; ++v)
    for (unsigned i = 0; i < 3; ++i) centre[i] += x[v][i] / N;
  for (unsigned f = 0; f < Ref::n_faces; ++f) {
    const auto nodes = local_face<Ref>(f);
    const double* a = x[nodes[0]];
    const double* b = x[nodes[1]];
    // The last node of the face is the other neighbor of its first one: node 2 of a triangle, node
    // 3 of a quadrangle. The cross product of the two sides at a is then the right-hand normal for
    // either size.
    const double* c = x[nodes[face_size<Ref>(f) - 1]];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                         u[0] * w[1] - u[1] * w[0]};
    const double to_centre =
        n[0] * (centre[0] - a[0]) + n[1] * (centre[1] - a[1]) + n[2] * (centre[2] - a[2]);
    EXPECT_GT(to_centre, 0.0) << "face " << f;
  }
}

TEST(ReferenceElements, EveryEdgeOnceAndOnTwoFaces) {
  expect_every_edge_on_two_faces<ref_TH4>();
  expect_every_edge_on_two_faces<ref_P5>();
  expect_every_edge_on_two_faces<ref_W6>();
  expect_every_edge_on_two_faces<ref_H8>();
}

TEST(ReferenceElements, FaceNormalsPointIntoPositiveElements) {
  expect_inward_normals<ref_TH4>(th4_vertices);
  expect_inward_normals<ref_P5>(p5_vertices);
  expect_inward_normals<ref_W6>(w6_vertices);
  expect_inward_normals<ref_H8>(h8_vertices);
}

TEST(ReferenceElements, TetrahedronFaceKIsOppositeNodeK) {
  for (unsigned k = 0; k < 4; ++k) {
    const auto f = local_face<ref_TH4>(k);
    // Only the first three entries are searched, as the fourth is not a node of a triangle.
    // Getting begin + 3 back means that k was not found.
    EXPECT_TRUE(std::find(f.begin(), f.begin() + 3, int(k)) == f.begin() + 3);
  }
}

TEST(ReferenceElements, HexahedronCornersAreEdgeNeighboursInARightHandedFrame) {
  for (unsigned v = 0; v < 8; ++v) {
    const auto c = hexahedron_corner(v);
    double e[3][3];
    for (unsigned k = 0; k < 3; ++k) {
      bool is_edge = false;
      // Edges are stored with their ends in one fixed order, while v may be either end, so the
      // pairs are compared after sorting.
      for (const auto& edge : ref_H8::edges)
        is_edge |= std::minmax(edge[0], edge[1]) == std::minmax(int(v), c[k]);
      EXPECT_TRUE(is_edge) << v << " " << c[k];
      for (unsigned i = 0; i < 3; ++i) e[k][i] = h8_vertices[c[k]][i] - h8_vertices[v][i];
    }
    // The rows are the edge vectors from v to its three neighbors, taken in the order they are
    // returned. Exchanging two neighbors would flip the sign, so this tests their order and not
    // only which nodes they are.
    const double det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                       e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                       e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
    EXPECT_GT(det, 0.0) << "corner " << v;
  }
  EXPECT_EQ(hexahedron_corner(8)[0], -1);
}

TEST(ReferenceElements, WeightsArePartitionsOfUnityAndInterpolateAtVertices) {
  // At a vertex its own weight must be 1 and the others 0. The comparison is exact, and it also
  // ties the order of the signs to the numbering of the weights.
  for (unsigned v = 0; v < 8; ++v)
    for (unsigned i = 0; i < 8; ++i)
      EXPECT_EQ(hexahedron_weight(i, ref_H8::signs[v][0], ref_H8::signs[v][1], ref_H8::signs[v][2]),
                i == v ? 1.0 : 0.0);
  for (unsigned v = 0; v < 4; ++v)
    for (unsigned i = 0; i < 4; ++i)
      EXPECT_EQ(quadrangle_weight(i, ref_Q4::signs[v][0], ref_Q4::signs[v][1]), i == v ? 1.0 : 0.0);
  // A point with three different coordinates, away from the vertices and the center, so that an
  // error in one factor is not hidden by symmetry.
  const double u = 0.3, v = -0.7, w = 0.1;
  double hex = 0, quad = 0;
  for (unsigned i = 0; i < 8; ++i) hex += hexahedron_weight(i, u, v, w);
  for (unsigned i = 0; i < 4; ++i) quad += quadrangle_weight(i, u, v);
  EXPECT_NEAR(hex, 1.0, 1e-15);
  EXPECT_NEAR(quad, 1.0, 1e-15);
  const auto t = triangle_weights(0.2, 0.3);
  EXPECT_NEAR(t[0] + t[1] + t[2], 1.0, 1e-15);
  const auto tet = tetrahedron_weights(0.1, 0.2, 0.3);
  EXPECT_NEAR(tet[0] + tet[1] + tet[2] + tet[3], 1.0, 1e-15);
}

TEST(ReferenceElements, FaceNodesOfAColumn) {
  const unsigned column[6] = {10, 11, 12, 13, 14, 15};
  // Since the column holds 10 + i in row i, the expected values read directly as local nodes: 3,
  // 5, 4 for this triangle, whose fourth place is NONE_ID, and 2, 1, 4, 5 for the quadrangle
  // below.
  EXPECT_EQ(face_nodes<ref_W6>(column, 1), (std::array<unsigned, 4>{13, 15, 14, NONE_ID}));
  EXPECT_EQ(face_nodes<ref_W6>(column, 2), (std::array<unsigned, 4>{12, 11, 14, 15}));
  // A wedge has faces 0 to 4, so 5 is the first number without a face and gives NONE_ID instead of
  // a node.
  EXPECT_EQ(face_nodes<ref_W6>(column, 5)[0], NONE_ID);
}

}  // namespace
