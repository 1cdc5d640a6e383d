// Connectivity checks: row counts, node numbers in range, and where NONE_ID may stand.
#include <algorithm>

#include "frame/column_entries.h"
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

// Columns are checked a block at a time. No entry of a block at or above n means every entry
// is present (NONE_ID is never below n) and in range: one compare per entry without a branch,
// which the compiler turns into vector compares. Only a block holding a NONE_ID tail or a bad
// number is read again, column by column.
constexpr unsigned check_block = 64;

// True when every entry of columns [first, end) is below n.
bool all_below(const dense2D<unsigned>& m, unsigned first, unsigned end, unsigned n) {
  unsigned at_or_above = 0;
  for_each_entry(m, first, end, [&](unsigned v) { at_or_above |= unsigned(v >= n); });
  return at_or_above == 0;
}

// True when column c of a connectivity of this kind, which has an entry at or above n, is
// still sound: its entries present and below n up to a tail of NONE_ID the kind allows.
bool column_with_tail_allowed(const unsigned* c, unsigned rows, element_type type, unsigned n) {
  unsigned present = 0;
  while (present < rows && c[present] != NONE_ID) {
    if (c[present] >= n) return false;
    ++present;
  }
  if (present == rows) return true;
  if (!is_allowed_tail_start(type, present)) return false;
  for (unsigned i = present; i < rows; ++i)
    if (c[i] != NONE_ID) return false;
  return true;
}

}  // namespace

bool check_IDs(const dense2D<unsigned>& connect, element_type type, unsigned n) {
  if (connect.cols() == 0) return true;
  const unsigned rows = connect.rows();
  if (required_rows(type, rows) != rows) return false;
  for (unsigned first = 0; first < connect.cols(); first += check_block) {
    const unsigned end = std::min(connect.cols() - first, check_block) + first;
    if (all_below(connect, first, end, n)) continue;
    for (unsigned j = first; j < end; ++j)
      if (!column_with_tail_allowed(connect.column(j), rows, type, n)) return false;
  }
  return true;
}

bool check_IDs(const dense2D<unsigned>& connect, unsigned n) {
  if (connect.empty()) return true;
  for (unsigned first = 0; first < connect.cols(); first += check_block)
    if (!all_below(connect, first, std::min(connect.cols() - first, check_block) + first, n))
      return false;
  return true;
}

bool check_IDs(const dense1D<unsigned>& ids, unsigned n) {
  unsigned at_or_above = 0;
  for (unsigned i = 0; i < ids.size(); ++i) at_or_above |= unsigned(ids[i] >= n);
  return at_or_above == 0;
}

bool check_neighbor_IDs(const dense2D<unsigned>& neighbors, unsigned n_elements) {
  if (neighbors.cols() == 0) return true;
  if (neighbors.rows() != 4) return false;
  // NONE_ID + 1 wraps to 0, and any other entry passes when it is below n_elements: one
  // compare per entry, without a branch.
  unsigned refused = 0;
  for (unsigned j = 0; j < neighbors.cols(); ++j) {
    const unsigned* c = neighbors.column(j);
    for (unsigned i = 0; i < 4; ++i) refused |= unsigned(c[i] + 1u > n_elements);
  }
  return refused == 0;
}

}  // namespace qorv::celvane
