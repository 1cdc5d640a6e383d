// Connectivity checks and node-list extraction shared by the mesh tools.
#ifndef QORV_CELVANE_H
#define QORV_CELVANE_H

#include "qorv/dense.h"
#include "qorv/export.h"

namespace qorv::celvane {

/// Element kinds a connectivity is checked against, with the rows a non-empty matrix must have.
enum element_type {
  ET_FACE_MIX = 5,    ///< 3 rows (triangles) or 4 (quadrangles; triangles with NONE_ID in row 3)
  ET_T3 = 6,          ///< 3 rows
  ET_SOLID_MIX = 11,  ///< 8 rows, NONE_ID from row 4, 5 or 6 on for TH4, P5, W6; none for H8
  ET_TH4 = 12,        ///< 4 rows
  ET_P5 = 14,         ///< 5 rows
  ET_W6 = 16,         ///< 6 rows
  ET_H8 = 18          ///< 8 rows
};

/// Node connectivity check. true when connect has no columns, whatever its row count;
/// otherwise only when it has the rows of type and every entry is below n. NONE_ID passes only
/// in the absent trailing slots of ET_FACE_MIX and ET_SOLID_MIX columns (a column such as
/// (0, 1, NONE_ID, 3, ...) is refused); the single-type kinds refuse it everywhere.
/// Cost: one pass over the entries, no allocation.
CELVANE3D_API bool check_IDs(const dense2D<unsigned>& connect, element_type type, unsigned n);

/// Every entry of connect is below n (whatever its shape; callers test the rows themselves).
CELVANE3D_API bool check_IDs(const dense2D<unsigned>& connect, unsigned n);

/// Every entry of ids is below n.
CELVANE3D_API bool check_IDs(const dense1D<unsigned>& ids, unsigned n);

/// Tetrahedron adjacency check: true when neighbors has no columns, or when it has 4 rows and
/// every entry is NONE_ID (a boundary face) or below n_elements. Kept apart from check_IDs so
/// that an adjacency can never pass for a node connectivity, nor the reverse.
CELVANE3D_API bool check_neighbor_IDs(const dense2D<unsigned>& neighbors, unsigned n_elements);

/// Fills out with each node number that occurs in connect exactly once, in increasing order,
/// NONE_ID excluded; work is not used (pass an empty vector). out is resized once.
/// Returns 0, or -1 when out cannot be resized or memory for the working tables cannot be
/// had (out unchanged).
/// Cost: linear in the entries of connect (plus the largest node number / 64 words).
CELVANE3D_API int unique_indices(dense1D<unsigned>& out, const dense2D<unsigned>& connect,
                                 dense1D<unsigned> work);

}  // namespace qorv::celvane

#endif  // QORV_CELVANE_H
