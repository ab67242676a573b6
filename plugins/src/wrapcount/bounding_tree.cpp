// The bounding-box tree: merged vertices, lids and the subdivision. The
// packed evaluation of a finished tree is in packed_evaluation.cpp.

#include "bounding_tree.h"

#include "angle_kernel.h"
#include "angle_sums.h"
#include "zel/list_to_matrix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <exception>
#include <numeric>
#include <vector>

#include <omp.h>

namespace wrapcount {
namespace {

constexpr Eigen::Index kLeafSize = 100;
// nodes with at least this many triangles build their halves as parallel tasks
constexpr std::int64_t kParallelBuild = 4096;
// loops over more items than this run on several threads
constexpr Eigen::Index kParallelItems = 20000;

// Threads for building: the build's critical path (the first splits) gains
// little past about eight, and with more, one thread that the system holds up
// stalls every barrier of the rest (several times the whole build on a
// machine with other work). The pack, one loop of independent nodes handed
// out as threads come free, runs on all of them.
inline int build_threads() { return std::min(8, omp_get_max_threads()); }
constexpr double kInf = std::numeric_limits<double>::infinity();

// Strict weak order with NaN after every number: std::sort and
// std::nth_element read out of bounds when handed a comparator that is not one.
inline bool less_nan_last(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

double sum_at(const MatrixXd& V, const MatrixXi& F, const double* p) {
    double w = 0.0;
    solid_angle_sum(V.data(), int(V.rows()), F.data(), int(F.rows()), p, 1, &w);
    return w;
}

}  // namespace

namespace {

// An unsigned key with the order of less_nan_last: -0 and +0 equal, every NaN
// equal and after every number.
inline std::uint64_t order_key(double x) {
    if (std::isnan(x)) return ~std::uint64_t(0);
    x += 0.0;  // -0 becomes +0
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return (u >> 63) ? ~u : (u | 0x8000000000000000ull);
}

struct VertexKey {
    std::uint64_t k[3];
    std::int64_t row;
    bool operator<(const VertexKey& o) const {
        if (k[0] != o.k[0]) return k[0] < o.k[0];
        if (k[1] != o.k[1]) return k[1] < o.k[1];
        if (k[2] != o.k[2]) return k[2] < o.k[2];
        return row < o.row;
    }
};

// Chunks sorted on separate threads, then merged pairwise, a round at a time.
void sort_keys(std::vector<VertexKey>& keys, bool wide) {
    const int parts = wide ? build_threads() : 1;
    if (parts <= 1) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    const std::size_t n = keys.size();
    std::vector<std::size_t> cut(std::size_t(parts) + 1);
    for (int i = 0; i <= parts; ++i) cut[std::size_t(i)] = n * std::size_t(i) / std::size_t(parts);
#pragma omp parallel for schedule(static, 1) num_threads(parts)
    for (int i = 0; i < parts; ++i)
        std::sort(keys.begin() + std::ptrdiff_t(cut[std::size_t(i)]),
                  keys.begin() + std::ptrdiff_t(cut[std::size_t(i) + 1]));
    std::vector<VertexKey> other(n);
    for (int width = 1; width < parts; width *= 2) {
        const int merges = (parts + 2 * width - 1) / (2 * width);
#pragma omp parallel for schedule(static, 1) num_threads(merges)
        for (int m = 0; m < merges; ++m) {
            const std::size_t a = cut[std::size_t(2 * m * width)];
            const std::size_t b = cut[std::size_t(std::min(parts, (2 * m + 1) * width))];
            const std::size_t c = cut[std::size_t(std::min(parts, (2 * m + 2) * width))];
            std::merge(keys.begin() + std::ptrdiff_t(a), keys.begin() + std::ptrdiff_t(b),
                       keys.begin() + std::ptrdiff_t(b), keys.begin() + std::ptrdiff_t(c),
                       other.begin() + std::ptrdiff_t(a));
        }
        keys.swap(other);
    }
}

}  // namespace

std::pair<MatrixXd, MatrixXi> merge_duplicate_vertices(const MatrixXd& V, const MatrixXi& F) {
    const Eigen::Index n = V.rows();
    // rows by (x, y, z, row), as keys: one flat array, sorted on all cores when large
    std::vector<VertexKey> order(static_cast<std::size_t>(n));
#pragma omp parallel for schedule(static) num_threads(build_threads()) if (n > kParallelItems)
    for (Eigen::Index r = 0; r < n; ++r)
        order[std::size_t(r)] = VertexKey{{order_key(V(r, 0)), order_key(V(r, 1)), order_key(V(r, 2))}, r};
    sort_keys(order, n > kParallelItems && !omp_in_parallel());

    std::vector<std::int32_t> new_index(static_cast<std::size_t>(n));
    std::vector<Eigen::Index> kept;
    kept.reserve(static_cast<std::size_t>(n));
    constexpr std::uint64_t kNaNKey = ~std::uint64_t(0);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const VertexKey& key = order[i];
        // equal keys are equal rows, except that a NaN equals nothing: such rows stay apart
        const bool same = i > 0 && key.k[0] == order[i - 1].k[0] && key.k[1] == order[i - 1].k[1] &&
                          key.k[2] == order[i - 1].k[2] && key.k[0] != kNaNKey && key.k[1] != kNaNKey &&
                          key.k[2] != kNaNKey;
        if (!same) kept.push_back(key.row);
        new_index[static_cast<std::size_t>(key.row)] = std::int32_t(kept.size() - 1);
    }

    MatrixXd unique_V(Eigen::Index(kept.size()), 3);
    for (int k = 0; k < 3; ++k)
        for (std::size_t i = 0; i < kept.size(); ++i) unique_V(Eigen::Index(i), k) = V(kept[i], k);
    MatrixXi G(F.rows(), F.cols());
#pragma omp parallel for schedule(static) num_threads(build_threads()) if (F.size() > kParallelItems)
    for (Eigen::Index i = 0; i < F.size(); ++i) G.data()[i] = new_index[static_cast<std::size_t>(F.data()[i])];
    return {std::move(unique_V), std::move(G)};
}

MatrixXi boundary_edges(const MatrixXi& F) {
    // An ordered count per unordered pair: counted in an open-addressing table
    // (one pass, no sort of all 3 #F uses), then only the pairs with a surplus,
    // few next to the interior edges, are sorted: the order of an ordered map.
    // Directed edges in blocks: (1,2) of every triangle, then (2,0), then (0,1).
    static constexpr int kEnds[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    auto key = [](std::int32_t lo, std::int32_t hi) {
        // bias by 2^31 so the unsigned order is the signed one
        return (std::uint64_t(std::uint32_t(lo) ^ 0x80000000u) << 32) | (std::uint32_t(hi) ^ 0x80000000u);
    };
    struct Slot {
        std::uint64_t key;
        std::int32_t count;
        bool used;
    };
    std::size_t size = 16;
    while (size < std::size_t(6 * F.rows())) size *= 2;  // load at most 1/2
    const std::size_t mask = size - 1;
    std::vector<Slot> table(size, Slot{0, 0, false});
    for (const auto& e : kEnds)
        for (Eigen::Index i = 0; i < F.rows(); ++i) {
            const std::int32_t a = F(i, e[0]), b = F(i, e[1]);
            const std::uint64_t k = a < b ? key(a, b) : key(b, a);
            std::size_t h = std::size_t((k * 0x9E3779B97F4A7C15ull) >> 20) & mask;
            while (table[h].used && table[h].key != k) h = (h + 1) & mask;
            table[h].used = true;
            table[h].key = k;
            table[h].count += a < b ? 1 : -1;
        }
    std::vector<std::pair<std::uint64_t, std::int32_t>> surplus;
    for (const Slot& slot : table)
        if (slot.used && slot.count != 0) surplus.emplace_back(slot.key, slot.count);
    std::sort(surplus.begin(), surplus.end(), [](const auto& x, const auto& y) { return x.first < y.first; });

    std::vector<std::array<std::int32_t, 2>> edges;
    for (const auto& [k, c] : surplus) {
        const std::int32_t lo = std::int32_t(std::uint32_t(k >> 32) ^ 0x80000000u);
        const std::int32_t hi = std::int32_t(std::uint32_t(k) ^ 0x80000000u);
        for (std::int32_t j = 0; j < c; ++j) edges.push_back({lo, hi});
        for (std::int32_t j = 0; j < -c; ++j) edges.push_back({hi, lo});
    }
    MatrixXi E(Eigen::Index(edges.size()), 2);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        E(Eigen::Index(i), 0) = edges[i][0];
        E(Eigen::Index(i), 1) = edges[i][1];
    }
    return E;
}

std::uint64_t child_key(std::uint64_t parent_key, int side) {
    // splitmix64 of the parent's key with the side in the low bit
    std::uint64_t z = parent_key * 2 + std::uint64_t(side & 1) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint32_t apex_draw(std::uint64_t key) {
    std::uint64_t z = key + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 33)) * 0xFF51AFD7ED558CCDull;
    z = (z ^ (z >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return std::uint32_t((z ^ (z >> 33)) >> 49);  // top 15 bits: 0 .. 32767
}

MatrixXi fan_over(const MatrixXi& E, std::uint32_t draw) {
    const Eigen::Index m = E.rows();
    if (m == 0) return MatrixXi(0, 3);

    // the draw scaled to 0 .. m; m (top draw only) picks the second end of
    // edge 0, the next entry in column order
    const Eigen::Index k = Eigen::Index(double(draw % 32768u) / 32767.0 * double(m));
    const std::int32_t apex = E.data()[k];

    Eigen::Index n = 0;
    for (Eigen::Index i = 0; i < m; ++i) n += E(i, 0) != apex && E(i, 1) != apex;
    if (n == 0) return MatrixXi(0, 0);  // as list_to_matrix leaves an empty list
    MatrixXi lid(n, 3);
    n = 0;
    for (Eigen::Index i = 0; i < m; ++i) {
        const std::int32_t e0 = E(i, 0), e1 = E(i, 1);
        if (e0 == apex || e1 == apex) continue;
        lid(n, 0) = apex;
        lid(n, 1) = e0;
        lid(n, 2) = e1;
        ++n;
    }
    return lid;
}

MatrixXi fan_lid(const MatrixXi& F, std::uint32_t draw) { return fan_over(boundary_edges(F), draw); }

MatrixXd face_barycenters(const MatrixXd& V, const MatrixXi& F) {
    MatrixXd BC(F.rows(), 3);
    for (Eigen::Index i = 0; i < F.rows(); ++i)
        BC.row(i) = (V.row(F(i, 0)) + V.row(F(i, 1)) + V.row(F(i, 2))) * (1.0 / 3.0);
    return BC;
}

double column_median(const Eigen::Ref<const Eigen::VectorXd>& values) {
    if (values.size() == 0) return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> v(values.data(), values.data() + values.size());
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end(), less_nan_last);
    return *mid;
}

MatrixXd face_unit_normals(const MatrixXd& V, const MatrixXi& F) {
    MatrixXd N(F.rows(), 3);
    for (Eigen::Index i = 0; i < F.rows(); ++i) {
        const Eigen::RowVector3d u = V.row(F(i, 1)) - V.row(F(i, 0));
        const Eigen::RowVector3d w = V.row(F(i, 2)) - V.row(F(i, 0));
        const Eigen::RowVector3d n(u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]);
        N.row(i) = n / n.norm();
    }
    return N;
}

/// What a subdivision needs of the triangles it starts from, made once: every
/// edge numbered in ascending order of its (smaller, larger) end points, each
/// triangle's three edge uses as (number, direction), and the barycenters.
struct FaceIndex {
    const MatrixXi* F = nullptr;           ///< the triangles, as rows
    std::vector<std::int32_t> use;         ///< 3 f + s: 2 * edge + (1 when running from larger to smaller)
    std::vector<std::int32_t> lo, hi;      ///< end points of each edge
    std::vector<double> bc[3];             ///< barycenter coordinates per triangle
    std::vector<double> fmin[3], fmax[3];  ///< box of each triangle
    MatrixXi all_boundary;                 ///< boundary_edges of all the triangles
    /// per-thread signed edge counts for boundary(), all zero between calls;
    /// owned here so that nothing stays allocated in the threads after the build
    mutable std::vector<std::vector<std::int32_t>> counts;

    FaceIndex(const MatrixXd& V, const MatrixXi& F);

    /// boundary_edges of the rows `faces`: the same list, from the edge numbers.
    MatrixXi boundary(const std::vector<std::int32_t>& faces) const;
};

FaceIndex::FaceIndex(const MatrixXd& V, const MatrixXi& faces_in)
    : F(&faces_in), counts(std::size_t(std::max(1, omp_get_max_threads()))) {
    const Eigen::Index nf = faces_in.rows();
    // edge uses are numbered 2 (3 f + s) + direction in 32 bits: stop before they would wrap
    if (nf > Eigen::Index(std::numeric_limits<std::int32_t>::max() / 6)) throw std::bad_alloc();
    const bool wide = nf > kParallelItems && !omp_in_parallel();
    std::int32_t nv = 0;
    for (Eigen::Index i = 0; i < faces_in.size(); ++i) nv = std::max(nv, faces_in.data()[i] + 1);
    // bucket the edge uses by their smaller end, then number each bucket's
    // distinct larger ends in ascending order: the numbers run in key order
    std::vector<std::int32_t> start(std::size_t(nv) + 1, 0);
    static constexpr int kEnds[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    for (Eigen::Index f = 0; f < nf; ++f)
        for (const auto& e : kEnds) ++start[std::size_t(std::min(faces_in(f, e[0]), faces_in(f, e[1]))) + 1];
    for (std::size_t v = 0; v < std::size_t(nv); ++v) start[v + 1] += start[v];
    // (larger end, 2 * use + reversed)
    std::vector<std::pair<std::int32_t, std::int32_t>> bucket(std::size_t(3 * nf));
    {
        std::vector<std::int32_t> fill(start.begin(), start.end() - 1);
        for (Eigen::Index f = 0; f < nf; ++f)
            for (int s = 0; s < 3; ++s) {
                const std::int32_t a = faces_in(f, kEnds[s][0]), b = faces_in(f, kEnds[s][1]);
                bucket[std::size_t(fill[std::size_t(std::min(a, b))]++)] = {std::max(a, b),
                                                                            std::int32_t(3 * f + s) * 2 +
                                                                                (a < b ? 0 : 1)};
            }
    }
    // distinct larger ends per bucket, then their numbers from a running total
    std::vector<std::int32_t> first_edge(std::size_t(nv) + 1, 0);
#pragma omp parallel for schedule(dynamic, 1024) num_threads(build_threads()) if (wide)
    for (std::int32_t v = 0; v < nv; ++v) {
        auto* b = bucket.data() + start[std::size_t(v)];
        auto* e = bucket.data() + start[std::size_t(v) + 1];
        std::sort(b, e);
        std::int32_t distinct = 0;
        for (auto* q = b; q != e; ++q) distinct += q == b || q->first != (q - 1)->first;
        first_edge[std::size_t(v) + 1] = distinct;
    }
    for (std::size_t v = 0; v < std::size_t(nv); ++v) first_edge[v + 1] += first_edge[v];
    const std::size_t ne = std::size_t(first_edge[std::size_t(nv)]);
    lo.resize(ne);
    hi.resize(ne);
    use.resize(std::size_t(3 * nf));
    std::vector<std::int32_t> total(ne, 0);  // signed count over all triangles
#pragma omp parallel for schedule(dynamic, 1024) num_threads(build_threads()) if (wide)
    for (std::int32_t v = 0; v < nv; ++v) {
        const auto* b = bucket.data() + start[std::size_t(v)];
        const auto* e = bucket.data() + start[std::size_t(v) + 1];
        std::int32_t id = first_edge[std::size_t(v)] - 1;
        for (const auto* q = b; q != e; ++q) {
            if (q == b || q->first != (q - 1)->first) {
                ++id;
                lo[std::size_t(id)] = v;
                hi[std::size_t(id)] = q->first;
            }
            const std::int32_t reversed = q->second & 1;
            use[std::size_t(q->second >> 1)] = 2 * id + reversed;
            total[std::size_t(id)] += reversed ? -1 : 1;
        }
    }
    // the boundary of all the triangles, as boundary_edges gives it
    Eigen::Index m = 0;
    for (std::int32_t c : total) m += std::abs(c);
    all_boundary.resize(m, 2);
    m = 0;
    for (std::size_t id = 0; id < ne; ++id) {
        const std::int32_t c = total[id];
        for (std::int32_t j = 0; j < std::abs(c); ++j, ++m) {
            all_boundary(m, 0) = c > 0 ? lo[id] : hi[id];
            all_boundary(m, 1) = c > 0 ? hi[id] : lo[id];
        }
    }
    for (int k = 0; k < 3; ++k) {
        bc[k].resize(std::size_t(nf));
        fmin[k].resize(std::size_t(nf));
        fmax[k].resize(std::size_t(nf));
    }
#pragma omp parallel for schedule(dynamic, 4096) num_threads(build_threads()) if (wide)
    for (Eigen::Index f = 0; f < nf; ++f)
        for (int k = 0; k < 3; ++k) {
            const double a = V(faces_in(f, 0), k), b = V(faces_in(f, 1), k), c = V(faces_in(f, 2), k);
            double m = (a + b + c) * (1.0 / 3.0);
            if (!std::isfinite(m)) m = a * (1.0 / 3.0) + b * (1.0 / 3.0) + c * (1.0 / 3.0);  // the sum overflowed
            bc[k][std::size_t(f)] = m;
            // one corner at a time, as the node's box takes them: a NaN is passed over
            fmin[k][std::size_t(f)] = std::min(std::min(std::min(kInf, a), b), c);
            fmax[k][std::size_t(f)] = std::max(std::max(std::max(-kInf, a), b), c);
        }
}

MatrixXi FaceIndex::boundary(const std::vector<std::int32_t>& faces) const {
    // signed counts in a per-thread array over all edges, zero between calls:
    // counted over the node's uses, then read and cleared over the same uses
    const std::size_t thread = std::size_t(omp_get_thread_num());
    std::vector<std::int32_t> own;
    std::vector<std::int32_t>& count = thread < counts.size() ? counts[thread] : own;
    if (count.size() < lo.size()) count.assign(lo.size(), 0);
    std::vector<std::pair<std::int32_t, std::int32_t>> found;  // (edge, count)
    try {
        for (std::int32_t f : faces)
            for (int s = 0; s < 3; ++s) {
                const std::int32_t u = use[std::size_t(3 * f + s)];
                count[std::size_t(u >> 1)] += (u & 1) ? -1 : 1;
            }
        for (std::int32_t f : faces)
            for (int s = 0; s < 3; ++s) {
                const std::size_t e = std::size_t(use[std::size_t(3 * f + s)] >> 1);
                if (count[e] != 0) {
                    found.emplace_back(std::int32_t(e), count[e]);
                    count[e] = 0;
                }
            }
    } catch (...) {
        std::fill(count.begin(), count.end(), 0);
        throw;
    }
    std::sort(found.begin(), found.end());
    Eigen::Index m = 0;
    for (const auto& x : found) m += std::abs(x.second);
    MatrixXi E(m, 2);
    m = 0;
    for (const auto& [e, c] : found) {
        const std::int32_t a = lo[std::size_t(e)], b = hi[std::size_t(e)];
        for (std::int32_t j = 0; j < std::abs(c); ++j, ++m) {
            E(m, 0) = c > 0 ? a : b;
            E(m, 1) = c > 0 ? b : a;
        }
    }
    return E;
}

BoundingTree::BoundingTree(const MatrixXd& V_in, const MatrixXi& F_in) : V(unique_V) {
    auto merged = merge_duplicate_vertices(V_in, F_in);
    unique_V = std::move(merged.first);
    F = std::move(merged.second);
    index_ = std::make_unique<FaceIndex>(unique_V, F);
    lid = fan_over(index_->all_boundary, apex_draw(key));
}

BoundingTree::BoundingTree(BoundingTree* parent_node, MatrixXi F_in)
    : parent(parent_node),
      V(parent_node->V),
      F(std::move(F_in)),
      key(child_key(parent_node->key, int(parent_node->children.size()))) {
    lid = fan_lid(F, apex_draw(key));
}

BoundingTree::BoundingTree(BoundingTree* parent_node, MatrixXi F_in, std::uint64_t node_key, const FaceIndex& index,
                           const std::vector<std::int32_t>& faces)
    : parent(parent_node), V(parent_node->V), F(std::move(F_in)), key(node_key) {
    lid = fan_over(index.boundary(faces), apex_draw(key));
}

BoundingTree::~BoundingTree() = default;

double BoundingTree::abs_bound(const double*) const { return kInf; }

double BoundingTree::box_face_bound(const double*) const { return kInf; }

double BoundingTree::evaluate(const double* p) const {
    if (contains(p)) {
        if (children.empty()) return sum_at(V, F, p);
        double w = 0.0;
        for (const auto& child : children) w += child->evaluate(p);
        return w;
    }
    return lid.rows() - 2 < F.rows() ? sum_at(V, lid, p) : sum_at(V, F, p);
}

AABB::AABB(const MatrixXd& V_in, const MatrixXi& F_in) : BoundingTree(V_in, F_in) { compute_box(); }

AABB::AABB(BoundingTree* parent_node, MatrixXi F_in) : BoundingTree(parent_node, std::move(F_in)) { compute_box(); }

AABB::AABB(BoundingTree* parent_node, MatrixXi F_in, std::uint64_t node_key, const FaceIndex& index,
           const std::vector<std::int32_t>& faces)
    : BoundingTree(parent_node, std::move(F_in), node_key, index, faces) {
    // the triangles' boxes give the same box as their corners
    for (int k = 0; k < 3; ++k) {
        double lo = kInf, hi = -kInf;
        const double* mn = index.fmin[k].data();
        const double* mx = index.fmax[k].data();
        for (std::int32_t f : faces) {
            lo = std::min(lo, mn[f]);
            hi = std::max(hi, mx[f]);
        }
        box_min[k] = lo;
        box_max[k] = hi;
    }
}

void AABB::compute_box() {
    for (int k = 0; k < 3; ++k) {
        box_min[k] = kInf;
        box_max[k] = -kInf;
    }
    for (Eigen::Index i = 0; i < F.size(); ++i) {
        const Eigen::Index v = F.data()[i];
        for (int k = 0; k < 3; ++k) {
            box_min[k] = std::min(box_min[k], V(v, k));
            box_max[k] = std::max(box_max[k], V(v, k));
        }
    }
}

bool AABB::contains(const double* p) const {
    for (int k = 0; k < 3; ++k)
        if (!(box_min[k] <= p[k] && p[k] < box_max[k])) return false;
    return true;
}

double AABB::abs_bound(const double* p) const {
    contains(p);
    return kInf;
}

double AABB::box_face_bound(const double* p) const {
    if (contains(p)) return kInf;
    MatrixXd corners(8, 3);
    for (int k = 0; k < 8; ++k) {
        corners(k, 0) = (k & 4) ? box_max[0] : box_min[0];
        corners(k, 1) = (k & 2) ? box_max[1] : box_min[1];
        corners(k, 2) = (k & 1) ? box_max[2] : box_min[2];
    }
    static const std::int32_t kFaces[12][3] = {{0, 6, 4}, {0, 2, 6}, {0, 3, 2}, {0, 1, 3}, {2, 7, 6}, {2, 3, 7},
                                               {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1}, {1, 5, 7}, {1, 7, 3}};
    MatrixXi box_faces(12, 3);
    for (int i = 0; i < 12; ++i)
        for (int t = 0; t < 3; ++t) box_faces(i, t) = kFaces[i][t];
    const MatrixXd N = face_unit_normals(corners, box_faces);

    Eigen::Vector3d c;
    for (int k = 0; k < 3; ++k) c[k] = (box_min[k] + box_max[k]) / 2 - p[k];
    std::vector<std::vector<std::int32_t>> kept;
    for (int i = 0; i < 12; ++i)
        if (N.row(i).dot(c) > 0) kept.push_back({kFaces[i][0], kFaces[i][1], kFaces[i][2]});
    MatrixXi K(0, 3);
    zel::list_to_matrix(kept, K);
    return sum_at(corners, K, p);
}

void AABB::subdivide() {
    // the root made its index for its lid; any other node makes one over its own triangles
    std::unique_ptr<FaceIndex> own = std::move(index_);
    if (!own) own = std::make_unique<FaceIndex>(V, F);
    std::vector<std::int32_t> all(static_cast<std::size_t>(F.rows()));
    std::iota(all.begin(), all.end(), 0);
    if (F.rows() >= kParallelBuild && !omp_in_parallel()) {
        std::exception_ptr failure;
#pragma omp parallel num_threads(build_threads())
#pragma omp single
        {
            try {
                split(*own, all);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
    } else {
        split(*own, all);
    }
}

void AABB::split(const FaceIndex& index, const std::vector<std::int32_t>& faces) {
    if (F.rows() <= kLeafSize || lid.rows() - 2 >= F.rows()) return;

    int axis = 0;
    double best = -kInf;
    for (int k = 0; k < 3; ++k)
        if (box_max[k] - box_min[k] > best) {
            best = box_max[k] - box_min[k];
            axis = k;
        }

    const std::vector<double>& bc = index.bc[axis];
    std::vector<double> column(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) column[i] = bc[std::size_t(faces[i])];
    const double split_at = column_median(
        Eigen::Map<const Eigen::VectorXd>(column.data(), Eigen::Index(column.size())));

    // both halves keep the order the triangles have here
    std::vector<std::int32_t> side_faces[2];
    for (std::size_t i = 0; i < faces.size(); ++i) side_faces[column[i] <= split_at ? 0 : 1].push_back(faces[i]);
    if (side_faces[0].empty() || side_faces[1].empty()) return;
    std::vector<double>().swap(column);

    // the draws are keyed by place, so the halves may be built in any order
    std::unique_ptr<AABB> child[2];
    std::exception_ptr failure[2];
    auto build = [&](int side) {
        try {
            const std::vector<std::int32_t>& mine = side_faces[side];
            MatrixXi G(Eigen::Index(mine.size()), 3);
            for (std::size_t i = 0; i < mine.size(); ++i) G.row(Eigen::Index(i)) = index.F->row(mine[i]);
            child[side].reset(new AABB(this, std::move(G), child_key(key, side), index, mine));
            child[side]->split(index, mine);
        } catch (...) {
            failure[side] = std::current_exception();
        }
    };
    const bool big = std::int64_t(faces.size()) >= kParallelBuild;
#pragma omp task default(shared) if (big)
    build(0);
    build(1);
#pragma omp taskwait
    for (const auto& f : failure)
        if (f) std::rethrow_exception(f);
    children.push_back(std::move(child[0]));
    children.push_back(std::move(child[1]));
}

}  // namespace wrapcount
