// graphlabel(A): strongly connected components of the graph whose edge j -> i
// is a stored entry A(i, j) of a square sparse matrix.
//   [labels, sizes] = graphlabel(A)
#include "graphlabel/strong_components.h"

#include "mex.h"

#include <string>
#include <vector>

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // the host's own message for a third output names no function
    if (nlhs > 2) mexErrMsgTxt("Too many output arguments: at most 2");
    if (nrhs != 1) mexErrMsgTxt("1 inputs required.");
    const mxArray* A = prhs[0];
    const std::size_t n = std::size_t(mxGetM(A));
    if (std::size_t(mxGetN(A)) != n || !mxIsSparse(A)) mexErrMsgTxt("Input must be a square sparse matrix.");

    const mwIndex* ir = mxGetIr(A);
    const mwIndex* jc = mxGetJc(A);
    std::string err;
    if (!graphlabel::check_csc(n, std::size_t(mxGetNzmax(A)), ir, jc, &err)) mexErrMsgTxt(err.c_str());

    mxArray* labels = mxCreateDoubleMatrix(mwSize(n), 1, mxREAL);
    std::vector<std::int32_t> comp(n);
    const std::int32_t K = graphlabel::label_strong_components(n, ir, jc, comp.data());

    // K is at least 1, so an empty graph reports one component of size 0
    mxArray* sizes = mxCreateDoubleMatrix(mwSize(K > 0 ? K : 1), 1, mxREAL);
    double* size = mxGetPr(sizes);
    double* label = mxGetPr(labels);
    for (std::size_t v = 0; v < n; ++v) {
        size[comp[v]] += 1.0;
        label[v] = double(comp[v]) + 1.0;
    }

    plhs[0] = labels;
    if (nlhs >= 2) plhs[1] = sizes;
    else mxDestroyArray(sizes);
}
