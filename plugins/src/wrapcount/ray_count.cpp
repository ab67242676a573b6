#include "ray_count.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <omp.h>

namespace wrapcount {
namespace {

constexpr double kEps = 1.1102230246251565e-16;  // 2^-53
// Shewchuk's first-stage bounds: beyond them the double sign is the true one
constexpr double kOrient2Bound = (3.0 + 16.0 * kEps) * kEps;
constexpr double kOrient3Bound = (7.0 + 56.0 * kEps) * kEps;
// products far from underflow and overflow, where the bounds hold
constexpr double kTiny = 1e-280;
constexpr double kHuge = 1e280;

/// Sign of the turn a -> b -> p in the plane (i, j) when beyond doubt, else 0.
inline int sure_turn(double ai, double aj, double bi, double bj, double pi, double pj) {
    const double l = (ai - pi) * (bj - pj), r = (aj - pj) * (bi - pi);
    const double sum = std::abs(l) + std::abs(r);
    if (!(sum > kTiny && sum < kHuge)) return 0;
    const double det = l - r, err = kOrient2Bound * sum;
    return det > err ? 1 : det < -err ? -1 : 0;
}

/// Sign of det[a - p; b - p; c - p] when beyond doubt, else 0.
inline int sure_orient(const double* a, const double* b, const double* c, const double* p) {
    const double ax = a[0] - p[0], ay = a[1] - p[1], az = a[2] - p[2];
    const double bx = b[0] - p[0], by = b[1] - p[1], bz = b[2] - p[2];
    const double cx = c[0] - p[0], cy = c[1] - p[1], cz = c[2] - p[2];
    const double bycz = by * cz, bzcy = bz * cy, cyaz = cy * az, czay = cz * ay, aybz = ay * bz, azby = az * by;
    const double det = ax * (bycz - bzcy) + bx * (cyaz - czay) + cx * (aybz - azby);
    const double perm = std::abs(ax) * (std::abs(bycz) + std::abs(bzcy)) +
                        std::abs(bx) * (std::abs(cyaz) + std::abs(czay)) +
                        std::abs(cx) * (std::abs(aybz) + std::abs(azby));
    if (!(perm > kTiny && perm < kHuge)) return 0;
    const double err = kOrient3Bound * perm;
    return det > err ? 1 : det < -err ? -1 : 0;
}

/// Threads for the build: its passes are short and end at a barrier, where
/// with every core in use one thread held up by other work stalls the rest.
int build_threads() { return std::max(1, std::min(8, omp_get_max_threads())); }

/// x++, as one step when other threads bump the same counters.
inline std::int32_t bump(std::int32_t& x, bool shared) {
    if (!shared) return x++;
    std::int32_t old;
#pragma omp atomic capture
    old = x++;
    return old;
}

/// Every directed edge (a, b) met as often as (b, a); no edge from a corner to itself.
bool edges_cancel(int nV, const std::int32_t* F, int nF) {
    // uses bucketed by their smaller end: each bucket is a handful of entries
    // (bucket order within is left to the threads: each bucket is sorted)
    const std::ptrdiff_t n = nF;
    const bool shared = n > 20000 && build_threads() > 1;
    std::vector<std::int32_t> start(std::size_t(nV) + 1, 0);
    bool loop = false;
#pragma omp parallel for schedule(static) reduction(|| : loop) if (n > 20000) num_threads(build_threads())
    for (std::ptrdiff_t t = 0; t < n; ++t)
        for (int k = 0; k < 3; ++k) {
            const std::int32_t a = F[t + n * k], b = F[t + n * ((k + 1) % 3)];
            if (a == b) loop = true;
            bump(start[std::size_t(std::min(a, b)) + 1], shared);
        }
    if (loop) return false;
    for (std::size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
    // the larger end, with its direction in the lowest bit
    std::vector<std::int64_t> other(3 * std::size_t(n));
    std::vector<std::int32_t> fill(start.begin(), start.end() - 1);
#pragma omp parallel for schedule(static) if (n > 20000) num_threads(build_threads())
    for (std::ptrdiff_t t = 0; t < n; ++t)
        for (int k = 0; k < 3; ++k) {
            const std::int32_t a = F[t + n * k], b = F[t + n * ((k + 1) % 3)];
            const std::int32_t at = bump(fill[std::size_t(std::min(a, b))], shared);
            other[std::size_t(at)] = 2 * std::int64_t(std::max(a, b)) + (a < b ? 1 : 0);
        }
    bool cancel = true;
#pragma omp parallel for schedule(static, 4096) reduction(&& : cancel) if (n > 20000) num_threads(build_threads())
    for (int v = 0; v < nV; ++v) {
        const auto b = other.begin() + start[std::size_t(v)], e = other.begin() + start[std::size_t(v) + 1];
        std::sort(b, e);
        // a run of one larger end: as many uses of each direction
        for (auto r = b; r != e;) {
            const std::int64_t end = *r >> 1;
            std::ptrdiff_t up = 0, down = 0;
            for (; r != e && (*r >> 1) == end; ++r) ((*r & 1) ? up : down)++;
            if (up != down) cancel = false;
        }
    }
    return cancel;
}

}  // namespace

std::unique_ptr<CrossingGrid> CrossingGrid::build(const double* V, int nV, const std::int32_t* F, int nF) {
    if (nF <= 0 || nV <= 0 || !edges_cancel(nV, F, nF)) return nullptr;
    std::unique_ptr<CrossingGrid> g(new CrossingGrid);
    const std::size_t n = std::size_t(nF), nv = std::size_t(nV);

    double lo0 = std::numeric_limits<double>::infinity(), lo1 = lo0, lo2 = lo0;
    double hi0 = -lo0, hi1 = -lo0, hi2 = -lo0;
    g->corners_.resize(9 * n);
    double* corners = g->corners_.data();
    const std::ptrdiff_t nt = nF;
#pragma omp parallel for schedule(static) reduction(min                                                         \
                                                    : lo0, lo1, lo2) reduction(max                              \
                                                                               : hi0, hi1, hi2) if (nt > 20000) \
    num_threads(build_threads())
    for (std::ptrdiff_t t = 0; t < nt; ++t)
        for (int c = 0; c < 3; ++c) {
            const std::size_t v = std::size_t(F[std::size_t(t) + n * std::size_t(c)]);
            double* at = corners + 9 * std::size_t(t) + 3 * std::size_t(c);
            at[0] = V[v];
            at[1] = V[v + nv];
            at[2] = V[v + 2 * nv];
            lo0 = std::min(lo0, at[0]);
            lo1 = std::min(lo1, at[1]);
            lo2 = std::min(lo2, at[2]);
            hi0 = std::max(hi0, at[0]);
            hi1 = std::max(hi1, at[1]);
            hi2 = std::max(hi2, at[2]);
        }
    const double lo[3] = {lo0, lo1, lo2}, hi[3] = {hi0, hi1, hi2};
    // cast along the thinnest side: the fewest layers of surface above a cell
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (hi[k] - lo[k] < hi[axis] - lo[axis]) axis = k;
    g->axis_ = axis;
    g->ai_ = (axis + 1) % 3;
    g->aj_ = (axis + 2) % 3;
    const double wi = hi[g->ai_] - lo[g->ai_], wj = hi[g->aj_] - lo[g->aj_];
    // about one cell per triangle, square cells
    const double side = wi > 0 && wj > 0 ? std::sqrt(wi * wj / double(n)) : std::max(wi, wj) / double(n);
    auto cells = [&](double w) {
        if (!(side > 0) || !(w > 0) || !std::isfinite(w / side)) return 1;
        return int(std::min(4096.0, std::max(1.0, std::ceil(w / side))));
    };
    g->cells_i_ = cells(wi);
    g->cells_j_ = cells(wj);
    g->lo_i_ = lo[g->ai_];
    g->lo_j_ = lo[g->aj_];
    g->inv_i_ = wi > 0 && std::isfinite(g->cells_i_ / wi) ? g->cells_i_ / wi : 0.0;
    g->inv_j_ = wj > 0 && std::isfinite(g->cells_j_ / wj) ? g->cells_j_ / wj : 0.0;

    const std::size_t ncell = std::size_t(g->cells_i_) * std::size_t(g->cells_j_);
    std::vector<std::int32_t> range(4 * n);  // cell ranges of each triangle's box
    // many long triangles across the grid would fill it many times over:
    // the sums are cheaper then
    const std::size_t budget = 16 * n + 4096;
    std::size_t total = 0;
    const bool shared = nt > 20000 && build_threads() > 1;
    const CrossingGrid& grid = *g;
#pragma omp parallel for schedule(static) reduction(+ : total) if (nt > 20000) num_threads(build_threads())
    for (std::ptrdiff_t t = 0; t < nt; ++t) {
        const double* c = corners + 9 * std::size_t(t);
        const int ai = grid.ai_, aj = grid.aj_;
        std::int32_t* r = &range[4 * std::size_t(t)];
        r[0] = grid.cell_i(std::min({c[ai], c[3 + ai], c[6 + ai]}));
        r[1] = grid.cell_i(std::max({c[ai], c[3 + ai], c[6 + ai]}));
        r[2] = grid.cell_j(std::min({c[aj], c[3 + aj], c[6 + aj]}));
        r[3] = grid.cell_j(std::max({c[aj], c[3 + aj], c[6 + aj]}));
        total += std::size_t(r[1] - r[0] + 1) * std::size_t(r[3] - r[2] + 1);
    }
    if (total > budget) return nullptr;
    // a cell's triangles in whatever order the threads leave them: a count
    // adds whole numbers and refuses on any undecided triangle, either way
    std::vector<std::int32_t>& start = g->cell_start_;
    start.assign(ncell + 1, 0);
    const std::size_t cj = std::size_t(g->cells_j_);
#pragma omp parallel for schedule(static) if (nt > 20000) num_threads(build_threads())
    for (std::ptrdiff_t t = 0; t < nt; ++t) {
        const std::int32_t* r = &range[4 * std::size_t(t)];
        for (int ci = r[0]; ci <= r[1]; ++ci)
            for (int cjj = r[2]; cjj <= r[3]; ++cjj) {
                bump(start[std::size_t(ci) * cj + std::size_t(cjj) + 1], shared);
            }
    }
    for (std::size_t c = 1; c <= ncell; ++c) start[c] += start[c - 1];
    g->entries_.resize(std::size_t(start[ncell]));
    std::vector<std::int32_t> fill(start.begin(), start.end() - 1);
    std::int32_t* entries = g->entries_.data();
#pragma omp parallel for schedule(static) if (nt > 20000) num_threads(build_threads())
    for (std::ptrdiff_t t = 0; t < nt; ++t) {
        const std::int32_t* r = &range[4 * std::size_t(t)];
        for (int ci = r[0]; ci <= r[1]; ++ci)
            for (int cjj = r[2]; cjj <= r[3]; ++cjj) {
                entries[bump(fill[std::size_t(ci) * cj + std::size_t(cjj)], shared)] = std::int32_t(t);
            }
    }
    return g;
}

int CrossingGrid::cell_i(double x) const {
    // monotone in x, so a point's cell lies in the cell range of every box that holds it
    const double c = std::floor((x - lo_i_) * inv_i_);
    return c <= 0 ? 0 : c >= cells_i_ - 1 ? cells_i_ - 1 : int(c);
}

int CrossingGrid::cell_j(double y) const {
    const double c = std::floor((y - lo_j_) * inv_j_);
    return c <= 0 ? 0 : c >= cells_j_ - 1 ? cells_j_ - 1 : int(c);
}

bool CrossingGrid::count(const double* p, double* w) const {
    const int ax = axis_, ai = ai_, aj = aj_;
    const double pi = p[ai], pj = p[aj], pk = p[ax];
    const std::size_t cell = std::size_t(cell_i(pi)) * std::size_t(cells_j_) + std::size_t(cell_j(pj));
    int crossings = 0;
    for (std::int32_t e = cell_start_[cell]; e < cell_start_[cell + 1]; ++e) {
        const double* c = &corners_[9 * std::size_t(entries_[std::size_t(e)])];
        const double* a = c;
        const double* b = c + 3;
        const double* d = c + 6;
        // wholly below p, or beside the ray: never met
        if (a[ax] < pk && b[ax] < pk && d[ax] < pk) continue;
        if ((a[ai] < pi && b[ai] < pi && d[ai] < pi) || (a[ai] > pi && b[ai] > pi && d[ai] > pi) ||
            (a[aj] < pj && b[aj] < pj && d[aj] < pj) || (a[aj] > pj && b[aj] > pj && d[aj] > pj))
            continue;
        const int s0 = sure_turn(a[ai], a[aj], b[ai], b[aj], pi, pj);
        const int s1 = sure_turn(b[ai], b[aj], d[ai], d[aj], pi, pj);
        const int s2 = sure_turn(d[ai], d[aj], a[ai], a[aj], pi, pj);
        // two sure opposite turns: p is off the triangle's shadow
        if ((s0 > 0 || s1 > 0 || s2 > 0) && (s0 < 0 || s1 < 0 || s2 < 0)) continue;
        if (s0 == 0 || s1 == 0 || s2 == 0) return false;  // on a side's shadow, or undecided
        // strictly inside the shadow, whose turn is s0: the ray meets the
        // triangle when the triangle lies above p
        const int o = sure_orient(a, b, d, p);
        if (o == 0) return false;  // p on the triangle, or undecided
        if (o == s0) crossings += s0;
    }
    *w = 4.0 * 3.14159265358979323846 * double(crossings);
    return true;
}

}  // namespace wrapcount
