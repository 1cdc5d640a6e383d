// Open-addressing hash tables for keys made of node numbers: one flat slot array sized once
// from the expected number of entries, linear probing, no allocation per entry.
#ifndef CELVANE3D_FRAME_FLAT_HASH_H
#define CELVANE3D_FRAME_FLAT_HASH_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qorv::celvane3d {

/// Spreads a 32-bit hash over the table: the keys' own hashes (sums of per-node terms, say)
/// cluster, and linear probing needs the high bits mixed in.
inline std::size_t spread_hash(std::uint32_t h, unsigned bits) {
  return static_cast<std::size_t>((std::uint64_t(h) * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

/// Traits of a plain node-number key; NONE_ID marks a free slot, so it cannot be stored.
struct node_key_traits {
  static std::uint32_t hash(unsigned n) { return n; }
  static bool equal(unsigned a, unsigned b) { return a == b; }
  static unsigned empty() { return 0xFFFFFFFFu; }
  static bool is_empty(unsigned n) { return n == 0xFFFFFFFFu; }
};

/// Map from Key to Value. Traits gives hash(key), equal(a, b), empty() and is_empty(key).
/// The table keeps its load at or below one half; it grows (rehashing) only when more entries
/// arrive than were announced. Memory for the slots comes from std::vector (std::bad_alloc).
template <class Key, class Value, class Traits>
class flat_hash_map {
 public:
  struct slot {
    Key key;
    Value value;
  };

  explicit flat_hash_map(std::size_t expected = 0) { rebuild(expected); }

  std::size_t size() const { return count_; }

  /// The value of key, or nullptr.
  Value* find(const Key& key) {
    for (std::size_t i = spread_hash(Traits::hash(key), bits_);; i = (i + 1) & mask_) {
      slot& s = slots_[i];
      if (Traits::is_empty(s.key)) return nullptr;
      if (Traits::equal(s.key, key)) return &s.value;
    }
  }
  const Value* find(const Key& key) const { return const_cast<flat_hash_map*>(this)->find(key); }

  /// The slot of key, entered with value when absent; second is true when it was entered.
  std::pair<slot*, bool> insert(const Key& key, const Value& value) {
    if (2 * (count_ + 1) > slots_.size()) rebuild(2 * (count_ + 1));
    for (std::size_t i = spread_hash(Traits::hash(key), bits_);; i = (i + 1) & mask_) {
      slot& s = slots_[i];
      if (Traits::is_empty(s.key)) {
        s.key = key;
        s.value = value;
        ++count_;
        return {&s, true};
      }
      if (Traits::equal(s.key, key)) return {&s, false};
    }
  }

  /// Calls f(slot&) for every entry, in slot order: no result may depend on this order.
  template <class F>
  void for_each(F&& f) {
    for (slot& s : slots_)
      if (!Traits::is_empty(s.key)) f(s);
  }

 private:
  void rebuild(std::size_t expected) {
    unsigned bits = 4;
    while ((std::size_t(1) << bits) < 2 * expected) ++bits;
    std::vector<slot> old;
    old.swap(slots_);
    slots_.assign(std::size_t(1) << bits, slot{Traits::empty(), Value{}});
    bits_ = bits;
    mask_ = slots_.size() - 1;
    count_ = 0;
    for (slot& s : old)
      if (!Traits::is_empty(s.key)) insert(s.key, s.value);
  }

  std::vector<slot> slots_;
  std::size_t mask_ = 0;
  unsigned bits_ = 0;
  std::size_t count_ = 0;
};

/// Set of node numbers (NONE_ID cannot be a member).
class node_set {
 public:
  explicit node_set(std::size_t expected = 0) : map_(expected) {}
  /// true when n was not yet a member.
  bool insert(unsigned n) { return map_.insert(n, 0).second; }
  bool contains(unsigned n) const { return map_.find(n) != nullptr; }
  std::size_t size() const { return map_.size(); }

 private:
  flat_hash_map<unsigned, unsigned char, node_key_traits> map_;
};

}  // namespace qorv::celvane3d

#endif  // CELVANE3D_FRAME_FLAT_HASH_H
