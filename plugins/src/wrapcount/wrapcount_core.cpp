#include "wrapcount_core.h"

#include "angle_sums.h"
#include "bounding_tree.h"
#include "ray_count.h"
#include "zel/mesh_args.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

namespace wrapcount {
namespace {

bool fail_with(std::string* err, const std::string& msg) {
    if (err) *err = msg;
    return false;
}

bool check_block(const zel::ArgView& a, const char* what, std::string* err) {
    // anything else would be read as doubles it does not hold
    if (!a.is_real_double() || (a.numel() > 0 && !a.data))
        return fail_with(err, std::string(what) + " must be a full real double matrix");
    if (a.rows > std::size_t(std::numeric_limits<int>::max()))
        return fail_with(err, std::string(what) + " is too large");
    return true;
}

}  // namespace

bool check_wrapcount_args(std::size_t nargs, const zel::ArgView* args, WrapcountArgs& out, std::string* err) {
    if (nargs < 3) return fail_with(err, "The number of input arguments must be >=3.");
    const zel::ArgView& v = args[0];
    const zel::ArgView& f = args[1];
    const zel::ArgView& o = args[2];
    const std::size_t dim = v.cols;
    if (dim != 3 && dim != 2) return fail_with(err, "Mesh vertex list must be #V by 2 or 3 list of vertex positions");
    if (f.cols != dim) return fail_with(err, "Mesh \"face\" simplex size must equal dimension");
    if (o.cols != dim) return fail_with(err, "Origin list dimension must match vertex list dimension");
    if (!check_block(v, "Mesh vertex list", err) || !check_block(f, "Mesh face list", err) ||
        !check_block(o, "Origin list", err))
        return false;

    // the sums are made for finite positions; an index outside 1..#V would
    // read outside the vertex list
    if (!zel::check_finite(v, "Mesh vertex positions must be finite", err) ||
        !zel::check_face_indices(f, v.rows, err) || !zel::check_finite(o, "Origin list must be finite", err))
        return false;

    zel::LogicalParams params;
    params.names = {"Hierarchical"};
    params.flags = {true};
    params.value_word = "Logical argument";
    params.check = [dim](std::size_t, bool value, std::string* e) {
        if (value && dim != 3) return fail_with(e, "Hierarchical only supported for dim = 3");
        return true;
    };
    if (!zel::parse_logical_params(nargs, args, 4, params, err)) return false;

    out.dim = int(dim);
    out.V = v.data;
    out.nV = int(v.rows);
    out.F = f.data;
    out.nF = int(f.rows);
    out.O = o.data;
    out.nO = int(o.rows);
    out.hierarchical = params.flags[0];
    return true;
}

namespace {

constexpr int kCellBits = 5;  // cells per axis: 2^kCellBits

// The points in Morton order of a 32 x 32 x 32 grid of cells over their
// bounding box (a counting sort, points of one cell in index order). Points
// next to each other in this order visit mostly the same nodes, whose data is
// then still in the core's caches.
std::vector<int> near_first_order(const double* O, std::ptrdiff_t n) {
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::numeric_limits<double>::infinity();
        hi[k] = -lo[k];
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const double x = O[i + k * n];
            if (std::isfinite(x)) {
                lo[k] = std::min(lo[k], x);
                hi[k] = std::max(hi[k], x);
            }
        }
    }
    constexpr int kSide = 1 << kCellBits;
    std::vector<std::uint16_t> cell(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        unsigned code = 0;
        for (int k = 0; k < 3; ++k) {
            const double x = O[i + k * n];
            // halves: the differences of doubles of any size stay finite
            const double t = hi[k] > lo[k] && std::isfinite(x) ? (x * 0.5 - lo[k] * 0.5) / (hi[k] * 0.5 - lo[k] * 0.5)
                                                               : 0.0;
            // never negative (clamped to [0, 1]); lround could move a point to another cell
            // NOLINTNEXTLINE(bugprone-incorrect-roundings)
            const unsigned c = unsigned(std::min(std::max(t, 0.0), 1.0) * (kSide - 1) + 0.5);
            for (int b = 0; b < kCellBits; ++b) code |= ((c >> b) & 1u) << (3 * b + k);
        }
        cell[std::size_t(i)] = std::uint16_t(code);
    }
    std::vector<int> start((std::size_t(1) << (3 * kCellBits)) + 1, 0);
    for (std::uint16_t c : cell) ++start[std::size_t(c) + 1];
    for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
    std::vector<int> order(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) order[std::size_t(start[cell[std::size_t(i)]]++)] = int(i);
    return order;
}

}  // namespace

void evaluate_points(const BoundingTree& root, const double* O, int nO, double* W) {
    const PackedTree packed(root);
    // coordinates spread over more than the double exponent range cannot be
    // packed without loss: the tree itself, slower, uses them as they are
    const bool exact = packed.exact();
    const std::ptrdiff_t n = nO;
    // nearby points one after the other, in small chunks handed out as threads
    // come free: a thread that the system holds up does not hold up the rest
    const std::vector<int> order = nO > 1000 ? near_first_order(O, n) : std::vector<int>();
    // evaluate may run out of memory growing its per-thread buffers; that
    // must not leave the parallel loop, so the first failure is kept
    std::exception_ptr failure;
#pragma omp parallel for schedule(dynamic, 64) if (nO > 1000)
    for (int j = 0; j < nO; ++j) {
        const int i = order.empty() ? j : order[std::size_t(j)];
        const double p[3] = {O[i], O[i + n], O[i + 2 * n]};
        try {
            W[i] = exact && packed.exact_at(p) ? packed.evaluate(p) : root.evaluate(p);
        } catch (...) {
#pragma omp critical(wrapcount_evaluate_failure)
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void wrapcount_sums(const WrapcountArgs& a, double* W) {
    const std::size_t nfd = std::size_t(a.nF) * std::size_t(a.dim);

    if (a.hierarchical && a.dim == 3) {
        MatrixXi F(a.nF, 3);
        // one pass of a fraction of a millisecond: a parallel region would
        // cost more on a busy machine than it saves
        for (std::size_t i = 0; i < nfd; ++i) F.data()[i] = std::int32_t(a.F[i] - 1.0);
        // A closed mesh is answered by counting ray crossings; only points
        // the count cannot settle (on the mesh, or with the ray through a
        // side or a corner) need the tree's sums.
        std::vector<int> left;
        const std::unique_ptr<CrossingGrid> grid = CrossingGrid::build(a.V, a.nV, F.data(), a.nF);
        if (grid) {
            const std::ptrdiff_t n = a.nO;
            // nearby points together: they read the same cells. The counts
            // go to a block in that order, so that a thread writes its own
            // cache lines, and then to their places.
            const std::vector<int> order = a.nO > 1000 ? near_first_order(a.O, n) : std::vector<int>();
            std::vector<double> counted(std::size_t(a.nO));
            std::vector<char> unsure(std::size_t(a.nO), 0);
#pragma omp parallel for schedule(dynamic, 256) if (a.nO > 1000)
            for (int j = 0; j < a.nO; ++j) {
                const int i = order.empty() ? j : order[std::size_t(j)];
                const double p[3] = {a.O[i], a.O[i + n], a.O[i + 2 * n]};
                if (!grid->count(p, &counted[std::size_t(j)])) unsure[std::size_t(j)] = 1;
            }
            for (int j = 0; j < a.nO; ++j) {
                const int i = order.empty() ? j : order[std::size_t(j)];
                if (unsure[std::size_t(j)]) left.push_back(i);
                else W[i] = counted[std::size_t(j)];
            }
            if (left.empty()) return;
        }
        const MatrixXd V = Eigen::Map<const MatrixXd>(a.V, a.nV, 3);
        AABB root(V, F);
        root.subdivide();
        if (!grid) {
            evaluate_points(root, a.O, a.nO, W);
            return;
        }
        const int m = int(left.size());
        std::vector<double> O(3 * left.size()), Wl(left.size());
        for (int j = 0; j < m; ++j)
            for (int k = 0; k < 3; ++k)
                O[std::size_t(j + k * m)] = a.O[std::size_t(left[std::size_t(j)]) + std::size_t(k) * std::size_t(a.nO)];
        evaluate_points(root, O.data(), m, Wl.data());
        for (int j = 0; j < m; ++j) W[left[std::size_t(j)]] = Wl[std::size_t(j)];
        return;
    }
    std::vector<double> Fd(nfd);
    for (std::size_t i = 0; i < nfd; ++i) Fd[i] = a.F[i] - 1.0;
    if (a.dim == 2) {
        plane_angle_sum(a.V, a.nV, Fd.data(), a.nF, a.O, a.nO, W);
    } else {
        solid_angle_sum(a.V, a.nV, Fd.data(), a.nF, a.O, a.nO, W);
    }
}

}  // namespace wrapcount
