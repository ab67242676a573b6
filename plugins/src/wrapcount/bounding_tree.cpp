#include "bounding_tree.h"

#include "angle_kernel.h"
#include "angle_sums.h"
#include "zel/list_to_matrix.h"

#include <algorithm>
#include <array>
#include <cfloat>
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
        std::sort(keys.begin() + std::ptrdiff_t(cut[std::size_t(i)]), keys.begin() + std::ptrdiff_t(cut[std::size_t(i) + 1]));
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
    std::sort(surplus.begin(), surplus.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });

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
    const MatrixXi* F = nullptr;             ///< the triangles, as rows
    std::vector<std::int32_t> use;           ///< 3 f + s: 2 * edge + (1 when running from larger to smaller)
    std::vector<std::int32_t> lo, hi;        ///< end points of each edge
    std::vector<double> bc[3];               ///< barycenter coordinates per triangle
    std::vector<double> fmin[3], fmax[3];    ///< box of each triangle
    MatrixXi all_boundary;                   ///< boundary_edges of all the triangles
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
                                                                            std::int32_t(3 * f + s) * 2 + (a < b ? 0 : 1)};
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
    const double split_at = column_median(Eigen::Map<const Eigen::VectorXd>(column.data(), Eigen::Index(column.size())));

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
    std::vector<double> scratch[5];  // chain positions: offset x, y, z, length, dot with apex offset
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
                                       const double* __restrict z, const std::uint16_t* __restrict link,
                                       std::int32_t n, const double* apex, const double* p, double* __restrict dx,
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
            keys[2 * std::size_t(r) + std::size_t(e)] =
                (std::uint64_t(std::uint32_t(lid(r, 1 + e)) ^ 0x80000000u) << 32) | std::uint32_t(2 * r + e);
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
        chained[i] = lid_far && t.lid.rows() > 0;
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
                if (links[i][j])
                    link_[std::size_t(n.link_begin) + j / kChunk] |= std::uint16_t(1u << (j % kChunk));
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
            chain_terms(chain_[0].data() + b, chain_[1].data() + b, chain_[2].data() + b, link_.data() + n.link_begin, m,
                        n.apex, p, out.scratch[0].data(), out.scratch[1].data(), out.scratch[2].data(),
                        out.scratch[3].data(), out.scratch[4].data(), out.den.data() + out.n,
                        out.det.data() + out.n);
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
