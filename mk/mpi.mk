# The MPI component (src/mpi): OpenMPI and METIS for the library and its tests, gmsh's C++
# API for the example that reads and writes mesh files. `make bench-mpi` runs the scaling
# benchmark (bench/mpi) on MPI_BENCH_RANKS ranks: strong and weak scaling, and the ceiling
# (every rank's plain export on its own part at once), after the machine's own memory rates on
# as many ranks (bench/mpi/memory_bench.cpp); its tables go to docs/performance.md.
# Single launches on many ranks vary from one to the next: `make bench-mpi-launches` launches
# the rows of MPI_BENCH_MOST ranks MPI_BENCH_LAUNCHES times (the distributed call and the
# ceiling in turn) and those of one rank 3 times, and prints the medians with their range,
# after the memory rates on one rank and on the most, launched as often.
BUILD_DEPS += libopenmpi-dev openmpi-bin libmetis-dev libgmsh-dev
BUILD_BENCH_MPI ?= build-bench-mpi
MPI_BENCH_RANKS ?= 1 2 4 8 15
MPI_BENCH_ELEMENTS ?= 1e7
MPI_BENCH_WEAK_ELEMENTS ?= 1e6
MPI_BENCH_MOST ?= 15
MPI_BENCH_LAUNCHES ?= 5
MPI_BENCH_MEMORY_MB ?= 3000
MPIEXEC_ROOT = OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 mpiexec --oversubscribe --bind-to none

.PHONY: bench-mpi bench-mpi-launches bench-mpi-build

# The two benchmark programs, in their own Release build.
bench-mpi-build: deps
	cmake -S . -B $(BUILD_BENCH_MPI) -DCMAKE_BUILD_TYPE=Release -DCELVANE3D_BUILD_BENCHMARKS=ON \
	  -DCELVANE3D_BUILD_TESTS=OFF -DCELVANE3D_BUILD_PYTHON=OFF -DCELVANE3D_MPI=ON
	@sh scripts/install-deps.sh libbenchmark-dev
	cmake --build $(BUILD_BENCH_MPI) -j $(JOBS) --target mpi_bench mpi_memory_bench

bench-mpi: bench-mpi-build
	@echo "memory	ranks	megabytes	write GB/s	copy GB/s (read + written)	fresh GB/s	fresh with huge pages GB/s"
	@for n in $(MPI_BENCH_RANKS); do \
	  $(MPIEXEC_ROOT) -n $$n $(BUILD_BENCH_MPI)/bench/mpi_memory_bench $(MPI_BENCH_MEMORY_MB) || exit 1; done
	@echo "operation	ranks	elements	seconds	plain seconds	bytes sent / interface face	created bytes / interface face	peak memory / (part + outputs)"
	@for op in convert_TH4 convert_H8 split_into_H8 extrude_translate; do \
	  for n in $(MPI_BENCH_RANKS); do \
	    $(MPIEXEC_ROOT) -n $$n $(BUILD_BENCH_MPI)/bench/mpi_bench $$op $(MPI_BENCH_ELEMENTS) strong || exit 1; done; \
	  for n in $(MPI_BENCH_RANKS); do \
	    $(MPIEXEC_ROOT) -n $$n $(BUILD_BENCH_MPI)/bench/mpi_bench $$op $(MPI_BENCH_WEAK_ELEMENTS) weak || exit 1; done; \
	  for n in $(MPI_BENCH_RANKS); do \
	    $(MPIEXEC_ROOT) -n $$n $(BUILD_BENCH_MPI)/bench/mpi_bench $$op $(MPI_BENCH_ELEMENTS) ceiling || exit 1; done; \
	done

bench-mpi-launches: bench-mpi-build
	@(for i in $$(seq $(MPI_BENCH_LAUNCHES)); do for n in 1 $(MPI_BENCH_MOST); do \
	    $(MPIEXEC_ROOT) -n $$n $(BUILD_BENCH_MPI)/bench/mpi_memory_bench $(MPI_BENCH_MEMORY_MB) || exit 1; \
	  done; done; \
	  for op in convert_TH4 convert_H8 split_into_H8 extrude_translate; do \
	  for i in $$(seq $(MPI_BENCH_LAUNCHES)); do for mode in strong ceiling; do \
	    printf '%s\t' $$mode; \
	    $(MPIEXEC_ROOT) -n $(MPI_BENCH_MOST) $(BUILD_BENCH_MPI)/bench/mpi_bench $$op $(MPI_BENCH_ELEMENTS) $$mode || exit 1; \
	  done; done; \
	  for i in 1 2 3; do for mode in strong ceiling; do \
	    printf '%s\t' $$mode; \
	    $(MPIEXEC_ROOT) -n 1 $(BUILD_BENCH_MPI)/bench/mpi_bench $$op $(MPI_BENCH_ELEMENTS) $$mode || exit 1; \
	  done; done; \
	done) > $(BUILD_BENCH_MPI)/launches.tsv
	@python3 bench/mpi/launches.py < $(BUILD_BENCH_MPI)/launches.tsv
