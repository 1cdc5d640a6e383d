// Shared pieces of the Python bindings: numpy arrays to column matrices and back, and the
// errors raised for negative codes.
//
// Layouts. Points are an (N, 3) C-ordered float64 array, the same bytes as our 3 x N column
// matrix; cells are (E, k) integer arrays, the same bytes as a k x E matrix when they hold
// 32-bit unsigned values. An argument the export only reads is borrowed when its array has that
// layout (a view over the array's memory, no copy); an argument the export writes is taken in
// one block copy, since Python functions never modify their inputs. Anything else is
// converted, with every value checked so that nothing wraps. Results hand the library's
// storage to numpy without a copy.
#ifndef CELVANE3D_PYTHON_BINDING_H
#define CELVANE3D_PYTHON_BINDING_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "celvane3d.h"

namespace celvane3d_python {

namespace py = pybind11;
using qorv::dense1D;
using qorv::dense2D;

/// A negative code of an export, raised in Python as celvane3d.MeshError (MemoryError for
/// -199). The message names the export, the argument and the check.
struct mesh_error {
  std::string export_name;
  int code;
  std::string message;
};

/// Bad arguments found before the library is called (wrong shape, wrong type, a value that
/// does not fit): raised as celvane3d.MeshError with code 0.
[[noreturn]] void refuse(const std::string& export_name, const std::string& message);

/// A binding's body with the export's name on a failed allocation: std::bad_alloc from the
/// library's temporaries or the binding's own copies leaves as MemoryError "export: ...".
template <class F, class Signature = decltype(&F::operator())>
struct named_call;
template <class F, class R, class C, class... A>
struct named_call<F, R (C::*)(A...) const> {
  const char* export_name;
  F body;
  R operator()(A... args) const {
    try {
      return body(std::forward<A>(args)...);
    } catch (const std::bad_alloc&) {
      throw mesh_error{export_name, -199,
                       "memory for the library's working tables or the results could not be "
                       "allocated (within the library's size caps: the allocation failed)"};
    }
  }
};

/// m.def for an export: its body runs as a named_call.
template <class F, class... Extra>
void def_export(py::module_& m, const char* name, F body, const Extra&... extra) {
  m.def(name, named_call<F>{name, std::move(body)}, extra...);
}

/// doc followed by the node order in which every export reads and returns cells.
std::string with_cell_order(const std::string& doc);

/// Raises mesh_error for code < 0 with "export: message", or MemoryError for -199.
void check_code(const char* export_name, int code, const std::string& message);

/// An argument the export only reads: a matrix or vector over the array's own memory when the
/// array already has the library's layout (owner then holds the array, so that the memory
/// outlives every use of the matrix), otherwise over one converted copy (owner is None).
/// Members are destroyed in reverse order: the matrix lets go of the memory before the array.
template <class M>
struct view {
  py::object owner;
  M matrix;
  operator const M&() const noexcept { return matrix; }
};

/// Points: an (N, 3) array of finite numbers.
dense2D<double> points_in(const char* export_name, const char* arg, const py::handle& obj);

/// Cells: an (E, k) array of integers, each in 0 .. 2^32 - 1 (the top value is NONE_ID; the
/// export's own check decides where it may stand). None gives a 0 x 0 matrix.
dense2D<unsigned> cells_in(const char* export_name, const char* arg, const py::handle& obj);

/// Node or element numbers: a 1-D array of integers, as cells_in. None gives no entries.
dense1D<unsigned> ids_in(const char* export_name, const char* arg, const py::handle& obj);

/// The read-only forms of points_in, cells_in and ids_in: same checks and messages, borrowed
/// when the array is C-ordered float64 (N, 3), C-ordered uint32 (E, k) or contiguous uint32
/// (n,), native byte order and aligned.
view<dense2D<double>> points_view(const char* export_name, const char* arg, const py::handle& obj);
view<dense2D<unsigned>> cells_view(const char* export_name, const char* arg, const py::handle& obj);
view<dense1D<unsigned>> ids_view(const char* export_name, const char* arg, const py::handle& obj);

/// A nodal field: (N,) gives a vector, (N, R) an R x N matrix; finite values not required
/// (fields may carry NaN markers), but they must be floats.
dense2D<double> field2_in(const char* export_name, const char* arg, const py::handle& obj);
dense1D<double> field1_in(const char* export_name, const char* arg, const py::handle& obj);

/// Three finite floats.
qorv::vector_fixed<double, 3> vec3_in(const char* export_name, const char* arg,
                                      const py::handle& obj);

/// A non-negative count that fits in 32 bits.
unsigned count_in(const char* export_name, const char* arg, const py::handle& obj);

/// Results: (cols, rows) arrays over the library's storage (no copy).
py::array points_out(const dense2D<double>& pos);
py::array cells_out(const dense2D<unsigned>& connect);
py::array field_out(const dense2D<double>& field);
py::array vector_out(const dense1D<double>& v);
py::array ids_out(const dense1D<unsigned>& v);

/// The words for a check's record (qorv::celvane::diagnose_*): the argument, the element and
/// slot with the library's column and row, and the rule, e.g. "connect element 0, slot 7
/// (column 0, row 7): the absent slots (NONE_ID) start here, but a mixed solid cell has 4 (TH4),
/// 5 (P5), 6 (W6) or 8 (H8) nodes". A number not below the bound "refers to <noun> v, but
/// <owner> has <bound> <noun>s"; `type` words the rows and the NONE_ID tail of the kind.
std::string fault_text(const char* arg, const qorv::celvane::check_report& fault,
                       qorv::celvane::element_type type, const std::string& noun = "node",
                       const std::string& owner = "pos");

/// Why check_IDs refuses connect as `type` against n nodes, in the words of its diagnosis.
std::string ids_problem(const char* arg, const dense2D<unsigned>& connect,
                        qorv::celvane::element_type type, unsigned n);

/// Why a preset of exactly `rows` rows and node numbers below n is refused.
std::string preset_problem(const char* arg, const dense2D<unsigned>& preset, std::uint64_t rows,
                           unsigned n);

/// The words for the record of a refused list of numbers, like fault_text: "nodes[2] refers
/// to node 9, but pos has 4 nodes" (col the place in the list, bound the count).
std::string list_fault_text(const char* arg, const qorv::celvane::check_report& fault,
                            const std::string& noun = "node", const std::string& owner = "pos");

/// Why check_IDs refuses a list of numbers against n, in the words of list_fault_text.
std::string ids1_problem(const char* arg, const dense1D<unsigned>& ids, unsigned n,
                         const std::string& noun = "node", const std::string& owner = "pos");

/// Why check_neighbor_IDs refuses a tetrahedron adjacency of n_elements columns.
std::string neighbors_problem(const char* arg, const dense2D<unsigned>& neighbors,
                              unsigned n_elements);

/// Each binding source registers its subsystem with a file-scope
///   const registration registered(bind_measure);
/// and the module runs every registered function, so that a new subsystem is one new source.
using binder = void (*)(py::module_&);
std::vector<binder>& binders();
struct registration {
  explicit registration(binder bind) { binders().push_back(bind); }
};

}  // namespace celvane3d_python

#endif  // CELVANE3D_PYTHON_BINDING_H
