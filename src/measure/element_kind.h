// Dispatch of the measures on the row count, and the kind of an eight-row mixed column.
#ifndef CELVANE3D_MEASURE_ELEMENT_KIND_H
#define CELVANE3D_MEASURE_ELEMENT_KIND_H

#include "celvane3d.h"

namespace qorv::celvane3d {

enum class solid_kind { TH4, P5, W6, H8 };

/// The check kind selected by a connectivity's row count: 4, 5, 6 rows hold one type each;
/// any other count is read as eight-row mixed columns.
inline celvane::element_type solid_type_of_rows(unsigned rows) {
  switch (rows) {
    case 4: return celvane::ET_TH4;
    case 5: return celvane::ET_P5;
    case 6: return celvane::ET_W6;
    default: return celvane::ET_SOLID_MIX;
  }
}

/// Kind of an eight-row column, tested in this order: TH4 when row 3 is present and row 4
/// absent, P5 when row 4 is present and row 5 absent, W6 when row 5 is present and row 6
/// absent, H8 otherwise.
inline solid_kind mixed_column_kind(const unsigned* c) {
  if (c[3] != NONE_ID && c[4] == NONE_ID) return solid_kind::TH4;
  if (c[4] != NONE_ID && c[5] == NONE_ID) return solid_kind::P5;
  if (c[5] != NONE_ID && c[6] == NONE_ID) return solid_kind::W6;
  return solid_kind::H8;
}

/// Kind of every column of a single-type connectivity of 4, 5 or 6 rows.
inline solid_kind single_type_kind(unsigned rows) {
  return rows == 4 ? solid_kind::TH4 : rows == 5 ? solid_kind::P5 : solid_kind::W6;
}

}  // namespace qorv::celvane3d

#endif  // CELVANE3D_MEASURE_ELEMENT_KIND_H
