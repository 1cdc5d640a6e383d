// Column matrices, vectors and fixed vectors over reference-counted storage.
//
// Copies. Copy construction and assignment of dense2D and dense1D are shallow: the copy shares
// the storage block, so a write through one is seen through the other. shallow_copy() does the
// same explicitly; copy() (dense2D) makes a deep copy. col() and sub_matrix() are views that
// share the storage of their parent. borrow() wraps memory the caller owns (a numpy array, a
// file mapping) without copying it.
//
// Growth. resize() and reserve() work in place when the block is owned alone and has room;
// otherwise they move the object to a new block of its own, after which earlier shallow copies
// and views no longer see it. A request beyond 0x3fffffff four-byte or 0x1fffffff eight-byte
// entries, a size computation that would overflow, or a failed allocation returns false and
// leaves the object unchanged: resizes never throw. The constructors that allocate throw
// std::bad_alloc when they cannot, and std::invalid_argument when an initialiser list does not
// hold rows * cols values.
#ifndef QORV_DENSE_H
#define QORV_DENSE_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qorv {

/// Asks the kernel to back a large block with huge pages where it can: meshes of millions of
/// elements fill blocks of hundreds of megabytes, and 4 KiB pages make them pay a fault per
/// page when first written and a page walk on nearly every scattered access. Only advice: the
/// block and its content are the same either way.
inline void advise_huge_pages(void* block, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t huge = std::size_t(2) << 20;
  if (bytes < 2 * huge) return;
  // The whole huge pages inside the block, found by offsets from its start.
  char* const first = static_cast<char*>(block);
  const std::size_t lead = (huge - reinterpret_cast<std::uintptr_t>(first) % huge) % huge;
  const std::size_t span = (bytes - lead) & ~(huge - 1);
  if (span > 0) madvise(first + lead, span, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

/// Marks an absent node or element.
constexpr unsigned NONE_ID = 0xFFFFFFFFu;

namespace detail {

/// Largest storage block, in entries, for entries of type T.
template <class T>
constexpr std::uint64_t max_entries() {
  return sizeof(T) <= 4 ? 0x3fffffffULL : 0x1fffffffULL;
}

/// A reference-counted block of trivially copyable entries. An owned block holds its data right
/// after the header, aligned to 16 bytes; a borrowed one points at the caller's memory, which
/// it never frees, and always counts as shared so that nothing grows into it.
template <class T>
class storage {
  static_assert(std::is_trivially_copyable<T>::value, "entries are copied as bytes");
  struct header {
    std::atomic<std::size_t> refs;
    std::size_t capacity;
    T* data;
    bool borrowed;
  };
  static constexpr std::size_t header_bytes = 32;
  static_assert(sizeof(header) <= header_bytes, "the header keeps the data 16-byte aligned");

 public:
  storage() noexcept = default;
  storage(const storage& other) noexcept : block_(other.block_) { retain(); }
  storage(storage&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  storage& operator=(const storage& other) noexcept {
    if (this == &other) return *this;
    storage(other).swap(*this);
    return *this;
  }
  storage& operator=(storage&& other) noexcept {
    storage(std::move(other)).swap(*this);
    return *this;
  }
  ~storage() { release(); }

  /// A new block of n entries (uninitialised); an empty handle when n is over the cap or the
  /// allocation fails.
  static storage allocate(std::uint64_t n) noexcept {
    storage s;
    if (n == 0 || n > max_entries<T>()) return s;
    const std::size_t bytes = header_bytes + static_cast<std::size_t>(n) * sizeof(T);
    void* raw = ::operator new (bytes, std::align_val_t{16}, std::nothrow);
    if (raw == nullptr) return s;
    advise_huge_pages(raw, bytes);
    header* h = static_cast<header*>(raw);
    new (&h->refs) std::atomic<std::size_t>(1);
    h->capacity = static_cast<std::size_t>(n);
    h->data = reinterpret_cast<T*>(static_cast<char*>(raw) + header_bytes);
    h->borrowed = false;
    s.block_ = h;
    return s;
  }

  /// A handle on n entries of the caller's memory at data, which must outlive every handle;
  /// an empty handle when the header cannot be had.
  static storage borrow(T* data, std::uint64_t n) noexcept {
    storage s;
    if (data == nullptr || n == 0) return s;
    void* raw = ::operator new (header_bytes, std::align_val_t{16}, std::nothrow);
    if (raw == nullptr) return s;
    header* h = static_cast<header*>(raw);
    new (&h->refs) std::atomic<std::size_t>(1);
    h->capacity = static_cast<std::size_t>(n);
    h->data = data;
    h->borrowed = true;
    s.block_ = h;
    return s;
  }

  explicit operator bool() const noexcept { return block_ != nullptr; }
  T* data() const noexcept { return block_ ? block_->data : nullptr; }
  std::size_t capacity() const noexcept { return block_ ? block_->capacity : 0; }
  /// True when another matrix, vector or view holds the same block, or the block is borrowed.
  bool shared() const noexcept {
    return block_ && (!owned() || block_->refs.load(std::memory_order_acquire) > 1);
  }
  /// True unless the entries are the caller's memory.
  bool owned() const noexcept { return block_ == nullptr || !block_->borrowed; }
  void swap(storage& other) noexcept { std::swap(block_, other.block_); }
  void reset() noexcept { release(); }

 private:
  void retain() noexcept {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      block_->refs.~atomic();
      ::operator delete (static_cast<void*>(block_), std::align_val_t{16});
    }
    block_ = nullptr;
  }
  header* block_ = nullptr;
};

}  // namespace detail

template <class T>
class dense2D;

/// A vector over shared storage; entry i is storage[offset + i].
template <class T, unsigned Align = 16>
class dense1D {
  static_assert(Align == 16, "storage blocks are 16-byte aligned");

 public:
  dense1D() noexcept = default;
  /// n entries set to 0.
  explicit dense1D(unsigned n) : dense1D(n, T(0)) {}
  dense1D(unsigned n, T fill) {
    if (!resize(n, fill)) throw std::bad_alloc();
  }
  dense1D(std::initializer_list<T> values) {
    if (values.size() > detail::max_entries<T>() || !resize(static_cast<unsigned>(values.size())))
      throw std::bad_alloc();
    std::copy(values.begin(), values.end(), data());
  }

  unsigned size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t offset() const noexcept { return offset_; }
  std::size_t capacity() const noexcept { return store_.capacity(); }
  T* data() noexcept { return store_.data() ? store_.data() + offset_ : nullptr; }
  const T* data() const noexcept { return store_.data() ? store_.data() + offset_ : nullptr; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size_; }
  T& operator[](unsigned i) noexcept { return store_.data()[offset_ + i]; }
  const T& operator[](unsigned i) const noexcept { return store_.data()[offset_ + i]; }
  T& operator()(unsigned i) noexcept { return store_.data()[offset_ + i]; }
  const T& operator()(unsigned i) const noexcept { return store_.data()[offset_ + i]; }

  /// Sets every entry to value.
  dense1D& operator=(const T& value) noexcept {
    std::fill(begin(), end(), value);
    return *this;
  }

  /// Entries below min(old, new) size keep their value; new entries are undefined.
  bool resize(unsigned n) noexcept { return resize_impl(n, nullptr); }
  /// As resize(n), new entries set to fill.
  bool resize(unsigned n, T fill) noexcept { return resize_impl(n, &fill); }

  /// Room for n * m entries from the current offset; size and content unchanged.
  bool reserve(unsigned n, unsigned m = 1) noexcept {
    const std::uint64_t want = std::uint64_t(n) * m;
    if (want > detail::max_entries<T>()) return false;
    if (want <= size_ || (!store_.shared() && offset_ + want <= store_.capacity())) return true;
    return move_to_new_block(want);
  }

  /// Appends value: when the block is full (capacity <= offset + size), it grows to
  /// max(offset + size + 1, 2 * capacity, 2) entries; a block with room that another object
  /// shares is left to it, the vector moving to a block of the same capacity (so that appends
  /// between shallow copies cannot double the capacity each time). Returns false, appending
  /// nothing, when the doubled capacity overflows 32 bits, the new capacity exceeds the cap, or
  /// memory is short.
  bool push_back(T value) noexcept {
    const std::uint64_t used = offset_ + std::uint64_t(size_);
    const std::uint64_t cap = store_.capacity();
    if (cap <= used || store_.shared()) {
      const bool full = cap <= used;
      if (full && 2 * cap > 0xFFFFFFFFULL) return false;
      const std::uint64_t grown = full ? std::max<std::uint64_t>({used + 1, 2 * cap, 2}) : cap;
      if (grown > detail::max_entries<T>() || !move_to_new_block(grown)) return false;
    }
    store_.data()[offset_ + size_] = value;
    ++size_;
    return true;
  }

  /// Shares the storage and takes the size of src.
  void shallow_copy(const dense1D& src) noexcept { *this = src; }

  /// A vector over n entries of the caller's memory, without a copy: it reads and writes
  /// there, never frees it, and moves to a block of its own before it grows. The memory must
  /// outlive the vector and every copy or view of it. Throws std::bad_alloc when the small
  /// handle cannot be had.
  static dense1D borrow(T* data, unsigned n) {
    dense1D v;
    if (n == 0) return v;
    v.store_ = detail::storage<T>::borrow(data, n);
    if (!v.store_) throw std::bad_alloc();
    v.size_ = n;
    return v;
  }

 private:
  friend class dense2D<T>;

  bool resize_impl(unsigned n, const T* fill) noexcept {
    if (n == size_) return true;
    if (n > detail::max_entries<T>()) return false;
    const bool in_place =
        n <= size_ || (!store_.shared() && offset_ + std::uint64_t(n) <= store_.capacity());
    if (!in_place && !move_to_new_block(n)) return false;
    if (fill != nullptr && n > size_) std::fill(data() + size_, data() + n, *fill);
    size_ = n;
    return true;
  }

  // A private block of `capacity` entries at offset 0 holding the current entries.
  bool move_to_new_block(std::uint64_t capacity) noexcept {
    detail::storage<T> fresh = detail::storage<T>::allocate(capacity);
    if (!fresh) return false;
    if (size_ > 0) std::memcpy(fresh.data(), data(), std::size_t(size_) * sizeof(T));
    store_ = std::move(fresh);
    offset_ = 0;
    return true;
  }

  detail::storage<T> store_;
  std::size_t offset_ = 0;
  unsigned size_ = 0;
};

/// A column-major matrix over shared storage; entry (i, j) is storage[offset + i + j * ld].
template <class T>
class dense2D {
 public:
  dense2D() noexcept = default;
  /// rows x cols entries set to 0.
  dense2D(unsigned rows, unsigned cols) : dense2D(rows, cols, T(0)) {}
  dense2D(unsigned rows, unsigned cols, T fill) {
    if (!resize(rows, cols, fill)) throw std::bad_alloc();
  }
  /// Values in column-major order, exactly rows * cols of them.
  dense2D(unsigned rows, unsigned cols, std::initializer_list<T> values) {
    if (values.size() != std::uint64_t(rows) * cols)
      throw std::invalid_argument("dense2D: the list must hold rows * cols values");
    if (!resize(rows, cols)) throw std::bad_alloc();
    std::copy(values.begin(), values.end(), data());
  }

  unsigned rows() const noexcept { return rows_; }
  unsigned cols() const noexcept { return cols_; }
  unsigned ld() const noexcept { return ld_; }
  std::size_t offset() const noexcept { return offset_; }
  /// Entries spanned from the offset: (cols - 1) * ld + rows, 0 when empty.
  std::uint64_t size() const noexcept {
    return empty() ? 0 : std::uint64_t(cols_ - 1) * ld_ + rows_;
  }
  /// rows * cols == 0.
  bool empty() const noexcept { return rows_ == 0 || cols_ == 0; }
  /// Entry (0, 0); nullptr when there is no storage.
  T* data() noexcept { return store_.data() ? store_.data() + offset_ : nullptr; }
  const T* data() const noexcept { return store_.data() ? store_.data() + offset_ : nullptr; }
  T& operator()(unsigned i, unsigned j) noexcept {
    return store_.data()[offset_ + i + std::size_t(j) * ld_];
  }
  const T& operator()(unsigned i, unsigned j) const noexcept {
    return store_.data()[offset_ + i + std::size_t(j) * ld_];
  }
  /// Start of column j.
  T* column(unsigned j) noexcept { return store_.data() + offset_ + std::size_t(j) * ld_; }
  const T* column(unsigned j) const noexcept {
    return store_.data() + offset_ + std::size_t(j) * ld_;
  }

  /// Entry (i, j) keeps its value inside both the old and the new extents; new entries are
  /// undefined. false leaves the matrix unchanged.
  bool resize(unsigned rows, unsigned cols) noexcept { return resize_impl(rows, cols, nullptr); }
  /// As resize(rows, cols), new entries set to fill.
  bool resize(unsigned rows, unsigned cols, T fill) noexcept {
    return resize_impl(rows, cols, &fill);
  }

  /// Room to grow up to rows x cols in place; dimensions and content unchanged (the leading
  /// dimension may grow).
  bool reserve(unsigned rows, unsigned cols) noexcept {
    if (std::uint64_t(rows) * cols == 0) return true;
    const unsigned new_ld = std::max(rows, ld_);
    if (!store_.shared() && rows <= ld_ && offset_ + span(rows, cols, ld_) <= store_.capacity())
      return true;
    // A matrix without entries has no columns to keep: only the requested extent needs room.
    const std::uint64_t keep_cols = empty() ? cols : std::max(cols, cols_);
    const std::uint64_t need = keep_cols * new_ld;
    if (need > detail::max_entries<T>()) return false;
    return move_to_new_block(need, new_ld);
  }

  /// Deep copy of the dimensions and content of src.
  bool copy(const dense2D& src) noexcept {
    if (src.empty()) {
      dense2D fresh;
      fresh.rows_ = src.rows_;
      fresh.cols_ = src.cols_;
      fresh.ld_ = src.rows_;
      *this = std::move(fresh);
      return true;
    }
    const std::uint64_t need = std::uint64_t(src.rows_) * src.cols_;
    detail::storage<T> fresh = detail::storage<T>::allocate(need);
    if (!fresh) return false;
    for (unsigned j = 0; j < src.cols_; ++j)
      std::memcpy(fresh.data() + std::size_t(j) * src.rows_, src.column(j),
                  std::size_t(src.rows_) * sizeof(T));
    store_ = std::move(fresh);
    offset_ = 0;
    rows_ = src.rows_;
    cols_ = src.cols_;
    ld_ = src.rows_;
    return true;
  }

  /// Shares the storage and takes the dimensions of src.
  void shallow_copy(const dense2D& src) noexcept { *this = src; }

  /// A rows x cols matrix over the caller's memory, entry (i, j) at data[i + j * ld], without a
  /// copy: it reads and writes there, never frees it, and moves to a block of its own before
  /// it grows. The memory must outlive the matrix and every copy or view of it. Throws
  /// std::invalid_argument when ld < rows, std::bad_alloc when the small handle cannot be had.
  static dense2D borrow(T* data, unsigned rows, unsigned cols, unsigned ld) {
    if (ld < rows) throw std::invalid_argument("dense2D::borrow: ld must be at least rows");
    dense2D m;
    m.rows_ = rows;
    m.cols_ = cols;
    m.ld_ = ld;
    if (std::uint64_t(rows) * cols == 0) return m;
    m.store_ = detail::storage<T>::borrow(data, span(rows, cols, ld));
    if (!m.store_) throw std::bad_alloc();
    return m;
  }

  /// A view of column j, sharing the storage.
  dense1D<T> col(unsigned j) const noexcept {
    dense1D<T> v;
    if (j >= cols_ || !store_) return v;
    v.store_ = store_;
    v.offset_ = offset_ + std::size_t(j) * ld_;
    v.size_ = rows_;
    return v;
  }

  /// A view of rows i0.. and columns j0.., sharing the storage and keeping this ld(). An extent
  /// outside the matrix gives an empty matrix.
  dense2D sub_matrix(unsigned i0, unsigned j0, unsigned rows, unsigned cols) const noexcept {
    dense2D v;
    if (std::uint64_t(i0) + rows > rows_ || std::uint64_t(j0) + cols > cols_) return v;
    v.rows_ = rows;
    v.cols_ = cols;
    v.ld_ = ld_;
    if (rows != 0 && cols != 0) {
      v.store_ = store_;
      v.offset_ = offset_ + i0 + std::size_t(j0) * ld_;
    }
    return v;
  }

 private:
  static std::uint64_t span(unsigned rows, unsigned cols, unsigned ld) noexcept {
    return std::uint64_t(cols - 1) * ld + rows;
  }

  bool resize_impl(unsigned rows, unsigned cols, const T* fill) noexcept {
    if (rows == rows_ && cols == cols_) return true;
    if (std::uint64_t(rows) * cols == 0) {  // no entries to keep or create
      if (rows > ld_) {
        store_.reset();
        offset_ = 0;
        ld_ = rows;
      }
      rows_ = rows;
      cols_ = cols;
      return true;
    }
    if (std::uint64_t(rows) * cols > detail::max_entries<T>()) return false;
    const bool inside_old = rows <= rows_ && cols <= cols_;
    const bool room = rows <= ld_ && store_ && offset_ + span(rows, cols, ld_) <= store_.capacity();
    if (room && (inside_old || !store_.shared())) {
      if (fill != nullptr) fill_new(rows, cols, *fill);
      rows_ = rows;
      cols_ = cols;
      return true;
    }
    const unsigned old_rows = rows_, old_cols = cols_;
    dense2D grown;
    grown.store_ = detail::storage<T>::allocate(std::uint64_t(rows) * cols);
    if (!grown.store_) return false;
    grown.rows_ = rows;
    grown.cols_ = cols;
    grown.ld_ = rows;
    const unsigned keep_rows = std::min(rows, old_rows), keep_cols = std::min(cols, old_cols);
    if (store_ && keep_rows > 0)
      for (unsigned j = 0; j < keep_cols; ++j)
        std::memcpy(grown.column(j), column(j), std::size_t(keep_rows) * sizeof(T));
    *this = std::move(grown);
    if (fill != nullptr) {
      rows_ = keep_rows;  // fill_new treats everything past the kept block as new
      cols_ = keep_cols;
      fill_new(rows, cols, *fill);
      rows_ = rows;
      cols_ = cols;
    }
    return true;
  }

  // Sets the entries of rows x cols that lie outside the current extent.
  void fill_new(unsigned rows, unsigned cols, T fill) noexcept {
    for (unsigned j = 0; j < cols; ++j) {
      T* c = column(j);
      const unsigned first_new = j < cols_ ? std::min(rows_, rows) : 0;
      std::fill(c + first_new, c + rows, fill);
    }
  }

  bool move_to_new_block(std::uint64_t capacity, unsigned new_ld) noexcept {
    detail::storage<T> fresh = detail::storage<T>::allocate(capacity);
    if (!fresh) return false;
    if (store_ && rows_ > 0)
      for (unsigned j = 0; j < cols_; ++j)
        std::memcpy(fresh.data() + std::size_t(j) * new_ld, column(j),
                    std::size_t(rows_) * sizeof(T));
    store_ = std::move(fresh);
    offset_ = 0;
    ld_ = new_ld;
    return true;
  }

  detail::storage<T> store_;
  std::size_t offset_ = 0;
  unsigned rows_ = 0, cols_ = 0, ld_ = 0;
};

/// N values held in place; brace-initialisable: vector_fixed<double, 3> v{0.0, 0.0, 1.0}.
template <class T, unsigned N>
struct vector_fixed {
  T values[N];

  T& operator[](unsigned i) noexcept { return values[i]; }
  const T& operator[](unsigned i) const noexcept { return values[i]; }
  T* data() noexcept { return values; }
  const T* data() const noexcept { return values; }
  static constexpr unsigned size() noexcept { return N; }
  /// Sets every entry to value.
  vector_fixed& operator=(const T& value) noexcept {
    std::fill(values, values + N, value);
    return *this;
  }
};

}  // namespace qorv

#endif  // QORV_DENSE_H
