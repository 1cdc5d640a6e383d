// The containers against a plain model: a random sequence of resizes (with and without fill),
// reservations, deep and shallow copies, views and appends, with requests at and past the
// size caps. After every step the matrix holds what the model says, the copies and views
// taken earlier stay readable, and a refused request leaves the object as it was.
#include <memory>
#include <optional>
#include <utility>

#include "fuzz_input.h"

namespace {

using namespace qorv;
using fuzz::input;

// Model of a matrix: its dimensions and, while it is small, each entry (unset: undefined).
template <class T>
struct model2D {
  unsigned rows = 0, cols = 0;
  std::vector<std::optional<T>> entries;  // column-major, rows x cols

  void resize(unsigned r, unsigned c, std::optional<T> fill) {
    std::vector<std::optional<T>> next(std::size_t(r) * c, fill);
    for (unsigned j = 0; j < std::min(c, cols); ++j)
      for (unsigned i = 0; i < std::min(r, rows); ++i)
        next[i + std::size_t(j) * r] = entries[i + std::size_t(j) * rows];
    rows = r;
    cols = c;
    entries.swap(next);
  }
};

constexpr unsigned small_side = 24;

template <class T>
void expect_model(const dense2D<T>& m, const model2D<T>& model, bool owned = true) {
  FUZZ_CHECK(m.rows() == model.rows && m.cols() == model.cols);
  FUZZ_CHECK(m.empty() == (std::uint64_t(model.rows) * model.cols == 0));
  if (m.empty()) return;
  FUZZ_CHECK(m.ld() >= m.rows());
  FUZZ_CHECK(m.size() == std::uint64_t(m.cols() - 1) * m.ld() + m.rows());
  if (owned) FUZZ_CHECK(reinterpret_cast<std::uintptr_t>(m.data() - m.offset()) % 16 == 0);
  for (unsigned j = 0; j < m.cols(); ++j) {
    FUZZ_CHECK(m.column(j) == m.data() + std::size_t(j) * m.ld());
    for (unsigned i = 0; i < m.rows(); ++i) {
      const std::optional<T>& want = model.entries[i + std::size_t(j) * model.rows];
      if (want) FUZZ_CHECK(m(i, j) == *want);
    }
  }
}

// Reads every entry, so that a view or copy whose storage was released shows up under ASan.
template <class T>
T touch(const dense2D<T>& m) {
  T sum = T(0);
  for (unsigned j = 0; j < m.cols() && m.rows() > 0; ++j)
    for (unsigned i = 0; i < m.rows(); ++i) sum = sum + m(i, j);
  return sum;
}

// A request past the cap of T's entries: refused without allocating.
template <class T>
void refused_sizes(input& in, unsigned& r, unsigned& c) {
  const std::uint64_t cap = sizeof(T) <= 4 ? fuzz::cap_4byte : fuzz::cap_8byte;
  switch (in.small(3)) {
    case 0:
      r = 0x10000;
      c = 0x10000;
      break;
    case 1:
      r = 0xFFFFFFFFu;
      c = 1 + in.small(3);
      break;
    case 2:
      r = 1 + in.small(3);
      c = unsigned(cap / 1 + 1);
      break;
    default:
      r = 2;
      c = unsigned(cap / 2 + 1);
      break;
  }
  FUZZ_CHECK(std::uint64_t(r) * c > cap);
}

template <class T>
void run_matrix(input& in) {
  // Caller memory that borrowed matrices wrap: each buffer is exactly as large as the span it
  // lends, so that a write past it shows up under ASan; all outlive the matrices below.
  std::vector<std::unique_ptr<T[]>> buffers;
  dense2D<T> a;
  model2D<T> model;
  std::optional<dense2D<T>> shallow, view, deep;
  std::optional<fuzz::snapshot<T>> shallow_at_entry, deep_at_entry;
  bool written_since_shallow = false;
  for (unsigned step = 0; step < 48; ++step) {
    const std::uint8_t op = in.byte() % 13;
    if (op == 12) {  // wrap caller memory: reads and writes go there until the matrix grows
      const unsigned r = in.small(8), c = in.small(8), ld = r + in.small(2);
      if (std::uint64_t(r) * c == 0) continue;
      const std::size_t span = std::size_t(c - 1) * ld + r;
      buffers.emplace_back(new T[span]);
      T* buffer = buffers.back().get();
      for (std::size_t k = 0; k < span; ++k) buffer[k] = T(in.byte());
      a = dense2D<T>::borrow(buffer, r, c, ld);
      FUZZ_CHECK(a.data() == buffer && a.ld() == ld);
      model = model2D<T>{};
      model.resize(r, c, std::nullopt);
      for (unsigned j = 0; j < c; ++j)
        for (unsigned i = 0; i < r; ++i) model.entries[i + std::size_t(j) * r] = buffer[i + j * ld];
      written_since_shallow = true;
    } else if (op == 0 || op == 1) {  // resize within the small range, without or with fill
      const unsigned r = in.small(small_side), c = in.small(small_side);
      const T fill = T(in.byte());
      const bool ok = op == 0 ? a.resize(r, c) : a.resize(r, c, fill);
      FUZZ_CHECK(ok);
      model.resize(r, c, op == 0 ? std::nullopt : std::optional<T>(fill));
    } else if (op == 2) {  // a size past the cap is refused and changes nothing
      unsigned r, c;
      refused_sizes<T>(in, r, c);
      const fuzz::snapshot<T> before(a);
      FUZZ_CHECK(!(in.flag() ? a.resize(r, c) : a.resize(r, c, T(1))));
      FUZZ_CHECK(before.same(a));
      FUZZ_CHECK(!a.reserve(r, c) || std::uint64_t(r) * c == 0);
      FUZZ_CHECK(before.same(a));
    } else if (op == 3) {  // no entries: any extent, no storage needed
      const unsigned c = in.flag() ? 0xFFFFFFFFu : in.u32();
      FUZZ_CHECK(a.resize(0, c));
      model = model2D<T>{};
      model.cols = c;
    } else if (op == 4) {  // reserve keeps dimensions and content
      const unsigned r = in.small(small_side * 2), c = in.small(small_side * 2);
      if (a.cols() > 4 * small_side) continue;  // room for so many columns is legal but huge
      FUZZ_CHECK(a.reserve(r, c));
      // Growing up to the reserved extent must then stay in place.
      if (r >= a.rows() && c >= a.cols() && r > 0 && c > 0 && !shallow && !view) {
        expect_model(a, model);
        const T* before = a.data() - a.offset();
        FUZZ_CHECK(a.resize(r, c, T(3)));
        model.resize(r, c, T(3));
        FUZZ_CHECK(a.data() - a.offset() == before);
      }
    } else if (op == 5) {  // write an entry
      if (!a.empty()) {
        const unsigned i = in.byte() % a.rows(), j = in.byte() % a.cols();
        const T v = T(in.byte());
        a(i, j) = v;
        model.entries[i + std::size_t(j) * model.rows] = v;
        written_since_shallow = true;
      }
    } else if (op == 6) {  // shallow copy: shares the block
      shallow = a;
      shallow_at_entry.emplace(*shallow);
      written_since_shallow = false;
      FUZZ_CHECK(shallow->data() == a.data());
    } else if (op == 7) {  // deep copy: independent of later changes
      deep.emplace();
      FUZZ_CHECK(deep->copy(a));
      deep_at_entry.emplace(a);
      FUZZ_CHECK(deep_at_entry->same(*deep));
    } else if (op == 8) {  // a view, possibly out of range (then empty)
      const unsigned i0 = in.small(4), j0 = in.small(4), r = in.small(8), c = in.small(8);
      view = a.sub_matrix(i0, j0, r, c);
      const bool inside = std::uint64_t(i0) + r <= a.rows() && std::uint64_t(j0) + c <= a.cols();
      if (!inside) {
        FUZZ_CHECK(view->rows() == 0 && view->cols() == 0);
      } else {
        FUZZ_CHECK(view->rows() == r && view->cols() == c);
        if (r > 0 && c > 0) {
          FUZZ_CHECK(view->ld() == a.ld());
          for (unsigned j = 0; j < c; ++j)
            for (unsigned i = 0; i < r; ++i) FUZZ_CHECK(&(*view)(i, j) == &a(i0 + i, j0 + j));
        }
      }
    } else if (op == 9) {  // a column view
      const unsigned j = in.small(small_side);
      const dense1D<T> v = a.col(j);
      if (j < a.cols() && a.data() != nullptr) {
        FUZZ_CHECK(v.size() == a.rows());
        for (unsigned i = 0; i < v.size(); ++i) FUZZ_CHECK(v[i] == a(i, j));
      } else {
        FUZZ_CHECK(v.size() == 0);
      }
    } else if (op == 10) {  // drop the copies and views
      shallow.reset();
      view.reset();
      deep.reset();
    } else {  // shrink or grow a view itself: it must move out of the parent when it grows
      if (view && !view->empty()) {
        const fuzz::snapshot<T> parent_before(a);
        const unsigned r = in.small(small_side), c = in.small(small_side);
        FUZZ_CHECK(view->resize(r, c, T(7)));
        FUZZ_CHECK(view->rows() == r && view->cols() == c);
        if (r > 0 && c > 0) {
          // Inside its old extent a view may stay in place; a larger one needs a block.
          FUZZ_CHECK(parent_before.same(a));
        }
      }
    }
    bool in_caller_memory = false;  // borrowed memory has the caller's alignment
    for (const auto& b : buffers)
      in_caller_memory = in_caller_memory || (a.data() >= b.get() && a.data() < b.get() + 128);
    expect_model(a, model, !in_caller_memory);
    if (shallow) {
      touch(*shallow);
      if (!written_since_shallow) FUZZ_CHECK(shallow_at_entry->same(*shallow));
    }
    if (view) touch(*view);
    if (deep) FUZZ_CHECK(deep_at_entry->same(*deep));
  }
}

// Appends follow the growth rule max(offset + size + 1, 2 capacity, 2); resizes and
// reservations past the cap are refused.
template <class T>
void run_vector(input& in) {
  std::vector<std::unique_ptr<T[]>> buffers;  // caller memory lent to v, exactly its size
  dense1D<T> v;
  std::vector<std::optional<T>> model;
  std::optional<dense1D<T>> shared;
  for (unsigned step = 0; step < 64; ++step) {
    const std::uint8_t op = in.byte() % 7;
    if (op == 6) {  // wrap caller memory: appends and growth must move out of it first
      const unsigned n = 1 + in.small(15);
      buffers.emplace_back(new T[n]);
      for (unsigned k = 0; k < n; ++k) buffers.back()[k] = T(in.byte());
      shared.reset();
      v = dense1D<T>::borrow(buffers.back().get(), n);
      model.assign(buffers.back().get(), buffers.back().get() + n);
    } else if (op == 0) {
      const T value = T(in.byte());
      const std::size_t cap = v.capacity();
      const std::uint64_t used = v.offset() + std::uint64_t(v.size());
      const bool alone = !shared;
      FUZZ_CHECK(v.push_back(value));
      model.push_back(value);
      if (alone && cap <= used)
        FUZZ_CHECK(v.capacity() == std::max<std::uint64_t>({used + 1, 2 * std::uint64_t(cap), 2}));
      if (cap > used) FUZZ_CHECK(v.capacity() == cap);  // room: kept, also when shared
    } else if (op == 1) {
      const unsigned n = in.small(40);
      const bool with_fill = in.flag();
      const T fill = T(in.byte());
      FUZZ_CHECK(with_fill ? v.resize(n, fill) : v.resize(n));
      model.resize(n, with_fill ? std::optional<T>(fill) : std::nullopt);
    } else if (op == 2) {
      const std::uint64_t cap = sizeof(T) <= 4 ? fuzz::cap_4byte : fuzz::cap_8byte;
      const unsigned n = unsigned(cap + 1 + in.small(3));
      const std::vector<T> before(v.begin(), v.end());
      FUZZ_CHECK(!v.resize(n));
      FUZZ_CHECK(!v.reserve(n, 1));
      FUZZ_CHECK(!v.reserve(0x10000, 0x10000));
      FUZZ_CHECK(std::vector<T>(v.begin(), v.end()) == before);
    } else if (op == 3) {
      const unsigned n = in.small(80);
      FUZZ_CHECK(v.reserve(n, 1));
      FUZZ_CHECK(shared || v.capacity() >= v.offset() + std::max<unsigned>(n, v.size()));
    } else if (op == 4) {
      shared = v;
    } else {
      shared.reset();
      const T value = T(in.byte() % 3);
      v = value;  // every entry set
      for (auto& e : model) e = value;
    }
    if (std::getenv("FUZZ_DUMP") != nullptr)
      std::fprintf(stderr, "op %u: size %u offset %zu capacity %zu\n", unsigned(op), v.size(),
                   v.offset(), v.capacity());
    FUZZ_CHECK(v.size() == model.size());
    for (unsigned i = 0; i < v.size(); ++i)
      if (model[i]) FUZZ_CHECK(v[i] == *model[i]);
    if (shared)
      for (unsigned i = 0; i < shared->size(); ++i) (void)(*shared)[i];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in(data, size);
  switch (in.byte() % 4) {
    case 0: run_matrix<unsigned>(in); break;
    case 1: run_matrix<double>(in); break;
    case 2: run_vector<unsigned>(in); break;
    default: run_vector<double>(in); break;
  }
  return 0;
}
