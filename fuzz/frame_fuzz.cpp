// The check routines, the node-list extraction, the flips and the version against their
// contracts, on connectivities of any shape (views with a larger leading dimension included).
#include <algorithm>
#include <set>

#include "fuzz_input.h"

namespace {

using namespace qorv;
using celvane::element_type;
using fuzz::input;

// The node connectivity check as its contract states it, written independently.
bool expected_check(const dense2D<unsigned>& m, element_type type, unsigned n) {
  if (m.cols() == 0) return true;
  const unsigned r = m.rows();
  switch (type) {
    case celvane::ET_FACE_MIX:
      if (r != 3 && r != 4) return false;
      break;
    case celvane::ET_T3:
      if (r != 3) return false;
      break;
    case celvane::ET_SOLID_MIX:
      if (r != 8) return false;
      break;
    case celvane::ET_TH4:
      if (r != 4) return false;
      break;
    case celvane::ET_P5:
      if (r != 5) return false;
      break;
    case celvane::ET_W6:
      if (r != 6) return false;
      break;
    case celvane::ET_H8:
      if (r != 8) return false;
      break;
  }
  for (unsigned j = 0; j < m.cols(); ++j) {
    unsigned present = r;  // rows before the first NONE_ID
    for (unsigned i = 0; i < r; ++i)
      if (m(i, j) == NONE_ID) {
        present = i;
        break;
      }
    for (unsigned i = 0; i < present; ++i)
      if (m(i, j) >= n) return false;
    if (present == r) continue;
    for (unsigned i = present; i < r; ++i)
      if (m(i, j) != NONE_ID) return false;
    const bool tail_allowed = (type == celvane::ET_FACE_MIX && r == 4 && present == 3) ||
                              (type == celvane::ET_SOLID_MIX && present >= 4 && present <= 6);
    if (!tail_allowed) return false;
  }
  return true;
}

element_type any_type(input& in) {
  static constexpr element_type types[] = {
      celvane::ET_FACE_MIX, celvane::ET_T3, celvane::ET_SOLID_MIX, celvane::ET_TH4,
      celvane::ET_P5,       celvane::ET_W6, celvane::ET_H8};
  return types[in.small(6)];
}

unsigned rows_of(element_type t) {
  switch (t) {
    case celvane::ET_FACE_MIX: return 4;
    case celvane::ET_T3: return 3;
    case celvane::ET_TH4: return 4;
    case celvane::ET_P5: return 5;
    case celvane::ET_W6: return 6;
    default: return 8;
  }
}

void run_checks(input& in) {
  const element_type type = any_type(in);
  const unsigned n = in.flag() ? in.small(12) : in.node(12);
  const unsigned rows = in.rows(rows_of(type)), cols = in.small(6);
  fuzz::framed_matrix<unsigned> f = fuzz::make_connect(in, rows, cols, n);
  if (in.flag() && rows > 3)  // a tail of NONE_ID from some row on, as mixed columns have
    for (unsigned j = 0; j < cols; ++j)
      for (unsigned i = 3 + in.small(rows - 3); i < rows; ++i) f.m(i, j) = NONE_ID;
  const fuzz::snapshot<unsigned> before(f.m);

  FUZZ_CHECK(celvane::check_IDs(f.m, type, n) == expected_check(f.m, type, n));

  bool all_below = true, adjacency_ok = true;
  for (unsigned j = 0; j < cols; ++j)
    for (unsigned i = 0; i < rows; ++i) {
      all_below = all_below && f.m(i, j) < n;
      adjacency_ok = adjacency_ok && (f.m(i, j) == NONE_ID || f.m(i, j) < n);
    }
  FUZZ_CHECK(celvane::check_IDs(f.m, n) == (f.m.empty() || all_below));
  FUZZ_CHECK(celvane::check_neighbor_IDs(f.m, n) == (cols == 0 || (rows == 4 && adjacency_ok)));

  const dense1D<unsigned> ids = f.m.col(0);
  bool ids_below = true;
  for (unsigned i = 0; i < ids.size(); ++i) ids_below = ids_below && ids[i] < n;
  FUZZ_CHECK(celvane::check_IDs(ids, n) == ids_below);

  // unique_indices: each number once, increasing, NONE_ID left out; out resized whatever it
  // held before (it may share storage with another vector).
  std::set<unsigned> distinct;
  for (unsigned j = 0; j < cols; ++j)
    for (unsigned i = 0; i < rows; ++i)
      if (f.m(i, j) != NONE_ID) distinct.insert(f.m(i, j));
  dense1D<unsigned> out = fuzz::make_vector<unsigned>(in.small(5), [&] { return in.node(n); });
  const dense1D<unsigned> sharing_out = out;  // a shallow copy: out must still be resized
  FUZZ_CHECK(celvane::unique_indices(out, f.m, dense1D<unsigned>()) == 0);
  FUZZ_CHECK(std::vector<unsigned>(out.begin(), out.end()) ==
             std::vector<unsigned>(distinct.begin(), distinct.end()));
  FUZZ_CHECK(before.same(f.m));
  f.check_guards();
}

// Reference flip: exchange the table's pairs in every column.
void run_flips(input& in) {
  static constexpr unsigned pairs_TH4[][2] = {{0, 1}};
  static constexpr unsigned pairs_W6[][2] = {{0, 3}, {1, 4}, {2, 5}};
  static constexpr unsigned pairs_H8[][2] = {{0, 4}, {1, 5}, {2, 6}, {3, 7}};
  const unsigned which = in.small(2);
  const unsigned required = which == 0 ? 4 : which == 1 ? 6 : 8;
  const unsigned rows = in.rows(required), cols = in.small(6);
  fuzz::framed_matrix<unsigned> f = fuzz::make_connect(in, rows, cols, 1000);
  const fuzz::snapshot<unsigned> before(f.m);
  const auto flip = [&](dense2D<unsigned>& m) {
    return which == 0   ? celvane3d::flip_TH4(m)
           : which == 1 ? celvane3d::flip_W6(m)
                        : celvane3d::flip_H8(m);
  };
  const int code = flip(f.m);
  if (cols == 0) {
    FUZZ_CHECK(code == 0);
  } else if (rows != required) {
    FUZZ_CHECK(code == -1);
  } else {
    FUZZ_CHECK(code == 0);
  }
  if (code != 0 || cols == 0) {
    FUZZ_CHECK(before.same(f.m));
    f.check_guards();
    return;
  }
  FUZZ_CHECK(f.m.rows() == rows && f.m.cols() == cols);
  const unsigned(*pairs)[2] = which == 0 ? pairs_TH4 : which == 1 ? pairs_W6 : pairs_H8;
  const unsigned n_pairs = which == 0 ? 1 : which == 1 ? 3 : 4;
  for (unsigned j = 0; j < cols; ++j) {
    std::vector<unsigned> want(before.content.begin() + std::size_t(j) * rows,
                               before.content.begin() + std::size_t(j + 1) * rows);
    for (unsigned k = 0; k < n_pairs; ++k) std::swap(want[pairs[k][0]], want[pairs[k][1]]);
    for (unsigned i = 0; i < rows; ++i) FUZZ_CHECK(f.m(i, j) == want[i]);
  }
  f.check_guards();
  FUZZ_CHECK(flip(f.m) == 0);
  FUZZ_CHECK(before.same(f.m));
  f.check_guards();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in(data, size);
  static const char* const first = celvane3d::version();
  FUZZ_CHECK(celvane3d::version() == first && std::strcmp(first, "4.4.1") == 0);
  if (in.flag())
    run_checks(in);
  else
    run_flips(in);
  return 0;
}
