// slivermerge(V, F[, eps]): faces F with every triangle whose area is below
// eps * (bounding-box diagonal)^2 collapsed, repeated until none is left.
//   FF = slivermerge(V, F, eps)
#include "slivermerge/merge_small_triangles.h"

#include "zel/mex_args.h"
#include "zel/mex_stream.h"

#include "mex.h"

#include <string>

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    std::string err;
    if (!zel::check_output_count(nlhs, 1, &err)) mexErrMsgTxt(err.c_str());
    if (nrhs != 2 && nrhs != 3) mexErrMsgTxt("The number of input arguments must be 2 or 3.");
    zel::ConsoleRedirect console;

    const std::vector<zel::ArgView> views = zel::arg_views(nrhs, prhs);
    zel::MatrixXd V;
    zel::MatrixXi F;
    double eps = slivermerge::kDefaultEps;
    if (!slivermerge::check_slivermerge_args(views.size(), views.data(), V, F, eps, &err)) zel::fail(err);

    zel::MatrixXi FF;
    slivermerge::merge_small_triangles(V, F, eps, FF);
    zel::set_output(nlhs, plhs, 0, zel::index_output(FF));
}
