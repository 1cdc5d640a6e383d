// Connectivity checks: row counts, node numbers in range, and where NONE_ID may stand.
#include "qorv/celvane.h"

namespace qorv::celvane {
namespace {

// Rows a non-empty connectivity of this kind must have; 0 for a kind we do not know.
unsigned required_rows(element_type type, unsigned rows) {
  switch (type) {
    case ET_FACE_MIX: return rows == 3 || rows == 4 ? rows : 4;
    case ET_T3: return 3;
    case ET_SOLID_MIX: return 8;
    case ET_TH4: return 4;
    case ET_P5: return 5;
    case ET_W6: return 6;
    case ET_H8: return 8;
  }
  return 0;
}

// Number of leading present slots a column may have before its NONE_ID tail: a triangle in a
// four-row surface, or a TH4, P5 or W6 in an eight-row solid column.
bool is_allowed_tail_start(element_type type, unsigned present) {
  if (type == ET_FACE_MIX) return present == 3;
  if (type == ET_SOLID_MIX) return present == 4 || present == 5 || present == 6;
  return false;
}

}  // namespace

bool check_IDs(const dense2D<unsigned>& connect, element_type type, unsigned n) {
  if (connect.cols() == 0) return true;
  const unsigned rows = connect.rows();
  if (required_rows(type, rows) != rows) return false;
  for (unsigned j = 0; j < connect.cols(); ++j) {
    const unsigned* c = connect.column(j);
    unsigned present = 0;
    while (present < rows && c[present] != NONE_ID) {
      if (c[present] >= n) return false;
      ++present;
    }
    if (present == rows) continue;
    if (!is_allowed_tail_start(type, present)) return false;
    for (unsigned i = present; i < rows; ++i)
      if (c[i] != NONE_ID) return false;
  }
  return true;
}

bool check_IDs(const dense2D<unsigned>& connect, unsigned n) {
  if (connect.empty()) return true;
  for (unsigned j = 0; j < connect.cols(); ++j) {
    const unsigned* c = connect.column(j);
    for (unsigned i = 0; i < connect.rows(); ++i)
      if (c[i] >= n) return false;
  }
  return true;
}

bool check_IDs(const dense1D<unsigned>& ids, unsigned n) {
  for (unsigned i = 0; i < ids.size(); ++i)
    if (ids[i] >= n) return false;
  return true;
}

bool check_neighbor_IDs(const dense2D<unsigned>& neighbors, unsigned n_elements) {
  if (neighbors.cols() == 0) return true;
  if (neighbors.rows() != 4) return false;
  for (unsigned j = 0; j < neighbors.cols(); ++j) {
    const unsigned* c = neighbors.column(j);
    for (unsigned i = 0; i < 4; ++i)
      if (c[i] != NONE_ID && c[i] >= n_elements) return false;
  }
  return true;
}

}  // namespace qorv::celvane
