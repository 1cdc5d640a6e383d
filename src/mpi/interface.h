// The partition interface of a rank: which local nodes other ranks also hold, and the message
// exchange between the ranks that share them.
#ifndef CELVANE3D_MPI_INTERFACE_H
#define CELVANE3D_MPI_INTERFACE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "mesh_types.h"

namespace qorv::celvane3d::mpi {

/// The ranks sharing nodes with this one and, per local node, the ranks that also hold it.
struct node_sharing {
  std::vector<int> neighbors;   // increasing
  std::vector<unsigned> first;  // n + 1: the ranks of node i are ranks[first[i]..first[i+1])
  std::vector<int> ranks;       // increasing per node
  bool shared(unsigned node) const { return first[node] != first[node + 1]; }
  /// The place of neighbour q in neighbors, which index the messages to and from it.
  std::size_t neighbor_index(int q) const {
    return std::size_t(std::lower_bound(neighbors.begin(), neighbors.end(), q) - neighbors.begin());
  }
};

/// The nodes of the faces of a solid part that only one local element has: a node inside the
/// part is on no other rank.
std::vector<unsigned char> boundary_nodes(
    const std::array<const dense2D<unsigned>*, n_solid_types>& c, unsigned n);
/// The nodes of the edges of a surface part (3 or 4 rows) that only one local element has.
std::vector<unsigned char> surface_boundary_nodes(const dense2D<unsigned>& connectS, unsigned n);

/// Collective. The nodes this rank shares with others, among its candidates (one flag for each
/// of the first nodes of pos; per node lists are kept for as many): ranks whose
/// candidates' bounding boxes meet exchange the global numbers of the candidates inside the
/// other's box and keep the ones both hold. A rank that cannot take part passes failed. false
/// on every rank when one failed or could not hold its tables (std::bad_alloc caught).
bool find_shared_nodes(MPI_Comm comm, const dense2D<double>& pos,
                       const std::vector<std::uint64_t>& global_nodes,
                       const std::vector<unsigned char>& candidate, node_sharing& sharing,
                       bool failed = false) noexcept;

/// Collective: every rank calls it at the same point, with failed true when it cannot take
/// part. Sends send[i] to ranks[i] and puts in received what each of them sent back, in the
/// same order (sizes first, then the bytes). Every rank must list the other as the other lists
/// it. false on every rank, with nothing sent, when one failed or could not hold what it
/// would receive; the ranks agree before any message goes, so none is left waiting.
bool exchange(MPI_Comm comm, const std::vector<int>& ranks,
              const std::vector<std::vector<unsigned char>>& send,
              std::vector<std::vector<unsigned char>>& received, bool failed = false) noexcept;

/// Posts a send of bytes at data to rank q (a receive from q into data), in pieces of at most
/// 2^30 bytes, since MPI counts are int; the requests are appended to pending, which must have
/// room for pieces(bytes) more (so that posting allocates nothing).
void post_send(MPI_Comm comm, int q, int tag, const void* data, std::size_t bytes,
               std::vector<MPI_Request>& pending);
void post_receive(MPI_Comm comm, int q, int tag, void* data, std::size_t bytes,
                  std::vector<MPI_Request>& pending);
std::size_t pieces(std::size_t bytes);

/// Collective: true on every rank when every rank passed ok.
bool all_ok(MPI_Comm comm, bool ok);

/// Collective: runs work (local; it may throw std::bad_alloc) unless failed is set, then the
/// ranks agree. true on every rank when every rank's work ran; otherwise failed is set on
/// every rank, so that none goes on to a message the others will not send.
template <class Work>
bool agreed_step(MPI_Comm comm, bool& failed, Work&& work) {
  if (!failed) try {
      work();
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  failed = !all_ok(comm, !failed);
  return !failed;
}

/// Appends the bytes of value to buffer; read_value takes them back from at, moving it on.
template <class T>
void append_value(std::vector<unsigned char>& buffer, const T& value) {
  const auto* p = reinterpret_cast<const unsigned char*>(&value);
  buffer.insert(buffer.end(), p, p + sizeof(T));
}
template <class T>
T read_value(const std::vector<unsigned char>& buffer, std::size_t& at) {
  T value;
  std::memcpy(&value, buffer.data() + at, sizeof(T));
  at += sizeof(T);
  return value;
}

/// A table of n copies of value, on memory with the containers' huge-page advice: the
/// interface's tables are fresh memory, and its first touch is most of their cost.
template <class T>
std::vector<T> advised_table(std::size_t n, const T& value) {
  std::vector<T> table;
  table.reserve(n);
  advise_huge_pages(table.data(), n * sizeof(T));
  table.resize(n, value);
  return table;
}

/// Room for n entries in numbers (std::bad_alloc when it cannot), the part not yet written
/// with the huge-page advice, so that the appends that follow neither move nor throw.
void reserve_numbers(std::vector<std::uint64_t>& numbers, std::size_t n);
/// Appends first, first + 1, ..., first + count - 1 to numbers, writing each entry once.
void append_sequence(std::vector<std::uint64_t>& numbers, std::uint64_t first, std::size_t count);

/// The code of the earliest failing check over all ranks, the codes in decreasing order of
/// checking (-1 first, then -2, ...): 0 when every rank passed.
int agreed_code(MPI_Comm comm, int code);

}  // namespace qorv::celvane3d::mpi

#endif  // CELVANE3D_MPI_INTERFACE_H
