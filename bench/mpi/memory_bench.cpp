// What the machine's memory allows P ranks at once, beside the exports' scaling.
//
//   mpi_memory_bench <megabytes in all>
//
// Every rank takes its share of the bytes and times, the slowest rank counting:
//   write: a pass writing memory it has already touched;
//   copy: a pass reading one such block and writing another (bytes read and written);
//   fresh: writing memory it has just allocated, after freeing a block of the same size, the
//          way each repetition of mpi_bench writes its outputs (first touch: page faults);
//   fresh, huge pages: the same with the huge-page advice the library's tables and outputs take.
// Rank 0 prints one line: ranks, megabytes, then the four rates in GB/s over all ranks.
// An export bound by one of these passes cannot gain more over one rank than its rate does.
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "qorv/dense.h"
#include "slowest.h"

namespace {

constexpr int rounds = 5;

// The best round: the machine's rate, as far as the other work on it allows.
template <class Pass>
double best_time(Pass pass) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    pass(r);
    best = std::min(best, slowest(MPI_Wtime() - t0));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (argc < 2) {
    if (rank == 0) std::fprintf(stderr, "usage: mpi_memory_bench <megabytes in all>\n");
    MPI_Finalize();
    return 2;
  }
  const double megabytes = std::atof(argv[1]);
  const std::size_t n = std::size_t(megabytes * 1e6 / size / sizeof(double));
  std::vector<double> a(n), b(n);
  for (std::size_t i = 0; i < n; ++i) a[i] = double(i);

  const double write = best_time([&](int r) {
    for (std::size_t i = 0; i < n; ++i) b[i] = r;
  });
  const double copy = best_time([&](int) {
    for (std::size_t i = 0; i < n; ++i) b[i] = 1.5 * a[i];
  });
  double check = b[n / 2];
  auto fresh_pass = [&](bool advised) {
    return best_time([&](int r) {
      // malloc, not a vector: a vector would zero the block before the timed writes.
      std::unique_ptr<double, decltype(&std::free)> block(
          static_cast<double*>(std::malloc(n * sizeof(double))), &std::free);
      if (!block) MPI_Abort(MPI_COMM_WORLD, 1);
      double* p = block.get();
      if (advised) qorv::advise_huge_pages(p, n * sizeof(double));
      for (std::size_t i = 0; i < n; ++i) p[i] = r + double(i);
      check += p[n / 2];
    });
  };
  const double fresh = fresh_pass(false), fresh_huge = fresh_pass(true);

  const double bytes = double(n) * sizeof(double) * size;
  if (rank == 0)
    std::printf("memory\t%d\t%.0f\t%.1f\t%.1f\t%.1f\t%.1f\n", size, megabytes, bytes / write / 1e9,
                2 * bytes / copy / 1e9, bytes / fresh / 1e9, bytes / fresh_huge / 1e9);
  // Keeps the passes from being optimised away.
  if (check < 0) std::printf("%g\n", check);
  MPI_Finalize();
  return 0;
}
