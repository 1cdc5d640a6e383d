// The distinct node numbers of a connectivity, in increasing order.
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "frame/column_entries.h"
#include "qorv/celvane.h"

namespace qorv::celvane {
namespace {

// Dense node numbers: one bit per possible number, read back in order.
int unique_by_bitmap(dense1D<unsigned>& out, const dense2D<unsigned>& connect, unsigned largest) {
  std::vector<std::uint64_t> seen(std::size_t(largest) / 64 + 1, 0);
  std::uint64_t* words = seen.data();
  for_each_entry(connect, 0, connect.cols(), [words](unsigned v) {
    if (v != NONE_ID) words[v >> 6] |= std::uint64_t(1) << (v & 63);
  });
  std::uint64_t count = 0;  // the distinct numbers, counted once from the bits
  for (const std::uint64_t word : seen) count += unsigned(__builtin_popcountll(word));
  if (!out.resize(static_cast<unsigned>(count))) return -1;
  unsigned k = 0;
  for (std::size_t w = 0; w < seen.size(); ++w)
    for (std::uint64_t bits = seen[w]; bits != 0; bits &= bits - 1)
      out[k++] = static_cast<unsigned>(w * 64 + unsigned(__builtin_ctzll(bits)));
  return 0;
}

// Sparse node numbers: two radix passes of 16 bits, then drop repeats.
int unique_by_sorting(dense1D<unsigned>& out, const dense2D<unsigned>& connect,
                      std::uint64_t present) {
  std::vector<unsigned> keys;
  keys.reserve(present);
  for_each_entry(connect, 0, connect.cols(), [&keys](unsigned v) {
    if (v != NONE_ID) keys.push_back(v);
  });
  std::vector<unsigned> scratch(keys.size());
  for (unsigned shift = 0; shift < 32; shift += 16) {
    std::vector<std::size_t> start(65537, 0);
    for (unsigned v : keys) ++start[((v >> shift) & 0xFFFF) + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    for (unsigned v : keys) scratch[start[(v >> shift) & 0xFFFF]++] = v;
    keys.swap(scratch);
  }
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (!out.resize(static_cast<unsigned>(keys.size()))) return -1;
  std::copy(keys.begin(), keys.end(), out.data());
  return 0;
}

int unique_indices_of(dense1D<unsigned>& out, const dense2D<unsigned>& connect) {
  if (connect.empty()) return out.resize(0) ? 0 : -1;
  // NONE_ID + 1 wraps to 0: the largest present number plus one, and the count of present
  // entries, without a branch per entry.
  unsigned largest_plus_one = 0;
  std::uint64_t present = 0;
  for_each_entry(connect, 0, connect.cols(), [&](unsigned v) {
    largest_plus_one = std::max(largest_plus_one, v + 1u);
    present += v != NONE_ID;
  });
  const unsigned largest = largest_plus_one - 1u;
  if (present == 0) return out.resize(0) ? 0 : -1;
  // A bitmap costs largest / 8 bytes: worth it while it is not much larger than the input.
  if (std::uint64_t(largest) / 64 <= present + 1024) return unique_by_bitmap(out, connect, largest);
  return unique_by_sorting(out, connect, present);
}

}  // namespace

int unique_indices(dense1D<unsigned>& out, const dense2D<unsigned>& connect,
                   dense1D<unsigned> /*work*/) {  // NOLINT(performance-unnecessary-value-param): by
                                                  // value, as published
  // The working tables come from std::vector: without memory for them the result is the same
  // failure as an output that cannot be sized, and out is left as it was.
  try {
    return unique_indices_of(out, connect);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace qorv::celvane
