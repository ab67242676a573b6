// wrapcount(V, F, O, 'Hierarchical', tf): signed angle sums of a mesh at
// query points (4*pi inside a closed outward surface, -2*pi inside a
// counter-clockwise polygon).
#include "zel/clock.h"
#include "zel/mex_args.h"
#include "zel/mex_stream.h"
#include "wrapcount/wrapcount_core.h"

#include "mex.h"

#include <string>
#include <vector>

namespace {

void read_wrapcount_args(int nrhs, const mxArray* prhs[], wrapcount::WrapcountArgs& args) {
    const std::vector<zel::ArgView> views = zel::arg_views(nrhs, prhs);
    std::string err;
    if (!wrapcount::check_wrapcount_args(views.size(), views.data(), args, &err)) zel::fail(err);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    std::string err;
    if (!zel::check_output_count(nlhs, 1, &err)) mexErrMsgTxt(err.c_str());
    zel::ConsoleRedirect console;
    wrapcount::WrapcountArgs args;
    read_wrapcount_args(nrhs, prhs, args);
    if (nlhs == 0) return;

    plhs[0] = mxCreateDoubleMatrix(mwSize(args.nO), 1, mxREAL);
    double* W = mxGetPr(plhs[0]);
    const double t0 = zel::clock_seconds();
    wrapcount::wrapcount_sums(args, W);
    const double t1 = zel::clock_seconds();
    mexPrintf("Elapsed time is %g seconds\n", t1 - t0);
}
