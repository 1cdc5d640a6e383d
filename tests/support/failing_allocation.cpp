// Replacements of the nothrow allocation functions that fail on request.
#include "support/failing_allocation.h"

#include <cstddef>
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

}  // namespace

namespace qorv::support {

void fail_nothrow_allocations(std::uint64_t first, bool and_after) {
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

// Each forwards to the throwing form of the same family, so the standard deallocation matches.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (refuse_this_one()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (refuse_this_one()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  if (refuse_this_one()) return nullptr;
  try {
    return ::operator new(size, align);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  if (refuse_this_one()) return nullptr;
  try {
    return ::operator new[](size, align);
  } catch (...) {
    return nullptr;
  }
}
