// tricross: exact self-intersections of a triangle mesh, and the mesh
// re-triangulated so that every intersection runs along edges.
//
//   [V2, F2, IF] = tricross(V, F, 'DetectOnly', false, 'FirstOnly', false)
#include "mex.h"

#include "zel/mex_args.h"
#include "zel/mex_stream.h"
#include "tricross_core.h"

#include <algorithm>
#include <string>

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    std::string err;
    if (!zel::check_output_count(nlhs, 3, &err)) mexErrMsgTxt(err.c_str());
    zel::ConsoleRedirect console;

    zel::MatrixXd V;
    zel::MatrixXi F;
    zel::read_mesh_args(nrhs, prhs, V, F);
    if (V.cols() != 3) zel::fail("tricross needs 3-D input: V must be #V by 3 and F #F by 3");

    zel::LogicalParams names{{"DetectOnly", "FirstOnly"}, {false, false}, "Logical arg", {}};
    zel::read_logical_params(nrhs, prhs, 3, names);
    TricrossParams params;
    params.detectOnly = names.flags[0];
    params.firstOnly = names.flags[1];

    zel::MatrixXd Vout;
    zel::MatrixXi Fout, IFout;
    if (!resolve_crossings(V, F, params, Vout, Fout, IFout, &err)) zel::fail(err);
    V = zel::MatrixXd();
    F = zel::MatrixXi();

    // without outputs requested the host still has one slot
    const int slots = std::max(nlhs, 1);
    zel::set_output(nlhs, plhs, 0, zel::double_output(Vout));
    if (slots > 1) zel::set_output(nlhs, plhs, 1, zel::index_output(Fout));
    if (slots > 2) zel::set_output(nlhs, plhs, 2, zel::index_output(IFout));
}
