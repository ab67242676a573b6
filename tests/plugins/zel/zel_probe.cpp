// Test-only MEX file exercising zel inside a real host:
//   zel_probe('print', text)      write text to std::cout under a redirection
//   zel_probe('putc', text)       the same, one character at a time
//   zel_probe('flood', n)         n lines through std::cout, flushed each time
//   zel_probe('mexprintf', text)  text through mexPrintf directly, redirection live
//   zel_probe('mixed', n)         n rounds of "cout i", "mex i", "host i" lines, written
//                                 through std::cout, mexPrintf and the host's disp
//   r = zel_probe('eof')          overflow(EOF) of a mexStream
//   zel_probe('fail', msg)        fail(msg) with the redirection live
//   zel_probe('throw')            a std::bad_alloc leaves the entry, redirection live
//   r = zel_probe('redirected')   1 when std::cout still points at a mexStream
//   [V, F] = zel_probe('mesh', V, F)            read_mesh_args, F back 1-based
//   flags = zel_probe('params', V, F, ...)      names "Alpha" (default 0), "Beta" (1)
//   m = zel_probe('colon', lo, hi), t = zel_probe('clock')
#include "zel/clock.h"
#include "zel/colon.h"
#include "zel/mex_args.h"
#include "zel/mex_stream.h"

#include "mex.h"

#include <iostream>
#include <new>
#include <string>

namespace {

struct OpenStream : zel::mexStream {
    using zel::mexStream::overflow;
};

std::string text_arg(int nrhs, const mxArray* prhs[], int k) {
    if (nrhs <= k || !mxIsChar(prhs[k])) mexErrMsgTxt("text argument expected");
    return zel::arg_view(prhs[k]).text;
}

double scalar_arg(int nrhs, const mxArray* prhs[], int k) {
    if (nrhs <= k || !mxIsDouble(prhs[k]) || mxGetNumberOfElements(prhs[k]) != 1) mexErrMsgTxt("scalar expected");
    return mxGetPr(prhs[k])[0];
}

mxArray* scalar(double x) {
    mxArray* a = mxCreateDoubleMatrix(1, 1, mxREAL);
    mxGetPr(a)[0] = x;
    return a;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const std::string cmd = text_arg(nrhs, prhs, 0);
    if (cmd == "redirected") {
        plhs[0] = scalar(dynamic_cast<zel::mexStream*>(std::cout.rdbuf()) ? 1.0 : 0.0);
        return;
    }
    zel::ConsoleRedirect console;
    if (cmd == "print") {
        std::cout << text_arg(nrhs, prhs, 1) << std::flush;
    } else if (cmd == "putc") {
        for (char c : text_arg(nrhs, prhs, 1)) std::cout.put(c);
    } else if (cmd == "flood") {
        const int n = int(scalar_arg(nrhs, prhs, 1));
        for (int i = 0; i < n; ++i) std::cout << "line " << i << std::endl;
    } else if (cmd == "mexprintf") {
        mexPrintf("%s", text_arg(nrhs, prhs, 1).c_str());
    } else if (cmd == "mixed") {
        const int n = int(scalar_arg(nrhs, prhs, 1));
        for (int i = 0; i < n; ++i) {
            std::cout << "cout " << i << '\n';
            mexPrintf("mex %d\n", i);
            const std::string host = "disp('host " + std::to_string(i) + "')";
            mexEvalString(host.c_str());
        }
    } else if (cmd == "eof") {
        OpenStream s;
        plhs[0] = scalar(s.overflow(std::char_traits<char>::eof()));
    } else if (cmd == "fail") {
        zel::fail(text_arg(nrhs, prhs, 1));
    } else if (cmd == "throw") {
        throw std::bad_alloc();
    } else if (cmd == "mesh") {
        zel::MatrixXd V;
        zel::MatrixXi F;
        zel::read_mesh_args(nrhs - 1, prhs + 1, V, F);
        zel::set_output(nlhs, plhs, 0, zel::double_output(V));
        zel::set_output(nlhs, plhs, 1, zel::index_output(F));
    } else if (cmd == "params") {
        zel::LogicalParams p{{"Alpha", "Beta"}, {false, true}, "Logical argument", {}};
        zel::read_logical_params(nrhs, prhs, 4, p);  // after the command, V and F
        zel::MatrixXd flags(1, 2);
        flags << double(p.flags[0]), double(p.flags[1]);
        zel::set_output(nlhs, plhs, 0, zel::double_output(flags));
    } else if (cmd == "colon") {
        const zel::VectorXi r = zel::colon(std::int32_t(scalar_arg(nrhs, prhs, 1)),
                                           std::int32_t(scalar_arg(nrhs, prhs, 2)));
        zel::set_output(nlhs, plhs, 0, zel::double_output(r.cast<double>()));
    } else if (cmd == "clock") {
        zel::set_output(nlhs, plhs, 0, scalar(zel::clock_seconds()));
    } else {
        zel::fail("unknown command");
    }
}
