// TricrossMesh: the exact search and re-triangulation behind resolve_crossings.
// Pulls in CGAL's exact kernel; include it only where the exact types are needed
// (the core and its geometric tests), since every such unit compiles slowly.
#pragma once

#include "tricross_core.h"

#include <CGAL/Box_intersection_d/Box_with_handle_d.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <boost/variant.hpp>

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tricross {

using Kernel = CGAL::Epeck;
using Point_2 = Kernel::Point_2;
using Point_3 = Kernel::Point_3;
using Segment_3 = Kernel::Segment_3;
using Triangle_3 = Kernel::Triangle_3;
using Plane_3 = Kernel::Plane_3;

/// Where two faces of one plane overlap: two to six corner points in order
/// (a segment, or a convex polygon), and for each side from corner k to the
/// next, which sides of the two faces it runs along (bits 0-2: sides of fa,
/// bits 3-5: sides of fb; a side may lie on one without its bit).
struct Overlap {
    std::vector<Point_3> corners;
    std::vector<unsigned char> along;
    std::int32_t fa = -1, fb = -1;
};

/// What two closed triangles can have in common: a point, a segment, a
/// triangle, or (faces in one plane) an overlap.
using Crossing = boost::variant<Point_3, Segment_3, Triangle_3, Overlap>;

/// The input triangles as doubles: every predicate on them is still exact, and
/// far cheaper than on the exact kernel, which only the constructions need.
using InputTriangle = CGAL::Epick::Triangle_3;

using FaceBox = CGAL::Box_intersection_d::Box_with_handle_d<double, 3, const InputTriangle*,
                                                            CGAL::Box_intersection_d::ID_FROM_HANDLE>;

/// Thrown from the box callback to end the search after the first pair.
constexpr int EARLY_STOP = 10;

/// Exact view of the result, for checks that must not go through doubles.
struct TricrossExact {
    std::vector<Point_3> points;      ///< one per row of Vout
    std::vector<std::int32_t> owner;  ///< input face of each row of Fout
};

struct PointPool;
struct CrossingCache;

class TricrossMesh {
public:
    /// Runs the search and, unless params.detectOnly, fills Vout and Fout.
    /// `exact`, when given, receives the exact positions and face owners.
    TricrossMesh(const zel::MatrixXd& V, const zel::MatrixXi& F, const TricrossParams& params, zel::MatrixXd& Vout,
                 zel::MatrixXi& Fout, TricrossExact* exact = nullptr);
    ~TricrossMesh();
    TricrossMesh(const TricrossMesh&) = delete;
    TricrossMesh& operator=(const TricrossMesh&) = delete;

    /// Two entries per intersecting pair: first face, second face.
    const std::list<std::int32_t>& get_lIF() const { return lIF; }
    /// Faces left out because their corners repeat or are collinear.
    std::int32_t degenerate_count() const { return degenerate_count_; }

    static void make_exact_triangles(const zel::MatrixXd& V, const zel::MatrixXi& F, std::vector<Triangle_3>& tris);

private:
    void on_box_pair(const FaceBox& a, const FaceBox& b);
    /// Classifies faces fa and fb by the corners they share and tests them.
    void test_pair(std::int32_t fa, std::int32_t fb);
    bool test_disjoint_pair(const InputTriangle& A, const InputTriangle& B, std::int32_t fa, std::int32_t fb);
    bool test_shared_corner(const InputTriangle& A, const InputTriangle& B, std::int32_t fa, std::int32_t fb, int va);
    /// The exact triangle of face f, made on first use.
    const Triangle_3& exact_triangle(std::int32_t f);
    /// Exact intersection of two faces known to lie in one plane, computed in
    /// a 2-D projection of that plane; the same object CGAL's 3-D routine gives.
    Crossing coplanar_crossing(std::int32_t fa, std::int32_t fb);
    /// Files c (when building objects) on both faces, then marks the pair.
    void record(std::int32_t fa, std::int32_t fb, const Crossing* c);
    void mark_hit(std::int32_t f);
    void bump_hits();
    void retriangulate(zel::MatrixXd& Vout, zel::MatrixXi& Fout, TricrossExact* exact);

    const zel::MatrixXd& V;
    const zel::MatrixXi& F;
    std::int32_t hitCount = 0;
    std::vector<std::vector<Crossing>> faceObjects;
    std::vector<InputTriangle> input_tris;
    std::vector<Triangle_3> tris;
    /// The pooled corner points of each exact triangle (the triangle's own
    /// accessors would hand out new objects).
    std::vector<std::array<Point_3, 3>> corners;
    std::vector<bool> has_exact;
    /// One shared exact point per position, so that equal points are one object.
    std::unique_ptr<PointPool> pool;
    /// Crossings of input sides already made for coplanar pairs.
    std::unique_ptr<CrossingCache> crossing_cache;
    std::list<std::int32_t> lIF;
    std::vector<bool> isHit;
    std::vector<std::int32_t> hitSlot;
    std::vector<std::int32_t> hitFaces;
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::int32_t>> edgeFaces;
    TricrossParams params;
    std::int32_t degenerate_count_ = 0;
};

}  // namespace tricross
