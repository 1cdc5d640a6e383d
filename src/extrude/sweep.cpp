// Node list, layer count, growth of the outputs and element columns of an extrusion.
#include "extrude/sweep.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "frame/flat_hash.h"

namespace qorv::celvane3d::extrusion {
namespace {

constexpr std::uint64_t max_columns = 0xFFFFFFFFULL;

// Resizes m to rows x cols. Columns from first_written on are left undefined, since the caller
// writes every entry of them; every other new entry is set to fill. This spares a pass over the
// created columns, the bulk of the output.
template <class T>
bool resize_for_writing(dense2D<T>& m, unsigned rows, unsigned cols, unsigned first_written,
                        T fill) {
  const unsigned old_rows = m.rows(), old_cols = m.cols();
  if (!m.resize(rows, cols)) return false;
  const unsigned filled = std::min(first_written, cols);
  for (unsigned j = 0; j < filled; ++j) {
    const unsigned first_new = j < old_cols ? std::min(old_rows, rows) : 0;
    std::fill(m.column(j) + first_new, m.column(j) + rows, fill);
  }
  return true;
}

// The n columns of one surface element with Corners nodes in an output of Rows rows, from out
// on: the element's nodes in layer k - 1, then in layer k. Each layer adds U to the copies.
template <unsigned Corners, unsigned Rows>
void write_element_layers(unsigned* out, std::size_t ld, unsigned n, unsigned U,
                          const unsigned* surface, const unsigned* first_copies) {
  unsigned lower[Corners], upper[Corners];
  for (unsigned c = 0; c < Corners; ++c) {
    lower[c] = surface[c];
    upper[c] = first_copies[c];
  }
  for (unsigned k = 0; k < n; ++k) {
    unsigned* column = out + k * ld;
    for (unsigned c = 0; c < Corners; ++c) {
      column[c] = lower[c];
      column[Corners + c] = upper[c];
    }
    for (unsigned r = 2 * Corners; r < Rows; ++r) column[r] = NONE_ID;  // a wedge in 8 rows
    for (unsigned c = 0; c < Corners; ++c) {
      lower[c] = upper[c];
      upper[c] += U;
    }
  }
}

// Columns of the layers of each surface element, e x n + (k - 1) from C0 on, with position(v)
// the place of node v in the node list.
template <class Position>
void write_element_columns(const dense2D<unsigned>& connectS, const sweep_frame& frame,
                           unsigned first_column, Position position, dense2D<unsigned>& connectV) {
  const unsigned U = frame.nodes.size(), n = frame.n_layers, N0 = frame.nodes_at_entry;
  const bool eight_rows = connectV.rows() == 8, quadrangles = connectS.rows() == 4;
  const std::size_t ld = connectV.ld();
  for (unsigned e = 0; e < connectS.cols(); ++e) {
    const unsigned* s = connectS.column(e);
    const unsigned corners = quadrangles && s[3] != NONE_ID ? 4 : 3;
    unsigned first_copies[4];
    for (unsigned c = 0; c < corners; ++c) first_copies[c] = N0 + position(s[c]);
    unsigned* out = connectV.column(first_column + e * n);
    if (corners == 4)
      write_element_layers<4, 8>(out, ld, n, U, s, first_copies);
    else if (eight_rows)
      write_element_layers<3, 8>(out, ld, n, U, s, first_copies);
    else
      write_element_layers<3, 6>(out, ld, n, U, s, first_copies);
  }
}

// Layer 0 is the surface itself; the copy of node v in layer k is N0 + (k - 1) U + p(v), p(v)
// the place of v in the increasing node list. The places come from a flat array over the
// node range when that range is not much wider than the list (a small table, read near where
// the surface numbering goes), and from a hash table otherwise.
struct node_places {
  unsigned lowest = 0;
  std::vector<unsigned> flat;
  std::unique_ptr<flat_hash_map<unsigned, unsigned, node_key_traits>> hashed;  // made in build

  // Memory for the table comes from the standard allocator (std::bad_alloc).
  void build(const dense1D<unsigned>& nodes) {
    const unsigned U = nodes.size();
    if (U == 0) return;
    lowest = nodes[0];
    const unsigned span = nodes[U - 1] - lowest + 1;
    if (span / 8 <= U) {
      flat.assign(span, 0);
      for (unsigned i = 0; i < U; ++i) flat[nodes[i] - lowest] = i;
    } else {
      hashed = std::make_unique<flat_hash_map<unsigned, unsigned, node_key_traits>>(U);
      for (unsigned i = 0; i < U; ++i) hashed->insert(nodes[i], i);
    }
  }
};

void write_elements(const dense2D<unsigned>& connectS, const sweep_frame& frame,
                    const node_places& places, unsigned first_column, dense2D<unsigned>& connectV) {
  if (frame.nodes.size() == 0) return;
  if (!places.flat.empty()) {
    const unsigned lowest = places.lowest;
    const unsigned* flat = places.flat.data();
    write_element_columns(
        connectS, frame, first_column, [&](unsigned v) { return flat[v - lowest]; }, connectV);
    return;
  }
  write_element_columns(
      connectS, frame, first_column, [&](unsigned v) { return *places.hashed->find(v); }, connectV);
}

}  // namespace

int prepare_sweep(dense2D<double>& pos, const dense2D<unsigned>& connectS, double path_length,
                  double h0, double h1, bool force_even, dense2D<unsigned>& connectV,
                  sweep_frame& frame) {
  const unsigned N0 = pos.cols(), E = connectS.cols(), C0 = connectV.cols();
  const unsigned rows_out = connectS.rows() == 4 ? 8 : 6;
  // The node list and its places are temporaries: they are had before any output changes, so
  // that a failure to obtain them (std::bad_alloc) leaves both outputs as they were.
  if (celvane::unique_indices(frame.nodes, connectS, dense1D<unsigned>()) != 0)
    throw std::bad_alloc();
  node_places places;
  places.build(frame.nodes);
  const std::uint64_t U = frame.nodes.size();
  const std::uint64_t n = layer_count(inverse_log_mean(h0, h1) * path_length, force_even ? 2u : 1u);

  // Counts past 32 bits cannot be held by the outputs: they fail like a refused resize.
  const bool n_fits = n < too_many_layers;
  const std::uint64_t connect_cols = n_fits ? C0 + n * E : max_columns + 1;
  const std::uint64_t pos_cols = n_fits ? N0 + n * U : max_columns + 1;
  const bool connect_grown =
      connect_cols <= max_columns &&
      resize_for_writing(connectV, rows_out, unsigned(connect_cols), C0, NONE_ID);
  const bool pos_grown =
      pos_cols <= max_columns && resize_for_writing(pos, 3u, unsigned(pos_cols), N0, 0.0);
  if (!connect_grown || !pos_grown) {
    connectV.resize(connectV.rows(), C0);  // shrinking keeps content and cannot fail
    pos.resize(pos.rows(), N0);
    return -199;
  }
  frame.n_layers = unsigned(n);
  frame.nodes_at_entry = N0;
  if (n > 0) write_elements(connectS, frame, places, C0, connectV);
  return 0;
}

}  // namespace qorv::celvane3d::extrusion
