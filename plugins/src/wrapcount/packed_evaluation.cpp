// The packed evaluation of a finished tree (PackedTree, see bounding_tree.h):
// building the pack, and the product-of-terms sum that evaluates it.

#include "bounding_tree.h"

#include "angle_kernel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include <omp.h>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__GLIBC__)
// glibc's vector math library has SIMD forms of atan2; math.h announces them
// only under -ffast-math, so announce them here (libm pulls libmvec in).
extern "C" double atan2(double, double) noexcept __attribute__((__simd__("notinbranch")));

// AVX2 doubles the vector width where the processor has it (chosen at load
// time), with fused multiply-adds: they change the terms only in rounding.
#define WRAPCOUNT_WIDE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define WRAPCOUNT_WIDE_CLONES
#endif

namespace wrapcount {
namespace {

inline double vector_atan2(double y, double x) { return atan2(y, x); }

// Chains are padded so that their edge count is a multiple of this.
constexpr std::int32_t kChunk = 16;
// The product of the terms runs in this many independent lanes; terms are
// padded with the neutral 1 + 0i to whole rounds of kLanes * kSteps.
constexpr int kLanes = 8;
constexpr int kSteps = 4;  // multiplications between two rescalings
constexpr std::size_t kRound = std::size_t(kLanes) * kSteps;
// terms buffered before they go into the product
constexpr std::size_t kFlush = 512;

inline std::uint64_t bits_of(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
inline double double_of(std::uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// Quadrant q of atan2(y, x), from the sign bits alone: the angle lies in
// [q pi/2, (q + 1) pi/2], q in -2 .. 1 (a signed zero sits on a boundary of
// both its quadrants, so either choice holds).
inline std::int64_t quadrant(double x, double y) {
    const std::int64_t sx = std::int64_t(bits_of(x) >> 63), sy = std::int64_t(bits_of(y) >> 63);
    return (sx ^ sy) - 2 * sy;
}

// z <- z * w, counting whole turns. With d = q(z) + q(w) - q(z w), the turns
// lost to the principal value, arg z + arg w - arg(z w) = 2 pi j, satisfy
// j in [(d - 1) / 4, (d + 2) / 4], an interval narrower than 1: so
// j = floor((d + 2) / 4) = ((d + 10) >> 2) - 2, for every d from -5 to 6.
// turns gets j + 2; the caller takes off 2 per multiplication.
inline void multiply_counting(double& zr, double& zi, std::int64_t& turns, double wr, double wi) {
    const double nr = zr * wr - zi * wi;
    const double ni = zr * wi + zi * wr;
    const std::int64_t d = quadrant(zr, zi) + quadrant(wr, wi) - quadrant(nr, ni);
    turns += std::int64_t(std::uint64_t(d + 10) >> 2);
    zr = nr;
    zi = ni;
}

// Scale z by a power of two so that max(|re|, |im|) lies in [1, 2); report
// whether its exponent was outside the range in which kSteps more factors
// (each well below 2^200 in size for a packed tree) stay normal doubles, or
// below 2^-423. The latter catches a corner within 2^-511 of p, whose squared
// length under- or all but underflows, so that its term is wrong: in the pack
// every coordinate is below 1, so p is then inside [-2, 2]^3, each factor is
// below 2^8, and the damaged one below 2^-500 (it carries that corner's
// offset). Sound factors of a round multiply to that little only for points
// all but on several corners or edges, which the term-by-term path takes.
inline bool rescale(double& zr, double& zi) {
    const std::uint64_t mag = std::max(bits_of(zr) & 0x7FFFFFFFFFFFFFFFull, bits_of(zi) & 0x7FFFFFFFFFFFFFFFull);
    const std::uint64_t e = mag >> 52;
    const double s = double_of(((2046 - e) & 0x7FF) << 52);
    zr *= s;
    zi *= s;
    return e - 600 > 1887 - 600;  // unsigned: e < 600 or e > 1887, or not finite
}

// A term as the pack forms it can be used by the term-by-term sum: finite,
// and not below 2^-480, which every term with a corner within 2^-511 of p is
// (see rescale); smaller sound terms are formed again too, to no harm.
inline bool packed_term_usable(double det, double den) {
    const double a = std::abs(det), b = std::abs(den);
    return a <= DBL_MAX && b <= DBL_MAX && (a >= 0x1p-480 || b >= 0x1p-480);
}

}  // namespace

/// The (den, det) terms of one query point, in visiting order; per thread.
namespace {

// The running product of one point's terms, in kLanes lanes.
struct Product {
    double zr[kLanes], zi[kLanes];
    std::int64_t qz[kLanes], turns[kLanes], bad[kLanes];
    std::int64_t terms;
};

}  // namespace

/// The (den, det) terms of one query point, a few hundred at a time in
/// visiting order, and what has been made of the earlier ones; per thread.
struct PackedTree::Terms {
    std::vector<double> den, det;
    std::vector<double> scratch[5];   // chain positions: offset x, y, z, length, dot with apex offset
    std::vector<std::int32_t> stack;  // nodes still to visit
    std::size_t n = 0;
    bool termwise = false;  // sum arc tangents term by term instead of the product
    double sum = 0.0;       // termwise: the sum so far
    Product product;

    void reserve_more(std::size_t m) {
        if (n + m + kRound > den.size()) {
            const std::size_t size = std::max(2 * den.size(), n + m + kRound);
            den.resize(size);
            det.resize(size);
        }
    }
};

namespace {

// Terms of the triangles [begin, end) of nine corner columns at p.
WRAPCOUNT_WIDE_CLONES void triangle_terms(const PackedTree::Column* tri, std::int32_t begin, std::int32_t end,
                                          const double* p, double* __restrict den, double* __restrict det) {
    const double px = p[0], py = p[1], pz = p[2];
    const double* __restrict x0 = tri[0].data() + begin;
    const double* __restrict y0 = tri[1].data() + begin;
    const double* __restrict z0 = tri[2].data() + begin;
    const double* __restrict x1 = tri[3].data() + begin;
    const double* __restrict y1 = tri[4].data() + begin;
    const double* __restrict z1 = tri[5].data() + begin;
    const double* __restrict x2 = tri[6].data() + begin;
    const double* __restrict y2 = tri[7].data() + begin;
    const double* __restrict z2 = tri[8].data() + begin;
    const std::int32_t n = end - begin;
    for (std::int32_t i = 0; i < n; ++i) {
        const double ax = x0[i] - px, ay = y0[i] - py, az = z0[i] - pz;
        const double bx = x1[i] - px, by = y1[i] - py, bz = z1[i] - pz;
        const double cx = x2[i] - px, cy = y2[i] - py, cz = z2[i] - pz;
        const double la = std::sqrt(ax * ax + ay * ay + az * az);
        const double lb = std::sqrt(bx * bx + by * by + bz * bz);
        const double lc = std::sqrt(cx * cx + cy * cy + cz * cz);
        det[i] = ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
        den[i] = la * lb * lc + (bx * cx + by * cy + bz * cz) * la + (cx * ax + cy * ay + cz * az) * lb +
                 (ax * bx + ay * by + az * bz) * lc;
    }
}

// Terms of the fan from apex over the n chain positions at p: one term per
// pair (i, i + 1), the neutral 1 + 0i where the pair is no edge. n - 1 is a
// multiple of kChunk (the pack pads the chains); bit j of link[c] is set when
// pair j of chunk c is an edge. Each chunk first forms the per-vertex values
// of its kChunk next positions, then the terms of its kChunk edges: short
// fixed loops, so the square roots of one overlap the products of the other.
// Most chunks are all edges and take no blend.
WRAPCOUNT_WIDE_CLONES void chain_terms(const double* __restrict x, const double* __restrict y,
                                       const double* __restrict z, const std::uint16_t* __restrict link, std::int32_t n,
                                       const double* apex, const double* p, double* __restrict dx,
                                       double* __restrict dy, double* __restrict dz, double* __restrict len,
                                       double* __restrict dot, double* __restrict den, double* __restrict det) {
    const double px = p[0], py = p[1], pz = p[2];
    const double ax = apex[0] - px, ay = apex[1] - py, az = apex[2] - pz;
    const double la = std::sqrt(ax * ax + ay * ay + az * az);
    auto vertex = [&](std::int32_t i) {
        const double bx = x[i] - px, by = y[i] - py, bz = z[i] - pz;
        dx[i] = bx;
        dy[i] = by;
        dz[i] = bz;
        len[i] = std::sqrt(bx * bx + by * by + bz * bz);
        dot[i] = ax * bx + ay * by + az * bz;
    };
    auto term = [&](std::int32_t i, double& t, double& d) {
        const double bx = dx[i], by = dy[i], bz = dz[i];
        const double cx = dx[i + 1], cy = dy[i + 1], cz = dz[i + 1];
        const double lb = len[i], lc = len[i + 1];
        t = ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
        d = la * lb * lc + (bx * cx + by * cy + bz * cz) * la + dot[i + 1] * lb + dot[i] * lc;
    };
    vertex(0);
    for (std::int32_t c = 0, q = 0; c + 1 < n; c += kChunk, ++q) {
        for (std::int32_t j = 1; j <= kChunk; ++j) vertex(c + j);
        const unsigned mask = link[q];
        if (mask == (1u << kChunk) - 1) {
            for (std::int32_t j = 0; j < kChunk; ++j) term(c + j, det[c + j], den[c + j]);
        } else {
            for (std::int32_t j = 0; j < kChunk; ++j) {
                double t, d;
                term(c + j, t, d);
                const bool edge = (mask >> j) & 1u;
                det[c + j] = edge ? t : 0.0;
                den[c + j] = edge ? d : 1.0;
            }
        }
    }
}

void product_start(Product& z) {
    for (int l = 0; l < kLanes; ++l) {
        z.zr[l] = 1.0;
        z.zi[l] = 0.0;
        z.qz[l] = 0;
        z.turns[l] = 0;
        z.bad[l] = 0;
    }
    z.terms = 0;
}

// Multiplies n terms (a whole number of rounds) into the product, lane l
// taking every kLanes-th term. A lane that leaves the safe range is marked bad;
// so is a zero term (a corner at p, whose arc tangent is 0): it makes its
// lane's product 0.
WRAPCOUNT_WIDE_CLONES void product_absorb(Product& z, const double* den, const double* det, std::size_t n) {
    double zr[kLanes], zi[kLanes];
    std::int64_t qz[kLanes], turns[kLanes], bad[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        zr[l] = z.zr[l];
        zi[l] = z.zi[l];
        qz[l] = z.qz[l];
        turns[l] = z.turns[l];
        bad[l] = z.bad[l];
    }
    for (std::size_t t = 0; t < n; t += kRound) {
        for (int s = 0; s < kSteps; ++s) {
            const double* r = den + t + std::size_t(s) * kLanes;
            const double* i = det + t + std::size_t(s) * kLanes;
            for (int l = 0; l < kLanes; ++l) {
                // z <- z w, with the turns of multiply_counting; q(z) carried over
                const double nr = zr[l] * r[l] - zi[l] * i[l];
                const double ni = zr[l] * i[l] + zi[l] * r[l];
                const std::int64_t qn = quadrant(nr, ni);
                turns[l] += std::int64_t(std::uint64_t(qz[l] + quadrant(r[l], i[l]) - qn + 10) >> 2);
                qz[l] = qn;
                zr[l] = nr;
                zi[l] = ni;
            }
        }
        for (int l = 0; l < kLanes; ++l) bad[l] |= std::int64_t(rescale(zr[l], zi[l]));
    }
    for (int l = 0; l < kLanes; ++l) {
        z.zr[l] = zr[l];
        z.zi[l] = zi[l];
        z.qz[l] = qz[l];
        z.turns[l] = turns[l];
        z.bad[l] = bad[l];
    }
    z.terms += std::int64_t(n);
}

// The sum of 2 atan2(det, den) over the absorbed terms (see PackedTree).
// False when some lane left the safe range: then the caller sums term by term.
bool product_finish(const Product& z, double& w) {
    std::int64_t any_bad = 0, whole = 0;
    for (int l = 0; l < kLanes; ++l) {
        any_bad |= z.bad[l];
        whole += z.turns[l];
    }
    if (any_bad) return false;
    whole -= 2 * z.terms;  // each multiplication counted j + 2
    double pr = z.zr[0], pi = z.zi[0];
    for (int l = 1; l < kLanes; ++l) {
        multiply_counting(pr, pi, whole, z.zr[l], z.zi[l]);
        whole -= 2;
        if (rescale(pr, pi)) return false;
    }
    const double two_pi = 6.283185307179586476925286766559;
    w = 2.0 * (std::atan2(pi, pr) + two_pi * double(whole));
    return true;
}

WRAPCOUNT_WIDE_CLONES double atan2_sum(const double* den, const double* det, std::size_t n) {
    constexpr std::size_t kBlock = 64;
    double w = 0.0;
    for (std::size_t t = 0; t < n; t += kBlock) {
        const std::size_t m = std::min(kBlock, n - t);
        double angle[kBlock];
#pragma omp simd
        for (std::size_t j = 0; j < m; ++j) angle[j] = vector_atan2(det[t + j], den[t + j]);
        for (std::size_t j = 0; j < m; ++j) w += 2.0 * angle[j];
    }
    return w;
}

struct NodeRef {
    const BoundingTree* node;
    std::int32_t parent;  // packed index of the parent, -1 for the root
};

}  // namespace

void lid_chains(const MatrixXi& lid, std::vector<std::int32_t>& S, std::vector<char>& L) {
    S.clear();
    L.clear();
    const std::int32_t n = std::int32_t(lid.rows());
    if (n == 0) return;
    // vertices numbered 0 .. m - 1 in ascending order, from one sort of the
    // (vertex, slot) pairs; slot 2 r is row r's start, 2 r + 1 its end
    std::vector<std::uint64_t> keys(2 * std::size_t(n));
    for (std::int32_t r = 0; r < n; ++r)
        for (int e = 0; e < 2; ++e)
            keys[2 * std::size_t(r) + std::size_t(e)] = (std::uint64_t(std::uint32_t(lid(r, 1 + e)) ^ 0x80000000u)
                                                         << 32) |
                                                        std::uint32_t(2 * r + e);
    std::sort(keys.begin(), keys.end());
    std::vector<std::int32_t> local(2 * std::size_t(n));
    std::int32_t m = -1;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i == 0 || (keys[i] >> 32) != (keys[i - 1] >> 32)) ++m;
        local[keys[i] & 0xFFFFFFFFu] = m;
    }
    ++m;
    // rows by start vertex, in row order within a vertex (a counting sort);
    // group[v] .. group[v + 1] are the positions of the rows leaving v
    std::vector<std::int32_t> group(std::size_t(m) + 1, 0), in(std::size_t(m), 0);
    for (std::int32_t r = 0; r < n; ++r) {
        ++group[std::size_t(local[2 * std::size_t(r)]) + 1];
        ++in[std::size_t(local[2 * std::size_t(r) + 1])];
    }
    for (std::size_t v = 0; v < std::size_t(m); ++v) group[v + 1] += group[v];
    std::vector<std::int32_t> by_start(static_cast<std::size_t>(n));
    std::vector<std::int32_t> cursor(group.begin(), group.end() - 1);  // next position to look at
    for (std::int32_t r = 0; r < n; ++r) by_start[std::size_t(cursor[std::size_t(local[2 * std::size_t(r)])]++)] = r;
    std::copy(group.begin(), group.end() - 1, cursor.begin());
    std::vector<char> used(static_cast<std::size_t>(n), 0);
    // next unused row leaving v, or -1
    auto next_from = [&](std::int32_t v) -> std::int32_t {
        std::int32_t& c = cursor[std::size_t(v)];
        while (c < group[std::size_t(v) + 1] && used[std::size_t(c)]) ++c;
        return c < group[std::size_t(v) + 1] ? c : -1;
    };
    auto walk = [&](std::int32_t pos) {
        std::int32_t row = by_start[std::size_t(pos)];
        S.push_back(lid(row, 1));
        L.push_back(1);
        for (;;) {
            used[std::size_t(pos)] = 1;
            S.push_back(lid(row, 2));
            L.push_back(1);
            pos = next_from(local[2 * std::size_t(row) + 1]);
            if (pos < 0) break;
            row = by_start[std::size_t(pos)];
        }
        L.back() = 0;
    };
    // open runs first, from the vertices with more edges out than in
    for (std::int32_t v = 0; v < m; ++v) {
        if (group[std::size_t(v) + 1] - group[std::size_t(v)] <= in[std::size_t(v)]) continue;
        for (std::int32_t pos = group[std::size_t(v)]; pos < group[std::size_t(v) + 1]; ++pos)
            if (!used[std::size_t(pos)]) walk(pos);
    }
    for (std::int32_t pos = 0; pos < n; ++pos)
        if (!used[std::size_t(pos)]) walk(pos);
}

PackedTree::PackedTree(const BoundingTree& root) {
    // nodes in depth-first order, left before right
    std::vector<NodeRef> order;
    {
        std::vector<NodeRef> stack{{&root, -1}};
        while (!stack.empty()) {
            const NodeRef r = stack.back();
            stack.pop_back();
            order.push_back(r);
            const std::int32_t self = std::int32_t(order.size() - 1);
            std::vector<const BoundingTree*> kids;
            for (const auto& c : r.node->children) kids.push_back(c.get());
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, self});
        }
    }
    const std::size_t nn = order.size();
    nodes_.resize(nn);

    // coordinates scaled by a power of two into [-1, 1]: exact, and it bounds the terms
    double top = 0.0;
    for (Eigen::Index i = 0; i < root.V.size(); ++i) top = std::max(top, std::abs(root.V.data()[i]));
    if (top > 0.0 && std::isfinite(top)) {
        int e = 0;
        std::frexp(top, &e);  // top = m 2^e, m in [0.5, 1)
        // 2^-e itself must be a double (e below -1023 for subnormal coordinates)
        scale_ = std::ldexp(1.0, std::min(-e, 1000));
    }
    // scaling down puts coordinates far below the largest into the subnormal
    // range, where they lose bits
    exact_ = true;
    for (Eigen::Index i = 0; i < root.V.size() && exact_; ++i) {
        const double x = root.V.data()[i];
        exact_ = (x * scale_) / scale_ == x;
    }

    // per node: the far set as chains or triangles, sizes first
    std::vector<std::vector<std::int32_t>> seq(nn);
    std::vector<std::vector<char>> links(nn);
    std::vector<std::int64_t> far_size(nn), near_size(nn);
    std::vector<char> chained(nn);
    // an exception must not leave a parallel loop: the first is kept and rethrown
    std::exception_ptr failure;
#pragma omp parallel for schedule(dynamic, 8) num_threads(omp_get_max_threads()) if (nn > 64)
    for (std::size_t i = 0; i < nn; ++i) {
        const BoundingTree& t = *order[i].node;
        const bool lid_far = t.lid.rows() - 2 < t.F.rows();
        chained[i] = char(lid_far && t.lid.rows() > 0);
        try {
            if (chained[i]) lid_chains(t.lid, seq[i], links[i]);
            if (chained[i]) {
                // unlinked copies of the last position up to a whole number of chunks
                while ((seq[i].size() - 1) % std::size_t(kChunk) != 0) {
                    seq[i].push_back(seq[i].back());
                    links[i].push_back(0);
                }
            }
        } catch (...) {
#pragma omp critical(wrapcount_pack_failure)
            if (!failure) failure = std::current_exception();
        }
        far_size[i] = chained[i] ? std::int64_t(seq[i].size()) : lid_far ? 0 : std::int64_t(t.F.rows());
        near_size[i] = t.children.empty() ? std::int64_t(t.F.rows()) : 0;
    }
    if (failure) std::rethrow_exception(failure);
    std::int64_t n_chain = 0, n_tri = 0, n_link = 0;
    for (std::size_t i = 0; i < nn; ++i) {
        Node& n = nodes_[i];
        n.far_chain = chained[i] != 0;
        n.far_begin = std::int32_t(n.far_chain ? n_chain : n_tri);
        (n.far_chain ? n_chain : n_tri) += far_size[i];
        n.far_end = n.far_begin + std::int32_t(far_size[i]);
        n.link_begin = std::int32_t(n_link);
        if (n.far_chain) n_link += (far_size[i] - 1) / kChunk;
        n.near_begin = std::int32_t(n_tri);
        n_tri += near_size[i];
        n.near_end = n.near_begin + std::int32_t(near_size[i]);
        // 32-bit positions: stop before they would wrap
        if (std::max(n_chain, n_tri) > std::numeric_limits<std::int32_t>::max()) throw std::bad_alloc();
    }
    for (auto& c : tri_) c.allocate(std::size_t(n_tri));
    for (auto& c : chain_) c.allocate(std::size_t(n_chain));
    link_.assign(std::size_t(n_link), 0);

    // children's indices in one block per parent, in list order
    std::vector<std::int32_t> kid_count(nn, 0);
    for (std::size_t i = 1; i < nn; ++i) ++kid_count[std::size_t(order[i].parent)];
    std::int32_t at = 0;
    for (std::size_t i = 0; i < nn; ++i) {
        nodes_[i].child_begin = nodes_[i].child_end = at;
        at += kid_count[i];
    }
    child_index_.resize(std::size_t(at));
    for (std::size_t i = 1; i < nn; ++i) {
        Node& parent = nodes_[std::size_t(order[i].parent)];
        child_index_[std::size_t(parent.child_end++)] = std::int32_t(i);
    }

    const double sc = scale_;
#pragma omp parallel for schedule(dynamic, 8) num_threads(omp_get_max_threads()) if (nn > 64)
    for (std::size_t i = 0; i < nn; ++i) {
        const BoundingTree& t = *order[i].node;
        const MatrixXd& V = t.V;
        Node& n = nodes_[i];
        n.has_box = false;
        if (const auto* box = dynamic_cast<const AABB*>(&t)) {
            n.has_box = true;
            for (int k = 0; k < 3; ++k) {
                n.box_min[k] = box->box_min[k] * sc;
                n.box_max[k] = box->box_max[k] * sc;
            }
        }
        for (int k = 0; k < 3; ++k) n.apex[k] = 0.0;
        auto put_triangles = [&](const MatrixXi& T, std::int32_t begin) {
            for (Eigen::Index r = 0; r < T.rows(); ++r)
                for (int c = 0; c < 3; ++c)
                    for (int k = 0; k < 3; ++k) tri_[3 * c + k][std::size_t(begin + r)] = V(T(r, c), k) * sc;
        };
        if (n.far_chain) {
            for (int k = 0; k < 3; ++k) n.apex[k] = V(t.lid(0, 0), k) * sc;
            const std::vector<std::int32_t>& s = seq[i];
            for (std::size_t j = 0; j < s.size(); ++j) {
                for (int k = 0; k < 3; ++k) chain_[k][std::size_t(n.far_begin) + j] = V(s[j], k) * sc;
            }
            for (std::size_t j = 0; j + 1 < s.size(); ++j)
                if (links[i][j]) link_[std::size_t(n.link_begin) + j / kChunk] |= std::uint16_t(1u << (j % kChunk));
        } else if (n.far_end > n.far_begin) {
            put_triangles(t.F, n.far_begin);
        }
        if (n.near_end > n.near_begin) put_triangles(t.F, n.near_begin);
    }
}

std::size_t PackedTree::chain_edge_count() const {
    std::size_t n = 0;
    for (std::uint16_t m : link_)
        for (; m != 0; m &= std::uint16_t(m - 1)) ++n;
    return n;
}

// Terms that came out unusable (over- or underflow, a corner at or all but at
// p) are formed again from the coordinates in a frame scaled about p.
void PackedTree::collect(const double* p_in, Terms& out) const {
    const double p[3] = {p_in[0] * scale_, p_in[1] * scale_, p_in[2] * scale_};
    out.n = 0;
    out.sum = 0.0;
    product_start(out.product);
    // the terms so far into the product or the sum, keeping the buffer in the
    // first-level cache; the product takes whole rounds, the rest waits
    auto flush = [&out](bool last) {
        if (out.termwise) {
            out.sum += atan2_sum(out.den.data(), out.det.data(), out.n);
            out.n = 0;
            return;
        }
        if (last) {
            out.reserve_more(0);
            for (; out.n % kRound != 0; ++out.n) {
                out.den[out.n] = 1.0;  // the neutral 1 + 0i
                out.det[out.n] = 0.0;
            }
        }
        const std::size_t whole = out.n / kRound * kRound;
        product_absorb(out.product, out.den.data(), out.det.data(), whole);
        std::copy(out.den.begin() + std::ptrdiff_t(whole), out.den.begin() + std::ptrdiff_t(out.n), out.den.begin());
        std::copy(out.det.begin() + std::ptrdiff_t(whole), out.det.begin() + std::ptrdiff_t(out.n), out.det.begin());
        out.n -= whole;
    };
    // depth first, left before right: the order of BoundingTree::evaluate
    std::vector<std::int32_t>& stack = out.stack;
    stack.clear();
    stack.push_back(0);
    while (!stack.empty()) {
        const Node& n = nodes_[std::size_t(stack.back())];
        stack.pop_back();
        bool inside = true;
        if (n.has_box)
            for (int k = 0; k < 3; ++k)
                if (!(n.box_min[k] <= p[k] && p[k] < n.box_max[k])) inside = false;
        if (inside && n.child_begin != n.child_end) {
            for (std::int32_t c = n.child_end; c-- > n.child_begin;) stack.push_back(child_index_[std::size_t(c)]);
            continue;
        }
        if (!inside && n.far_chain) {
            const std::int32_t m = n.far_end - n.far_begin;
            out.reserve_more(std::size_t(m));
            for (auto& s : out.scratch)
                if (s.size() < std::size_t(m)) s.resize(std::size_t(m));
            const std::size_t b = std::size_t(n.far_begin);
            chain_terms(chain_[0].data() + b, chain_[1].data() + b, chain_[2].data() + b, link_.data() + n.link_begin,
                        m, n.apex, p, out.scratch[0].data(), out.scratch[1].data(), out.scratch[2].data(),
                        out.scratch[3].data(), out.scratch[4].data(), out.den.data() + out.n, out.det.data() + out.n);
            if (out.termwise) {
                // pair j is an edge when bit j % kChunk of its chunk's links is set
                for (std::int32_t j = 0; j + 1 < m; ++j) {
                    double& det = out.det[out.n + std::size_t(j)];
                    double& den = out.den[out.n + std::size_t(j)];
                    if (packed_term_usable(det, den)) continue;
                    if (!((link_[std::size_t(n.link_begin + j / kChunk)] >> (j % kChunk)) & 1u)) continue;
                    const double c1[3] = {chain_[0][b + std::size_t(j)], chain_[1][b + std::size_t(j)],
                                          chain_[2][b + std::size_t(j)]};
                    const double c2[3] = {chain_[0][b + std::size_t(j) + 1], chain_[1][b + std::size_t(j) + 1],
                                          chain_[2][b + std::size_t(j) + 1]};
                    kernel::scaled_solid_angle_terms(n.apex, c1, c2, p, det, den);
                }
            }
            out.n += std::size_t(m - 1);
            if (out.n >= kFlush) flush(false);
            continue;
        }
        const std::int32_t b = inside ? n.near_begin : n.far_begin;
        const std::int32_t e = inside ? n.near_end : n.far_end;
        out.reserve_more(std::size_t(e - b));
        triangle_terms(tri_, b, e, p, out.den.data() + out.n, out.det.data() + out.n);
        if (out.termwise)
            for (std::int32_t j = 0; j < e - b; ++j) {
                double& det = out.det[out.n + std::size_t(j)];
                double& den = out.den[out.n + std::size_t(j)];
                if (packed_term_usable(det, den)) continue;
                const std::size_t t = std::size_t(b + j);
                const double c0[3] = {tri_[0][t], tri_[1][t], tri_[2][t]};
                const double c1[3] = {tri_[3][t], tri_[4][t], tri_[5][t]};
                const double c2[3] = {tri_[6][t], tri_[7][t], tri_[8][t]};
                kernel::scaled_solid_angle_terms(c0, c1, c2, p, det, den);
            }
        out.n += std::size_t(e - b);
        if (out.n >= kFlush) flush(false);
    }
    flush(true);
}

bool PackedTree::far_off(const double* p) const {
    // the pack lies in [-1, 1]^3: from beyond 2^1000 every solid angle is below 2^-1990
    for (int k = 0; k < 3; ++k)
        if (std::abs(p[k] * scale_) > 0x1p1000) return true;
    return false;
}

double PackedTree::evaluate(const double* p) const {
    if (far_off(p)) return 0.0;
    thread_local Terms terms;
    terms.termwise = false;
    collect(p, terms);
    double w = 0.0;
    if (product_finish(terms.product, w)) return w;
    return evaluate_termwise(p);
}

double PackedTree::evaluate_termwise(const double* p) const {
    if (far_off(p)) return 0.0;
    thread_local Terms terms;
    terms.termwise = true;
    collect(p, terms);
    return terms.sum;
}

}  // namespace wrapcount
