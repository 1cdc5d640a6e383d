// Field and metric interpolation on a background mesh of tetrahedra.
#include "binding.h"

#include <memory>
#include <type_traits>

#include "interpolate/arguments.h"
#include "interpolate/point_locator.h"

namespace celvane3d_python {
namespace {

namespace lib = qorv::celvane3d;

struct background {
  view<dense2D<double>> pos;
  view<dense2D<unsigned>> connectM, neighbors;
  view<dense1D<unsigned>> ancestors;
};

background background_in(const char* name, const py::handle& pos, const py::handle& connectM,
                         const py::handle& neighbors, const py::handle& ancestors) {
  return {points_view(name, "pos", pos), cells_view(name, "connectM", connectM),
          cells_view(name, "neighbors", neighbors), ids_view(name, "ancestors", ancestors)};
}

view<dense1D<unsigned>> nodes_or_all(const char* name, const py::handle& nodes, unsigned n) {
  if (!nodes.is_none()) return ids_view(name, "nodes", nodes);
  view<dense1D<unsigned>> all;
  if (!all.matrix.resize(n)) check_code(name, -199, "the node list could not be allocated");
  for (unsigned i = 0; i < n; ++i) all.matrix[i] = i;
  return all;
}

std::string interpolate_problem(int code, const background& b, const dense1D<unsigned>& nodes,
                                const std::string& field_shape) {
  const unsigned n = b.pos.matrix.cols();
  switch (code) {
    case -1: return "pos does not have 3 coordinates per node";
    case -2:
      return "connectM has " + std::to_string(b.connectM.matrix.rows()) +
             " nodes per element, expected 4 (tetrahedra)";
    case -3:
      return "neighbors must be (E, 4) with E = " + std::to_string(b.connectM.matrix.cols()) +
             " elements, as connectM; it is (" + std::to_string(b.neighbors.matrix.cols()) + ", " +
             std::to_string(b.neighbors.matrix.rows()) + ")";
    case -4:
      return "ancestors has " + std::to_string(b.ancestors.matrix.size()) +
             " entries, but pos has " + std::to_string(n) + " nodes";
    case -5: return field_shape;
    case -6: return ids1_problem("nodes", nodes, n);
    default: return "refused with code " + std::to_string(code);
  }
}

std::string locate_problem(int code, const background& b, const dense1D<unsigned>& nodes,
                           double reach) {
  if (code == -5) return "reach must be 0 or more (infinity: every outside node); it is " +
                         std::to_string(reach);
  return interpolate_problem(code, b, nodes, "");
}

// Why a blend refused its location, in the words of the record its check gives. The shape of
// the values (-4) is the binding's to word; every check before it and after it is the
// library's, run again with the values taken as fitting.
std::string blend_problem(int code, const dense2D<unsigned>& connectM,
                          const dense1D<unsigned>& nodes, const dense1D<unsigned>& elements,
                          const dense2D<double>& weights, unsigned n_values, const char* values_arg,
                          const std::string& values_shape) {
  if (code == -4) return values_shape;
  const lib::location_fault fault =
      lib::diagnose_location(connectM, nodes, elements, weights, true, n_values);
  switch (fault.code) {
    case -1: return fault_text("connectM", fault.report, qorv::celvane::ET_TH4);
    case -2:
      return "elements (" + std::to_string(elements.size()) + ",) and weights (" +
             std::to_string(weights.cols()) + ", " + std::to_string(weights.rows()) +
             ") must be (K,) and (K, 3) with K = " + std::to_string(nodes.size()) +
             " listed nodes, as locate returns them";
    case -3:
      return list_fault_text("elements", fault.report, "element", "connectM") +
             " (NONE_ID and BACKGROUND_NODE aside)";
    case -5:
      if (fault.in_connectM)
        return fault_text("connectM", fault.report, qorv::celvane::ET_TH4, "node", values_arg);
      return list_fault_text("nodes", fault.report, "node", values_arg);
    default: return "refused with code " + std::to_string(code);
  }
}

lib::outside_values outside_in(const char* name, const std::string& outside) {
  if (outside == "keep") return lib::outside_values::keep;
  if (outside == "nan") return lib::outside_values::not_a_number;
  refuse(name, "outside must be 'keep' or 'nan', not '" + outside + "'");
}

// The values `arg` of an export, (N,) as a vector (one value per node: a field, sizes) or
// (N, R) as a matrix; apply(values) calls the export, problem(code, values) words its refusal.
// Returns the new values.
template <class Apply, class Problem>
py::array with_values(const char* name, const char* arg, const py::handle& values, Apply apply,
                      Problem problem) {
  auto run = [&](auto& v) {
    const int code = apply(v);
    if (code < 0) check_code(name, code, problem(code, v));
  };
  const py::array a = py::array::ensure(py::module_::import("numpy").attr("asarray")(values));
  if (a && a.ndim() == 1) {
    dense1D<double> v = field1_in(name, arg, values);
    run(v);
    return vector_out(v);
  }
  dense2D<double> v = field2_in(name, arg, values);
  run(v);
  return field_out(v);
}

// "(N, R)" of a matrix of values as numpy shows it.
std::string shape_of(const dense2D<double>& v) {
  return "(" + std::to_string(v.cols()) + ", " + std::to_string(v.rows()) + ")";
}

// What a blend reads before its values, in argument order.
struct location_in {
  view<dense2D<unsigned>> connectM;
  view<dense1D<unsigned>> elements;
  dense2D<double> weights;
  lib::outside_values outside;
};

location_in location_of(const char* name, const py::handle& connectM, const py::handle& elements,
                        const py::handle& weights, const std::string& outside) {
  location_in in{cells_view(name, "connectM", connectM), ids_view(name, "elements", elements),
                 field2_in(name, "weights", weights), lib::outside_values::keep};
  in.outside = outside_in(name, outside);
  return in;
}

// The body of blend and blend_metrics: the values `arg`, the node list (None: every node of
// the values), apply(list, values) calling the export, the refusal worded from the location's
// record; matrix_shape words a matrix of the wrong shape (-4).
template <class Apply>
py::array blended(const char* name, const char* arg, const location_in& at, const py::handle& nodes,
                  const py::handle& values, Apply apply, const std::string& matrix_shape) {
  view<dense1D<unsigned>> list;
  return with_values(
      name, arg, values,
      [&](auto& v) {
        list = nodes_or_all(name, nodes, lib::field_columns(v));
        return apply(list.matrix, v);
      },
      [&](int code, const auto& v) {
        std::string shape;
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, dense2D<double>>)
          shape = matrix_shape + "; it is " + shape_of(v);
        return blend_problem(code, at.connectM, list, at.elements, at.weights,
                             lib::field_columns(v), arg, shape);
      });
}

// Calls a Python callable with (done, total); the first exception it raises is kept, later
// reports are dropped, and the exception is raised when the export has returned.
struct progress_trampoline {
  py::object callable;
  std::unique_ptr<py::error_already_set> error;
  static void report(void* context, unsigned done, unsigned total) {
    auto* self = static_cast<progress_trampoline*>(context);
    if (self->error) return;
    try {
      self->callable(done, total);
    } catch (py::error_already_set& e) {
      self->error = std::make_unique<py::error_already_set>(std::move(e));
    }
  }
};

}  // namespace

void bind_interpolate(py::module_& m);
const registration registered(bind_interpolate);

void bind_interpolate(py::module_& m) {
  def_export(
      m, "interpolate",
      [](const py::handle& pos, const py::handle& connectM, const py::handle& neighbors,
         const py::handle& ancestors, const py::handle& field, const py::handle& nodes) {
        const char* name = "interpolate";
        background b = background_in(name, pos, connectM, neighbors, ancestors);
        const view<dense1D<unsigned>> list = nodes_or_all(name, nodes, b.pos.matrix.cols());
        const unsigned n = b.pos.matrix.cols();
        return with_values(
            name, "field", field,
            [&](auto& f) {
              return lib::interpolate(b.pos, b.connectM, b.neighbors, b.ancestors, f, list);
            },
            [&](int code, const auto& f) {
              const bool vector = std::is_same_v<std::decay_t<decltype(f)>, dense1D<double>>;
              return interpolate_problem(code, b, list,
                                         "field has " + std::to_string(lib::field_columns(f)) +
                                             (vector ? " values" : " rows") + ", but pos has " +
                                             std::to_string(n) + " nodes");
            });
      },
      py::arg("pos"), py::arg("connectM"), py::arg("neighbors"), py::arg("ancestors"),
      py::arg("field"), py::arg("nodes") = py::none(),
      with_cell_order(
          "Linear interpolation of a nodal field from the background tetrahedra connectM (E, 4)\n"
          "onto the listed nodes whose ancestor is NONE_ID (background nodes have an incident\n"
          "tetrahedron in ancestors, see tet_ancestors; neighbors from tet_neighbors).\n"
          "pos: (N, 3) holding both the background nodes and the target nodes; field: (N,) or\n"
          "(N, R); nodes: node numbers to process (default: all). Nodes outside the background\n"
          "keep their values. Returns the new field.\n"
          "MeshError: -1 pos; -2 connectM; -3 neighbors; -4 ancestors; -5 field; -6 nodes.")
          .c_str());
  def_export(
      m, "interpolate_metrics",
      [](const py::handle& pos, const py::handle& connectM, const py::handle& neighbors,
         const py::handle& ancestors, const py::handle& metrics, const py::handle& nodes,
         bool keep_valid) {
        const char* name = "interpolate_metrics";
        background b = background_in(name, pos, connectM, neighbors, ancestors);
        view<dense1D<unsigned>> list;
        if (!nodes.is_none()) list = ids_view(name, "nodes", nodes);
        const unsigned n = b.pos.matrix.cols();
        return with_values(
            name, "metrics", metrics,
            [&](auto& M) {
              return nodes.is_none() ? lib::interpolate_metrics(b.pos, b.connectM, b.neighbors,
                                                                b.ancestors, M, keep_valid)
                                     : lib::interpolate_metrics(b.pos, b.connectM, b.neighbors,
                                                                b.ancestors, M, list, keep_valid);
            },
            [&](int code, const auto& M) {
              std::string shape;
              if constexpr (std::is_same_v<std::decay_t<decltype(M)>, dense1D<double>>)
                shape = "metrics has " + std::to_string(M.size()) + " sizes, but pos has " +
                        std::to_string(n) + " nodes";
              else
                shape = "metrics must be (N, 6) with N = " + std::to_string(n) + " nodes; it is " +
                        shape_of(M);
              return interpolate_problem(code, b, list, shape);
            });
      },
      py::arg("pos"), py::arg("connectM"), py::arg("neighbors"), py::arg("ancestors"),
      py::arg("metrics"), py::arg("nodes") = py::none(), py::arg("keep_valid") = false,
      with_cell_order(
          "Interpolation of metrics (N, 6) packed m11 m12 m22 m13 m23 m33 (simultaneous\n"
          "reduction), or of isotropic sizes (N,), from the background tetrahedra onto the listed\n"
          "nodes (default: all) whose ancestor is NONE_ID. keep_valid: a node whose metric is\n"
          "already positive definite (size > 0) keeps it. Returns the new metrics.\n"
          "MeshError: -1 pos; -2 connectM; -3 neighbors; -4 ancestors; -5 metrics; -6 nodes.")
          .c_str());
  m.attr("BACKGROUND_NODE") = lib::background_node;
  def_export(
      m, "locate",
      [](const py::handle& pos, const py::handle& connectM, const py::handle& neighbors,
         const py::handle& ancestors, const py::handle& nodes, double reach,
         const py::object& progress) {
        const char* name = "locate";
        background b = background_in(name, pos, connectM, neighbors, ancestors);
        const view<dense1D<unsigned>> list = nodes_or_all(name, nodes, b.pos.matrix.cols());
        dense1D<unsigned> elements;
        dense2D<double> weights;
        lib::location_counts counts;
        progress_trampoline trampoline{progress, nullptr};
        lib::progress_callback callback;
        if (!progress.is_none()) {
          callback.report = progress_trampoline::report;
          callback.context = &trampoline;
        }
        const int code = lib::locate(b.pos, b.connectM, b.neighbors, b.ancestors, list, reach,
                                     elements, weights, counts, callback);
        if (code < 0) check_code(name, code, locate_problem(code, b, list, reach));
        if (trampoline.error) throw std::move(*trampoline.error);
        py::dict c;
        c["inside"] = counts.inside;
        c["nearest"] = counts.nearest;
        c["outside"] = counts.outside;
        c["background"] = counts.background;
        return py::make_tuple(ids_out(elements), field_out(weights), c);
      },
      py::arg("pos"), py::arg("connectM"), py::arg("neighbors"), py::arg("ancestors"),
      py::arg("nodes") = py::none(), py::arg("reach") = 0.0, py::arg("progress") = py::none(),
      with_cell_order(
          "Locates the listed nodes (default: all) in the background tetrahedra once, as\n"
          "interpolate does, for blend and blend_metrics to apply to any number of fields.\n"
          "reach: an outside node within this distance of the background's boundary takes its\n"
          "nearest boundary point (0: none, inf: all). progress: called with (done, total).\n"
          "Returns (elements (K,), weights (K, 3), counts): elements[k] is the element of\n"
          "nodes[k], NONE_ID outside, BACKGROUND_NODE for a node with an ancestor; weights of\n"
          "local nodes 0..2 (node 3 weighs the rest); counts of inside, nearest, outside and\n"
          "background nodes.\n"
          "MeshError: -1 pos; -2 connectM; -3 neighbors; -4 ancestors; -5 reach; -6 nodes.")
          .c_str());
  def_export(
      m, "blend",
      [](const py::handle& connectM, const py::handle& nodes, const py::handle& elements,
         const py::handle& weights, const py::handle& field, const std::string& outside) {
        const char* name = "blend";
        const location_in at = location_of(name, connectM, elements, weights, outside);
        return blended(
            name, "field", at, nodes, field,
            [&at](const dense1D<unsigned>& list, auto& f) {
              return lib::blend(at.connectM, list, at.elements, at.weights, f, at.outside);
            },
            "");
      },
      py::arg("connectM"), py::arg("nodes"), py::arg("elements"), py::arg("weights"),
      py::arg("field"), py::arg("outside") = "keep",
      with_cell_order(
          "Blends a nodal field (N,) or (N, R) at the nodes of a location (nodes as given to\n"
          "locate, None: all; elements and weights as it returned them), with the values\n"
          "interpolate gives. outside: 'keep' (outside nodes keep their values) or 'nan'.\n"
          "Returns the new field.\n"
          "MeshError: -1 connectM; -2 elements or weights; -3 elements; -5 nodes.")
          .c_str());
  def_export(
      m, "blend_metrics",
      [](const py::handle& connectM, const py::handle& nodes, const py::handle& elements,
         const py::handle& weights, const py::handle& metrics, bool keep_valid,
         const std::string& outside) {
        const char* name = "blend_metrics";
        const location_in at = location_of(name, connectM, elements, weights, outside);
        return blended(
            name, "metrics", at, nodes, metrics,
            [&at, keep_valid](const dense1D<unsigned>& list, auto& M) {
              return lib::blend_metrics(at.connectM, list, at.elements, at.weights, M, keep_valid,
                                        at.outside);
            },
            "metrics must be (N, 6)");
      },
      py::arg("connectM"), py::arg("nodes"), py::arg("elements"), py::arg("weights"),
      py::arg("metrics"), py::arg("keep_valid") = false, py::arg("outside") = "keep",
      with_cell_order(
          "Blends metrics (N, 6) or sizes (N,) at the nodes of a location, with the values\n"
          "interpolate_metrics gives (keep_valid as there); outside: 'keep' or 'nan'.\n"
          "MeshError: -1 connectM; -2 elements or weights; -3 elements; -4 metrics; -5 nodes.")
          .c_str());
}

}  // namespace celvane3d_python
