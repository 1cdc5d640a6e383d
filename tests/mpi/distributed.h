// Meshes, partitions and comparisons shared by the tests of the MPI component.
#ifndef CELVANE3D_TESTS_MPI_DISTRIBUTED_H
#define CELVANE3D_TESTS_MPI_DISTRIBUTED_H

#include <functional>
#include <string>
#include <vector>

#include "celvane3d_mpi.h"

namespace qorv::mpi_test {

using celvane3d::mpi::mesh_part;

int comm_rank();
int comm_size();

/// A whole mesh of up to four types; global_nodes unused.
struct named_mesh {
  std::string name;
  mesh_part mesh;
};

/// nx x ny x nz cells; cell (i, j, k) is a hexahedron, two wedges, six pyramids around its
/// centre or six tetrahedra, by the pattern given (cell index -> 0..3).
mesh_part cell_mesh(unsigned nx, unsigned ny, unsigned nz,
                    const std::function<unsigned(unsigned, unsigned, unsigned)>& kind);
/// The test meshes: hexahedra only, tetrahedra only, and mixed patterns of all four types.
std::vector<named_mesh> test_meshes();

/// The part of every element, elements as partition_elements lists them.
using partitioner = std::function<std::vector<unsigned>(const mesh_part& whole, unsigned n_parts)>;
struct named_partition {
  std::string name;
  partitioner parts;
};
/// METIS, slabs, slabs in reverse rank order, a rank without elements, quadrants around an
/// edge shared by every rank, parts that touch at a single node, scattered elements.
std::vector<named_partition> test_partitions();

/// This rank's part of the mesh under the partition.
mesh_part my_part(const mesh_part& whole, const std::vector<unsigned>& parts);

/// Equal shapes and entries, bit for bit (connectivities without columns: any rows).
bool same_matrix(const dense2D<unsigned>& a, const dense2D<unsigned>& b);
bool same_pos(const dense2D<double>& a, const dense2D<double>& b);

/// Gathers this rank's nodes with one connectivity of its own (children, extruded elements) on
/// rank 0, as whole.connectH8 over global numbers; the code of gather.
int gather_cells(const mesh_part& part, const dense2D<unsigned>& cells, mesh_part& whole);

/// The element centre of element j of type t (types H8, W6, P5, TH4).
std::array<double, 3> centre(const mesh_part& m, unsigned t, unsigned j);

/// What a call on fresh inputs gave: its code, whether an allocation was refused, and whether
/// its outputs are as at entry and as those of a call that refused nothing.
struct call_outcome {
  int code;
  bool refused, as_at_entry, as_reference;
};
/// Refuses allocation k, from now on, of the rank refuse_each_allocation is testing (the first
/// one counted is 0), until stop_refusing, which says whether one was refused.
void refuse_allocation(std::uint64_t k);
bool stop_refusing();
/// Runs call(k) for k = 0, 1, ..., each call refusing allocation k of one rank in its export
/// alone (refuse_allocation), until none is refused; first on the last rank, then on rank 0.
/// Every rank must return the same code, either -199 with its outputs as at entry or 0 with
/// the outputs of a call that refused nothing.
void refuse_each_allocation(const std::function<call_outcome(std::uint64_t k)>& call,
                            const std::string& what);

}  // namespace qorv::mpi_test

#endif  // CELVANE3D_TESTS_MPI_DISTRIBUTED_H
