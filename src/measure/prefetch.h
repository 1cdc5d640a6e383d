// Early loads of the node coordinates of an element met a few columns later.
#ifndef CELVANE3D_MEASURE_PREFETCH_H
#define CELVANE3D_MEASURE_PREFETCH_H

#include "celvane3d.h"

namespace qorv::celvane3d {

/// Columns between the element whose nodes are requested and the element being computed:
/// enough to cover the latency of a miss to memory with the work of a few elements.
constexpr unsigned prefetch_distance = 8;

/// Asks the cache for the coordinates of the nodes of column j of connect, when it exists; the
/// node numbers must be checked below pos.cols() (NONE_ID entries are passed over). Only a
/// hint: the results never depend on it. Inlined early, since a function that only prefetches
/// has no effect the optimiser can see, and its calls would be dropped.
[[gnu::always_inline]] inline void prefetch_nodes(const dense2D<double>& pos,
                                                  const dense2D<unsigned>& connect, unsigned j) {
  if (j >= connect.cols()) return;
  const unsigned* c = connect.column(j);
  for (unsigned i = 0; i < connect.rows(); ++i)
    if (c[i] < pos.cols()) __builtin_prefetch(pos.column(c[i]));
}

}  // namespace qorv::celvane3d

#endif  // CELVANE3D_MEASURE_PREFETCH_H
