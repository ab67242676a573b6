#include "bounding_tree.h"

#include "angle_kernel.h"
#include "angle_sums.h"
#include "zel/list_to_matrix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <vector>

namespace wrapcount {
namespace {

constexpr Eigen::Index kLeafSize = 100;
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

std::pair<MatrixXd, MatrixXi> merge_duplicate_vertices(const MatrixXd& V, const MatrixXi& F) {
    const Eigen::Index n = V.rows();
    std::vector<Eigen::Index> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), Eigen::Index(0));
    std::sort(order.begin(), order.end(), [&V](Eigen::Index a, Eigen::Index b) {
        for (int k = 0; k < 3; ++k) {
            if (less_nan_last(V(a, k), V(b, k))) return true;
            if (less_nan_last(V(b, k), V(a, k))) return false;
        }
        return a < b;
    });

    std::vector<std::int32_t> new_index(static_cast<std::size_t>(n));
    std::vector<Eigen::Index> kept;
    kept.reserve(static_cast<std::size_t>(n));
    for (Eigen::Index r : order) {
        // == never holds for NaN, so such rows stay apart
        if (kept.empty() || !(V.row(r) == V.row(kept.back()))) kept.push_back(r);
        new_index[static_cast<std::size_t>(r)] = std::int32_t(kept.size() - 1);
    }

    MatrixXd unique_V(Eigen::Index(kept.size()), 3);
    for (std::size_t i = 0; i < kept.size(); ++i) unique_V.row(Eigen::Index(i)) = V.row(kept[i]);
    MatrixXi G(F.rows(), F.cols());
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

MatrixXi fan_lid(const MatrixXi& F, ApexGenerator& gen) {
    const MatrixXi E = boundary_edges(F);
    const Eigen::Index m = E.rows();
    if (m == 0) return MatrixXi(0, 3);

    // a draw in 0 .. 32767 scaled to 0 .. m; m (top draw only) picks the
    // second end of edge 0, the next entry in column order
    const double r = double(gen() % 32768u);
    const Eigen::Index k = Eigen::Index(r / 32767.0 * double(m));
    const std::int32_t apex = E.data()[k];

    std::vector<std::vector<std::int32_t>> fan;
    fan.reserve(static_cast<std::size_t>(m));
    for (Eigen::Index i = 0; i < m; ++i) {
        const std::int32_t e0 = E(i, 0), e1 = E(i, 1);
        if (e0 == apex || e1 == apex) continue;
        fan.push_back({apex, e0, e1});
    }
    MatrixXi lid;
    zel::list_to_matrix(fan, lid);
    return lid;
}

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

BoundingTree::BoundingTree(const MatrixXd& V_in, const MatrixXi& F_in) : V(unique_V), generator_(own_generator_) {
    auto merged = merge_duplicate_vertices(V_in, F_in);
    unique_V = std::move(merged.first);
    F = std::move(merged.second);
    lid = fan_lid(F, generator_);
}

BoundingTree::BoundingTree(BoundingTree* parent_node, MatrixXi F_in)
    : parent(parent_node), V(parent_node->V), F(std::move(F_in)), generator_(parent_node->generator_) {
    lid = fan_lid(F, generator_);
}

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
    if (F.rows() <= kLeafSize || lid.rows() - 2 >= F.rows()) return;

    int axis = 0;
    double best = -kInf;
    for (int k = 0; k < 3; ++k)
        if (box_max[k] - box_min[k] > best) {
            best = box_max[k] - box_min[k];
            axis = k;
        }

    const MatrixXd BC = face_barycenters(V, F);
    const double split = column_median(BC.col(axis));

    std::vector<Eigen::Index> left, right;
    for (Eigen::Index i = 0; i < F.rows(); ++i) (BC(i, axis) <= split ? left : right).push_back(i);
    if (left.empty() || right.empty()) return;

    auto rows_of = [this](const std::vector<Eigen::Index>& which) {
        MatrixXi G(Eigen::Index(which.size()), 3);
        for (std::size_t i = 0; i < which.size(); ++i) G.row(Eigen::Index(i)) = F.row(which[i]);
        return G;
    };
    // built in order, so the lid draws follow depth first, left before right
    auto left_child = std::make_unique<AABB>(this, rows_of(left));
    left_child->subdivide();
    children.push_back(std::move(left_child));
    auto right_child = std::make_unique<AABB>(this, rows_of(right));
    right_child->subdivide();
    children.push_back(std::move(right_child));
}

}  // namespace wrapcount

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__GLIBC__)
// glibc's vector math library has SIMD forms of atan2; math.h announces them
// only under -ffast-math, so announce them here (libm pulls libmvec in).
extern "C" double atan2(double, double) noexcept __attribute__((__simd__("notinbranch")));

// AVX2 doubles the vector width where the processor has it (chosen at load
// time). No FMA: products and sums round exactly as in the direct kernel.
#define WRAPCOUNT_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define WRAPCOUNT_WIDE_CLONES
#endif

namespace wrapcount {
namespace {
inline double vector_atan2(double y, double x) { return atan2(y, x); }
}  // namespace

PackedTree::PackedTree(const BoundingTree& root) {
    for (auto& column : corners_) column.reserve(std::size_t(2 * root.F.rows()));
    pack(root);
}

std::int32_t PackedTree::append_triangles(const MatrixXd& V, const MatrixXi& T) {
    const std::size_t begin = corners_[0].size();
    // 32-bit positions: stop before they would wrap
    if (begin + std::size_t(T.rows()) > std::size_t(std::numeric_limits<std::int32_t>::max())) throw std::bad_alloc();
    for (Eigen::Index i = 0; i < T.rows(); ++i)
        for (int c = 0; c < 3; ++c) {
            const Eigen::Index v = T(i, c);
            for (int k = 0; k < 3; ++k) corners_[3 * c + k].push_back(V(v, k));
        }
    return std::int32_t(begin);
}

std::int32_t PackedTree::pack(const BoundingTree& tree_node) {
    const std::int32_t self = std::int32_t(nodes_.size());
    nodes_.emplace_back();
    Node n{};
    if (const auto* box = dynamic_cast<const AABB*>(&tree_node)) {
        n.has_box = true;
        for (int k = 0; k < 3; ++k) {
            n.box_min[k] = box->box_min[k];
            n.box_max[k] = box->box_max[k];
        }
    }
    // the same choice as BoundingTree::evaluate outside the box
    const MatrixXi& far = tree_node.lid.rows() - 2 < tree_node.F.rows() ? tree_node.lid : tree_node.F;
    n.far_begin = append_triangles(tree_node.V, far);
    n.far_end = n.far_begin + std::int32_t(far.rows());
    n.near_begin = n.near_end = n.far_end;
    if (tree_node.children.empty()) {
        n.near_begin = append_triangles(tree_node.V, tree_node.F);
        n.near_end = n.near_begin + std::int32_t(tree_node.F.rows());
    }
    // children are packed after their parent; their indices go in one block
    std::vector<std::int32_t> kids;
    for (const auto& child : tree_node.children) kids.push_back(pack(*child));
    n.child_begin = std::int32_t(child_index_.size());
    child_index_.insert(child_index_.end(), kids.begin(), kids.end());
    n.child_end = std::int32_t(child_index_.size());
    nodes_[std::size_t(self)] = n;
    return self;
}

double PackedTree::evaluate(const double* p) const { return node_sum(0, p); }

double PackedTree::node_sum(std::int32_t index, const double* p) const {
    const Node& n = nodes_[std::size_t(index)];
    bool inside = true;
    if (n.has_box)
        for (int k = 0; k < 3; ++k)
            if (!(n.box_min[k] <= p[k] && p[k] < n.box_max[k])) inside = false;
    if (!inside) return range_sum(n.far_begin, n.far_end, p);
    if (n.child_begin == n.child_end) return range_sum(n.near_begin, n.near_end, p);
    double w = 0.0;
    for (std::int32_t c = n.child_begin; c < n.child_end; ++c) w += node_sum(child_index_[std::size_t(c)], p);
    return w;
}

WRAPCOUNT_WIDE_CLONES double PackedTree::range_sum(std::int32_t begin, std::int32_t end, const double* p) const {
    const double px = p[0], py = p[1], pz = p[2];
    const double* x0 = corners_[0].data();
    const double* y0 = corners_[1].data();
    const double* z0 = corners_[2].data();
    const double* x1 = corners_[3].data();
    const double* y1 = corners_[4].data();
    const double* z1 = corners_[5].data();
    const double* x2 = corners_[6].data();
    const double* y2 = corners_[7].data();
    const double* z2 = corners_[8].data();
    // the terms of a block in one pass the compiler can vectorise, then the
    // arc tangents added in triangle order, as the direct kernel adds them
    constexpr std::int32_t kBlock = 64;
    double det[kBlock], den[kBlock];
    double w = 0.0;
    for (std::int32_t t = begin; t < end; t += kBlock) {
        const std::int32_t m = std::min(kBlock, end - t);
        for (std::int32_t j = 0; j < m; ++j) {
            const std::int32_t i = t + j;
            kernel::solid_angle_terms(x0[i] - px, y0[i] - py, z0[i] - pz, x1[i] - px, y1[i] - py, z1[i] - pz,
                                      x2[i] - px, y2[i] - py, z2[i] - pz, det[j], den[j]);
        }
        double angle[kBlock];
#pragma omp simd
        for (std::int32_t j = 0; j < m; ++j) angle[j] = vector_atan2(det[j], den[j]);
        for (std::int32_t j = 0; j < m; ++j) w += 2.0 * angle[j];
    }
    return w;
}

}  // namespace wrapcount
