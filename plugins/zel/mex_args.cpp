/*
 * Host arrays are first reduced to ArgView values, the checks of mesh_args.h run on those views,
 * and a failed check ends the call through fail(). Results go back as newly created double
 * matrices, which set_output either hands to the caller or destroys. Indices are 0-based between
 * these two ends.
 */
#include "mex_args.h"

#include "mex_stream.h"

#include <algorithm>

namespace zel {

ArgView arg_view(const mxArray* a) {
    ArgView v;
    if (!a) return v;
    v.rows = std::size_t(mxGetM(a));
    v.cols = std::size_t(mxGetN(a));
    v.is_double = mxIsDouble(a);
    v.is_complex = mxIsComplex(a);
    v.is_sparse = mxIsSparse(a);
    v.is_char = mxIsChar(a);
    v.is_logical = mxIsLogical(a);
    // The view borrows the host's memory, so it must not outlive the array.
    if (v.is_real_double()) v.data = mxGetPr(a);
    if (v.is_char) {
        if (char* s = mxArrayToString(a)) {
            v.text = s;
            mxFree(s);
        }
    }
    if (v.is_logical && !v.is_sparse && v.numel() > 0) {
        const mxLogical* p = static_cast<const mxLogical*>(mxGetData(a));
        v.first_logical = p && p[0] != 0;
    }
    return v;
}

std::vector<ArgView> arg_views(int nrhs, const mxArray* prhs[]) {
    std::vector<ArgView> views;
    views.reserve(std::size_t(std::max(nrhs, 0)));
    for (int i = 0; i < nrhs; ++i) views.push_back(arg_view(prhs[i]));
    return views;
}

void read_mesh_args(int nrhs, const mxArray* prhs[], MatrixXd& V, MatrixXi& F) {
    // only the two mesh inputs are looked at here
    std::vector<ArgView> views = arg_views(std::min(nrhs, 2), prhs);
    std::string err;
    // A negative nrhs becomes 0, since the plain cast would wrap to a huge count.
    if (!check_mesh_args(nrhs < 0 ? 0 : std::size_t(nrhs), views.data(), V, F, &err)) fail(err);
}

void read_logical_params(int nrhs, const mxArray* prhs[], int first, LogicalParams& params) {
    // With nrhs = 3 and first = 4 there are no pairs, and the defaults stand.
    if (nrhs < first) return;
    std::vector<ArgView> views = arg_views(nrhs, prhs);
    std::string err;
    if (!parse_logical_params(std::size_t(nrhs), views.data(), std::size_t(first), params, &err)) fail(err);
}

mxArray* double_output(const MatrixXd& M) {
    mxArray* out = mxCreateDoubleMatrix(mwSize(M.rows()), mwSize(M.cols()), mxREAL);
    std::copy(M.data(), M.data() + M.size(), mxGetPr(out));
    return out;
}

mxArray* index_output(const MatrixXi& M) {
    mxArray* out = mxCreateDoubleMatrix(mwSize(M.rows()), mwSize(M.cols()), mxREAL);
    double* p = mxGetPr(out);
    const std::int32_t* m = M.data();
    // Widening before adding keeps the largest int from overflowing.
    for (Eigen::Index i = 0; i < M.size(); ++i) p[i] = double(m[i]) + 1.0;
    return out;
}

void set_output(int nlhs, mxArray* plhs[], int k, mxArray* out) {
    // Slot 0 exists even when nlhs is 0: the host keeps it as ans.
    if (k < std::max(nlhs, 1)) plhs[k] = out;
    else mxDestroyArray(out);
}

}  // namespace zel
