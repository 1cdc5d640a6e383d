// celvane3d: tools for three-dimensional finite-element meshes.
//
// One include brings the exports of qorv::celvane3d, the containers of qorv (dense2D, dense1D,
// vector_fixed, NONE_ID) and the checks of qorv::celvane.
//
// Conventions shared by every export:
// - pos is 3 x nNodes, one column (x, y, z) per node; node numbers are zero-based column indices.
// - A connectivity has one column per element and one row per local node; NONE_ID marks an
//   absent slot. Eight-row mixed columns hold a TH4, P5, W6 or H8 with NONE_ID from the first
//   absent slot on.
// - Positive orientation: TH4 when det(x0 - x3, x1 - x3, x2 - x3) > 0 (nodes 0, 1, 2 turn
//   clockwise seen from node 3); P5 when the base 0 1 2 3 turns counterclockwise seen from the
//   apex; W6 and H8 when the bottom turns counterclockwise seen from the top.
// - An export first tests whether there is work to do (returns 0 if not), then checks its
//   arguments in the order its comment lists, returning the code of the first failure with
//   nothing changed; -199 means an output could not be grown and every output was restored to
//   its size and content at entry. Nothing is printed, nothing is kept between calls, and
//   only std::bad_alloc (memory for temporaries) can leave an export, before any output has
//   changed.
#ifndef CELVANE3D_H
#define CELVANE3D_H

#include "qorv/celvane.h"
#include "qorv/dense.h"
#include "qorv/export.h"

namespace qorv::celvane3d {

// ---------------------------------------------------------------------------------------------
// Orientation and version

/// Reverses every tetrahedron of a linear connectivity in place by exchanging nodes 0 and 1.
/// connectTH4  in/out  4 x nElements. Rows below ld() beyond row 3 are not touched.
/// Returns 0 (also when connectTH4 has no columns, whatever its rows), or -1 when it does not
/// have 4 rows (unchanged). Node values are not checked: NONE_ID is exchanged like any value.
CELVANE3D_API int flip_TH4(dense2D<unsigned>& connectTH4);

/// Reverses every wedge in place by exchanging its triangles: 0<->3, 1<->4, 2<->5.
/// connectW6  in/out  6 x nElements. Returns 0, or -1 when it has columns but not 6 rows.
CELVANE3D_API int flip_W6(dense2D<unsigned>& connectW6);

/// Reverses every hexahedron in place by exchanging its quadrangles: 0<->4, 1<->5, 2<->6, 3<->7.
/// connectH8  in/out  8 x nElements. Returns 0, or -1 when it has columns but not 8 rows.
CELVANE3D_API int flip_H8(dense2D<unsigned>& connectH8);

/// The library version, "4.4.1": static text, the same pointer on every call; do not free.
CELVANE3D_API const char* version();

// ---------------------------------------------------------------------------------------------
// Element conversion to higher order
//
// Every edge, triangle and quadrangle shared by neighbouring elements, also of different types,
// gets one run of consecutive new node numbers, created once; each element lists the run in its
// own orientation. Rows after conversion (columns unchanged, vertex rows kept):
//   H8   8 vertices, e per edge (12, edge order), q per face (6), h interior: 8 + 12e + 6q + h
//   W6   6 vertices, e per edge (9), t per triangle (faces 0, 1), q per quadrangle (faces 2..4),
//        w interior: 6 + 9e + 2t + 3q + w
//   P5   5 vertices, e per edge (8), t per triangle (faces 0..3), q on the base, p interior:
//        5 + 8e + 4t + q + p
//   TH4  4 vertices, e per edge (6), t per face (4), r interior: 4 + 6e + 4t + r
// Edges, faces and the local orders are those of the reference elements (README).
// Numbering: one counter from pos.cols() at entry hands out, in turn, the nodes of new edges
// (hexahedra, wedges, pyramids, tetrahedra; columns in order; edges in table order), of new
// faces (same order; faces in table order) and the interior nodes (same type order).
// Placement: edge node j of (A, B) at A + (j + 1)/(e + 1) (B - A); a triangle's 1 node at its
// centroid, its 3 nodes at weight 2/3 on one vertex and 1/6 on the others, node j nearest
// stored vertex j; a quadrangle's k x k nodes on the bilinear grid
// (-1 + 2(i + 1)/(k + 1), -1 + 2(b + 1)/(k + 1)), i fastest along its first stored edge;
// hexahedron interiors on the trilinear k x k x k grid, x fastest; the wedge's at the vertex
// mean; pyramid node i at (1 - s) M + s apex, M the base centre, s = (i + 1)/(p + 1);
// tetrahedron: the centroid (r = 1) or weights 0.625 / 0.125 with node j nearest vertex j (r = 4).
// A face's nodes are laid out along its stored list (the preset's, or the first element's to name
// it); each element takes them reversed when it turns the other way, then rotated left by the
// position of its first face node: for a triangle with 3 nodes row r then holds the node nearest
// the element's face node r. The same left rotation by that many rows applies to a k x k grid.
// Cost: linear in the elements plus the new nodes; every connectivity and pos is resized once;
// the registries are flat tables sized once by a counting pass over the elements and presets.

/// Raises hexahedra, wedges, pyramids and tetrahedra over one pos to higher order.
/// pos          in/out  3 x N; gains one column per new node, existing columns unchanged.
/// connectH8    in/out  8 x nH; W6 6 x nW; P5 5 x nP; TH4 4 x nT; resized to the rows above
///                      (also when they have no columns).
/// nodes_per_edge e (any), nodes_per_quad_face q (a square k^2), nodes_per_tri_face t (0, 1
/// or 3), nodes_in_H8 h (a cube k^3), nodes_in_W6 w (0 or 1), nodes_in_P5 p (any),
/// nodes_in_TH4 r (0, 1 or 4).
/// connectQ     in  higher-order quadrangles, (4 + 4e + q) x n, or empty: vertices, e nodes per
///                  edge (0,1) (1,2) (2,3) (3,0), then q face nodes.
/// connectT     in  higher-order triangles, (3 + 3e + t) x n, or empty: vertices, e nodes per
///                  edge (1,2) (2,0) (0,1), then t face nodes.
/// connectE     in  higher-order edges, (2 + e) x n, or empty: end nodes, then e nodes.
///              Their edges (when e > 0) and faces (when t, q > 0) are preset: elements list
///              the caller's nodes, taken as consecutive numbers from the first one along the
///              given orientation, and no coordinates are computed for them.
/// Returns 0 on success, also with no element columns or all seven counts 0 (then nothing is
/// examined or changed); otherwise the first failing check, with nothing changed:
///   -1  pos does not have 3 rows
///   -2  connectH8, -3 connectW6, -4 connectP5, -5 connectTH4 refused by check_IDs against N
///   -7  t is not 0, 1 or 3
///   -8  q is not a perfect square
///   -9  h is not a perfect cube
///   -10 w is not 0 or 1
///   -12 r is not 0, 1 or 4
///   -7  connectQ not empty and not (4 + 4e + q rows with node numbers below N)
///   -8  connectT not empty and not (3 + 3e + t rows with node numbers below N)
///   -9  connectE not empty and not (2 + e rows with node numbers below N)
///   -199 an output cannot be grown (the container refuses the size, or a row total or the
///       node count does not fit in 32 bits): every connectivity and pos are back to their
///       sizes and content at entry.
/// Only std::bad_alloc for the temporary registries can leave the call, before any output
/// has changed. Degenerate elements (a repeated node) are converted like any other.
CELVANE3D_API int convert_mixed(dense2D<double>& pos, dense2D<unsigned>& connectH8,
                                dense2D<unsigned>& connectW6, dense2D<unsigned>& connectP5,
                                dense2D<unsigned>& connectTH4, unsigned nodes_per_edge,
                                unsigned nodes_per_quad_face, unsigned nodes_per_tri_face,
                                unsigned nodes_in_H8, unsigned nodes_in_W6, unsigned nodes_in_P5,
                                unsigned nodes_in_TH4, const dense2D<unsigned>& connectQ,
                                const dense2D<unsigned>& connectT,
                                const dense2D<unsigned>& connectE);

/// convert_mixed without presets: empty connectQ, connectT and connectE.
CELVANE3D_API int convert_mixed(dense2D<double>& pos, dense2D<unsigned>& connectH8,
                                dense2D<unsigned>& connectW6, dense2D<unsigned>& connectP5,
                                dense2D<unsigned>& connectTH4, unsigned nodes_per_edge,
                                unsigned nodes_per_quad_face, unsigned nodes_per_tri_face,
                                unsigned nodes_in_H8, unsigned nodes_in_W6, unsigned nodes_in_P5,
                                unsigned nodes_in_TH4);

/// Raises hexahedra to 8 + 12e + 6q + h rows: convert_mixed with hexahedra only.
/// Codes in check order: -1 pos; -2 connectH8; -8 q not a square; -9 h not a cube;
/// -7 connectQ; -9 connectE; -199 memory (pos and connectH8 as at entry).
CELVANE3D_API int convert_H8(dense2D<double>& pos, dense2D<unsigned>& connectH8,
                             unsigned nodes_per_edge, unsigned nodes_per_quad_face,
                             unsigned nodes_in_H8, const dense2D<unsigned>& connectQ,
                             const dense2D<unsigned>& connectE);
/// convert_H8 without presets.
CELVANE3D_API int convert_H8(dense2D<double>& pos, dense2D<unsigned>& connectH8,
                             unsigned nodes_per_edge, unsigned nodes_per_quad_face,
                             unsigned nodes_in_H8);

/// Raises wedges to 6 + 9e + 2t + 3q + w rows: convert_mixed with wedges only.
/// Codes in check order: -1 pos; -3 connectW6; -7 t; -8 q; -10 w; -7 connectQ; -8 connectT;
/// -9 connectE; -199 memory.
CELVANE3D_API int convert_W6(dense2D<double>& pos, dense2D<unsigned>& connectW6,
                             unsigned nodes_per_edge, unsigned nodes_per_quad_face,
                             unsigned nodes_per_tri_face, unsigned nodes_in_W6,
                             const dense2D<unsigned>& connectQ, const dense2D<unsigned>& connectT,
                             const dense2D<unsigned>& connectE);
/// convert_W6 without presets.
CELVANE3D_API int convert_W6(dense2D<double>& pos, dense2D<unsigned>& connectW6,
                             unsigned nodes_per_edge, unsigned nodes_per_quad_face,
                             unsigned nodes_per_tri_face, unsigned nodes_in_W6);

/// Raises pyramids to 5 + 8e + 4t + q + p rows: convert_mixed with pyramids only.
/// Codes in check order: -1 pos; -4 connectP5; -7 t; -8 q; -7 connectQ; -8 connectT;
/// -9 connectE; -199 memory.
CELVANE3D_API int convert_P5(dense2D<double>& pos, dense2D<unsigned>& connectP5,
                             unsigned nodes_per_edge, unsigned nodes_per_quad_face,
                             unsigned nodes_per_tri_face, unsigned nodes_in_P5,
                             const dense2D<unsigned>& connectQ, const dense2D<unsigned>& connectT,
                             const dense2D<unsigned>& connectE);
/// convert_P5 without presets.
CELVANE3D_API int convert_P5(dense2D<double>& pos, dense2D<unsigned>& connectP5,
                             unsigned nodes_per_edge, unsigned nodes_per_quad_face,
                             unsigned nodes_per_tri_face, unsigned nodes_in_P5);

/// Raises tetrahedra to 4 + 6e + 4t + r rows: convert_mixed with tetrahedra only
/// ((1, 0, 0) gives 10-node, (1, 1, 1) 15-node tetrahedra).
/// Codes in check order: -1 pos; -5 connectTH4; -7 t; -12 r; -8 connectT; -9 connectE;
/// -199 memory.
CELVANE3D_API int convert_TH4(dense2D<double>& pos, dense2D<unsigned>& connectTH4,
                              unsigned nodes_per_edge, unsigned nodes_per_tri_face,
                              unsigned nodes_in_TH4, const dense2D<unsigned>& connectT,
                              const dense2D<unsigned>& connectE);
/// convert_TH4 without presets.
CELVANE3D_API int convert_TH4(dense2D<double>& pos, dense2D<unsigned>& connectTH4,
                              unsigned nodes_per_edge, unsigned nodes_per_tri_face,
                              unsigned nodes_in_TH4);

// ---------------------------------------------------------------------------------------------
// Splitting into hexahedra

/// Cuts every hexahedron into 8, every wedge into 6 and every tetrahedron into 4 hexahedra on
/// the edge midpoints, face centres and element centre, made by convert_mixed with one node
/// per edge, face and element (so neighbours share them; pyramids are not handled).
/// pos            in/out  3 x N; keeps the new points (midpoints, face centres at (1/3, 1/3)
///                        or the bilinear (0, 0), element centres).
/// connectH8      in  8 x nH;  connectW6  in  6 x nW;  connectTH4  in  4 x nT. Not modified.
/// connectQ       in  9 x n or empty: quadrangles with their edge midpoints and centre.
/// connectT       in  7 x n or empty: triangles with their edge midpoints and centre.
/// connectE       in  3 x n or empty: edges with their midpoint. All three reuse the caller's
///                    points as in convert_mixed.
/// connectH8_out  in/out  8 x m or empty: gains 8 nH + 6 nW + 4 nT columns after its own (an
///                    empty one starts at column 0): the children of each hexahedron, then
///                    each wedge, then each tetrahedron, in column order. It may be the same
///                    matrix as connectH8: the inputs are copied first and stay in front.
/// Every child has the orientation of its parent.
/// Returns 0 on success, also when the three inputs have no columns (nothing is changed);
/// otherwise the first failing check, with nothing changed:
///   -1  pos does not have 3 rows
///   -2  connectH8, -3 connectW6, -4 connectTH4 refused by check_IDs against N
///   -5  connectQ not empty and not 9 rows below N
///   -6  connectT not empty and not 7 rows below N
///   -7  connectE not empty and not 3 rows below N
///   -8  connectH8_out neither empty nor 8 rows
///   -199 memory (connectH8_out cannot hold the children, a copy or the conversion fails):
///       pos and connectH8_out keep their sizes and content at entry.
/// Cost: one conversion and one pass over the elements; connectH8_out is grown once.
CELVANE3D_API int split_into_H8(dense2D<double>& pos, const dense2D<unsigned>& connectH8,
                                const dense2D<unsigned>& connectW6,
                                const dense2D<unsigned>& connectTH4,
                                const dense2D<unsigned>& connectQ,
                                const dense2D<unsigned>& connectT,
                                const dense2D<unsigned>& connectE,
                                dense2D<unsigned>& connectH8_out);

// ---------------------------------------------------------------------------------------------
// Extrusion
//
// A surface of triangles and quadrangles is swept into layers: every triangle becomes a column
// of wedges (W6), every quadrangle a column of hexahedra (H8), one element per layer.
// Shared by the three exports below:
// - Layers. The long forms take the thickness h0 of the first layer (at the surface) and h1 of
//   the last; the thickness varies linearly along the path of length L, which gives
//   n = round(L (ln h1 - ln h0) / (h1 - h0)) layers (L / h0 when equal), rounded to the nearer
//   multiple of k (k = 2 when force_even, else 1; the nearer in the geometric sense: up when the
//   count exceeds sqrt(d (d + k)) for d the multiple below; d (d + k) is formed in 32-bit
//   unsigned arithmetic, so above 65535 layers it wraps and the count rounds up). Layer i lies
//   at the path fraction s(i) = (q^(i/n) - 1) / (q - 1), q = h1 / h0 (a series near q = 1,
//   i / n for q = 1). The short forms take a layer count num_layers instead: 0 returns 0 at
//   once; otherwise they call the long form with h0 = h1 = L / num_layers, force_even false,
//   and give num_layers equally spaced layers.
// - Nodes. The surface's distinct nodes are listed in increasing order (U of them, list
//   position p(v)); pos gets exactly n x U new columns: the copy of node v in layer k = 1 .. n is
//   node N0 + (k - 1) U + p(v), N0 = pos.cols() at entry. Nodes of pos the surface does not use
//   get no copies.
// - Elements. connectS has 3 rows (triangles) or 4 (quadrangles; a triangle has NONE_ID in
//   row 3). connectV must be empty at entry (rows x cols = 0; its C0 = cols() columns are kept
//   and set to NONE_ID). It gets R = 8 rows for a 4-row surface, 6 for a 3-row one, and
//   C0 + n x E columns: surface element e gives columns C0 + e n + (k - 1), k = 1 .. n, holding
//   (s0, s1, s2, s3 of layer k - 1, then of layer k) for a hexahedron, (s0, s1, s2 of layer k - 1,
//   then of layer k) for a wedge, NONE_ID in rows 6 and 7 of an 8-row output. Layer 0 is the
//   surface itself. Elements are not reoriented: a surface element turning counterclockwise
//   seen from the side the nodes move to gives positive elements.
// - Lengths (|dir|, |axis|, r0) are measured scaled where their squares leave the double range,
//   so a finite path gives its layers; an angle that large turns by the unit axis.
// - A path of length 0 gives n = 0: success, connectV resized to R x C0, pos keeps its columns.
// - -199: connectV or pos could not be grown, or a count (n, C0 + n E, N0 + n U) does not fit
//   in 32 bits (reported, never wrapped). Both resizes are attempted; then connectV is resized
//   to its current rows (R when its own resize succeeded) and C0 columns, pos to its current
//   rows and N0 columns; the content of the kept range is unchanged.
// - Every other failing check leaves every argument as it was. pos's rows are not examined by
//   extrude_translate and extrude_spiral: pos is resized to 3 rows, a 2-row pos gaining z = 0
//   for its nodes, a pos of more rows losing those past the third.
// - h0 and h1 must both be greater than 0: a NaN thickness is refused with its code. A NaN
//   layer count (from a NaN path length) is read as n = 0: success, as for a zero path.
// Cost: linear in E x n and U x n; connectV and pos are resized once each; one flat hash map
// from node number to list position, probed once per element corner; each created node costs
// one vector addition (translation) or one 3 x 3 product (one rotation matrix per layer).
// std::bad_alloc may leave, before any output has changed, when memory for the node list or
// the map runs out.

/// Sweeps a surface along the straight translation dir; the last layer lies at node + dir.
/// pos         in/out  3 x N0; grows to 3 x (N0 + n U), copy v(k) = v + s(k) dir per component.
/// connectS    in      3 or 4 x E, the surface.
/// dir         in      the whole translation; L = |dir|.
/// h0, h1      value   first and last layer thickness (long form).
/// force_even  value   an even layer count (long form).
/// num_layers  value   the layer count (short form).
/// connectV    in/out  empty at entry; R x (C0 + n E) at exit.
/// Returns 0 on success, also when connectS has no entries (nothing else examined) and, in the
/// short form, when num_layers is 0 (nothing examined); otherwise the first failing check:
///   -2    connectS refused by check_IDs with ET_FACE_MIX against pos.cols() (row count, a node
///         number not below it, a misplaced NONE_ID)
///   -4    h0 not > 0, NaN included (the short form: dir is zero)
///   -5    h1 not > 0
///   -7    connectV not empty
///   -199  an output cannot be grown (see above)
CELVANE3D_API int extrude_translate(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                                    const vector_fixed<double, 3>& dir, double h0, double h1,
                                    bool force_even, dense2D<unsigned>& connectV);
CELVANE3D_API int extrude_translate(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                                    const vector_fixed<double, 3>& dir, unsigned num_layers,
                                    dense2D<unsigned>& connectV);

/// Sweeps a surface about the axis through center along axis, by the angle |axis| in radians,
/// counterclockwise seen from the tip of axis. Copy v(k) = center + R(s(k) axis)(v - center), R(w)
/// the rotation by |w| about w (closed form above 0.1 rad, series at and below). The path
/// length is the arc L = r0 |axis| of the reference node, the node in row 0 of column 0 of
/// connectS, r0 its distance to the point center (not to the axis line): reordering the
/// surface elements can change n.
/// pos         in/out  3 x N0 (3 rows required); grows to 3 x (N0 + n U).
/// connectS    in      3 or 4 x E, the surface.
/// center      in      a point of the axis.
/// axis        in      the rotation vector of the whole sweep.
/// h0, h1, force_even (long form), num_layers (short form): as for extrude_translate.
/// connectV    in/out  empty at entry; R x (C0 + n E) at exit.
/// Returns 0 on success, also when connectS has no entries and, in the short form, when
/// num_layers is 0; otherwise the first failing check:
///   -1    pos does not have 3 rows
///   -2    connectS refused by check_IDs with ET_FACE_MIX against pos.cols(); the short form
///         first checks only the reference node (not below pos.cols()), then passes
///         h0 = h1 = r0 (|axis| / num_layers) to the long form
///   -5    h0 not > 0, NaN included (the short form: axis zero or the reference node at center)
///   -6    h1 not > 0
///   -8    connectV not empty
///   -199  an output cannot be grown (see above)
CELVANE3D_API int extrude_rotate(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                                 const vector_fixed<double, 3>& center,
                                 const vector_fixed<double, 3>& axis, double h0, double h1,
                                 bool force_even, dense2D<unsigned>& connectV);
CELVANE3D_API int extrude_rotate(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                                 const vector_fixed<double, 3>& center,
                                 const vector_fixed<double, 3>& axis, unsigned num_layers,
                                 dense2D<unsigned>& connectV);

/// Sweeps a surface along a helix: the rotation of extrude_rotate, then the translation dir.
/// Copy v(k) = center + R(s(k) axis)(v - center) + s(k) dir, the translation added last. The
/// path length is L = |dir|: the turn does not lengthen it.
/// pos         in/out  N0 columns (rows not examined); 3 x (N0 + n U) at exit.
/// connectS, center, axis, h0, h1, force_even, num_layers, connectV: as for extrude_rotate.
/// dir         in      the translation of the whole sweep.
/// Returns 0 on success, also when connectS has no entries and, in the short form
/// (h0 = h1 = |dir| / num_layers), when num_layers is 0; otherwise the first failing check:
///   -2    connectS refused by check_IDs with ET_FACE_MIX against pos.cols()
///   -5    h0 not > 0, NaN included (the short form: dir is zero)
///   -6    h1 not > 0
///   -8    connectV not empty
///   -199  an output cannot be grown (see above)
CELVANE3D_API int extrude_spiral(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                                 const vector_fixed<double, 3>& center,
                                 const vector_fixed<double, 3>& axis,
                                 const vector_fixed<double, 3>& dir, double h0, double h1,
                                 bool force_even, dense2D<unsigned>& connectV);
CELVANE3D_API int extrude_spiral(dense2D<double>& pos, const dense2D<unsigned>& connectS,
                                 const vector_fixed<double, 3>& center,
                                 const vector_fixed<double, 3>& axis,
                                 const vector_fixed<double, 3>& dir, unsigned num_layers,
                                 dense2D<unsigned>& connectV);

// ---------------------------------------------------------------------------------------------
// Measures

/// Per element, the smallest and the largest of its vertex solid angles (steradians).
/// pos         in   3 x nNodes.
/// connect     in   r x nElements. r = 4, 5, 6: every column a TH4, P5 or W6; any other r is
///                  read as eight-row mixed columns (TH4, P5, W6, H8, NONE_ID in absent slots).
/// normalized  in   divide each vertex value by that of the regular element of its type
///                  (regular tetrahedron, square pyramid with equal edges, right prism on an
///                  equilateral triangle with square sides, cube), so a regular element gives 1.
/// angle_min   out  nElements entries: entry e for column e of connect.
/// angle_max   out  nElements entries.
/// Returns 0 on success, also when connect has no entries (nothing else is examined, both
/// outputs left with 0 entries); otherwise the first failing check:
///   -1    pos does not have 3 rows (both outputs left with 0 entries, their storage kept)
///   -2    connect refused by check_IDs for the kind its row count selects (the same)
///   -199  an output could not be sized; both keep their size and content at entry, except
///         an output that shared its storage with another vector and had room: it comes back
///         with 0 entries, the other vector keeping them
/// The outputs are emptied and then grown: an output with room that owns its storage is
/// written in place; one whose storage another vector shares (even the other output) moves
/// to a block of its own, so that vector is never written.
/// Vertex v toward neighbours j, k, l with unit directions a, b, c (a zero vector for a
/// coincident node): 2 atan2([a, b, c], 1 + a.b + a.c + b.c), positive at every vertex of a
/// positive element and negated by inversion. Neighbours: TH4 0:1,3,2 1:2,3,0 2:3,1,0 3:0,1,2;
/// P5 base i: i+1, i+3 (mod 4), 4, apex: (4: 2,1,0) + (4: 0,3,2); W6 0:1,2,3 1:2,0,4 2:0,1,5
/// 3:5,4,0 4:3,5,1 5:4,3,2; H8 0:1,3,4 1:2,0,5 2:3,1,6 3:0,2,7 4:7,5,0 5:4,6,1 6:5,7,2 7:6,4,3.
/// Degenerate corners give finite values. An element with an undefined value (a NaN
/// coordinate) gets NaN in both outputs. Cost: one pass, no allocation beyond the outputs.
CELVANE3D_API int solid_angles(const dense2D<double>& pos, const dense2D<unsigned>& connect,
                               bool normalized, dense1D<double>& angle_min,
                               dense1D<double>& angle_max);

/// Per element, the smallest and the largest of its edge dihedral angles (radians, 0 to pi).
/// Arguments, codes and outputs as solid_angles; normalized divides each edge value by the
/// angle of the regular element at that edge (TH4 acos(1/3); P5 acos(-1/3) at the lateral edges,
/// acos(sqrt(1/3)) at the base; W6 pi/3 at the joining edges, pi/2 at the triangle edges;
/// H8 pi/2).
/// Edge with faces a, b (local edge and face orders of the reference elements), face normals
/// n = (F1 - F0) x (F2 - F0) for a triangle F0 F1 F2, (F2 - F0) x (F3 - F1) for a quadrangle:
/// acos(-(na . nb) / sqrt((nb . nb)(na . na))); a cosine carried just past +-1 by rounding
/// counts as +-1 (coplanar faces give 0 or pi), one further out (elements below about 1e-38 or
/// above 1e38 in size, where the products leave the double range) is undefined.
/// Faces per edge: TH4 (0,3) (1,3) (2,3) (2,1) (0,2) (1,0); P5 (0,3) (1,0) (2,1) (3,2) (4,0)
/// (4,1) (4,2) (4,3); W6 (4,3) (2,4) (3,2) (0,2) (0,3) (0,4) (2,1) (3,1) (4,1); H8 (4,2) (4,1)
/// (4,3) (4,0) (2,5) (1,5) (3,5) (0,5) (2,0) (1,2) (3,1) (0,3). Independent of the orientation.
/// A face of zero area leaves the angles at its edges undefined. An element with an undefined
/// value gets NaN in both outputs, whatever the order of its values.
/// Cost: one pass, no allocation beyond the outputs.
CELVANE3D_API int dihedral_angles(const dense2D<double>& pos, const dense2D<unsigned>& connect,
                                  bool normalized, dense1D<double>& angle_min,
                                  dense1D<double>& angle_max);

/// Signed total volume of a solid mesh; inverted elements count negative.
/// pos      in   3 x nNodes.
/// connect  in   r x nElements. r = 4, 5, 6: every column a TH4, P5 or W6; any other r is read
///               as eight-row mixed columns (TH4, P5, W6, H8 with NONE_ID in absent slots).
/// V        out  written on every path: 0 unless the call succeeds on a non-empty connect.
/// Returns 0 on success, also when connect has no entries (nothing else is examined); otherwise
/// the first failing check:
///   -1  pos does not have 3 rows
///   -2  connect refused by check_IDs for the kind its row count selects (a wrong row count for
///       mixed columns, a node number not below pos.cols(), a misplaced NONE_ID)
/// Each element adds six times its volume to a running double sum, in column order; the sum is
/// multiplied once by 1/6. Exact for planar faces; a warped hexahedron gives the volume of a
/// fixed decomposition. Cost: one pass, no allocation.
CELVANE3D_API int volume(const dense2D<double>& pos, const dense2D<unsigned>& connect, double& V);

// ---------------------------------------------------------------------------------------------
// Tetrahedron adjacency: the neighbors and ancestors that the interpolations and the surface
// node duplication take.

/// The element across each face of every tetrahedron.
/// connectTH4  in   4 x E node numbers (any values but NONE_ID; a view's ld() is followed).
/// neighbors   out  4 x E: row m of column e is the tetrahedron across the face opposite local
///                  node m of e (the face of ref_TH4's row m), NONE_ID when no other face has
///                  its three nodes. Faces match by their node sets, whatever their
///                  orientation; a degenerate tetrahedron whose two faces have the same nodes
///                  is its own neighbour there. Takes new storage on success (earlier shallow
///                  copies keep their content); 4 x 0 when connectTH4 has no columns.
/// report      out  (second form) why connectTH4 was refused: the check_IDs fault for -1; for
///                  -2 rule CR_CROWDED_FACE, col the first tetrahedron holding a face whose
///                  node set three or more faces share, row the local node it is opposite
///                  (the smaller, when a degenerate tetrahedron holds two such faces).
/// Returns 0, otherwise the first failing check with neighbors unchanged:
///   -1  connectTH4 has columns but not 4 rows, or holds NONE_ID
///   -2  a face's three nodes are those of two other faces (a face named by three or more
///       tetrahedra: no adjacency describes it)
///   -199 neighbors cannot be allocated
/// Only std::bad_alloc for the temporaries can leave the call, with neighbors unchanged: each
/// tetrahedron listed at its two smallest nodes (48 bytes per tetrahedron), and a hash table
/// for the largest range of node numbers (32 bytes per face in it, about 128 KiB in a mesh
/// numbered evenly, up to 128 bytes per tetrahedron when one node starts nearly every face).
/// Cost: linear in E (expected; faces are matched in ranges of a few thousand, each in its
/// own hash table); neighbors is allocated once.
CELVANE3D_API int tet_neighbors(const dense2D<unsigned>& connectTH4, dense2D<unsigned>& neighbors);
CELVANE3D_API int tet_neighbors(const dense2D<unsigned>& connectTH4, dense2D<unsigned>& neighbors,
                                celvane::check_report& report);

/// One incident tetrahedron per node: the first column of connectTH4 that holds it.
/// connectTH4  in   4 x E node numbers below nNodes.
/// nNodes      in   the node count (pos.cols()).
/// ancestors   out  nNodes entries: NONE_ID for a node no tetrahedron holds. Takes new
///                  storage on success (earlier shallow copies keep their content).
/// Returns 0, otherwise the first failing check with ancestors unchanged:
///   -1  connectTH4 refused by check_IDs as ET_TH4 against nNodes
///   -199 ancestors cannot be allocated
/// Cost: one pass over connectTH4 and one over ancestors, no temporaries.
CELVANE3D_API int tet_ancestors(const dense2D<unsigned>& connectTH4, unsigned nNodes,
                                dense1D<unsigned>& ancestors);

// ---------------------------------------------------------------------------------------------
// Interpolation on a background mesh
//
// The interpolations share one coordinate matrix for the background mesh and the nodes to
// interpolate. Every listed node whose ancestor is NONE_ID is located in the background
// tetrahedra: a search tree over the background nodes gives a near start node, a walk through
// neighbours from its ancestor moves towards the point (at most nElements steps, each face
// order drawn from a Mersenne Twister seeded with 1 at every call), and a scan of all elements
// in column order catches what the walk misses. A point is inside when no barycentric
// coordinate is below -1e-6; the coordinates are not clamped, so a node just outside within
// that tolerance gets a slightly extrapolated value. Only a tetrahedron with
// det(x0 - x3, x1 - x3, x2 - x3) > 0 can hold a point. Nodes that are not located keep their
// values, silently. One call on the same input always gives the same output; of two
// tetrahedra sharing a face, which one a node on that face is located in can depend on the
// nodes listed before it.
//
// Shared arguments:
// pos        in  3 x N, one column per node.
// connectM   in  4 x E: the background tetrahedra.
// neighbors  in  4 x E: row m of column e is the element across the face opposite local node
//                m of e, NONE_ID on the boundary.
// ancestors  in  N entries: for a background node, one element that has it as a vertex (any
//                element is accepted; a near one shortens the walk); NONE_ID for the others.
//                Only listed nodes whose ancestor is NONE_ID are given values.
// nodes      in  the nodes to process, in order; repetitions allowed.
// Entries that are not checked: an element with a node not below N, or an index not below E
// met in neighbors or ancestors, is treated as not usable (the walk gives up there and the
// scan passes over it); nothing outside the matrices is read.
// Cost: O(E) to build the search tree, then per node a descent of at most 31 levels and a walk
// of a few steps in a well-shaped mesh. A node that is outside or whose walk meets an inverted
// element goes to the scan, which gives the first element in column order that holds it from
// a tree of element boxes (built at the first such node in O(E)): a descent of that tree and
// the tests of the elements whose boxes hold the node (see locate for the exceptions).
// Temporaries: the tree (about 32 bytes per background node; without memory for it, nodes are
// left out of the tree and location falls back on the walk and the scan) and the box tree
// (about 40 bytes per element; without memory for it the scan tests every element).

/// Linear interpolation of a nodal field onto the listed nodes.
/// field  in/out  R x N (any R, 0 included): column j holds the values of node j. Column h of a
///                located node h becomes (l0 F0 + l1 F1) + (l2 F2 + l3 F3), the Fj being
///                copies of the columns of the element's nodes taken before writing,
///                l3 = 1 - ((l0 + l1) + l2).
/// Returns 0 (also when nodes is empty, whatever the other arguments, and when nodes could not
/// be located), otherwise the first failing check, with nothing changed:
///   -1  pos does not have 3 rows
///   -2  connectM does not have 4 rows
///   -3  neighbors does not have 4 rows, or not the columns of connectM
///   -4  ancestors.size() differs from pos.cols()
///   -5  field does not have pos.cols() columns
///   -6  an entry of nodes is not below pos.cols()
CELVANE3D_API int interpolate(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                              const dense2D<unsigned>& neighbors,
                              const dense1D<unsigned>& ancestors, dense2D<double>& field,
                              const dense1D<unsigned>& nodes);

/// As above for one value per node: field has N entries (-5 when its size differs from N).
CELVANE3D_API int interpolate(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                              const dense2D<unsigned>& neighbors,
                              const dense1D<unsigned>& ancestors, dense1D<double>& field,
                              const dense1D<unsigned>& nodes);

/// Interpolation of anisotropic metrics onto the listed nodes.
/// metrics     in/out  6 x N, the metric of node j in column j, packed m11 m12 m22 m13 m23 m33;
///                     worked on in place (storage shared, sizes unchanged).
/// keep_valid  value   a listed node whose metric has its smallest eigenvalue above 0 keeps it
///                     and is not located.
/// The four vertex metrics of the element found are combined by simultaneous reduction: the
/// sizes along the common axes of two metrics vary linearly with the weight, nested as
/// ((M0 with M1) with M2) with M3; a weight within 1e-12 of 0 or 1 selects a metric unexamined
/// (a node on a vertex receives that vertex's metric as it is). For multiples of the identity,
/// 1/h^2 I, the sizes h are interpolated linearly. A node whose interpolation meets a metric
/// that is not positive definite, a solver failure or an overflow keeps its metric.
/// Returns 0, or the first failing check with nothing changed: -1 to -4 as for interpolate,
///   -5  metrics does not have 6 rows and pos.cols() columns
///   -6  an entry of nodes is not below pos.cols()
CELVANE3D_API int interpolate_metrics(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                                      const dense2D<unsigned>& neighbors,
                                      const dense1D<unsigned>& ancestors, dense2D<double>& metrics,
                                      const dense1D<unsigned>& nodes, bool keep_valid);

/// The same for the nodes 0, 1, ..., pos.cols() - 1 (returns 0 at once when pos has no columns).
CELVANE3D_API int interpolate_metrics(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                                      const dense2D<unsigned>& neighbors,
                                      const dense1D<unsigned>& ancestors, dense2D<double>& metrics,
                                      bool keep_valid);

/// Interpolation of isotropic sizes: metrics has N entries (-5 when its size differs from N).
/// With keep_valid a listed node whose size is above 0 and finite keeps it. A located node
/// gets s = (l0 s0 + l1 s1) + (l2 s2 + l3 s3) when 0 < s < largest finite double, and keeps its
/// size otherwise; the vertex sizes themselves are not examined.
CELVANE3D_API int interpolate_metrics(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                                      const dense2D<unsigned>& neighbors,
                                      const dense1D<unsigned>& ancestors, dense1D<double>& metrics,
                                      const dense1D<unsigned>& nodes, bool keep_valid);

/// The same for the nodes 0, 1, ..., pos.cols() - 1 (returns 0 at once when pos has no columns).
CELVANE3D_API int interpolate_metrics(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                                      const dense2D<unsigned>& neighbors,
                                      const dense1D<unsigned>& ancestors, dense1D<double>& metrics,
                                      bool keep_valid);

/// Location once, values many: locate finds, for each listed node, the element and weights
/// that interpolate and interpolate_metrics would blend from, and blend / blend_metrics apply
/// them to any number of fields. Locating and then blending gives the values interpolate and
/// interpolate_metrics give with the same nodes (bit for bit), also when a located node is a
/// vertex of a later node's element, since the blends run in list order. One difference:
/// with keep_valid, interpolate_metrics does not walk for a node it keeps, so a node on a
/// face shared by two tetrahedra may be blended from the other one.

/// Marks, in the elements of a location, a listed node whose ancestor is set: a background
/// node, which no blend writes.
constexpr unsigned background_node = 0xFFFFFFFEu;

/// How many listed nodes a location placed in each way.
struct location_counts {
  unsigned inside = 0;      // in a background tetrahedron (as interpolate locates them)
  unsigned nearest = 0;     // outside, given the nearest point of the boundary within reach
  unsigned outside = 0;     // outside and farther than reach (elements entry NONE_ID)
  unsigned background = 0;  // background nodes (elements entry background_node)
};

/// Called by locate after each block of nodes and at the end: done of total listed nodes.
struct progress_callback {
  void (*report)(void* context, unsigned done, unsigned total) = nullptr;
  void* context = nullptr;
};

/// Locates the listed nodes as interpolate does (the same octree, walks, draws and scan).
/// reach      value  an outside node whose distance to the background's boundary is at most
///                   reach takes the nearest point of that boundary (the faces of usable
///                   tetrahedra across which no usable tetrahedron lies) and its weights in
///                   that element; 0: none does (interpolate's locations), infinity: every
///                   outside node does, when the background has a usable element.
/// elements   out    K = nodes.size() entries: the element node nodes[k] is blended from,
///                   NONE_ID when it is outside beyond reach, background_node for a node
///                   whose ancestor is set.
/// weights    out    3 x K: the weights of local nodes 0, 1, 2 (node 3 weighs
///                   1 - ((w0 + w1) + w2)); 0 where elements is not an element.
/// counts     out    the count of each kind.
/// progress   in     called when it has a report function, after every 65536 nodes and at
///                   the end.
/// Returns 0, or the first failing check with nothing changed: -1 to -4 as for interpolate,
///   -5  reach is negative or not a number
///   -6  an entry of nodes is not below pos.cols()
///   -199 elements or weights could not be grown
/// Cost: that of interpolate's location. The scan behind the walks reads a tree of element
/// boxes built at its first use (about 40 bytes per element): a node outside the
/// background costs a descent of that tree, one in a pocket the tests of the elements whose
/// boxes hold it. Points farther than four extents of the background's box from it, and
/// tetrahedra too flat for the box bound to cover their rounding, are tested one by one;
/// without memory for the tree, every element is.
CELVANE3D_API int locate(const dense2D<double>& pos, const dense2D<unsigned>& connectM,
                         const dense2D<unsigned>& neighbors, const dense1D<unsigned>& ancestors,
                         const dense1D<unsigned>& nodes, double reach, dense1D<unsigned>& elements,
                         dense2D<double>& weights, location_counts& counts,
                         const progress_callback& progress = {});

/// What a blend writes at a node located outside beyond reach (elements entry NONE_ID).
enum class outside_values { keep, not_a_number };

/// Blends field at the nodes of a location, in list order, as interpolate does; a node whose
/// element is NONE_ID keeps its values or gets NaN as outside says, one marked background_node
/// is not written.
/// connectM  in      4 x E, the tetrahedra the location was made in.
/// nodes, elements, weights  in  the node list and what locate made of it.
/// field     in/out  R x N (or N entries).
/// Returns 0, or the first failing check with nothing changed:
///   -1  connectM does not have 4 rows
///   -2  elements does not have nodes.size() entries, or weights is not 3 x nodes.size()
///   -3  an entry of elements is not below connectM.cols(), NONE_ID or background_node
///   -4  (not used by blend: any field shape fits)
///   -5  a listed node, or a node of a listed element, is not below N
CELVANE3D_API int blend(const dense2D<unsigned>& connectM, const dense1D<unsigned>& nodes,
                        const dense1D<unsigned>& elements, const dense2D<double>& weights,
                        dense2D<double>& field, outside_values outside = outside_values::keep);
CELVANE3D_API int blend(const dense2D<unsigned>& connectM, const dense1D<unsigned>& nodes,
                        const dense1D<unsigned>& elements, const dense2D<double>& weights,
                        dense1D<double>& field, outside_values outside = outside_values::keep);

/// Blends metrics (6 x N) or isotropic sizes (N entries) at the nodes of a location as
/// interpolate_metrics does, keep_valid included; codes as for blend, and
///   -4  metrics (the matrix form) does not have 6 rows
CELVANE3D_API int blend_metrics(const dense2D<unsigned>& connectM, const dense1D<unsigned>& nodes,
                                const dense1D<unsigned>& elements, const dense2D<double>& weights,
                                dense2D<double>& metrics, bool keep_valid,
                                outside_values outside = outside_values::keep);
CELVANE3D_API int blend_metrics(const dense2D<unsigned>& connectM, const dense1D<unsigned>& nodes,
                                const dense1D<unsigned>& elements, const dense2D<double>& weights,
                                dense1D<double>& metrics, bool keep_valid,
                                outside_values outside = outside_values::keep);

// ---------------------------------------------------------------------------------------------
// Surface node duplication

/// Opens a tetrahedral mesh along an internal surface of triangles: every surface node that is
/// not excluded is copied, and the tetrahedra on the chosen side (or sides) of the surface are
/// renumbered to use the copies, so that the two sides no longer share those nodes.
/// pos             in/out  3 x N; each copy is appended as a new column equal to its original.
/// connectM        in/out  4 x E tetrahedra, node numbers below N; renumbered only when the
///                         call succeeds (it then takes new storage: earlier shallow copies keep
///                         the old numbering).
/// neighbors       in      4 x E: row m of column e is the tetrahedron across the face opposite
///                         local node m of e, NONE_ID on the boundary.
/// ancestors       in      for each node, one tetrahedron (column of connectM) holding it; more
///                         entries than the largest node number of connectM.
/// connectS        in      3 x T surface triangles, faces of the mesh, node numbers below N.
///                         The right-hand normal (n1 - n0) x (n2 - n0) points to the normal
///                         side; a triangle matches a tetrahedron face given in the face order
///                         of a positive tetrahedron (up to a rotation), so a face taken from a
///                         tetrahedron designates that tetrahedron's side.
/// excluded_nodes  in      surface nodes that are not to be copied; other entries are ignored.
/// normal_side     value   copy for the tetrahedra into which the triangles' normals point.
/// opposite_side   value   copy for the tetrahedra on the other side.
/// Returns the number of columns appended to pos: 0 when E, T are 0 or no side is chosen
/// (nothing examined, nothing changed); otherwise the first failing check:
///   -1    pos does not have 3 rows
///   -2    connectM does not have 4 rows, or holds an entry not below N (NONE_ID included)
///   -3    neighbors does not have E columns, 4 rows, and entries below E or NONE_ID
///   -4    the largest entry of connectM is not below ancestors.size()
///   -5    connectS does not have 3 rows, or holds an entry not below N
///   -199  memory for the copies or the working tables could not be had; pos and connectM are
///         as at entry
/// Copies are numbered in processing order: the normal-side pass takes the triangles in column
/// order and their corners n0, n1, n2; the opposite-side pass follows, taking each triangle as
/// (n1, n0, n2). At a corner of node n, the side is flood-filled from the first tetrahedron
/// around n that has the oriented triangle as a face, through faces that are not surface
/// triangles; its corners at n that the pass has not yet renumbered take a new copy. A surface
/// that separates the mesh around a node gives it one copy per side; one that touches itself
/// at a node can give it more; a side without tetrahedra (the outer boundary) gives none. With
/// both sides chosen the originals of the surface nodes stay in pos, unused.
/// A surface node whose ancestor is not a tetrahedron holding it (NONE_ID, out of range, or a
/// node not below ancestors.size()) makes the call give up: the result is 0 with pos truncated
/// back to N columns and connectM unchanged. neighbors must describe the adjacency of connectM.
/// Cost: linear in E (one copy of connectM) plus, per surface corner, the work on the few
/// tetrahedra around its node.
CELVANE3D_API int duplicate_surface_nodes_TH4(dense2D<double>& pos, dense2D<unsigned>& connectM,
                                              const dense2D<unsigned>& neighbors,
                                              const dense1D<unsigned>& ancestors,
                                              const dense2D<unsigned>& connectS,
                                              const dense1D<unsigned>& excluded_nodes,
                                              bool normal_side, bool opposite_side);

// ---------------------------------------------------------------------------------------------
// Splitting at quadrangle diagonals

/// Splits every solid element that has one of the given quadrangles as a face so that this face
/// is cut along its given diagonal, while the element's other faces stay as they were (so that
/// unsplit neighbours still fit). Patterns: a hexahedron whose two opposite faces are cut by
/// parallel diagonals becomes two wedges; a wedge whose two cut quadrangles have diagonals that
/// meet at a node becomes a pyramid and a tetrahedron; any other element with a cut face is cut
/// around a new node at its centroid (a tetrahedron or pyramid per face, two tetrahedra on each
/// cut face). A pattern is accepted only when every element it creates has a shape measure
/// (1 for the regular element, <= 0 for a flat or inverted one, in [-1, 1]) strictly above
/// min_quality; a refused element is listed in `rejected` and left out of connectM_out, with
/// no fall-back to another pattern. Created elements keep the orientation of their parent.
/// pos           in/out  3 x nNodes. One node (the centroid) is appended per element cut around
///                       its centroid, in element order, also when that cut is refused.
/// connectM      in      8 x nElements, mixed columns: NONE_ID in slot 4 makes a TH4, in slot 5
///                       a P5, in slot 6 a W6, otherwise an H8. More rows are kept in unsplit
///                       columns; fewer rows read as NONE_ID past the last row.
/// connectQ4     in      4 x nQuads. Each column is an oriented cycle: its rotations name the
///                       same quadrangle, and so does the reverse direction, which a face is
///                       looked up in when its own direction is not registered. Of two columns
///                       with the same cycle the first counts.
/// diagonals     in      one entry per column of connectQ4: diagonal k joins the nodes in rows k
///                       and k + 2 of the column (0: rows 0 and 2, 1: rows 1 and 3), whatever
///                       node the column starts with and in whichever direction an element's
///                       face lists it. Both elements on an interior quadrangle therefore cut it
///                       along the same two nodes, and the result conforms across it.
/// min_quality   value   1 or more refuses every pattern; below -1 accepts every pattern whose
///                       diagonals meet as it needs.
/// rejected      out     column indices of connectM left unsplit, in increasing order.
/// connectM_out  out     rows of connectM x nOut: unchanged elements and the created ones (a
///                       wedge, pyramid or tetrahedron, NONE_ID in the rows past its nodes), in
///                       element order. Both outputs are rebuilt from empty on every call.
/// Returns 0: nothing is checked and refusals are reported in `rejected`. Malformed input is
/// never read out of bounds:
///   - an element naming a node not below pos.cols() is rejected;
///   - when pos does not have 3 rows, every element with a cut face is rejected and no node is
///     appended (elements without one are copied);
///   - a quadrangle with a node not below pos.cols(), without a diagonals entry, or with a
///     diagonal other than 0 and 1 is ignored, and so is every one when connectQ4 has fewer
///     than 4 rows (a fifth row and beyond are not read).
/// -199: memory for the outputs or the appended nodes could not be had; pos, rejected and
/// connectM_out are left exactly as they were at entry. Memory for the registry and the
/// working lists comes from the standard allocator: std::bad_alloc, with nothing changed.
/// With no column in connectM: returns 0 with both outputs empty (0 x 0) and pos unchanged.
/// Cost: linear; at most two hash lookups per quadrangular face (none when one of its nodes is
/// in no quadrangle), one closed-form measure per created element (rechecked near zero), every
/// output sized once. connectM_out may be the same matrix as connectM.
CELVANE3D_API int split_solid_Q4(dense2D<double>& pos, const dense2D<unsigned>& connectM,
                                 const dense2D<unsigned>& connectQ4,
                                 const dense1D<unsigned>& diagonals, double min_quality,
                                 dense1D<unsigned>& rejected, dense2D<unsigned>& connectM_out);

}  // namespace qorv::celvane3d

#endif  // CELVANE3D_H
