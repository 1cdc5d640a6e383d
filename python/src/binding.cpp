// Conversions between numpy arrays and the library's matrices, and the error translation.
#include "binding.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace celvane3d_python {
namespace {

// Turns Python arguments into the library's matrices and vectors, and its results and failed
// checks back into numpy arrays and messages. An argument goes through as_array, a shape check,
// then float64_values or uint32_values, and ends in a block copy or, for the *_view functions, in
// a borrow of the array's memory when the layout allows. Results travel back through wrap and
// keep, which tie the library's storage to the array's lifetime. Refusals leave as a thrown
// mesh_error: code 0 for a bad argument, -199 for a size or allocation failure, and the library's
// own negative codes through check_code.
py::object numpy() { return py::module_::import("numpy"); }

// Written like a Python tuple: one dimension gives "(5,)" with its trailing comma, two give "(5,
// 3)", and a 0-d scalar gives "()".
std::string shape_text(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    if (d > 0) s += ", ";
    s += std::to_string(a.shape(d));
  }
  return s + (a.ndim() == 1 ? ",)" : ")");
}

py::array as_array(const char* export_name, const char* arg, const py::handle& obj) {
  // asarray takes lists and nested sequences too, and passes an ndarray on without copying, so a
  // later borrow can still reach the caller's own memory. A Python exception raised here is
  // replaced by a refusal that names the argument.
  try {
    return py::array::ensure(numpy().attr("asarray")(obj));
  } catch (py::error_already_set&) {
    refuse(export_name, std::string(arg) + " is not an array");
  }
}

char kind_of(const py::array& a) { return a.dtype().kind(); }

// Values of an integer array checked to lie in 0 .. 2^32 - 1, returned as a C-ordered uint32
// array of the same shape; a wider or negative value is refused, never wrapped.
py::array uint32_values(const char* export_name, const char* arg, const py::array& a,
                        const char* what) {
  const char kind = kind_of(a);
  // Only numpy's signed ('i') and unsigned ('u') integer kinds pass; booleans and floats are
  // refused, even floats with whole values.
  if (kind != 'i' && kind != 'u')
    refuse(export_name, std::string(arg) + " must hold integers (" + what + "), not " +
                            py::str(a.dtype()).cast<std::string>());
  // Unsigned types of at most 4 bytes fit by their type and skip the scan, and an empty array has
  // no minimum, on which numpy would raise. Other integer arrays are scanned: int64 values [0, 7,
  // -1] give lo = -1 and are refused before the conversion at the end could wrap -1 to 4294967295.
  if (a.size() > 0 && !(kind == 'u' && a.itemsize() <= 4)) {
    const py::object lo = a.attr("min")(), hi = a.attr("max")();
    // The comparisons run on Python integers, which have no fixed width, so uint64 values above
    // 2^63 compare correctly too.
    if (lo.cast<py::int_>() < py::int_(0))
      refuse(export_name, std::string(arg) + " holds the negative number " +
                              py::str(lo).cast<std::string>() + " (" + what +
                              " are zero-based; absent slots are NONE_ID)");
    // 4294967295 still passes, being NONE_ID; 4294967296 is the first value refused.
    if (hi.cast<py::int_>() > py::int_(0xFFFFFFFFLL))
      refuse(export_name, std::string(arg) + " holds " + py::str(hi).cast<std::string>() +
                              ", wider than 32 bits (" + what + " must be below 2**32)");
  }
  // An array that is already contiguous uint32 comes back over the same memory, which is what lets
  // the callers borrow it; anything else becomes a new array.
  return numpy().attr("ascontiguousarray")(a, "uint32");
}

// Builds a (cols, rows) array over existing storage, so that each matrix column becomes one numpy
// row. The owner is set as the array's base: with a base pybind11 refers to data instead of
// copying it, and the storage lives as long as the array.
template <class T>
py::array wrap(const T* data, std::size_t cols, std::size_t rows, std::size_t ld,
               py::object owner) {
  const std::vector<py::ssize_t> shape{py::ssize_t(cols), py::ssize_t(rows)};
  // An empty matrix may have no storage to point at, so it becomes a fresh array that still keeps
  // its shape, such as (0, 8).
  if (data == nullptr || cols == 0 || rows == 0) return py::array_t<T>(shape);
  // The step from column to column uses ld, not rows, so padding below a column is skipped:
  // doubles with rows = 3 and ld = 4 give strides of 32 and 8 bytes, with ld = 3 they give 24 and
  // 8.
  const std::vector<py::ssize_t> strides{py::ssize_t(ld * sizeof(T)), py::ssize_t(sizeof(T))};
  py::array a(py::dtype::of<T>(), shape, strides, data, owner);
  // Results are new arrays the caller owns; writing to them is fine.
  return a;
}

template <class T>
py::capsule keep(const dense2D<T>& m) {
  // The capsule holds a heap copy of the matrix object and deletes it when the last array using it
  // goes. The pointer handed to wrap comes from the caller's matrix, so this relies on a copied
  // dense2D sharing its storage; with a deep copy the array would point at memory freed with the
  // caller's matrix.
  return py::capsule(new dense2D<T>(m), [](void* p) { delete static_cast<dense2D<T>*>(p); });
}

template <class T>
py::capsule keep(const dense1D<T>& v) {
  return py::capsule(new dense1D<T>(v), [](void* p) { delete static_cast<dense1D<T>*>(p); });
}

// The refusal of a copy or view that the library's containers cannot hold: past their caps
// (a dimension wider than 32 bits, or more entries than one block may have), or within them
// when the memory could not be had.
template <class T>
[[noreturn]] void too_large(const char* export_name, const char* arg, std::size_t rows,
                            std::size_t cols, bool vector) {
  // Columns come first, in the order of the numpy shape the caller passed: 3 rows and 10 columns
  // read "10 x 3".
  const std::string extent = vector ? std::to_string(rows) + " entries"
                                    : std::to_string(cols) + " x " + std::to_string(rows);
  throw mesh_error{export_name, -199,
                   std::string(arg) + " (" + extent + ") is past the library's caps of " +
                       std::to_string(qorv::detail::max_entries<T>()) +
                       " entries per block and 2**32 - 1 per dimension"};
}

template <class T>
bool within_caps(std::size_t rows, std::size_t cols) {
  // The dimensions are tested first, so the 64-bit product cannot overflow: (2^32 - 1)^2 is still
  // below 2^64.
  return rows <= 0xFFFFFFFFu && cols <= 0xFFFFFFFFu &&
         std::uint64_t(rows) * cols <= qorv::detail::max_entries<T>();
}

// Carries the same code as too_large, but its message says that the size itself was allowed and
// only the memory was lacking.
[[noreturn]] void allocation_failed(const char* export_name, const char* arg, std::size_t rows,
                                    std::size_t cols, bool vector) {
  const std::string extent = vector ? std::to_string(rows) + " entries"
                                    : std::to_string(cols) + " x " + std::to_string(rows);
  throw mesh_error{export_name, -199,
                   "the copy of " + std::string(arg) + " (" + extent +
                       ", within the library's caps) could not be allocated"};
}

// A rows x cols matrix filled from a C-ordered (cols, rows) block of the same entry type.
template <class T>
dense2D<T> matrix_from_block(const char* export_name, const char* arg, const void* src,
                             std::size_t rows, std::size_t cols) {
  // Must come before resize: the casts to unsigned would cut a dimension of 2^32 + 1 down to 1,
  // and the copy would then run past the allocation.
  if (!within_caps<T>(rows, cols)) too_large<T>(export_name, arg, rows, cols, false);
  dense2D<T> m;
  if (!m.resize(unsigned(rows), unsigned(cols)))
    allocation_failed(export_name, arg, rows, cols, false);
  // A C-ordered (cols, rows) block has the same bytes as the columns laid end to end, so one copy
  // is enough. This relies on a freshly resized matrix having no gap between its columns. An empty
  // matrix may have no storage, so nothing is copied for it.
  if (rows * cols > 0) std::memcpy(m.data(), src, rows * cols * sizeof(T));
  return m;
}

template <class T>
dense1D<T> vector_from_block(const char* export_name, const char* arg, const void* src,
                             std::size_t n) {
  // A vector is measured as n x 1, so the same caps apply to its length.
  if (!within_caps<T>(n, 1)) too_large<T>(export_name, arg, n, 1, true);
  dense1D<T> v;
  if (!v.resize(unsigned(n))) allocation_failed(export_name, arg, n, 1, true);
  if (n > 0) std::memcpy(v.data(), src, n * sizeof(T));
  return v;
}

// True when the validated array a already is the library's layout: C-ordered entries of T,
// native byte order, aligned. Such an array is borrowed instead of copied.
template <class T>
bool borrowable(const py::array& a) {
  // The isinstance test compares the dtype, which a byte-swapped array fails, and the C-order
  // flag, but not the address, so alignment is tested separately. Empty arrays are never borrowed;
  // they take the copying path, which copies nothing.
  return a.size() > 0 && py::isinstance<py::array_t<T, py::array::c_style>>(a) &&
         reinterpret_cast<std::uintptr_t>(a.data()) % alignof(T) == 0;
}

// The limits of matrix_from_block and vector_from_block, with their messages, for memory that
// is borrowed instead.
template <class T>
void check_extent(const char* export_name, const char* arg, std::size_t rows, std::size_t cols,
                  bool vector) {
  if (!within_caps<T>(rows, cols)) too_large<T>(export_name, arg, rows, cols, vector);
}

// A rows x cols matrix from the validated C-ordered (cols, rows) array a: over a's memory when
// owner is given and the layout allows (owner then keeps a alive), otherwise one block copy.
template <class T>
dense2D<T> matrix_from_array(const char* export_name, const char* arg, const py::array& a,
                             std::size_t rows, std::size_t cols, py::object* owner) {
  // Without an owner nobody would keep the array alive, and the caller wants memory of its own
  // that the export may write to, so the data is copied.
  if (owner == nullptr || !borrowable<T>(a))
    return matrix_from_block<T>(export_name, arg, a.data(), rows, cols);
  // Borrowing skips matrix_from_block and its check, so the limits are tested here, before the
  // casts to unsigned below.
  check_extent<T>(export_name, arg, rows, cols, false);
  // The exports take borrowed inputs by const reference: nothing writes through this pointer.
  T* data = const_cast<T*>(static_cast<const T*>(a.data()));
  // The last argument is the distance between columns. It equals rows because borrowable has
  // established that the array is C-contiguous.
  dense2D<T> m = dense2D<T>::borrow(data, unsigned(rows), unsigned(cols), unsigned(rows));
  *owner = a;
  return m;
}

template <class T>
dense1D<T> vector_from_array(const char* export_name, const char* arg, const py::array& a,
                             std::size_t n, py::object* owner) {
  // Same choice as in matrix_from_array: copy when there is no owner or the layout differs, borrow
  // otherwise.
  if (owner == nullptr || !borrowable<T>(a))
    return vector_from_block<T>(export_name, arg, a.data(), n);
  check_extent<T>(export_name, arg, n, 1, true);
  T* data = const_cast<T*>(static_cast<const T*>(a.data()));
  dense1D<T> v = dense1D<T>::borrow(data, unsigned(n));
  *owner = a;
  return v;
}

py::array float64_values(const char* export_name, const char* arg, const py::array& a) {
  const char kind = kind_of(a);
  // Integers are accepted and converted; booleans, complex numbers, strings and objects are
  // refused.
  if (kind != 'f' && kind != 'i' && kind != 'u')
    refuse(export_name,
           std::string(arg) + " must hold numbers, not " + py::str(a.dtype()).cast<std::string>());
  // A contiguous float64 array keeps its memory here; other types are converted, and integers
  // beyond 2^53 may be rounded.
  return numpy().attr("ascontiguousarray")(a, "float64");
}

}  // namespace

std::vector<binder>& binders() {
  // A local static is built on the first call, so registration objects in other sources can add to
  // the list during static initialization, whatever order the sources are initialized in.
  static std::vector<binder> all;
  return all;
}

void refuse(const std::string& export_name, const std::string& message) {
  throw mesh_error{export_name, 0, message};
}

// Returns a new string. Callers that take c_str() of the result must use it within the same full
// expression, after which the temporary is gone.
std::string with_cell_order(const std::string& doc) {
  return doc +
         "\nNode order: cells are rows of zero-based node numbers in the library's local order\n"
         "(README, orientation of the element types). A positive tetrahedron has\n"
         "det(x0 - x3, x1 - x3, x2 - x3) > 0: the opposite turn of .msh, .vtu and .inp files,\n"
         "whose nodes 0 and 1 are exchanged. Pyramids, wedges and hexahedra list the base\n"
         "turning counterclockwise seen from the apex or top, then the apex or the top nodes\n"
         "(i + 3 or i + 4 above i); higher-order rows follow the conversions' layout.\n"
         "celvane3d.read, from_meshio and from_gmsh give cells in this order.";
}

void check_code(const char* export_name, int code, const std::string& message) {
  // Zero and positive codes pass silently; a caller to whom a positive code matters has to read it
  // itself.
  if (code >= 0) return;
  throw mesh_error{export_name, code, message};
}

namespace {

// Shared by points_in and points_view, which differ only in the owner they pass. The tests run
// from cheap to costly: shape, then number type, then the scan for non-finite values.
dense2D<double> points_matrix(const char* export_name, const char* arg, const py::handle& obj,
                              py::object* owner) {
  py::array a = as_array(export_name, arg, obj);
  // Lets an empty list, shape (0,), and any (0, k) array stand for no points, giving a 3 x 0
  // matrix. A (5, 0) array is empty too, but it claims five nodes without coordinates and falls
  // through to the refusal.
  if (a.size() == 0 && a.ndim() <= 2 && (a.ndim() < 2 || a.shape(1) == 3 || a.shape(0) == 0))
    return dense2D<double>(3, 0);
  if (a.ndim() != 2 || a.shape(1) != 3)
    refuse(export_name,
           std::string(arg) + " must be an (N, 3) array of points, not shape " + shape_text(a));
  py::array f = float64_values(export_name, arg, a);
  // Reducing over axis 1 leaves one flag per node, so a position in finite is a node number: [[0,
  // 0, 0], [1, nan, 0]] gives [True, False], and the message names node 1.
  const py::object finite = numpy().attr("isfinite")(f).attr("all")(py::arg("axis") = 1);
  if (!finite.attr("all")().cast<bool>()) {
    const py::object bad = numpy().attr("flatnonzero")(numpy().attr("logical_not")(finite));
    refuse(export_name, std::string(arg) + " holds a non-finite coordinate at node " +
                            py::str(bad[py::int_(0)]).cast<std::string>());
  }
  // The (N, 3) array becomes 3 rows by N columns.
  return matrix_from_array<double>(export_name, arg, f, 3, std::size_t(f.shape(0)), owner);
}

dense2D<unsigned> cells_matrix(const char* export_name, const char* arg, const py::handle& obj,
                               py::object* owner) {
  if (obj.is_none()) return dense2D<unsigned>();
  py::array a = as_array(export_name, arg, obj);
  // An empty list turns into a float64 array of shape (0,), which would fail both the dimension
  // and the integer check, so it is taken as no cells first.
  if (a.size() == 0 && a.ndim() == 1) return dense2D<unsigned>();
  if (a.ndim() != 2)
    refuse(export_name, std::string(arg) + " must be an (E, k) array of node numbers, not shape " +
                            shape_text(a));
  py::array u = uint32_values(export_name, arg, a, "node numbers");
  // The dimensions swap: a (10, 8) array becomes 8 rows by 10 columns. Any k is accepted here,
  // since the element type is not known at this point.
  return matrix_from_array<unsigned>(export_name, arg, u, std::size_t(u.shape(1)),
                                     std::size_t(u.shape(0)), owner);
}

dense1D<unsigned> ids_vector(const char* export_name, const char* arg, const py::handle& obj,
                             py::object* owner) {
  if (obj.is_none()) return dense1D<unsigned>();
  py::array a = as_array(export_name, arg, obj);
  // Refuses a bare number as well, because asarray makes it 0-d.
  if (a.ndim() != 1)
    refuse(export_name,
           std::string(arg) + " must be a 1-D array of numbers, not shape " + shape_text(a));
  py::array u = uint32_values(export_name, arg, a, "numbers");
  return vector_from_array<unsigned>(export_name, arg, u, std::size_t(u.shape(0)), owner);
}

}  // namespace

dense2D<double> points_in(const char* export_name, const char* arg, const py::handle& obj) {
  // The null owner forces a copy, so the export may change or grow the matrix without touching the
  // caller's array.
  return points_matrix(export_name, arg, obj, nullptr);
}

dense2D<unsigned> cells_in(const char* export_name, const char* arg, const py::handle& obj) {
  return cells_matrix(export_name, arg, obj, nullptr);
}

dense1D<unsigned> ids_in(const char* export_name, const char* arg, const py::handle& obj) {
  return ids_vector(export_name, arg, obj, nullptr);
}

view<dense2D<double>> points_view(const char* export_name, const char* arg, const py::handle& obj) {
  view<dense2D<double>> v;
  // The borrowed matrix points into the array's buffer and not into v, so returning v by value
  // leaves it valid.
  v.matrix = points_matrix(export_name, arg, obj, &v.owner);
  return v;
}

view<dense2D<unsigned>> cells_view(const char* export_name, const char* arg,
                                   const py::handle& obj) {
  view<dense2D<unsigned>> v;
  v.matrix = cells_matrix(export_name, arg, obj, &v.owner);
  return v;
}

view<dense1D<unsigned>> ids_view(const char* export_name, const char* arg, const py::handle& obj) {
  view<dense1D<unsigned>> v;
  v.matrix = ids_vector(export_name, arg, obj, &v.owner);
  return v;
}

// Has no finiteness scan, unlike points_matrix, so NaN and infinity pass through unchanged. The
// data is copied, never borrowed.
dense2D<double> field2_in(const char* export_name, const char* arg, const py::handle& obj) {
  py::array a = as_array(export_name, arg, obj);
  if (a.ndim() != 2)
    refuse(export_name, std::string(arg) + " must be an (N, R) array, not shape " + shape_text(a));
  py::array f = float64_values(export_name, arg, a);
  return matrix_from_block<double>(export_name, arg, f.data(), std::size_t(f.shape(1)),
                                   std::size_t(f.shape(0)));
}

dense1D<double> field1_in(const char* export_name, const char* arg, const py::handle& obj) {
  py::array a = as_array(export_name, arg, obj);
  if (a.ndim() != 1)
    refuse(export_name, std::string(arg) + " must be an (N,) array, not shape " + shape_text(a));
  py::array f = float64_values(export_name, arg, a);
  return vector_from_block<double>(export_name, arg, f.data(), std::size_t(f.shape(0)));
}

qorv::vector_fixed<double, 3> vec3_in(const char* export_name, const char* arg,
                                      const py::handle& obj) {
  py::array a = as_array(export_name, arg, obj);
  if (a.ndim() != 1 || a.shape(0) != 3)
    refuse(export_name, std::string(arg) + " must be 3 numbers, not shape " + shape_text(a));
  py::array f = float64_values(export_name, arg, a);
  // Plain indexing is valid because float64_values returned a contiguous array, whatever strides
  // the argument had.
  const double* d = static_cast<const double*>(f.data());
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(d[i])) refuse(export_name, std::string(arg) + " must be finite");
  return qorv::vector_fixed<double, 3>{d[0], d[1], d[2]};
}

unsigned count_in(const char* export_name, const char* arg, const py::handle& obj) {
  // numpy integers such as np.int64(3) are not Python ints; they are turned into one through
  // __index__, and the second call then takes the path below. A float has no __index__ and ends in
  // the refusal.
  if (!py::isinstance<py::int_>(obj) || py::isinstance<py::bool_>(obj)) {
    py::object index;
    try {
      index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
    } catch (...) {
    }
    if (!index) {
      // The failed conversion left a Python exception pending; it is cleared so that only the
      // refusal thrown next reaches the caller.
      PyErr_Clear();
      refuse(export_name, std::string(arg) + " must be an integer");
    }
    return count_in(export_name, arg, index);
  }
  const py::int_ v = obj.cast<py::int_>();
  if (v < py::int_(0)) refuse(export_name, std::string(arg) + " must not be negative");
  // Compared as Python integers before the cast, so a number of any size gets this message instead
  // of a failed conversion. 4294967295 is the largest count accepted.
  if (v > py::int_(0xFFFFFFFFLL))
    refuse(export_name, std::string(arg) + " = " + py::str(py::object(v)).cast<std::string>() +
                            " is wider than 32 bits");
  return v.cast<unsigned>();
}

py::array points_out(const dense2D<double>& pos) {
  // The pointer is read from pos while keep holds a copy of pos, so the array stays valid after
  // the caller's matrix is gone.
  return wrap(pos.data(), pos.cols(), pos.rows(), pos.ld(), keep(pos));
}

py::array cells_out(const dense2D<unsigned>& connect) {
  return wrap(connect.data(), connect.cols(), connect.rows(), connect.ld(), keep(connect));
}

py::array field_out(const dense2D<double>& field) {
  return wrap(field.data(), field.cols(), field.rows(), field.ld(), keep(field));
}

py::array vector_out(const dense1D<double>& v) {
  if (v.data() == nullptr || v.size() == 0) return py::array_t<double>(0);
  // The empty stride list makes pybind11 compute contiguous strides, and the capsule as base
  // avoids a copy of the data.
  return py::array(py::dtype::of<double>(), {py::ssize_t(v.size())}, {}, v.data(), keep(v));
}

py::array ids_out(const dense1D<unsigned>& v) {
  if (v.data() == nullptr || v.size() == 0) return py::array_t<std::uint32_t>(0);
  return py::array(py::dtype::of<std::uint32_t>(), {py::ssize_t(v.size())}, {}, v.data(), keep(v));
}

namespace {

// The mixed types allow fixed widths that a single bound cannot express, so bound is used only for
// the other types.
std::string rows_expected(qorv::celvane::element_type type, unsigned bound) {
  switch (type) {
    case qorv::celvane::ET_FACE_MIX: return "3 (triangles) or 4 (quadrangles)";
    case qorv::celvane::ET_SOLID_MIX: return "8 (mixed cells)";
    default: return std::to_string(bound);
  }
}

std::string tail_rule(qorv::celvane::element_type type) {
  switch (type) {
    case qorv::celvane::ET_FACE_MIX: return "a surface cell of 4 slots has 3 or 4 nodes";
    case qorv::celvane::ET_SOLID_MIX:
      return "a mixed solid cell has 4 (TH4), 5 (P5), 6 (W6) or 8 (H8) nodes";
    default: return "every slot of these elements holds a node";
  }
}


}  // namespace

// Builds the whole sentence from the record's fields. Their meaning depends on the rule: for most
// rules row is a slot, but for CR_ROWS it is the number of rows found, so row = 6 and bound = 8
// read "connectH8 has 6 nodes per element, expected 8".
std::string fault_text(const char* arg, const qorv::celvane::check_report& fault,
                       qorv::celvane::element_type type, const std::string& noun,
                       const std::string& owner) {
  namespace cv = qorv::celvane;
  const std::string name = arg;
  const std::string at = name + " element " + std::to_string(fault.col) + ", slot " +
                         std::to_string(fault.row) + " (column " + std::to_string(fault.col) +
                         ", row " + std::to_string(fault.row) + ")";
  // The switch has no default; a rule without a case here leaves it and gets the general sentence
  // at the end.
  switch (fault.rule) {
    case cv::CR_PASSED: return name + " passes the library's check";
    case cv::CR_ROWS:
      return name + " has " + std::to_string(fault.row) +
             " nodes per element, expected " + rows_expected(type, fault.bound);
    case cv::CR_NOT_BELOW:
      // NONE_ID is the largest 32-bit number and fails the bound as well, so it is named instead
      // of printed as a node. An ordinary value gives "... refers to node 12, but pos has 10
      // nodes" for value = 12 and bound = 10.
      return at + (fault.value == qorv::NONE_ID ? " holds NONE_ID (an absent slot)"
                                                : " refers to " + noun + " " +
                                                      std::to_string(fault.value)) +
             ", but " + owner + " has " + std::to_string(fault.bound) + " " + noun + "s";
    case cv::CR_NONE_ID: return at + " is NONE_ID, but " + tail_rule(type);
    case cv::CR_TAIL_START:
      return at + ": the absent slots (NONE_ID) start here, but " + tail_rule(type);
    case cv::CR_AFTER_NONE_ID:
      return at + " holds " + std::to_string(fault.value) +
             " after an absent slot (NONE_ID may only end an element)";
    case cv::CR_CROWDED_FACE:
      return at + ": the face opposite this slot has the nodes of two other faces (a face "
             "shared by more than two tetrahedra)";
  }
  return name + " is refused by the library's check";
}

std::string ids_problem(const char* arg, const dense2D<unsigned>& connect,
                        qorv::celvane::element_type type, unsigned n) {
  // Runs the diagnosis on connect itself, so the matrix and n must be those the refused call
  // checked for the text to fit.
  return fault_text(arg, qorv::celvane::diagnose_IDs(connect, type, n), type);
}

std::string preset_problem(const char* arg, const dense2D<unsigned>& preset, std::uint64_t rows,
                           unsigned n) {
  // The row count is compared first because the diagnosis below is not told the expected count.
  // rows has 64 bits, so a large expected count is not wrapped before the comparison.
  if (preset.rows() != rows)
    return std::string(arg) + " has " + std::to_string(preset.rows()) +
           " nodes per element, expected " + std::to_string(rows);
  // ET_H8 only selects wording here: it is not a mixed type, so a NONE_ID is explained with "every
  // slot of these elements holds a node".
  return fault_text(arg, qorv::celvane::diagnose_IDs(preset, n), qorv::celvane::ET_H8);
}

std::string list_fault_text(const char* arg, const qorv::celvane::check_report& fault,
                            const std::string& noun, const std::string& owner) {
  // col is the place in the list; the rule and row are not read, since the sentence is always
  // about a value that is not below the bound.
  return std::string(arg) + "[" + std::to_string(fault.col) + "]" +
         (fault.value == qorv::NONE_ID ? " is NONE_ID"
                                       : " refers to " + noun + " " + std::to_string(fault.value)) +
         ", but " + owner + " has " + std::to_string(fault.bound) + " " + noun + "s";
}

std::string ids1_problem(const char* arg, const dense1D<unsigned>& ids, unsigned n,
                         const std::string& noun, const std::string& owner) {
  return list_fault_text(arg, qorv::celvane::diagnose_IDs(ids, n), noun, owner);
}

std::string neighbors_problem(const char* arg, const dense2D<unsigned>& neighbors,
                              unsigned n_elements) {
  // The entries are element numbers, so the noun and owner change: value 9 with 5 elements reads
  // "refers to element 9, but connectM has 5 elements".
  return fault_text(arg, qorv::celvane::diagnose_neighbor_IDs(neighbors, n_elements),
                    qorv::celvane::ET_TH4, "element", "connectM");
}

}  // namespace celvane3d_python
