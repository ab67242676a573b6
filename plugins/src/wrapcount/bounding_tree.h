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
// The root owns the de-duplicated vertex matrix every node refers to. Lid
// apexes come from a draw keyed by the node's place in the tree (a fixed root
// key, then the parent's key mixed with the side), so a tree is reproducible
// and does not depend on the order in which, or the threads on which, its
// nodes are built: subdivide() builds large subtrees as parallel tasks.
// Nothing is shared between trees. evaluate() only reads, so threads may call
// it at once.
#pragma once

#include "zel/matrix.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <utility>
#include <vector>

namespace wrapcount {

using zel::MatrixXd;
using zel::MatrixXi;

/// Key of a root node; a child's key is child_key(parent's key, side).
constexpr std::uint64_t kRootKey = 0x5eed0f1a2b3c4d5eull;
/// Side 0 is the left (first) child, 1 the right.
std::uint64_t child_key(std::uint64_t parent_key, int side);
/// The pseudo-random draw, 0 .. 32767, of the node with this key.
std::uint32_t apex_draw(std::uint64_t key);

struct FaceIndex;

class BoundingTree {
public:
    /// Root: merges exactly equal vertex rows, re-indexes F, builds the lid.
    BoundingTree(const MatrixXd& V, const MatrixXi& F);
    /// Child over F, which indexes the parent's vertex matrix; it takes the
    /// side after the parent's current children (its key follows from it).
    BoundingTree(BoundingTree* parent, MatrixXi F);
    virtual ~BoundingTree();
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
    std::uint64_t key = kRootKey;  ///< place in the tree; keys the apex draw

protected:
    /// Child made by a subdivision: its triangles are the rows `faces` of the
    /// index's face list, and the index gives its boundary without hashing.
    BoundingTree(BoundingTree* parent, MatrixXi F, std::uint64_t key, const FaceIndex& index,
                 const std::vector<std::int32_t>& faces);

    /// Edge numbering and barycenters of the root's triangles, made by the root
    /// for its lid and its subdivision; released when the subdivision is done.
    std::unique_ptr<FaceIndex> index_;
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
    AABB(BoundingTree* parent, MatrixXi F, std::uint64_t key, const FaceIndex& index,
         const std::vector<std::int32_t>& faces);
    void compute_box();
    /// Splits this node, whose triangles are the rows `faces` of the index, and
    /// its children recursively; large halves become OpenMP tasks.
    void split(const FaceIndex& index, const std::vector<std::int32_t>& faces);
};

/// The evaluation of a finished tree, packed for speed: nodes in one array,
/// and what each node sums (its far-field set, and a leaf's own triangles)
/// copied into contiguous coordinate columns, so that a sum is a straight pass
/// over memory with no index lookups. A far-field lid is stored as chains: its
/// edges regrouped into runs that share end points (lid_chains), so that each
/// boundary vertex's offset from the query point, its length and its product
/// with the apex offset are formed once, and an edge costs only its cross and
/// dot products. Other sets are stored as nine corner columns.
///
/// evaluate() visits the nodes as BoundingTree::evaluate does and forms the
/// same solid-angle terms (det, den); instead of an arc tangent per term it
/// multiplies the terms den + i det together, counts the whole turns from the
/// quadrants of the factors and the product, and takes one atan2 of the
/// product per point. The sums agree with term-by-term arc tangents up to
/// rounding; a point whose product would leave the safe exponent range
/// (degenerate or far-off input, a corner at or all but at the point) is
/// summed term by term instead, with the terms that over- or underflow formed
/// again in a frame scaled about the point. A point beyond 2^1000 times the
/// mesh's largest coordinate gets 0.
///
/// Usage (the pack copies what it needs; the tree may go afterwards):
///   wrapcount::PackedTree packed(root);   // after root.subdivide(); parallel
///   double w = packed.evaluate(p);        // read-only: threads may share it
class PackedTree {
public:
    /// doubles left uninitialised when allocated: the threads that fill a
    /// column are the first to touch its pages
    class Column {
    public:
        void allocate(std::size_t n) {
            data_.reset(new double[n]);
            size_ = n;
        }
        double* data() { return data_.get(); }
        const double* data() const { return data_.get(); }
        std::size_t size() const { return size_; }
        double& operator[](std::size_t i) { return data_[i]; }
        double operator[](std::size_t i) const { return data_[i]; }

    private:
        std::unique_ptr<double[]> data_;
        std::size_t size_ = 0;
    };

    explicit PackedTree(const BoundingTree& root);

    double evaluate(const double* p) const;
    /// The same terms, each through its own arc tangent; terms that over- or
    /// underflow in plain arithmetic are formed again in a frame scaled about p.
    double evaluate_termwise(const double* p) const;

    /// False when scaling the vertices lost bits of some coordinate (one below
    /// about 2^-1022 times the largest): the pack then misplaces those
    /// vertices, and the tree itself should be evaluated instead.
    bool exact() const { return exact_; }
    /// exact(), and p's coordinates keep all their bits when scaled too (a
    /// point closer to 0 than about 2^-1022 times the largest coordinate, off
    /// 0, would be moved).
    bool exact_at(const double* p) const {
        if (!exact_) return false;
        for (int k = 0; k < 3; ++k)
            if ((p[k] * scale_) / scale_ != p[k]) return false;
        return true;
    }

    /// Number of packed nodes, of triangles in corner columns (each counted per
    /// use) and of lid edges in chains.
    std::size_t node_count() const { return nodes_.size(); }
    std::size_t triangle_count() const { return tri_[0].size(); }
    std::size_t chain_edge_count() const;

private:
    struct Node {
        double box_min[3];
        double box_max[3];
        double apex[3];          ///< the far lid's apex when far_chain
        bool has_box;            ///< false: contains() is always true
        bool far_chain;          ///< far set is a lid in chains (else triangles)
        std::int32_t far_begin;  ///< chain positions or triangles, p outside the box
        std::int32_t far_end;
        std::int32_t near_begin;  ///< a leaf's own triangles (p inside the box)
        std::int32_t near_end;
        std::int32_t child_begin;  ///< into child_index_
        std::int32_t child_end;
        std::int32_t link_begin;  ///< the far chains' first chunk of links
    };
    struct Terms;

    void collect(const double* p, Terms& out) const;
    /// p so far outside the pack's [-1, 1]^3 that its sum is 0 in doubles
    bool far_off(const double* p) const;

    std::vector<Node> nodes_;
    std::vector<std::int32_t> child_index_;
    /// triangle corners: column 3 * c + k holds coordinate k of corner c
    Column tri_[9];
    /// chain positions; of a node's chunk q of 16 pairs (its positions
    /// 16 q .. 16 q + 16), bit j of link_[link_begin + q] is set when its
    /// positions 16 q + j and 16 q + j + 1 form an edge
    Column chain_[3];
    std::vector<std::uint16_t> link_;
    /// all coordinates are stored times scale_ (a power of two, so exactly),
    /// which keeps the products of the terms well inside the double range
    double scale_ = 1.0;
    bool exact_ = true;
};

/// The lid's edges (columns 1 and 2 of its rows) regrouped into chains: a
/// vertex sequence S and links L (same length) where L[i] = 1 when
/// (S[i], S[i + 1]) is a lid edge and 0 where one chain ends. Every lid row is
/// one linked pair, with its orientation; no other pair is linked.
void lid_chains(const MatrixXi& lid, std::vector<std::int32_t>& S, std::vector<char>& L);

/// Sorts the rows of V (x, then y, then z) and keeps one of each run of
/// exactly equal rows; returns them with F re-indexed into them.
std::pair<MatrixXd, MatrixXi> merge_duplicate_vertices(const MatrixXd& V, const MatrixXi& F);

/// Edges used an unequal number of times in each direction, oriented as the
/// surplus, with multiplicity; m x 2, in ascending order of the unordered pair.
MatrixXi boundary_edges(const MatrixXi& F);

/// Fan from one boundary vertex over the boundary of F, with its orientation;
/// 0 rows when F is closed. The apex is entry draw / 32767 * m (truncated) of
/// the boundary edges E (m x 2) in column-major order; draw is 0 .. 32767.
MatrixXi fan_lid(const MatrixXi& F, std::uint32_t draw);
/// The same fan over a given boundary E (as boundary_edges returns it).
MatrixXi fan_over(const MatrixXi& E, std::uint32_t draw);

/// Corner mean of each triangle, #F x 3.
MatrixXd face_barycenters(const MatrixXd& V, const MatrixXi& F);

/// Element at 0-based position floor(n/2) of the ascending order (the upper
/// middle value for even n); NaN counts as largest. NaN when empty.
double column_median(const Eigen::Ref<const Eigen::VectorXd>& values);

/// (C1 - C0) x (C2 - C0), normalised, per triangle.
MatrixXd face_unit_normals(const MatrixXd& V, const MatrixXi& F);

}  // namespace wrapcount
