/*
 * Checks host arguments for mesh plug-ins and turns them into matrices and flags. Tests run from
 * cheap to costly: count and shape, then element type and data pointer, then a pass over the
 * values. check_finite and check_face_indices read the data without testing type or pointer, so a
 * caller must have done that before. A failed test leaves its message through fail_with, whose
 * false result is passed straight up.
 */
#include "mesh_args.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

namespace zel {
namespace {

bool fail_with(std::string* err, const std::string& msg) {
    if (err) *err = msg;
    return false;
}

}  // namespace

bool check_mesh_args(std::size_t nargs, const ArgView* args, MatrixXd& V, MatrixXi& F, std::string* err) {
    if (nargs < 2) return fail_with(err, "nrhs < 2");
    const ArgView& v = args[0];
    const ArgView& f = args[1];
    const std::size_t dim = v.cols;
    if (dim != 3 && dim != 2) return fail_with(err, "Mesh vertex list must be #V by 2 or 3 list of vertex positions");
    if (f.cols != dim) return fail_with(err, "Mesh facet size must equal dimension");
    // anything else would be read as doubles it does not hold
    if (!v.is_real_double() || (v.numel() > 0 && !v.data))
        return fail_with(err, "Mesh vertex list must be a full real double matrix");
    if (!f.is_real_double() || (f.numel() > 0 && !f.data))
        return fail_with(err, "Mesh face list must be a full real double matrix");

    if (!check_finite(v, "Mesh vertex positions must be finite", err)) return false;
    // indices are kept as 32-bit integers, so only that many vertices can be named
    if (!check_face_indices(f, std::min<std::size_t>(v.rows, std::size_t(std::numeric_limits<std::int32_t>::max())),
                            err))
        return false;

    const std::size_t nf = f.numel();
    // The assignment copies the host's block, so V does not depend on it afterwards. V and F are
    // first written here, after the last check, and keep their old contents on failure.
    V = Eigen::Map<const MatrixXd>(v.data, Eigen::Index(v.rows), Eigen::Index(dim));
    F.resize(Eigen::Index(f.rows), Eigen::Index(dim));
    std::int32_t* out = F.data();
    // The cast loses nothing, since the index check let through only whole numbers from 1 to the
    // 32-bit maximum; index 1 becomes 0.
    for (std::size_t i = 0; i < nf; ++i) out[i] = static_cast<std::int32_t>(f.data[i]) - 1;
    return true;
}

bool check_finite(const ArgView& a, const std::string& message, std::string* err) {
    for (std::size_t i = 0; i < a.numel(); ++i)
        if (!std::isfinite(a.data[i])) return fail_with(err, message);
    return true;
}

bool check_face_indices(const ArgView& f, std::size_t nv, std::string* err) {
    // an index out of range would read outside the vertex list; a fraction
    // names no vertex (truncated, 2.5 would quietly become 2)
    // (a fraction above #V, short of #V + 1, is reported as a fraction)
    const double end = double(nv) + 1.0;
    // Only remembered during the scan, so an index out of range wins wherever it stands: with 4
    // vertices, 1.5 followed by 9 gives the range message.
    bool fraction = false;
    for (std::size_t i = 0; i < f.numel(); ++i) {
        const double x = f.data[i];
        // Written as a negated range because NaN fails both comparisons and is rejected this way.
        if (!(x >= 1.0 && x < end)) return fail_with(err, "Mesh face indices must be between 1 and #V");
        fraction = fraction || x != std::floor(x);
    }
    if (fraction) return fail_with(err, "Mesh face indices must be integers");
    return true;
}

bool check_output_count(int nlhs, int most, std::string* err) {
    if (nlhs <= most) return true;
    std::ostringstream msg;
    msg << "Too many output arguments: ";
    if (most == 1) msg << "only one";
    else msg << "at most " << most;
    return fail_with(err, msg.str());
}

bool parse_logical_params(std::size_t nargs, const ArgView* args, std::size_t first, LogicalParams& params,
                          std::string* err) {
    // Defaults the caller has put in flags survive; only missing entries become false.
    params.flags.resize(params.names.size(), false);
    // k counts arguments from 1, hence args[k - 1]. With first = 4 and nargs = 5, the name is
    // args[3] and the value args[4]. When nargs is below first, the defaults stand.
    for (std::size_t k = first; k <= nargs; ++k) {
        const ArgView& a = args[k - 1];
        if (!a.is_char) return fail_with(err, "Parameter names should be char strings");
        const std::string& name = a.text;
        std::size_t which = params.names.size();
        for (std::size_t i = 0; i < params.names.size(); ++i)
            if (params.names[i] == name) {
                which = i;
                break;
            }
        std::ostringstream msg;
        if (which == params.names.size()) {
            msg << "Unsupported parameter: " << name;
            return fail_with(err, msg.str());
        }
        if (k == nargs) {
            msg << "Parameter '" << name << "' requires argument";
            return fail_with(err, msg.str());
        }
        ++k;
        const ArgView& value = args[k - 1];
        // an empty logical has no first element to read
        if (!value.is_logical || value.numel() == 0) {
            msg << "Parameter '" << name << "' requires " << params.value_word;
            return fail_with(err, msg.str());
        }
        // A repeated name overwrites the earlier value. The flag is stored before the check runs,
        // so a refused value remains in params.flags.
        params.flags[which] = value.first_logical;
        if (params.check && !params.check(which, value.first_logical, err)) return false;
    }
    return true;
}

}  // namespace zel
