// Replaces the aligned forms of operator new and delete for this test program. Storage blocks
// of dense1D and dense2D come from the aligned nothrow form; nothing else here uses these forms.
#include "failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {
unsigned successes_left = 0;
unsigned failures_left = 0;
unsigned long attempts = 0;
}  // namespace

namespace qorv::support {
void fail_aligned_allocations(unsigned successes, unsigned count) {
  successes_left = successes;
  failures_left = count;
}
unsigned long aligned_allocations() { return attempts; }
}  // namespace qorv::support

void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  ++attempts;
  if (failures_left > 0) {
    if (successes_left > 0) {
      --successes_left;
    } else {
      --failures_left;
      return nullptr;
    }
  }
  const std::size_t align = static_cast<std::size_t>(alignment);
  const std::size_t rounded = (bytes + align - 1) / align * align;  // aligned_alloc wants this
  return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

void* operator new(std::size_t bytes, std::align_val_t alignment) {
  void* p = operator new(bytes, alignment, std::nothrow);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
