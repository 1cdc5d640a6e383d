// Prints, as JSON, the shared test meshes and what the C++ exports give on them, for the
// Python tests to compare the bindings with.
#include <cstdio>
#include <string>
#include <vector>

#include "celvane3d.h"
#include "support/meshes.h"

using namespace qorv;

namespace {

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// Column matrices are written one column per inner list: the Python (cols, rows) layout.
template <class T>
std::string matrix(const dense2D<T>& m) {
  std::string s = "[";
  for (unsigned j = 0; j < m.cols(); ++j) {
    s += j ? ",[" : "[";
    for (unsigned i = 0; i < m.rows(); ++i) s += (i ? "," : "") + number(double(m(i, j)));
    s += "]";
  }
  return s + "]";
}

template <class T>
std::string vector(const dense1D<T>& v) {
  std::string s = "[";
  for (unsigned i = 0; i < v.size(); ++i) s += (i ? "," : "") + number(double(v[i]));
  return s + "]";
}

std::string measures(const support::mesh& m) {
  double V = 0.0;
  celvane3d::volume(m.pos, m.connect, V);
  dense1D<double> smin, smax, nmin, nmax, dmin, dmax;
  celvane3d::solid_angles(m.pos, m.connect, false, smin, smax);
  celvane3d::solid_angles(m.pos, m.connect, true, nmin, nmax);
  celvane3d::dihedral_angles(m.pos, m.connect, false, dmin, dmax);
  return "\"pos\":" + matrix(m.pos) + ",\"connect\":" + matrix(m.connect) +
         ",\"volume\":" + number(V) + ",\"solid\":[" + vector(smin) + "," + vector(smax) +
         "],\"solid_normalized\":[" + vector(nmin) + "," + vector(nmax) + "],\"dihedral\":[" +
         vector(dmin) + "," + vector(dmax) + "]";
}

}  // namespace

int main() {
  std::vector<std::string> cases;
  const std::pair<const char*, support::mesh> shapes[] = {
      {"unit_TH4", support::unit_TH4()},
      {"unit_P5", support::unit_P5()},
      {"unit_W6", support::unit_W6()},
      {"unit_cube_H8", support::unit_cube_H8()},
      {"frustum_H8", support::frustum_H8()},
      {"mixed",
       support::combined(
           {support::as_mixed(support::unit_TH4()), support::as_mixed(support::unit_P5()),
            support::as_mixed(support::unit_W6()), support::as_mixed(support::unit_cube_H8())})},
      {"structured_TH4", support::structured_TH4(2, 2, 1)},
      {"structured_H8", support::structured_H8(2, 1, 1)},
  };
  for (const auto& [name, m] : shapes)
    cases.push_back("\"" + std::string(name) + "\":{" + measures(m) + "}");

  std::string extra;
  {
    support::mesh m = support::structured_TH4(2, 2, 1);
    dense2D<double> pos;
    pos.copy(m.pos);
    dense2D<unsigned> tets;
    tets.copy(m.connect);
    celvane3d::convert_TH4(pos, tets, 2, 1, 1);
    extra += "\"convert_TH4\":{\"pos\":" + matrix(pos) + ",\"connect\":" + matrix(tets) +
             "},\"neighbors\":" + matrix(support::tet_neighbors(m.connect)) +
             ",\"ancestors\":" + vector(support::tet_ancestors(m.connect, m.pos.cols()));
  }
  {
    support::mesh m = support::structured_H8(2, 1, 1);
    dense2D<double> pos;
    pos.copy(m.pos);
    dense2D<unsigned> none, out;
    celvane3d::split_into_H8(pos, m.connect, none, none, none, none, none, out);
    extra += ",\"split_into_H8\":{\"pos\":" + matrix(pos) + ",\"connect\":" + matrix(out) + "}";
  }
  std::printf("{");
  for (const std::string& c : cases) std::printf("%s,", c.c_str());
  std::printf("%s}\n", extra.c_str());
  return 0;
}
