// celvane3d_mpi: the transforming exports of celvane3d over a mesh partitioned across MPI ranks.
//
// A partitioned mesh, per rank: the local pos and connectivities over local node numbers
// (32-bit, as in the core library) and the global number of every local node (64-bit).
// A node on a partition interface appears on every rank that uses it, with one global number.
// Elements are numbered globally by rank: rank 0's columns of a type in order, then rank 1's,
// and so on. Global node numbers are expected to be 0 .. N - 1 without gaps, distinct on a rank.
//
// Every distributed export is collective over its communicator, returns the same code on every
// rank, and exchanges messages only between ranks that share partition interface nodes, plus a
// few small collectives (one code, a handful of counts and a bounding box per rank). Gathering
// the parts by global node and element numbers gives exactly the result of the single-process
// export on the gathered mesh: the same rows, global node numbers and coordinates, bit for bit.
#ifndef CELVANE3D_MPI_H
#define CELVANE3D_MPI_H

#include <mpi.h>

#include <cstdint>
#include <vector>

#include "celvane3d.h"

namespace qorv::celvane3d::mpi {

/// What one rank holds of a partitioned mesh.
struct mesh_part {
  dense2D<double> pos;                      // 3 x n, local nodes
  std::vector<std::uint64_t> global_nodes;  // n: global number of local node i
  dense2D<unsigned> connectH8, connectW6, connectP5, connectTH4;  // over local node numbers
};

// ---------------------------------------------------------------------------------------------
// Partitioning and gathering

/// The part of every element of a mesh, from METIS_PartMeshDual (dual graph: elements sharing
/// a face, 3 nodes in common), elements listed as hexahedra, wedges, pyramids, tetrahedra, each
/// in column order. n_parts 1 gives all zeros without calling METIS; more parts than elements
/// leave some parts empty. The partition depends only on the mesh and n_parts (METIS seeded).
/// Returns 0; -1 pos without 3 rows; -2..-5 a connectivity (H8, W6, P5, TH4) refused by
/// check_IDs; -6 n_parts is 0; -7 METIS failed. parts is resized only on success.
int partition_elements(const dense2D<double>& pos, const dense2D<unsigned>& connectH8,
                       const dense2D<unsigned>& connectW6, const dense2D<unsigned>& connectP5,
                       const dense2D<unsigned>& connectTH4, unsigned n_parts,
                       std::vector<unsigned>& parts);

/// Splits a mesh into n_parts mesh_parts by the part of every element (as partition_elements
/// lists them). Part p keeps its elements in column order per type; its local nodes are the
/// nodes its elements use, in increasing order, with their numbers in the mesh as global
/// numbers. Nodes no element uses go to part 0, so that no node is lost.
/// Returns 0; -1 pos; -2..-5 a connectivity; -6 parts not one entry per element or an entry
/// not below n_parts. out is replaced only on success.
int split_mesh(const dense2D<double>& pos, const dense2D<unsigned>& connectH8,
               const dense2D<unsigned>& connectW6, const dense2D<unsigned>& connectP5,
               const dense2D<unsigned>& connectTH4, const std::vector<unsigned>& parts,
               unsigned n_parts, std::vector<mesh_part>& out);

/// Collective: root sends part r of parts (as split_mesh makes them, one per rank) to rank r;
/// every rank receives its own in mine. parts is read on root only. Returns 0 on every rank,
/// or -1 on every rank when root's parts are not one per rank, each with 3-row pos, one global
/// number per node and linear connectivities, or -199 on every rank when a rank cannot hold
/// its part or root its send buffers (nothing is sent then, mine unchanged).
int distribute(MPI_Comm comm, int root, const std::vector<mesh_part>& parts, mesh_part& mine);

/// Collective: gathers the parts of all ranks into one mesh on root, by global node numbers
/// (whole.pos column g is global node g; whole.global_nodes is 0 .. N - 1) and global element
/// numbers (rank 0's columns first). On root: 0, or -1 when a global node number is on no rank
/// (a gap), -2 when two ranks hold different coordinates (bit for bit) for one global node,
/// -3 when the ranks' connectivities of one type have different row counts or an entry is
/// not a node of its rank, -199 when it cannot hold the mesh. Other ranks return 0 and leave
/// whole unchanged. Memory failing on any rank while the parts travel gives -199 on every rank,
/// whole unchanged.
int gather(MPI_Comm comm, int root, const mesh_part& part, mesh_part& whole);

// ---------------------------------------------------------------------------------------------
// Distributed exports
//
// Each takes the rank's pos, global_nodes and connectivities in place of the single-process
// pos and connectivities, and the same counts. On success pos and the connectivities change
// as the single-process export changes them, over local node numbers, and global_nodes gains
// the global number of every new local node. A created node on a partition interface is
// placed by one rank (the rank of the first element that names its edge or face in the global
// order) and passed to the other ranks that use it; they take its coordinates and number.
//
// Codes: those of the single-process export, plus -6 when global_nodes does not hold one entry
// per column of pos. A check that fails on one rank fails the call on every rank, which all
// return the code of the earliest failing check in the export's order; -199 on any rank (an
// output that cannot be grown) is returned by all. After any failure every rank's outputs are
// back to their sizes and content at entry.

/// convert_mixed over a partitioned mesh (codes -1..-5, -6 global_nodes, -7..-12, -199).
int convert_mixed(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                  dense2D<unsigned>& connectH8, dense2D<unsigned>& connectW6,
                  dense2D<unsigned>& connectP5, dense2D<unsigned>& connectTH4,
                  unsigned nodes_per_edge, unsigned nodes_per_quad_face,
                  unsigned nodes_per_tri_face, unsigned nodes_in_H8, unsigned nodes_in_W6,
                  unsigned nodes_in_P5, unsigned nodes_in_TH4);

/// The single-type forms: convert_mixed with the other connectivities empty.
int convert_H8(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
               dense2D<unsigned>& connectH8, unsigned nodes_per_edge, unsigned nodes_per_quad_face,
               unsigned nodes_in_H8);
int convert_W6(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
               dense2D<unsigned>& connectW6, unsigned nodes_per_edge, unsigned nodes_per_quad_face,
               unsigned nodes_per_tri_face, unsigned nodes_in_W6);
int convert_P5(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
               dense2D<unsigned>& connectP5, unsigned nodes_per_edge, unsigned nodes_per_quad_face,
               unsigned nodes_per_tri_face, unsigned nodes_in_P5);
int convert_TH4(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                dense2D<unsigned>& connectTH4, unsigned nodes_per_edge, unsigned nodes_per_tri_face,
                unsigned nodes_in_TH4);

/// split_into_H8 over a partitioned mesh, without presets: the points are the distributed
/// conversion's (one node per edge, face and element), the children of each rank's elements
/// are appended to its connectH8_out as the single-process export appends them (hexahedra's,
/// wedges', tetrahedra's). The global element order of the children is by rank, as for any
/// partitioned connectivity: gathered, they are the single-process children grouped by the
/// rank of their parent. Codes: -1 pos, -2 connectH8, -3 connectW6, -4 connectTH4, -5
/// global_nodes not one per node, -8 connectH8_out, -199; agreed and undone as above.
int split_into_H8(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                  const dense2D<unsigned>& connectH8, const dense2D<unsigned>& connectW6,
                  const dense2D<unsigned>& connectTH4, dense2D<unsigned>& connectH8_out);

/// The extrusions of a partitioned surface (connectS over local nodes, 3 or 4 rows). Each
/// rank sweeps its part; the copies of an interface node, made alike on every rank that holds
/// it, get one global number per layer. Numbering of the copies in layer k: global node
/// N + (k - 1) U + p, N the global node count, U the number of distinct surface nodes over all
/// ranks, as in the single-process export; but p counts the surface nodes rank by rank (first
/// the nodes rank 0 holds, in increasing global order, then those rank 1 holds and rank 0 does
/// not, and so on) instead of in increasing global order over the whole surface, which would
/// need every rank to learn every other rank's surface nodes. Geometry, elements and sharing
/// are those of the single-process export; the copies are numbered by that permutation.
/// connectV gets the rank's columns, in the single-process order (surface element, layer).
/// Codes: those of the single-process export, plus -3 when global_nodes does not hold one
/// entry per column of pos; agreed and undone as above. The path of extrude_rotate is the arc
/// of the whole surface's reference node (row 0 of column 0 of the first rank's surface that
/// has a column), which that rank measures for all.
int extrude_translate(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                      const dense2D<unsigned>& connectS, const vector_fixed<double, 3>& dir,
                      unsigned num_layers, dense2D<unsigned>& connectV);
int extrude_translate(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                      const dense2D<unsigned>& connectS, const vector_fixed<double, 3>& dir,
                      double h0, double h1, bool force_even, dense2D<unsigned>& connectV);
int extrude_rotate(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                   const dense2D<unsigned>& connectS, const vector_fixed<double, 3>& center,
                   const vector_fixed<double, 3>& axis, double h0, double h1, bool force_even,
                   dense2D<unsigned>& connectV);
int extrude_rotate(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                   const dense2D<unsigned>& connectS, const vector_fixed<double, 3>& center,
                   const vector_fixed<double, 3>& axis, unsigned num_layers,
                   dense2D<unsigned>& connectV);
int extrude_spiral(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                   const dense2D<unsigned>& connectS, const vector_fixed<double, 3>& center,
                   const vector_fixed<double, 3>& axis, const vector_fixed<double, 3>& dir,
                   unsigned num_layers, dense2D<unsigned>& connectV);
int extrude_spiral(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                   const dense2D<unsigned>& connectS, const vector_fixed<double, 3>& center,
                   const vector_fixed<double, 3>& axis, const vector_fixed<double, 3>& dir,
                   double h0, double h1, bool force_even, dense2D<unsigned>& connectV);

/// duplicate_surface_nodes_TH4 over a partitioned mesh: the rank's tetrahedra connectM (4 rows,
/// local nodes), their neighbors and ancestors as tet_neighbors and tet_ancestors give them on
/// the part (faces on the partition interface NONE_ID), and the rank's part of the surface
/// connectS (3 rows, local nodes; the global order of the triangles is rank 0's columns, then
/// rank 1's, ...). A rank's triangles use nodes of its own tetrahedra. excluded_nodes are local
/// numbers: a surface node is not copied when any rank whose tetrahedra hold it lists it. The
/// flags must be the same on every rank. The tetrahedra around an interface node are gathered
/// by the lowest rank holding it, which applies the single-process rules to them; so a node on
/// the interface gets the same copies on every rank that uses them. Gathered, the result is the
/// single-process result on the gathered mesh (with its own tet_neighbors and tet_ancestors):
/// the same copies, global numbers (N + place in the single-process order of copies), rows and
/// coordinates. A rank holds the copies its tetrahedra take, and a copy that no tetrahedron
/// keeps (both sides chosen, the other pass took all its corners) stays on the rank of the
/// triangle that made it. Returns the number of copies over all ranks, the same on every rank;
/// codes -1..-5 of the single-process export (a rank with neither tetrahedra nor triangles is
/// not checked beyond global_nodes), -6 global_nodes not one entry per column of pos, -199;
/// agreed and undone as above. A node of the duplication set whose ancestor on any rank that
/// holds it is not one of its tetrahedra holding it makes the call return 0 on every rank with
/// nothing changed, as a failed pass does in one process. Cost: a pass over the part, the
/// single-process export on the tetrahedra around the surface, and messages about the
/// tetrahedra around the interface's surface nodes.
int duplicate_surface_nodes_TH4(MPI_Comm comm, dense2D<double>& pos,
                                std::vector<std::uint64_t>& global_nodes,
                                dense2D<unsigned>& connectM, const dense2D<unsigned>& neighbors,
                                const dense1D<unsigned>& ancestors,
                                const dense2D<unsigned>& connectS,
                                const dense1D<unsigned>& excluded_nodes, bool normal_side,
                                bool opposite_side);

/// The signed total volume of a partitioned mesh: the local volume of every rank summed over
/// the ranks in rank order (so it agrees with the single-process sum up to rounding). Codes of
/// volume, agreed on every rank; V is 0 after a failure on any rank. The angle measures need no
/// distributed form: they are per element, and the local call gives each rank its elements'.
int volume(MPI_Comm comm, const dense2D<double>& pos, const dense2D<unsigned>& connect, double& V);

}  // namespace qorv::celvane3d::mpi

#endif  // CELVANE3D_MPI_H
