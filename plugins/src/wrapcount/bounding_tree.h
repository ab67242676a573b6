// Bounding-box hierarchy over a triangle mesh for fast solid-angle sums.
//
// Usage:
//   wrapcount::AABB root(V, F);      // V: #V x 3 doubles, F: #F x 3 0-based
//   root.subdivide();
//   double w = root.evaluate(p);     // same sum as solid_angle_sum at p, up to rounding
//
// Every node keeps a lid: a fan over its open boundary with the boundary's
// orientation. Node and lid differ by a closed surface inside the node's box,
// so from outside the box the small lid gives the node's sum.
// The root owns the de-duplicated vertex matrix every node refers to, and the
// generator that picks lid apexes (fixed seed: a tree is reproducible). Nothing
// is shared between trees. evaluate() only reads, so threads may call it at once.
#pragma once

#include "zel/matrix.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace wrapcount {

using zel::MatrixXd;
using zel::MatrixXi;

/// Draws lid apexes; the standard fixes its sequence, so trees match across platforms.
using ApexGenerator = std::minstd_rand;
constexpr ApexGenerator::result_type kApexSeed = 1;

class BoundingTree {
public:
    /// Root: merges exactly equal vertex rows, re-indexes F, builds the lid.
    BoundingTree(const MatrixXd& V, const MatrixXi& F);
    /// Child over F, which indexes the parent's vertex matrix.
    BoundingTree(BoundingTree* parent, MatrixXi F);
    virtual ~BoundingTree() = default;
    BoundingTree(const BoundingTree&) = delete;
    BoundingTree& operator=(const BoundingTree&) = delete;

    virtual void subdivide() {}
    virtual bool contains(const double* p) const { return true; }
    virtual double abs_bound(const double* p) const;
    virtual double box_face_bound(const double* p) const;

    /// Solid-angle sum of this node's triangles at p (3 doubles).
    double evaluate(const double* p) const;

    BoundingTree* parent = nullptr;
    std::list<std::unique_ptr<BoundingTree>> children;
    MatrixXd unique_V;  ///< the root's de-duplicated vertices; empty in children
    const MatrixXd& V;  ///< the whole tree's vertex matrix
    MatrixXi F;
    MatrixXi lid;

protected:
    ApexGenerator& generator_;

private:
    ApexGenerator own_generator_{kApexSeed};
};

class AABB : public BoundingTree {
public:
    AABB(const MatrixXd& V, const MatrixXi& F);
    AABB(BoundingTree* parent, MatrixXi F);

    /// Splits at the median barycenter on the longest box axis until leaves
    /// hold at most 100 triangles (or a split would not help).
    void subdivide() override;
    /// Closed below, open above: a point on an upper face is outside.
    bool contains(const double* p) const override;
    double abs_bound(const double* p) const override;
    /// Sum over the box faces that face p; +inf when p is in the box.
    double box_face_bound(const double* p) const override;

    double box_min[3];
    double box_max[3];

private:
    void compute_box();
};

/// The evaluation of a finished tree, packed for speed: nodes in one array,
/// and the corners of the triangles each node sums (its far-field lid or its
/// own triangles, and a leaf's triangles) copied into contiguous coordinate
/// columns, so that a sum is a straight pass over memory with no index lookups
/// and no calls per triangle. evaluate() visits the nodes as
/// BoundingTree::evaluate does and adds every triangle in the same order with
/// the same arithmetic; the arc tangents come from the vector math library
/// where there is one (x86-64 glibc), so sums may differ in the last bits.
///
/// Usage (the pack copies what it needs; the tree may go afterwards):
///   wrapcount::PackedTree packed(root);   // after root.subdivide()
///   double w = packed.evaluate(p);        // read-only: threads may share it
class PackedTree {
public:
    explicit PackedTree(const BoundingTree& root);

    double evaluate(const double* p) const;

    /// Number of packed nodes and of packed triangles (each counted per use).
    std::size_t node_count() const { return nodes_.size(); }
    std::size_t triangle_count() const { return corners_[0].size(); }

private:
    struct Node {
        double box_min[3];
        double box_max[3];
        bool has_box;              ///< false: contains() is always true
        std::int32_t far_begin;    ///< triangles summed when p is outside the box
        std::int32_t far_end;
        std::int32_t near_begin;   ///< a leaf's own triangles (p inside the box)
        std::int32_t near_end;
        std::int32_t child_begin;  ///< into child_index_
        std::int32_t child_end;
    };

    std::int32_t pack(const BoundingTree& node);
    std::int32_t append_triangles(const MatrixXd& V, const MatrixXi& T);
    double node_sum(std::int32_t node, const double* p) const;
    double range_sum(std::int32_t begin, std::int32_t end, const double* p) const;

    std::vector<Node> nodes_;
    std::vector<std::int32_t> child_index_;
    /// corner coordinates: column 3 * c + k holds coordinate k of corner c
    std::vector<double> corners_[9];
};

/// Sorts the rows of V (x, then y, then z) and keeps one of each run of
/// exactly equal rows; returns them with F re-indexed into them.
std::pair<MatrixXd, MatrixXi> merge_duplicate_vertices(const MatrixXd& V, const MatrixXi& F);

/// Edges used an unequal number of times in each direction, oriented as the
/// surplus, with multiplicity; m x 2, in ascending order of the unordered pair.
MatrixXi boundary_edges(const MatrixXi& F);

/// Fan from one boundary vertex over the boundary of F, with its orientation;
/// 0 rows when F is closed. Draws once from gen when there is a boundary.
MatrixXi fan_lid(const MatrixXi& F, ApexGenerator& gen);

/// Corner mean of each triangle, #F x 3.
MatrixXd face_barycenters(const MatrixXd& V, const MatrixXi& F);

/// Element at 0-based position floor(n/2) of the ascending order (the upper
/// middle value for even n); NaN counts as largest. NaN when empty.
double column_median(const Eigen::Ref<const Eigen::VectorXd>& values);

/// (C1 - C0) x (C2 - C0), normalised, per triangle.
MatrixXd face_unit_normals(const MatrixXd& V, const MatrixXi& F);

}  // namespace wrapcount
