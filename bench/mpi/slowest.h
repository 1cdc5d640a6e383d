// The slowest rank's time: what a collective step costs, since every rank waits for it.
#ifndef CELVANE3D_BENCH_MPI_SLOWEST_H
#define CELVANE3D_BENCH_MPI_SLOWEST_H

#include <mpi.h>

inline double slowest(double t) {
  double all = 0;
  MPI_Allreduce(&t, &all, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return all;
}

#endif  // CELVANE3D_BENCH_MPI_SLOWEST_H
