// The library version text.
#include "celvane3d.h"

namespace qorv::celvane3d {

const char* version() {
  static constexpr char text[] = "4.4.1";
  return text;
}

}  // namespace qorv::celvane3d
