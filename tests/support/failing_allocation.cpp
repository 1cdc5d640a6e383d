// Replacements of the allocation functions that fail on request: the nothrow forms return
// nullptr, the throwing forms throw std::bad_alloc. All of them, and the deallocation
// functions, go to malloc and free, so that a refusal is counted once per allocation.
#include "support/failing_allocation.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

bool armed = false;
bool refuse_later = false;
bool refused = false;
std::uint64_t countdown = 0;

bool refuse_this_one() {
  if (!armed) return false;
  if (countdown > 0) {
    --countdown;
    return false;
  }
  if (!refuse_later) armed = false;
  refused = true;
  return true;
}

void* obtain(std::size_t size) noexcept {
  if (refuse_this_one()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* obtain_aligned(std::size_t size, std::align_val_t align) noexcept {
  if (refuse_this_one()) return nullptr;
  const std::size_t a = static_cast<std::size_t>(align);
  const std::size_t rounded = (size == 0 ? a : (size + a - 1) / a * a);
  return std::aligned_alloc(a, rounded);
}

}  // namespace

namespace qorv::support {

void fail_allocations(std::uint64_t first, bool and_after) {
  countdown = first;
  refuse_later = and_after;
  refused = false;
  armed = true;
}

bool stop_failing_allocations() {
  armed = false;
  return refused;
}

}  // namespace qorv::support

void* operator new(std::size_t size) {
  if (void* p = obtain(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = obtain(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = obtain_aligned(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  if (void* p = obtain_aligned(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return obtain(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return obtain(size); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return obtain_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return obtain_aligned(size, align);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
