// Conversion to higher order: convert_mixed and its single-type forms.
#include "binding.h"

namespace celvane3d_python {
namespace {

namespace lib = qorv::celvane3d;

// Exposes the library's conversions of solid meshes to higher order, one for mixed meshes and one
// for each of four cell types. Each binding reads pos, the connectivity and the optional presets
// into an inputs record and the node counts into a counts record, calls the library, and turns a
// negative code into an exception through convert_problem and check_code. The library works in
// place on the copies in inputs, and those same matrices are then returned as arrays. The
// single-type forms share single_type_inputs and single_type_result, which pick their block
// through a pointer to member.
struct counts {
  // The zeros matter: a single-type form leaves the counts it does not take at 0, and 0 passes
  // each count test in convert_problem. For convert_H8, t stays 0, so code -7 is explained by
  // connectQ and not by a count the caller never gave.
  unsigned e = 0, q = 0, t = 0, h = 0, w = 0, p = 0, r = 0;
};

// Finds the largest s with s * s <= q and tests whether it hits q: 9 gives s = 3 and true, 8 gives
// s = 2 and false, 0 gives true. The 1ull keeps the product in 64 bits; for q near 2^32 the step
// to 65536 * 65536 would wrap to 0 in 32 bits and the loop would not stop there.
bool is_square(unsigned q) {
  unsigned s = 0;
  while ((s + 1ull) * (s + 1ull) <= q) ++s;
  return s * s == q;
}

// Same search as is_square with a third factor: 27 gives k = 3 and true, 26 gives k = 2 and false.
// For 32-bit input k ends at 1625 at most, so the final product fits in unsigned.
bool is_cube(unsigned h) {
  unsigned k = 0;
  while ((k + 1ull) * (k + 1ull) * (k + 1ull) <= h) ++k;
  return k * k * k == h;
}

// pos and the four cell blocks are copies of their own, because the conversion grows them; the
// presets are only read and may borrow the caller's arrays. convert_mixed fills this struct by
// position, so the order of the members must match its initializer.
struct inputs {
  dense2D<double> pos;
  dense2D<unsigned> H8, W6, P5, TH4;
  view<dense2D<unsigned>> Q, T, E;
};

// The plain-words reason for a code of convert_mixed (the single-type forms share its codes).
std::string convert_problem(int code, const inputs& in, const counts& c) {
  const unsigned n = in.pos.cols();
  const std::string rows_q = std::to_string(4 + 4 * c.e + c.q);
  // Codes -7, -8 and -9 each stand for a bad count or a bad preset. The count is tested first, and
  // only if it is valid is the preset diagnosed: -7 with t = 2 blames nodes_per_tri_face, with t =
  // 1 it blames connectQ.
  switch (code) {
    case -1: return "pos does not have 3 coordinates per node";
    case -2: return ids_problem("connectH8", in.H8, qorv::celvane::ET_H8, n);
    case -3: return ids_problem("connectW6", in.W6, qorv::celvane::ET_W6, n);
    case -4: return ids_problem("connectP5", in.P5, qorv::celvane::ET_P5, n);
    case -5: return ids_problem("connectTH4", in.TH4, qorv::celvane::ET_TH4, n);
    case -7:
      if (c.t != 0 && c.t != 1 && c.t != 3)
        return "nodes_per_tri_face = " + std::to_string(c.t) + " must be 0, 1 or 3";
      // A quadrangle has 4 corners, e nodes on each of 4 edges and q inside: e = 1 and q = 1
      // expect 9 rows. The 4ull makes the sum 64 bits wide, so large counts do not wrap.
      return preset_problem("connectQ", in.Q, 4 + 4ull * c.e + c.q, n);
    case -8:
      if (!is_square(c.q))
        return "nodes_per_quad_face = " + std::to_string(c.q) + " must be a perfect square";
      // Three corners, three edges and the inside: e = 1 and t = 0 expect 6 rows.
      return preset_problem("connectT", in.T, 3 + 3ull * c.e + c.t, n);
    case -9:
      if (!is_cube(c.h)) return "nodes_in_H8 = " + std::to_string(c.h) + " must be a perfect cube";
      // Two ends plus the inner nodes: e = 1 expects 3 rows.
      return preset_problem("connectE", in.E, 2ull + c.e, n);
    case -10: return "nodes_in_W6 = " + std::to_string(c.w) + " must be 0 or 1";
    case -12: return "nodes_in_TH4 = " + std::to_string(c.r) + " must be 0, 1 or 4";
    case -199: return "the grown connectivities or pos could not be allocated";
    // Also reached for codes of 0 and above, because callers build the message before check_code
    // looks at the code; the text is then dropped.
    default: return "refused with code " + std::to_string(code);
  }
}

const char* const counts_doc =
    "nodes_per_edge: nodes inside each edge (any); nodes_per_quad_face: a perfect square;\n"
    "nodes_per_tri_face: 0, 1 or 3; nodes_in_H8: a perfect cube; nodes_in_W6: 0 or 1;\n"
    "nodes_in_P5: any; nodes_in_TH4: 0, 1 or 4.\n"
    "connectQ, connectT, connectE (optional): existing higher-order quadrangles\n"
    "(4 + 4e + q nodes each), triangles (3 + 3e + t) and edges (2 + e) whose nodes are reused.\n";

const char* const convert_errors =
    "MeshError: -1 pos; -2 connectH8, -3 connectW6, -4 connectP5, -5 connectTH4 refused;\n"
    "-7 nodes_per_tri_face or connectQ; -8 nodes_per_quad_face or connectT;\n"
    "-9 nodes_in_H8 or connectE; -10 nodes_in_W6; -12 nodes_in_TH4. MemoryError: -199.";

// Looks for None, not for emptiness: an empty array still counts as given and selects the library
// call with presets.
bool has_optional(const py::handle& Q, const py::handle& T, const py::handle& E) {
  return !Q.is_none() || !T.is_none() || !E.is_none();
}

// The arguments of a single-type form, read in the order of convert_mixed's: pos, the one
// connectivity (`arg` into `block`), then the presets the form takes (None for the others).
inputs single_type_inputs(const char* name, const py::handle& pos, const char* arg,
                          dense2D<unsigned> inputs::*block, const py::handle& cells,
                          const py::handle& connectQ, const py::handle& connectT,
                          const py::handle& connectE) {
  // The blocks that are not read below stay default-constructed, and convert_problem reads one of
  // them only if the library returns that block's code.
  inputs in;
  in.pos = points_in(name, "pos", pos);
  // The pointer to member chooses the destination, so one function serves H8, W6, P5 and TH4.
  in.*block = cells_in(name, arg, cells);
  // For None, cells_view gives a 0 x 0 matrix, so a form without this preset can pass py::none().
  in.Q = cells_view(name, "connectQ", connectQ);
  in.T = cells_view(name, "connectT", connectT);
  in.E = cells_view(name, "connectE", connectE);
  return in;
}

// A single-type form's result: (pos, the raised connectivity), or its refusal.
py::tuple single_type_result(const char* name, int code, const inputs& in, const counts& c,
                             dense2D<unsigned> inputs::*block) {
  // Throws on a negative code, so no arrays are made from a refused conversion.
  check_code(name, code, convert_problem(code, in, c));
  // The arrays share the storage of in through their capsules, so they stay valid after the
  // caller's inputs record is destroyed.
  return py::make_tuple(points_out(in.pos), cells_out(in.*block));
}

}  // namespace

// Declared ahead of its definition because the registration object on the next line needs the
// name.
void bind_convert(py::module_& m);
// Its constructor runs during static initialization and adds bind_convert to binders(). A const
// object at namespace scope is local to its source, so other sources can use the same name.
const registration registered(bind_convert);

// The bodies take each argument as a plain handle and convert it themselves, so a wrong type is
// refused with the export's and the argument's name instead of pybind11's general signature error.
void bind_convert(py::module_& m) {
  def_export(
      m, "convert_mixed",
      [](const py::handle& pos, const py::handle& connectH8, const py::handle& connectW6,
         const py::handle& connectP5, const py::handle& connectTH4, const py::handle& e,
         const py::handle& q, const py::handle& t, const py::handle& h, const py::handle& w,
         const py::handle& p, const py::handle& r, const py::handle& connectQ,
         const py::handle& connectT, const py::handle& connectE) {
        const char* name = "convert_mixed";
        // A braced list is evaluated from left to right, so with several bad arguments the first
        // in this order is the one reported.
        inputs in{points_in(name, "pos", pos),
                  cells_in(name, "connectH8", connectH8),
                  cells_in(name, "connectW6", connectW6),
                  cells_in(name, "connectP5", connectP5),
                  cells_in(name, "connectTH4", connectTH4),
                  cells_view(name, "connectQ", connectQ),
                  cells_view(name, "connectT", connectT),
                  cells_view(name, "connectE", connectE)};
        // Read after the arrays, so a bad array is reported before a bad count.
        counts c;
        c.e = count_in(name, "nodes_per_edge", e);
        c.q = count_in(name, "nodes_per_quad_face", q);
        c.t = count_in(name, "nodes_per_tri_face", t);
        c.h = count_in(name, "nodes_in_H8", h);
        c.w = count_in(name, "nodes_in_W6", w);
        c.p = count_in(name, "nodes_in_P5", p);
        c.r = count_in(name, "nodes_in_TH4", r);
        int code;
        // When no preset is given, the overload without them is called, so the library is not
        // handed three empty matrices to check. Otherwise in.Q, in.T and in.E convert to const
        // matrix references through view's operator.
        if (has_optional(connectQ, connectT, connectE))
          code = lib::convert_mixed(in.pos, in.H8, in.W6, in.P5, in.TH4, c.e, c.q, c.t, c.h, c.w,
                                    c.p, c.r, in.Q, in.T, in.E);
        else
          code = lib::convert_mixed(in.pos, in.H8, in.W6, in.P5, in.TH4, c.e, c.q, c.t, c.h, c.w,
                                    c.p, c.r);
        // The arguments are evaluated before the call, so convert_problem runs on success as well;
        // it is cheap then, as only its default text is built.
        check_code(name, code, convert_problem(code, in, c));
        // All five are returned even when some were None; a block that stayed empty comes back as
        // an empty array.
        return py::make_tuple(points_out(in.pos), cells_out(in.H8), cells_out(in.W6),
                              cells_out(in.P5), cells_out(in.TH4));
      },
      py::arg("pos"), py::arg("connectH8") = py::none(), py::arg("connectW6") = py::none(),
      py::arg("connectP5") = py::none(), py::arg("connectTH4") = py::none(),
      py::arg("nodes_per_edge") = 1, py::arg("nodes_per_quad_face") = 0,
      py::arg("nodes_per_tri_face") = 0, py::arg("nodes_in_H8") = 0, py::arg("nodes_in_W6") = 0,
      py::arg("nodes_in_P5") = 0, py::arg("nodes_in_TH4") = 0, py::arg("connectQ") = py::none(),
      py::arg("connectT") = py::none(), py::arg("connectE") = py::none(),
      with_cell_order(
          std::string(
              "Raises a mixed solid mesh to higher order; shared edges and faces get their\n"
              "nodes once. pos: (N, 3); connectH8 (E, 8), connectW6 (E, 6), connectP5\n"
              "(E, 5), connectTH4 (E, 4), each optional.\n") +
          counts_doc +
          "Returns (pos, connectH8, connectW6, connectP5, connectTH4): new arrays, the\n"
          "created nodes appended to pos and their numbers as new columns of each block.\n" +
          convert_errors)
          .c_str());

  def_export(
      m, "convert_H8",
      [](const py::handle& pos, const py::handle& connectH8, const py::handle& e,
         const py::handle& q, const py::handle& h, const py::handle& connectQ,
         const py::handle& connectE) {
        const char* name = "convert_H8";
        // Hexahedra have no triangular faces, so connectT is passed as None and the form has no
        // such argument.
        inputs in = single_type_inputs(name, pos, "connectH8", &inputs::H8, connectH8, connectQ,
                                       py::none(), connectE);
        counts c;
        c.e = count_in(name, "nodes_per_edge", e);
        c.q = count_in(name, "nodes_per_quad_face", q);
        c.h = count_in(name, "nodes_in_H8", h);
        // The library's short form is called when neither preset is given. With the default e = 1
        // and no face or inner nodes, 8 + 12 gives 20 nodes; e = q = h = 1 gives 8 + 12 + 6 + 1 =
        // 27.
        const int code = has_optional(connectQ, py::none(), connectE)
                             ? lib::convert_H8(in.pos, in.H8, c.e, c.q, c.h, in.Q, in.E)
                             : lib::convert_H8(in.pos, in.H8, c.e, c.q, c.h);
        // Must get the same member pointer as single_type_inputs above, or another, empty block
        // would be returned.
        return single_type_result(name, code, in, c, &inputs::H8);
      },
      py::arg("pos"), py::arg("connectH8"), py::arg("nodes_per_edge") = 1,
      py::arg("nodes_per_quad_face") = 0, py::arg("nodes_in_H8") = 0,
      py::arg("connectQ") = py::none(), py::arg("connectE") = py::none(),
      with_cell_order(
          "Raises hexahedra (E, 8) to 8 + 12e + 6q + h nodes; returns (pos, connectH8).\n"
          "MeshError: -1 pos; -2 connectH8; -8 nodes_per_quad_face; -9 nodes_in_H8; -7 connectQ;\n"
          "-9 connectE. MemoryError: -199.")
          .c_str());

  def_export(
      m, "convert_W6",
      [](const py::handle& pos, const py::handle& connectW6, const py::handle& e,
         const py::handle& q, const py::handle& t, const py::handle& w, const py::handle& connectQ,
         const py::handle& connectT, const py::handle& connectE) {
        const char* name = "convert_W6";
        // A wedge has both face shapes, so all three presets are passed on.
        inputs in = single_type_inputs(name, pos, "connectW6", &inputs::W6, connectW6, connectQ,
                                       connectT, connectE);
        counts c;
        c.e = count_in(name, "nodes_per_edge", e);
        c.q = count_in(name, "nodes_per_quad_face", q);
        c.t = count_in(name, "nodes_per_tri_face", t);
        c.w = count_in(name, "nodes_in_W6", w);
        // With e = 1 and the other counts 0 a wedge gets 6 + 9 = 15 nodes; q = 1 adds one for each
        // of its three quadrangular faces, making 18.
        const int code = has_optional(connectQ, connectT, connectE)
                             ? lib::convert_W6(in.pos, in.W6, c.e, c.q, c.t, c.w, in.Q, in.T, in.E)
                             : lib::convert_W6(in.pos, in.W6, c.e, c.q, c.t, c.w);
        return single_type_result(name, code, in, c, &inputs::W6);
      },
      py::arg("pos"), py::arg("connectW6"), py::arg("nodes_per_edge") = 1,
      py::arg("nodes_per_quad_face") = 0, py::arg("nodes_per_tri_face") = 0,
      py::arg("nodes_in_W6") = 0, py::arg("connectQ") = py::none(),
      py::arg("connectT") = py::none(), py::arg("connectE") = py::none(),
      with_cell_order(
          "Raises wedges (E, 6) to 6 + 9e + 2t + 3q + w nodes; returns (pos, connectW6).\n"
          "MeshError: -1 pos; -3 connectW6; -7 nodes_per_tri_face; -8 nodes_per_quad_face;\n"
          "-10 nodes_in_W6; -7 connectQ; -8 connectT; -9 connectE. MemoryError: -199.")
          .c_str());

  def_export(
      m, "convert_P5",
      [](const py::handle& pos, const py::handle& connectP5, const py::handle& e,
         const py::handle& q, const py::handle& t, const py::handle& p, const py::handle& connectQ,
         const py::handle& connectT, const py::handle& connectE) {
        const char* name = "convert_P5";
        inputs in = single_type_inputs(name, pos, "connectP5", &inputs::P5, connectP5, connectQ,
                                       connectT, connectE);
        counts c;
        c.e = count_in(name, "nodes_per_edge", e);
        c.q = count_in(name, "nodes_per_quad_face", q);
        c.t = count_in(name, "nodes_per_tri_face", t);
        // Any 32-bit count is accepted: convert_problem has no case for this one, unlike the inner
        // counts of the other three types.
        c.p = count_in(name, "nodes_in_P5", p);
        // With e = 1 alone a pyramid gets 5 + 8 = 13 nodes; q = 1 adds a single one for its base,
        // making 14.
        const int code = has_optional(connectQ, connectT, connectE)
                             ? lib::convert_P5(in.pos, in.P5, c.e, c.q, c.t, c.p, in.Q, in.T, in.E)
                             : lib::convert_P5(in.pos, in.P5, c.e, c.q, c.t, c.p);
        return single_type_result(name, code, in, c, &inputs::P5);
      },
      py::arg("pos"), py::arg("connectP5"), py::arg("nodes_per_edge") = 1,
      py::arg("nodes_per_quad_face") = 0, py::arg("nodes_per_tri_face") = 0,
      py::arg("nodes_in_P5") = 0, py::arg("connectQ") = py::none(),
      py::arg("connectT") = py::none(), py::arg("connectE") = py::none(),
      with_cell_order(
          "Raises pyramids (E, 5) to 5 + 8e + 4t + q + p nodes; returns (pos, connectP5).\n"
          "MeshError: -1 pos; -4 connectP5; -7 nodes_per_tri_face; -8 nodes_per_quad_face;\n"
          "-7 connectQ; -8 connectT; -9 connectE. MemoryError: -199.")
          .c_str());

  def_export(
      m, "convert_TH4",
      [](const py::handle& pos, const py::handle& connectTH4, const py::handle& e,
         const py::handle& t, const py::handle& r, const py::handle& connectT,
         const py::handle& connectE) {
        const char* name = "convert_TH4";
        // Tetrahedra have no quadrangular faces, so None stands in the place of connectQ. c.q also
        // stays 0 below.
        inputs in = single_type_inputs(name, pos, "connectTH4", &inputs::TH4, connectTH4,
                                       py::none(), connectT, connectE);
        counts c;
        c.e = count_in(name, "nodes_per_edge", e);
        c.t = count_in(name, "nodes_per_tri_face", t);
        c.r = count_in(name, "nodes_in_TH4", r);
        // With e = 1 alone the result has 4 + 6 = 10 nodes per cell; t = 1 and r = 1 add four face
        // nodes and one inner node, making 15.
        const int code = has_optional(py::none(), connectT, connectE)
                             ? lib::convert_TH4(in.pos, in.TH4, c.e, c.t, c.r, in.T, in.E)
                             : lib::convert_TH4(in.pos, in.TH4, c.e, c.t, c.r);
        return single_type_result(name, code, in, c, &inputs::TH4);
      },
      py::arg("pos"), py::arg("connectTH4"), py::arg("nodes_per_edge") = 1,
      py::arg("nodes_per_tri_face") = 0, py::arg("nodes_in_TH4") = 0,
      py::arg("connectT") = py::none(), py::arg("connectE") = py::none(),
      with_cell_order(
          "Raises tetrahedra (E, 4) to 4 + 6e + 4t + r nodes; returns (pos, connectTH4).\n"
          "MeshError: -1 pos; -5 connectTH4; -7 nodes_per_tri_face; -12 nodes_in_TH4;\n"
          "-8 connectT; -9 connectE. MemoryError: -199.")
          .c_str());
}

}  // namespace celvane3d_python
