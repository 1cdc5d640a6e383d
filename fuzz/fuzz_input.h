// Decoding of fuzz bytes into the matrices, vectors and numbers the exports take, and the
// checks every harness makes on them afterwards.
//
// Every value is drawn through a selector byte: most selector values give an ordinary value
// (a node number in range, a small grid coordinate, the row count the export expects), the
// rest give the hostile ones (NONE_ID, numbers at or past the node count, NaN and infinite
// coordinates, counts near the 32-bit and container limits). Exhausted input reads as zeros,
// so a short input still decodes into a complete, mostly ordinary call.
#ifndef CELVANE3D_FUZZ_FUZZ_INPUT_H
#define CELVANE3D_FUZZ_FUZZ_INPUT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "celvane3d.h"

namespace qorv::fuzz {

/// A broken contract: the message names it, and the abort makes libFuzzer keep the input.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "contract broken at %s:%d: %s\n", file, line, what);
  std::abort();
}
#define FUZZ_CHECK(cond)                                        \
  do {                                                          \
    if (!(cond)) ::qorv::fuzz::fail(#cond, __FILE__, __LINE__); \
  } while (0)

/// Largest entry count a harness lets an output reach: beyond it a call is only made when the
/// container must refuse the size (past its cap or past 32 bits), so each run stays fast.
constexpr std::uint64_t budget_entries = std::uint64_t(1) << 20;
constexpr std::uint64_t cap_4byte = 0x3fffffffULL;
constexpr std::uint64_t cap_8byte = 0x1fffffffULL;
constexpr std::uint64_t max_u32 = 0xFFFFFFFFULL;

/// What a harness knows about the growth of one output before the call.
enum class growth { fits, refused, too_slow };

/// `entries` (as a 64-bit count) within the budget, certainly refused by the container, or in
/// between (the call would be legal but slow: the harness then skips it).
inline growth classify(std::uint64_t entries, std::uint64_t cap) {
  if (entries <= budget_entries) return growth::fits;
  if (entries > cap) return growth::refused;
  return growth::too_slow;
}

class input {
 public:
  input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

  std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  bool flag() { return (byte() & 1) != 0; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  double raw_double() {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  /// 0 .. max, uniform enough for shapes.
  unsigned small(unsigned max) { return byte() % (max + 1); }

  /// A node number for a mesh of n nodes: mostly below n, sometimes NONE_ID, n, n + 1,
  /// 0xFFFFFFFE or any 32-bit value.
  unsigned node(unsigned n) {
    const std::uint8_t s = byte();
    if (s < 232) return n == 0 ? 0 : s % n;
    switch (s % 6) {
      case 0: return NONE_ID;
      case 1: return n;
      case 2: return n + 1;
      case 3: return 0xFFFFFFFEu;
      case 4: return n == 0 ? 0 : n - 1;
      default: return u32();
    }
  }

  /// A coordinate: mostly a multiple of 1/4 in [-4, 4), else NaN, infinities, huge, tiny,
  /// signed zero or any bit pattern.
  double coordinate() {
    const std::uint8_t s = byte();
    if (s < 224) return (int(s % 32) - 16) * 0.25;
    switch (s % 10) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return std::numeric_limits<double>::infinity();
      case 2: return -std::numeric_limits<double>::infinity();
      case 3: return 1.7976931348623157e308;
      case 4: return -1e300;
      case 5: return 4.9e-324;
      case 6: return -0.0;
      case 7: return 1e154;   // its square overflows
      case 8: return 1e-160;  // its square underflows
      default: return raw_double();
    }
  }

  /// A count such as a number of nodes per edge or of layers: mostly 0 to 4, else values at
  /// the 16-bit, container and 32-bit limits, those whose small multiples wrap, or any value.
  unsigned count() {
    const std::uint8_t s = byte();
    if (s < 176) return s % 5;
    static constexpr unsigned special[] = {
        8u,          9u,          16u,         27u,         64u,         65535u,
        65536u,      65537u,      0x1fffffffu, 0x3fffffffu, 0x40000000u, 0x55555556u,
        0x2AAAAAABu, 0x15555556u, 0x7fffffffu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu,
        0x00010000u, 0x0000FFFFu, 1000u,       100000u};
    const unsigned k = s - 176;
    if (k < sizeof special / sizeof special[0]) return special[k];
    return u32();
  }

  /// A length or thickness: mostly in (0, 4], else 0, negative, NaN, infinite, tiny or huge.
  double length() {
    const std::uint8_t s = byte();
    if (s < 200) return (s % 16 + 1) * 0.25;
    switch (s % 9) {
      case 0: return 0.0;
      case 1: return -0.5;
      case 2: return std::numeric_limits<double>::quiet_NaN();
      case 3: return std::numeric_limits<double>::infinity();
      case 4: return 1e-300;
      case 5: return 1e300;
      case 6: return 1e-6;
      case 7: return 4.9e-324;
      default: return raw_double();
    }
  }

  /// A row count: usually `expected`, else one of the others a caller may get wrong.
  unsigned rows(unsigned expected) {
    const std::uint8_t s = byte();
    if (s < 200) return expected;
    static constexpr unsigned other[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    return s == 255 ? expected + 1 : other[s % 10];
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

/// A matrix as a caller may pass it: its own storage, or a view (sub_matrix) into a larger
/// parent whose other entries are guards that no export may write.
template <class T>
struct framed_matrix {
  dense2D<T> parent;  // the block that holds the view, or empty for a plain matrix
  dense2D<T> m;       // what the export receives
  unsigned i0 = 0, j0 = 0;
  std::vector<T> parent_at_entry;

  /// Checks that the parent's entries outside the view region hold their entry values; the
  /// region itself is the view's, compared by the harness with its own snapshot.
  void check_guards() const {
    if (parent.empty()) return;
    for (unsigned j = 0; j < parent.cols(); ++j)
      for (unsigned i = 0; i < parent.rows(); ++i) {
        const bool inside = i >= i0 && i < i0 + view_rows && j >= j0 && j < j0 + view_cols;
        if (inside) continue;
        const T now = parent(i, j);
        const T then = parent_at_entry[i + std::size_t(j) * parent.rows()];
        FUZZ_CHECK(std::memcmp(&now, &then, sizeof(T)) == 0);
      }
  }
  unsigned view_rows = 0, view_cols = 0;
};

/// Builds rows x cols entries from `entry()`, as a plain matrix or, when the input asks, as a
/// view whose leading dimension exceeds its row count.
template <class T, class Entry>
framed_matrix<T> make_matrix(input& in, unsigned rows, unsigned cols, Entry entry) {
  framed_matrix<T> f;
  const bool as_view = (in.byte() % 4) == 3;
  if (!as_view) {
    f.m = dense2D<T>(rows, cols);
    for (unsigned j = 0; j < cols; ++j)
      for (unsigned i = 0; i < rows; ++i) f.m(i, j) = entry();
    return f;
  }
  f.i0 = in.small(2);
  f.j0 = in.small(1);
  const unsigned extra_rows = f.i0 + 1 + in.small(2), extra_cols = f.j0 + in.small(1);
  f.parent = dense2D<T>(rows + extra_rows, cols + extra_cols);
  for (unsigned j = 0; j < f.parent.cols(); ++j)
    for (unsigned i = 0; i < f.parent.rows(); ++i) f.parent(i, j) = T(0x5A5A + i + 7 * j);
  f.m = f.parent.sub_matrix(f.i0, f.j0, rows, cols);
  for (unsigned j = 0; j < cols; ++j)
    for (unsigned i = 0; i < rows; ++i) f.m(i, j) = entry();
  f.view_rows = rows;
  f.view_cols = cols;
  f.parent_at_entry.assign(f.parent.data(), f.parent.data() + f.parent.size());
  return f;
}

/// A coordinate matrix: `rows` (usually 3) x n, with the coordinates of the input.
inline framed_matrix<double> make_pos(input& in, unsigned rows, unsigned n) {
  return make_matrix<double>(in, rows, n, [&] { return in.coordinate(); });
}

/// A connectivity of rows x cols node numbers for a mesh of n nodes.
inline framed_matrix<unsigned> make_connect(input& in, unsigned rows, unsigned cols, unsigned n) {
  return make_matrix<unsigned>(in, rows, cols, [&] { return in.node(n); });
}

/// An eight-row mixed connectivity: each column a TH4, P5, W6 or H8 with NONE_ID in its absent
/// rows, sometimes with a misplaced NONE_ID.
inline framed_matrix<unsigned> make_mixed(input& in, unsigned cols, unsigned n) {
  framed_matrix<unsigned> f = make_connect(in, 8, cols, n);
  for (unsigned j = 0; j < cols; ++j) {
    static constexpr unsigned present[] = {4, 5, 6, 8};
    const unsigned k = present[in.small(3)];
    for (unsigned i = k; i < 8; ++i) f.m(i, j) = NONE_ID;
  }
  return f;
}

/// A vector of n entries.
template <class T, class Entry>
dense1D<T> make_vector(unsigned n, Entry entry) {
  dense1D<T> v(n);
  for (unsigned i = 0; i < n; ++i) v[i] = entry();
  return v;
}

/// Dimensions and content of a matrix, compared bit for bit (NaN equals NaN).
template <class T>
struct snapshot {
  unsigned rows = 0, cols = 0;
  std::vector<T> content;  // column by column, rows entries each

  explicit snapshot(const dense2D<T>& m) : rows(m.rows()), cols(m.cols()) {
    if (m.empty()) return;
    content.reserve(std::size_t(rows) * cols);
    for (unsigned j = 0; j < cols; ++j)
      content.insert(content.end(), m.column(j), m.column(j) + rows);
  }
  bool same(const dense2D<T>& m) const {
    if (m.rows() != rows || m.cols() != cols) return false;
    for (unsigned j = 0; j < cols && rows > 0; ++j)
      if (std::memcmp(m.column(j), content.data() + std::size_t(j) * rows, rows * sizeof(T)) != 0)
        return false;
    return true;
  }
  /// Entry (i, j) at entry; i < rows, j < cols.
  T at(unsigned i, unsigned j) const { return content[i + std::size_t(j) * rows]; }
  /// The first `keep_rows` rows of the first `keep_cols` columns of m equal those at entry.
  bool same_block(const dense2D<T>& m, unsigned keep_rows, unsigned keep_cols) const {
    if (keep_rows > rows || keep_cols > cols || keep_rows > m.rows() || keep_cols > m.cols())
      return false;
    if (keep_rows == 0) return true;
    for (unsigned j = 0; j < keep_cols; ++j)
      for (unsigned i = 0; i < keep_rows; ++i) {
        const T a = m(i, j), b = at(i, j);
        if (std::memcmp(&a, &b, sizeof(T)) != 0) return false;
      }
    return true;
  }
};

template <class T>
struct vector_snapshot {
  std::vector<T> content;
  explicit vector_snapshot(const dense1D<T>& v) : content(v.begin(), v.end()) {}
  bool same(const dense1D<T>& v) const {
    return v.size() == content.size() &&
           (content.empty() ||
            std::memcmp(v.data(), content.data(), content.size() * sizeof(T)) == 0);
  }
};

/// Entries of a matrix as a caller would count them (rows x cols, 0 for an empty matrix).
template <class T>
std::uint64_t entries(const dense2D<T>& m) {
  return std::uint64_t(m.rows()) * m.cols();
}

}  // namespace qorv::fuzz

#endif  // CELVANE3D_FUZZ_FUZZ_INPUT_H
