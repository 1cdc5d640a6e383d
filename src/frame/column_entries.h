// A walk over the entries of a range of columns in column order, shared by the connectivity
// checks and the distinct node list.
#ifndef CELVANE3D_FRAME_COLUMN_ENTRIES_H
#define CELVANE3D_FRAME_COLUMN_ENTRIES_H

#include <cstddef>

#include "qorv/dense.h"

namespace qorv::celvane {

/// Calls f on every entry of columns [first, end) of m, in column order. Columns that lie end
/// to end (ld == rows) are read as one run, which lets the compiler turn a branch-free f into
/// vector code.
template <class F>
void for_each_entry(const dense2D<unsigned>& m, unsigned first, unsigned end, F&& f) {
  const unsigned rows = m.rows();
  if (m.ld() == rows) {
    const unsigned* p = m.column(first);
    const std::size_t count = std::size_t(end - first) * rows;
    for (std::size_t i = 0; i < count; ++i) f(p[i]);
    return;
  }
  for (unsigned j = first; j < end; ++j) {
    const unsigned* c = m.column(j);
    for (unsigned i = 0; i < rows; ++i) f(c[i]);
  }
}

}  // namespace qorv::celvane

#endif  // CELVANE3D_FRAME_COLUMN_ENTRIES_H
