// The four solid types in the order the exports take them, with their vertex counts and
// check_IDs codes, for code that walks a mesh_part type by type, and the global node count
// that a part's numbers imply.
#ifndef CELVANE3D_MPI_MESH_TYPES_H
#define CELVANE3D_MPI_MESH_TYPES_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "celvane3d_mpi.h"

namespace qorv::celvane3d::mpi {

constexpr unsigned n_solid_types = 4;
constexpr std::array<unsigned, n_solid_types> vertex_count = {8, 6, 5, 4};
constexpr std::array<celvane::element_type, n_solid_types> solid_type = {
    celvane::ET_H8, celvane::ET_W6, celvane::ET_P5, celvane::ET_TH4};

/// One past the largest of the first count global numbers (0 for none): the global node count
/// they imply.
inline std::uint64_t number_after(const std::vector<std::uint64_t>& numbers, std::size_t count) {
  std::uint64_t after = 0;
  for (std::size_t i = 0; i < count; ++i) after = std::max(after, numbers[i] + 1);
  return after;
}

inline std::array<dense2D<unsigned>*, n_solid_types> connectivities(mesh_part& m) {
  return {&m.connectH8, &m.connectW6, &m.connectP5, &m.connectTH4};
}
inline std::array<const dense2D<unsigned>*, n_solid_types> connectivities(const mesh_part& m) {
  return {&m.connectH8, &m.connectW6, &m.connectP5, &m.connectTH4};
}

/// check_IDs of each connectivity against n nodes: 0, or -2 - k for the first refused type k.
inline int check_connectivities(const std::array<const dense2D<unsigned>*, n_solid_types>& c,
                                unsigned n) {
  for (unsigned k = 0; k < n_solid_types; ++k)
    if (!celvane::check_IDs(*c[k], solid_type[k], n)) return -2 - int(k);
  return 0;
}

}  // namespace qorv::celvane3d::mpi

#endif  // CELVANE3D_MPI_MESH_TYPES_H
