// Host arrays to plain matrices and back, for MEX entries.
//
// Usage:
//   zel::ConsoleRedirect console;
//   zel::MatrixXd V; zel::MatrixXi F;
//   zel::read_mesh_args(nrhs, prhs, V, F);          // stops the call on bad input
//   zel::LogicalParams p{{"Hierarchical"}, {true}, "Logical argument"};
//   zel::read_logical_params(nrhs, prhs, 4, p);     // 1-based first input
//   zel::set_output(nlhs, plhs, 0, zel::index_output(F));   // 1-based doubles
// Messages are those of mesh_args.h. Needs mex.h: compiled into each MEX target.
#pragma once

#include "matrix.h"
#include "mesh_args.h"

#include "mex.h"

namespace zel {

/// What a core may know about one host array (see ArgView).
ArgView arg_view(const mxArray* a);

/// Views of prhs[0 .. nrhs-1].
std::vector<ArgView> arg_views(int nrhs, const mxArray* prhs[]);

/// check_mesh_args on inputs 1 and 2; fail() with its message.
void read_mesh_args(int nrhs, const mxArray* prhs[], MatrixXd& V, MatrixXi& F);

/// parse_logical_params from input `first` (1-based) on; fail() with its message.
void read_logical_params(int nrhs, const mxArray* prhs[], int first, LogicalParams& params);

/// New real double matrix holding M.
mxArray* double_output(const MatrixXd& M);

/// New real double matrix holding each index of M plus 1.
mxArray* index_output(const MatrixXi& M);

/// Stores `out` in slot k when the caller has room for it (max(nlhs, 1) slots);
/// otherwise destroys it.
void set_output(int nlhs, mxArray* plhs[], int k, mxArray* out);

}  // namespace zel
