// Splitting a partitioned mesh into hexahedra.
//
// The points are those of the distributed conversion with one node per edge, face and element,
// which gives their global numbers and the owners' coordinates; the children are taken from
// the converted rows as the single-process split takes them.
#include <algorithm>
#include <new>

#include "interface.h"
#include "split/split_children.h"

namespace qorv::celvane3d::mpi {

int split_into_H8(MPI_Comm comm, dense2D<double>& pos, std::vector<std::uint64_t>& global_nodes,
                  const dense2D<unsigned>& connectH8, const dense2D<unsigned>& connectW6,
                  const dense2D<unsigned>& connectTH4, dense2D<unsigned>& connectH8_out) {
  unsigned long long elements = connectH8.cols() + connectW6.cols() + connectTH4.cols(), all = 0;
  MPI_Allreduce(&elements, &all, 1, MPI_UNSIGNED_LONG_LONG, MPI_SUM, comm);
  if (all == 0) return 0;
  const unsigned N = pos.cols();
  int code = 0;
  if (pos.rows() != 3)
    code = -1;
  else if (!celvane::check_IDs(connectH8, celvane::ET_H8, N))
    code = -2;
  else if (!celvane::check_IDs(connectW6, celvane::ET_W6, N))
    code = -3;
  else if (!celvane::check_IDs(connectTH4, celvane::ET_TH4, N))
    code = -4;
  else if (global_nodes.size() != N)
    code = -5;
  else if (!connectH8_out.empty() && connectH8_out.rows() != 8)
    code = -8;
  if ((code = agreed_code(comm, code)) != 0) return code;

  int size = 1;
  MPI_Comm_size(comm, &size);
  if (size == 1) {
    // One rank holds the whole mesh: the points' numbers are the single-process ones, shifted
    // to follow the global node numbers.
    const std::uint64_t base = number_after(global_nodes, global_nodes.size());
    const unsigned out_rows = connectH8_out.rows(), out_cols = connectH8_out.cols();
    // The core lets std::bad_alloc for its temporaries leave, with nothing changed.
    try {
      code = celvane3d::split_into_H8(pos, connectH8, connectW6, connectTH4, dense2D<unsigned>(),
                                      dense2D<unsigned>(), dense2D<unsigned>(), connectH8_out);
    } catch (const std::bad_alloc&) {
      return -199;
    }
    if (code != 0) return code;
    try {
      append_sequence(global_nodes, base, pos.cols() - N);
    } catch (const std::bad_alloc&) {  // the split is undone
      pos.resize(3, N);
      global_nodes.resize(N);
      connectH8_out.resize(out_rows, out_cols);
      return -199;
    }
    return 0;
  }
  // The points: the distributed conversion of copies, with room for the converted rows, and
  // of pos itself; the children follow the converted rows.
  namespace sc = split_children;
  const unsigned first_col = connectH8_out.empty() ? 0 : connectH8_out.cols();
  const std::uint64_t out_cols = first_col + 8 * std::uint64_t(connectH8.cols()) +
                                 6 * std::uint64_t(connectW6.cols()) +
                                 4 * std::uint64_t(connectTH4.cols());
  const unsigned out_rows = connectH8_out.rows(), out_cols_at_entry = connectH8_out.cols();
  dense2D<unsigned> H8, W6, P5(5, 0), TH4;
  try {
    // The copies are taken after the reservation: connectH8_out may be connectH8 itself.
    if (out_cols > 0xFFFFFFFFu || !connectH8_out.reserve(8, unsigned(out_cols)) ||
        !sc::copy_with_room(H8, connectH8, 27) || !sc::copy_with_room(W6, connectW6, 21) ||
        !sc::copy_with_room(TH4, connectTH4, 15))
      code = -199;
  } catch (const std::bad_alloc&) {
    code = -199;
  }
  if ((code = agreed_code(comm, code)) != 0) return code;
  if (H8.empty()) H8 = dense2D<unsigned>(8, 0);
  if (W6.empty()) W6 = dense2D<unsigned>(6, 0);
  if (TH4.empty()) TH4 = dense2D<unsigned>(4, 0);
  if ((code = convert_mixed(comm, pos, global_nodes, H8, W6, P5, TH4, 1, 1, 1, 1, 1, 0, 1)) != 0)
    return code;
  // Within the reservation of an unshared block: grows in place.
  code = connectH8_out.resize(8, unsigned(out_cols)) ? 0 : -199;
  if ((code = agreed_code(comm, code)) != 0) {
    pos.resize(3, N);
    global_nodes.resize(N);
    connectH8_out.resize(out_rows, out_cols_at_entry);
    return code;
  }
  unsigned col = first_col;
  col = sc::append_children(H8, sc::children_of_H8, connectH8_out, col);
  col = sc::append_children(W6, sc::children_of_W6, connectH8_out, col);
  sc::append_children(TH4, sc::children_of_TH4, connectH8_out, col);
  return 0;
}

}  // namespace qorv::celvane3d::mpi
