// Working tables of surface node duplication: the set of surface triangles, the set of nodes to
// duplicate and a growable list. Every allocation reports failure instead of throwing, so the
// operation can restore its outputs and return its memory code.
#ifndef CELVANE3D_DUPLICATE_SURFACE_TABLES_H
#define CELVANE3D_DUPLICATE_SURFACE_TABLES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "frame/flat_hash.h"
#include "frame/sorted_nodes.h"

namespace qorv::celvane3d {

/// A fixed array of trivially constructible entries, allocated without throwing.
template <class T>
class scratch_array {
 public:
  /// n entries set to fill; false (and no entries) when memory is short.
  bool allocate(std::size_t n, T fill) {
    data_.reset(new (std::nothrow) T[n == 0 ? 1 : n]);
    size_ = data_ ? n : 0;
    for (std::size_t i = 0; i < size_; ++i) data_[i] = fill;
    return data_ != nullptr;
  }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
};

/// A list of unsigned values that doubles its room when full, without throwing. clear() keeps
/// the room, so one list serves every node of a call.
class scratch_list {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  unsigned operator[](std::size_t i) const { return data_[i]; }
  unsigned& at(std::size_t i) { return data_[i]; }
  const unsigned* begin() const { return data_.get(); }
  const unsigned* end() const { return data_.get() + size_; }
  unsigned pop() { return data_[--size_]; }
  /// false, appending nothing, when the list cannot grow.
  bool push(unsigned value) {
    if (size_ == capacity_ && !grow()) return false;
    data_[size_++] = value;
    return true;
  }

 private:
  bool grow() {
    const std::size_t wanted = capacity_ < 32 ? 32 : 2 * capacity_;
    std::unique_ptr<unsigned[]> fresh(new (std::nothrow) unsigned[wanted]);
    if (!fresh) return false;
    if (size_ > 0) std::memcpy(fresh.get(), data_.get(), size_ * sizeof(unsigned));
    data_ = std::move(fresh);
    capacity_ = wanted;
    return true;
  }

  std::unique_ptr<unsigned[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
};

/// Slots for `count` entries at a load of at most one half: the exponent of a power of two.
inline unsigned table_bits(std::size_t count) {
  unsigned bits = 4;
  while ((std::size_t(1) << bits) < 2 * count) ++bits;
  return bits;
}

/// Triangles keyed by their unordered node triple: a lookup finds a triangle whatever the order
/// of its nodes. Open addressing with linear probing, sized once.
class triangle_set {
 public:
  /// Room for `count` triangles; false when memory is short.
  bool reserve(std::size_t count) {
    bits_ = table_bits(count);
    mask_ = (std::size_t(1) << bits_) - 1;
    return slots_.allocate(mask_ + 1, key{empty_node, 0, 0});
  }

  /// Enters the triangle (a repeated one is kept once). Node numbers must not be NONE_ID.
  void insert(unsigned a, unsigned b, unsigned c) {
    const key k = sorted(a, b, c);
    for (std::size_t i = slot_of(k);; i = (i + 1) & mask_) {
      key& s = slots_[i];
      if (s.low == empty_node) {
        s = k;
        return;
      }
      if (s == k) return;
    }
  }

  bool contains(unsigned a, unsigned b, unsigned c) const {
    const key k = sorted(a, b, c);
    for (std::size_t i = slot_of(k);; i = (i + 1) & mask_) {
      const key& s = slots_[i];
      if (s.low == empty_node) return false;
      if (s == k) return true;
    }
  }

 private:
  static constexpr unsigned empty_node = 0xFFFFFFFFu;
  struct key {
    unsigned low, middle, high;
    bool operator==(const key& o) const {
      return low == o.low && middle == o.middle && high == o.high;
    }
  };

  static key sorted(unsigned a, unsigned b, unsigned c) {
    unsigned v[3] = {a, b, c};
    sort_nodes<3>(v);
    return {v[0], v[1], v[2]};
  }
  std::size_t slot_of(const key& k) const {
    const std::uint32_t h = k.low * 0x9E3779B1u ^ k.middle * 0x85EBCA77u ^ k.high * 0xC2B2AE3Du;
    return spread_hash(h, bits_);
  }

  scratch_array<key> slots_;
  std::size_t mask_ = 0;
  unsigned bits_ = 4;
};

/// Node numbers below 0xFFFFFFFE, entered once and then only erased or looked up. Open
/// addressing with linear probing, sized once; an erased slot keeps the probe chains whole.
class surface_node_set {
 public:
  /// Room for `count` nodes; false when memory is short.
  bool reserve(std::size_t count) {
    bits_ = table_bits(count);
    mask_ = (std::size_t(1) << bits_) - 1;
    size_ = 0;
    return slots_.allocate(mask_ + 1, empty_slot);
  }

  void insert(unsigned n) {
    for (std::size_t i = spread_hash(n, bits_);; i = (i + 1) & mask_) {
      if (slots_[i] == empty_slot) {
        slots_[i] = n;
        ++size_;
        return;
      }
      if (slots_[i] == n) return;
    }
  }

  /// Removes n when it is a member; any other value is ignored.
  void erase(unsigned n) {
    if (n >= erased_slot) return;
    for (std::size_t i = spread_hash(n, bits_);; i = (i + 1) & mask_) {
      if (slots_[i] == empty_slot) return;
      if (slots_[i] == n) {
        slots_[i] = erased_slot;
        --size_;
        return;
      }
    }
  }

  bool contains(unsigned n) const { return slot_of(n) != absent; }

  /// The slot that holds n, a number below slot_count(); `absent` when n is not a member.
  std::size_t slot_of(unsigned n) const {
    if (n >= erased_slot) return absent;
    for (std::size_t i = spread_hash(n, bits_);; i = (i + 1) & mask_) {
      if (slots_[i] == empty_slot) return absent;
      if (slots_[i] == n) return i;
    }
  }

  std::size_t size() const { return size_; }
  std::size_t slot_count() const { return slots_.size(); }
  static constexpr std::size_t absent = ~std::size_t(0);

 private:
  static constexpr unsigned empty_slot = 0xFFFFFFFFu, erased_slot = 0xFFFFFFFEu;
  scratch_array<unsigned> slots_;
  std::size_t mask_ = 0, size_ = 0;
  unsigned bits_ = 4;
};

}  // namespace qorv::celvane3d

#endif  // CELVANE3D_DUPLICATE_SURFACE_TABLES_H
