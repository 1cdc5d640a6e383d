# make bench-adjacency: tet_neighbors and tet_ancestors on the grid (Google Benchmark) and from
# Python on the cube gmsh meshes for bench-compare (made once, cached under build-compare).
ADJACENCY_DEPS = libbenchmark-dev gmsh python3-gmsh python3-numpy

.PHONY: bench-adjacency
bench-adjacency: deps
	@sh scripts/install-deps.sh $(ADJACENCY_DEPS)
	cmake -S . -B $(BUILD_BENCH) -DCMAKE_BUILD_TYPE=Release -DCELVANE3D_BUILD_BENCHMARKS=ON \
	  -DCELVANE3D_BUILD_TESTS=OFF
	cmake --build $(BUILD_BENCH) -j $(JOBS) --target tet_adjacency_bench _celvane3d
	$(BUILD_BENCH)/bench/tet_adjacency_bench --benchmark_repetitions=5 \
	  --benchmark_report_aggregates_only=true
	/usr/bin/python3 bench/adjacency/adjacency_python.py --python $(BUILD_BENCH)/python \
	  --work build-compare
