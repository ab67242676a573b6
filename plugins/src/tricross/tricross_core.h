// Exact self-intersection search and re-triangulation of a triangle mesh.
//
// Usage:
//   TricrossParams params;               // detectOnly, firstOnly: both false
//   zel::MatrixXd Vout; zel::MatrixXi Fout, IFout;
//   std::string err;
//   if (!resolve_crossings(V, F, params, Vout, Fout, IFout, &err)) report(err);
// No host headers and no CGAL here: the MEX entry and the tests include only this.
#pragma once

#include "zel/matrix.h"

#include <string>

struct TricrossParams {
    bool detectOnly = false;  ///< find the pairs only; Vout and Fout stay empty
    bool firstOnly = false;   ///< stop at the first intersecting pair
};

/// Finds every pair of faces of (V, F) that intersect, exactly, and unless
/// params.detectOnly replaces each such face by a triangulation of itself and
/// of its intersections, so that every intersection runs along edges.
///
/// V is #V x 3, F is #F x 3 with 0-based indices into V. On success:
///   Vout  V followed by the new vertices (empty with detectOnly)
///   Fout  the faces that take part in no intersection, in input order, then
///         the new faces of each intersecting face (empty with detectOnly)
///   IFout one row per intersecting pair, 0-based face indices (0 x 2 if none)
/// Faces with repeated or collinear corners are left out of the search and
/// copied unchanged; one line on std::cerr says how many.
/// Returns false with *err set when the shapes or indices are wrong or the
/// geometry kernel fails; outputs are then unspecified. Out of memory throws.
bool resolve_crossings(const zel::MatrixXd& V, const zel::MatrixXi& F, const TricrossParams& params,
                       zel::MatrixXd& Vout, zel::MatrixXi& Fout, zel::MatrixXi& IFout, std::string* err);
