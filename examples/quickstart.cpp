// A first look at the library: build a small mixed mesh, measure it, reverse an element.
#include <celvane3d.h>

#include <cstdio>
#include <exception>

using namespace qorv;

namespace {

int run() {
  // Coordinates: 3 rows (x, y, z), one column per node. A unit cube, and a wedge on top of it.
  dense2D<double> pos(3, 11, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0,
                              1, 1, 1, 1, 0, 1, 1, 0, 0, 2, 1, 0, 2, 0, 1, 2});
  // Eight-row mixed connectivity, one column per element, NONE_ID in absent slots.
  dense2D<unsigned> mesh(8, 2, {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 7, 8, 9, 10, NONE_ID, NONE_ID});
  double V = 0.0;
  int code = celvane3d::volume(pos, mesh, V);
  if (code != 0) {
    std::fprintf(stderr, "volume failed with code %d\n", code);
    return 1;
  }
  std::printf("celvane3d %s\n", celvane3d::version());
  std::printf("volume of the cube and the wedge: %.6f (expected 1.5)\n", V);

  // Reverse the wedge alone, in its six-row form: its volume changes sign.
  dense2D<unsigned> wedge(6, 1, {4, 5, 7, 8, 9, 10});
  double before = 0.0, after = 0.0;
  celvane3d::volume(pos, wedge, before);
  code = celvane3d::flip_W6(wedge);
  celvane3d::volume(pos, wedge, after);
  std::printf("flip_W6 returned %d: wedge volume %.6f -> %.6f\n", code, before, after);

  // A bad node number is reported by its code, nothing is changed.
  dense2D<unsigned> bad(4, 1, {0, 1, 2, 99});
  code = celvane3d::volume(pos, bad, V);
  std::printf("a tetrahedron naming node 99 of 11: code %d, V = %g\n", code, V);
  return before > 0.0 && after < 0.0 && code == -2 ? 0 : 1;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {  // the containers' constructors may run out of memory
    std::fprintf(stderr, "quickstart: %s\n", e.what());
    return 1;
  }
}
