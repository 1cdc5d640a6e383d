// The extension module celvane3d._celvane3d: one registration per subsystem.
#include "binding.h"

namespace py = pybind11;

namespace {

// For the tests: whether the matrix that a read-only argument of the given kind ("points",
// "cells" or "ids") gets for obj is over the memory of np.asarray(obj) itself, without a copy.
template <class View>
bool borrows(const View& v, const py::handle& obj) {
  const py::array a = py::array::ensure(py::module_::import("numpy").attr("asarray")(obj));
  return !v.owner.is_none() && v.matrix.data() != nullptr && a && a.data() == v.matrix.data();
}

bool shares_memory(const py::handle& obj, const std::string& kind) {
  namespace binding = celvane3d_python;
  const char* name = "_shares_memory";
  if (kind == "points") return borrows(binding::points_view(name, "array", obj), obj);
  if (kind == "cells") return borrows(binding::cells_view(name, "array", obj), obj);
  if (kind == "ids") return borrows(binding::ids_view(name, "array", obj), obj);
  binding::refuse(name, "kind must be \"points\", \"cells\" or \"ids\"");
}

}  // namespace

PYBIND11_MODULE(_celvane3d, m) {
  m.doc() = "Bindings of the celvane3d library; use the celvane3d package.";
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const celvane3d_python::mesh_error& e) {
      const std::string text = e.export_name + ": " + e.message;
      if (e.code == -199) {
        PyErr_SetString(PyExc_MemoryError, text.c_str());
        return;
      }
      py::object mesh_error = py::module_::import("celvane3d.errors").attr("MeshError");
      py::object error = mesh_error(text, e.code, e.export_name);
      PyErr_SetObject(mesh_error.ptr(), error.ptr());
    }
  });
  m.attr("NONE_ID") = py::int_(qorv::NONE_ID);
  m.def("_shares_memory", &shares_memory, py::arg("array"), py::arg("kind"),
        "Test aid: whether a read-only argument of this kind is passed without a copy.");
  for (celvane3d_python::binder bind : celvane3d_python::binders()) bind(m);
}
