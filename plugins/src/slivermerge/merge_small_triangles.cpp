#include "slivermerge/merge_small_triangles.h"

#include "zel/colon.h"
#include "zel/mesh_args.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace slivermerge {
namespace {

// One pass; returns the number of merges made.
Eigen::Index merge_pass(const zel::MatrixXd& V, const zel::MatrixXi& F, double eps, zel::MatrixXi& FF) {
    const double bbd = box_diagonal(V);
    const zel::MatrixXd l = side_lengths(V, F);
    const Eigen::VectorXd dblA = heron_double_areas(l);
    const double min_dblarea = bbd * (eps * 2.0 * bbd);

    zel::VectorXi map = zel::colon(0, std::int32_t(V.rows()) - 1);
    Eigen::Index collapses = 0;
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
        if (!(dblA(f) < min_dblarea)) continue;
        int c = 0;
        if (l(f, 1) < l(f, c)) c = 1;
        if (l(f, 2) < l(f, c)) c = 2;
        int a = 0;
        if (l(f, 1) > l(f, a)) a = 1;
        if (l(f, 2) > l(f, a)) a = 2;
        int b = (c + 1) % 3;
        if (a == c) a = b;
        if (b == a) b = (c + 2) % 3;
        map[F(f, a)] = map[F(f, b)];
        ++collapses;
    }

    // remap, and keep rows whose corners stay distinct, in order
    FF.resize(F.rows(), F.cols());
    Eigen::Index kept = 0;
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
        const std::int32_t i = map[F(f, 0)], j = map[F(f, 1)], k = map[F(f, 2)];
        if (i == j || j == k || i == k) continue;
        FF(kept, 0) = i;
        FF(kept, 1) = j;
        FF(kept, 2) = k;
        ++kept;
    }
    FF.conservativeResize(kept, F.cols());
    return collapses;
}

}  // namespace

double box_diagonal(const zel::MatrixXd& V) {
    if (V.rows() == 0) return 0.0;
    double sum = 0.0;
    for (Eigen::Index d = 0; d < V.cols(); ++d) {
        const double extent = V.col(d).maxCoeff() - V.col(d).minCoeff();
        sum += extent * extent;
    }
    return std::sqrt(sum);
}

zel::MatrixXd side_lengths(const zel::MatrixXd& V, const zel::MatrixXi& F) {
    zel::MatrixXd l(F.rows(), 3);
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        for (int k = 0; k < 3; ++k) {
            const Eigen::Index p = F(f, (k + 1) % 3), q = F(f, (k + 2) % 3);
            double sum = 0.0;  // coordinates in order, as the threshold's ties expect
            for (Eigen::Index d = 0; d < V.cols(); ++d) {
                const double diff = V(p, d) - V(q, d);
                sum += diff * diff;
            }
            l(f, k) = std::sqrt(sum);
        }
    return l;
}

Eigen::VectorXd heron_double_areas(const zel::MatrixXd& l) {
    Eigen::VectorXd dblA(l.rows());
    for (Eigen::Index f = 0; f < l.rows(); ++f) {
        const double s = 0.5 * (l(f, 0) + l(f, 1) + l(f, 2));
        dblA(f) = 2.0 * std::sqrt(s * (s - l(f, 0)) * (s - l(f, 1)) * (s - l(f, 2)));
    }
    return dblA;
}

void merge_small_triangles(const zel::MatrixXd& V, const zel::MatrixXi& F, double eps, zel::MatrixXi& FF) {
    // Squares and Heron's products of positions beyond about 1e75 (below
    // 1e-75) over- (under-) flow. Every decision compares lengths with lengths
    // and areas with the squared diagonal, so positions scaled by a power of
    // two, which is exact, decide the same: beyond 2^100 (below 2^-100) they
    // are scaled to below 1 first.
    double top = 0.0;
    for (Eigen::Index i = 0; i < V.size(); ++i) top = std::max(top, std::abs(V.data()[i]));
    zel::MatrixXd scaled;
    if (top > 0x1p100 || (top > 0.0 && top < 0x1p-100)) {
        int e = 0;
        std::frexp(top, &e);
        scaled = V;
        for (Eigen::Index i = 0; i < scaled.size(); ++i) scaled.data()[i] = std::ldexp(scaled.data()[i], -e);
    }
    const zel::MatrixXd& P = scaled.size() > 0 ? scaled : V;
    zel::MatrixXi current = F;
    while (merge_pass(P, current, eps, FF) > 0) current.swap(FF);
}

bool check_slivermerge_args(std::size_t nargs, const zel::ArgView* args, zel::MatrixXd& V, zel::MatrixXi& F,
                            double& eps, std::string* err) {
    auto fail_with = [err](const char* msg) {
        if (err) *err = msg;
        return false;
    };
    if (nargs != 2 && nargs != 3) return fail_with("The number of input arguments must be 2 or 3.");
    if (!zel::check_mesh_args(nargs, args, V, F, err)) return false;
    // a pass reads three corners and three coordinates
    if (V.cols() != 3) return fail_with("Mesh must be #V by 3 vertex positions and #F by 3 triangles");
    eps = kDefaultEps;
    if (nargs == 3) {
        const zel::ArgView& e = args[2];
        if (e.rows != 1 || e.cols != 1) return fail_with("3rd argument should be scalar");
        if (!e.is_real_double() || !e.data) return fail_with("3rd argument should be a real double scalar");
        eps = e.data[0];
        // below 0 nothing could merge, NaN never compares, Inf would merge everything
        if (!(eps >= 0.0 && eps <= DBL_MAX))
            return fail_with("3rd argument should be a finite threshold of at least 0");
    }
    return true;
}

}  // namespace slivermerge
