#include "bounding_tree.h"

#include "angle_sums.h"
#include "zel/list_to_matrix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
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
    // An ordered count per unordered pair, done as one sort of packed keys
    // instead of a tree map: same order, same counts, far fewer allocations.
    // Directed edges in blocks: (1,2) of every triangle, then (2,0), then (0,1).
    static constexpr int kEnds[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    std::vector<std::pair<std::uint64_t, int>> uses;
    uses.reserve(static_cast<std::size_t>(3 * F.rows()));
    auto key = [](std::int32_t lo, std::int32_t hi) {
        // bias by 2^31 so the unsigned order is the signed one
        return (std::uint64_t(std::uint32_t(lo) ^ 0x80000000u) << 32) | (std::uint32_t(hi) ^ 0x80000000u);
    };
    for (const auto& e : kEnds)
        for (Eigen::Index i = 0; i < F.rows(); ++i) {
            const std::int32_t a = F(i, e[0]), b = F(i, e[1]);
            uses.emplace_back(a < b ? key(a, b) : key(b, a), a < b ? 1 : -1);
        }
    std::sort(uses.begin(), uses.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });

    std::vector<std::array<std::int32_t, 2>> edges;
    for (std::size_t i = 0; i < uses.size();) {
        const std::uint64_t k = uses[i].first;
        int c = 0;
        for (; i < uses.size() && uses[i].first == k; ++i) c += uses[i].second;
        const std::int32_t lo = std::int32_t(std::uint32_t(k >> 32) ^ 0x80000000u);
        const std::int32_t hi = std::int32_t(std::uint32_t(k) ^ 0x80000000u);
        for (int j = 0; j < c; ++j) edges.push_back({lo, hi});
        for (int j = 0; j < -c; ++j) edges.push_back({hi, lo});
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
