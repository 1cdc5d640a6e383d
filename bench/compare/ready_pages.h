// Pages ready before a timed run, for the comparison harness's C++ sides.
#ifndef CELVANE3D_BENCH_COMPARE_READY_PAGES_H
#define CELVANE3D_BENCH_COMPARE_READY_PAGES_H

#include <cstddef>

#include <sys/mman.h>

// A guest machine hands the memory it frees back to its host within about a second, and a page
// the host took back costs several times more to map again than one the guest still holds.
// Touching a GiB in huge pages (as the library's large arrays are advised) and freeing it just
// before a timed run gives the run the pages a machine of its own would have ready.
inline void ready_pages() {
  const std::size_t bytes = std::size_t(1) << 30;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  madvise(p, bytes, MADV_HUGEPAGE);
  for (std::size_t i = 0; i < bytes; i += 4096) static_cast<volatile char*>(p)[i] = 1;
  munmap(p, bytes);
}

#endif  // CELVANE3D_BENCH_COMPARE_READY_PAGES_H
