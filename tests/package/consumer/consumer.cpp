// An outside program: one include, one call.
#include <celvane3d.h>

#include <cstdio>
#include <cstring>

int main() {
  qorv::dense2D<double> pos(3, 4, {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1});
  qorv::dense2D<unsigned> tet(4, 1, {0, 1, 2, 3});
  double V = 0.0;
  const int code = qorv::celvane3d::volume(pos, tet, V);
  std::printf("consumer: version %s, volume %g\n", qorv::celvane3d::version(), V);
  return code == 0 && V > 0.16 && V < 0.17 && std::strcmp(qorv::celvane3d::version(), "4.4.1") == 0
             ? 0
             : 1;
}
