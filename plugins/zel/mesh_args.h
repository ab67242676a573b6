// Host-free checks of plug-in arguments: the mesh pair and name/value flags.
//
// Usage (a core, or a unit test, with plain views):
//   std::string err;
//   zel::MatrixXd V; zel::MatrixXi F;
//   if (!zel::check_mesh_args(nargs, views, V, F, &err)) report(err);
//   zel::LogicalParams p{{"DetectOnly", "FirstOnly"}, {false, false}, "Logical arg"};
//   if (!zel::parse_logical_params(nargs, views, 3, p, &err)) report(err);
// In a MEX entry use read_mesh_args / read_logical_params of mex_args.h, which
// build the views and stop the call with the message.
#pragma once

#include "matrix.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zel {

/// Reads V (#V x dim) from args[0] and F (#F x dim, 0-based) from args[1].
/// Checks, first failure wins:
///   "nrhs < 2"
///   "Mesh vertex list must be #V by 2 or 3 list of vertex positions"
///   "Mesh facet size must equal dimension"
///   "Mesh vertex list must be a full real double matrix"
///   "Mesh face list must be a full real double matrix"
///   "Mesh vertex positions must be finite"         (NaN or Inf)
///   "Mesh face indices must be between 1 and #V"   (also NaN and Inf)
///   "Mesh face indices must be integers"           (2.5 is no vertex)
/// 1 is subtracted from each face index.
bool check_mesh_args(std::size_t nargs, const ArgView* args, MatrixXd& V, MatrixXi& F, std::string* err);

/// The value checks of check_mesh_args, for readers of their own (a must hold
/// real doubles): every entry finite, else `message`.
bool check_finite(const ArgView& a, const std::string& message, std::string* err);
/// Every entry of f an integer in 1..nv: "Mesh face indices must be between 1
/// and #V" when any is below 1 or at least nv + 1 (or NaN), else "Mesh face
/// indices must be integers" when any has a fraction.
bool check_face_indices(const ArgView& f, std::size_t nv, std::string* err);

/// A call may ask for up to `most` outputs (0 or 1 when most is 1): else
/// "Too many output arguments: at most <most>" (most > 1) or
/// "Too many output arguments: only one" (most = 1).
bool check_output_count(int nlhs, int most, std::string* err);

/// Accepted flag names with their values (defaults in, results out).
struct LogicalParams {
    std::vector<std::string> names;
    std::vector<bool> flags;
    /// end of the message for a value that is not logical:
    /// "Parameter '<name>' requires " + value_word
    std::string value_word = "Logical argument";
    /// optional check run right after each value is read; return false and set *err to stop
    std::function<bool(std::size_t which, bool value, std::string* err)> check;
};

/// Name/value pairs from argument `first` on (1-based) to nargs. Messages:
///   "Parameter names should be char strings"
///   "Unsupported parameter: <name>"          (exact, case-sensitive match)
///   "Parameter '<name>' requires argument"
///   "Parameter '<name>' requires <value_word>" (not logical, or empty)
bool parse_logical_params(std::size_t nargs, const ArgView* args, std::size_t first, LogicalParams& params,
                          std::string* err);

}  // namespace zel
