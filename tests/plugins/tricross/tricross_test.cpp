#include "tricross_mesh.h"
#include "tricross_shapes.h"

#include <CGAL/box_intersection_d.h>
#include <CGAL/intersections.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

using namespace tricross;
using tricross_shapes::make_mesh;
using tricross_shapes::Mesh;

namespace {

struct Outcome {
    zel::MatrixXd Vout;
    zel::MatrixXi Fout, IF;
    TricrossExact exact;
    std::string log;  // what went to std::cerr
};

Outcome run(const Mesh& m, TricrossParams params = {}) {
    Outcome r;
    testing::internal::CaptureStderr();
    const TricrossMesh sim(m.V, m.F, params, r.Vout, r.Fout, &r.exact);
    r.log = testing::internal::GetCapturedStderr();
    const auto& l = sim.get_lIF();
    EXPECT_EQ(0u, l.size() % 2);
    r.IF.resize(Eigen::Index(l.size() / 2), 2);
    auto it = l.begin();
    for (Eigen::Index k = 0; k < r.IF.rows(); ++k) {
        r.IF(k, 0) = *it++;
        r.IF(k, 1) = *it++;
    }
    return r;
}

Triangle_3 out_triangle(const Outcome& r, Eigen::Index t) {
    return Triangle_3(r.exact.points[std::size_t(r.Fout(t, 0))], r.exact.points[std::size_t(r.Fout(t, 1))],
                      r.exact.points[std::size_t(r.Fout(t, 2))]);
}

bool inside(const Triangle_3& t, const Triangle_3& face) {
    return face.has_on(t[0]) && face.has_on(t[1]) && face.has_on(t[2]);
}

/// Checks, exactly, that the output refines the input:
/// - faces that were not hit come first, unchanged and in input order;
/// - each hit face is tiled by its new faces: they lie in it, keep its
///   orientation, and their area vectors add up to its own;
/// - once coincident vertices are merged, two output faces meet in nothing,
///   a shared vertex or a shared edge, or (coplanar overlaps) each lies
///   within the other's input face.
/// Returns the number of output face pairs that break the last rule.
int expect_refinement(const Mesh& m, const Outcome& r) {
    std::vector<Triangle_3> in;
    TricrossMesh::make_exact_triangles(m.V, m.F, in);
    std::set<std::int32_t> hit(r.IF.data(), r.IF.data() + r.IF.size());
    const Eigen::Index nv = m.V.rows();

    EXPECT_EQ(r.Vout.rows(), Eigen::Index(r.exact.points.size()));
    EXPECT_TRUE(r.Vout.topRows(nv) == m.V);
    for (Eigen::Index v = nv; v < r.Vout.rows(); ++v)
        EXPECT_EQ(CGAL::to_double(CGAL::exact(r.exact.points[std::size_t(v)].x())), r.Vout(v, 0));
    EXPECT_EQ(r.Fout.rows(), Eigen::Index(r.exact.owner.size()));
    EXPECT_TRUE((r.Fout.array() >= 0).all() && (r.Fout.array() < r.Vout.rows()).all());

    Eigen::Index row = 0;
    for (Eigen::Index f = 0; f < m.F.rows(); ++f) {
        if (hit.count(std::int32_t(f))) continue;
        EXPECT_TRUE(r.Fout.row(row) == m.F.row(f)) << "face " << f;
        EXPECT_EQ(f, r.exact.owner[std::size_t(row)]);
        ++row;
    }
    std::map<std::int32_t, Kernel::Vector_3> area;
    for (Eigen::Index t = row; t < r.Fout.rows(); ++t) {
        const std::int32_t f = r.exact.owner[std::size_t(t)];
        EXPECT_TRUE(hit.count(f)) << "block face " << t << " of unhit face " << f;
        const Triangle_3 T = out_triangle(r, t);
        const Triangle_3& A = in[std::size_t(f)];
        EXPECT_FALSE(T.is_degenerate()) << "output face " << t;
        EXPECT_TRUE(inside(T, A)) << "output face " << t << " leaves face " << f;
        const auto n = CGAL::cross_product(T[1] - T[0], T[2] - T[0]);
        EXPECT_TRUE(CGAL::is_positive(n * CGAL::cross_product(A[1] - A[0], A[2] - A[0])));
        auto it = area.find(f);
        if (it == area.end()) area.emplace(f, n);
        else it->second = it->second + n;
    }
    EXPECT_EQ(hit.size(), area.size());
    for (const auto& fa : area) {
        const Triangle_3& A = in[std::size_t(fa.first)];
        EXPECT_TRUE(fa.second == CGAL::cross_product(A[1] - A[0], A[2] - A[0])) << "face " << fa.first;
    }

    std::map<Point_3, std::int32_t> merged;
    std::vector<std::int32_t> id(r.exact.points.size());
    for (std::size_t v = 0; v < id.size(); ++v) id[v] = merged.emplace(r.exact.points[v], merged.size()).first->second;

    std::vector<Triangle_3> out;
    out.reserve(std::size_t(r.Fout.rows()));
    for (Eigen::Index t = 0; t < r.Fout.rows(); ++t) out.push_back(out_triangle(r, t));
    using OutBox = CGAL::Box_intersection_d::Box_with_handle_d<double, 3, const Triangle_3*,
                                                               CGAL::Box_intersection_d::ID_FROM_HANDLE>;
    std::vector<OutBox> boxes;
    for (const Triangle_3& t : out) boxes.emplace_back(t.bbox(), &t);
    int bad = 0;
    auto check = [&](const OutBox& a, const OutBox& b) {
        const std::size_t i = std::size_t(a.handle() - out.data()), j = std::size_t(b.handle() - out.data());
        std::vector<Point_3> common;
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y)
                if (id[std::size_t(r.Fout(Eigen::Index(i), x))] == id[std::size_t(r.Fout(Eigen::Index(j), y))])
                    common.push_back(out[i][x]);
        if (common.size() == 3) return;  // the same triangle twice: a coplanar overlap
        const auto x = CGAL::intersection(out[i], out[j]);
        bool ok = false;
        if (!x) {
            ok = common.empty();
        } else if (const Point_3* p = boost::get<Point_3>(&*x)) {
            ok = common.size() == 1 && *p == common[0];
        } else if (const Segment_3* s = boost::get<Segment_3>(&*x)) {
            ok = common.size() == 2 && (*s == Segment_3(common[0], common[1]) || *s == Segment_3(common[1], common[0]));
        } else {
            const std::size_t fi = std::size_t(r.exact.owner[i]), fj = std::size_t(r.exact.owner[j]);
            ok = fi != fj && inside(out[i], in[fj]) && inside(out[j], in[fi]);
        }
        if (!ok && ++bad <= 5)
            ADD_FAILURE() << "output faces " << i << " (of " << r.exact.owner[i] << ") and " << j << " (of "
                          << r.exact.owner[j] << ") meet improperly";
    };
    CGAL::box_self_intersection_d(boxes.begin(), boxes.end(), check, std::ptrdiff_t(10),
                                  CGAL::Box_intersection_d::CLOSED);
    return bad;
}

std::set<std::pair<int, int>> pair_set(const zel::MatrixXi& IF) {
    std::set<std::pair<int, int>> s;
    for (Eigen::Index k = 0; k < IF.rows(); ++k) s.emplace(std::min(IF(k, 0), IF(k, 1)), std::max(IF(k, 0), IF(k, 1)));
    return s;
}

// Face 0 lies in z = 0; the others are placed against it.
const std::vector<std::vector<double>> kBase = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};

struct PairCase {
    const char* what;
    std::vector<std::vector<double>> extra;  // vertices 3, 4, ...
    std::vector<std::vector<int>> faces;
    int pairs;
    int new_vertices;
};

std::vector<PairCase> pair_cases() {
    return {
        {"crossing along a segment", {{1, 1, -1}, {1, 1, 1}, {3, 3, 0}}, {{0, 1, 2}, {3, 4, 5}}, 1, 4},
        {"corner touching the other face inside", {{1, 1, 0}, {1, 2, 3}, {2, 1, 3}}, {{0, 1, 2}, {3, 4, 5}}, 1, 1},
        {"corner touching an edge", {{2, 0, 0}, {2, -1, 3}, {3, -1, 3}}, {{0, 1, 2}, {3, 4, 5}}, 1, 1},
        {"apart", {{0, 0, 1}, {4, 0, 1}, {0, 4, 1}}, {{0, 1, 2}, {3, 4, 5}}, 0, 0},
        {"shared corner, opposite side pierces", {{2, 2, -1}, {2, 2, 1}}, {{0, 1, 2}, {0, 3, 4}}, 1, 2},
        {"shared corner, nothing else", {{-1, -1, 1}, {-1, -2, 1}}, {{0, 1, 2}, {0, 3, 4}}, 0, 0},
        {"shared edge, folded flat onto the other", {{3, 3, 0}}, {{0, 1, 2}, {1, 2, 3}}, 0, 0},
        {"coplanar, shared corner, overlap of four corners", {{5, 1, 0}, {1, 5, 0}}, {{0, 1, 2}, {0, 3, 4}}, 1, 4},
        {"coplanar star: overlap of six corners",
         {{-1, 2.5, 0}, {3, -1.5, 0}, {3, 3.5, 0}},
         {{0, 1, 2}, {3, 4, 5}},
         1,
         12},
        {"coplanar, one inside the other", {{1, 1, 0}, {2, 1, 0}, {1, 2, 0}}, {{0, 1, 2}, {3, 4, 5}}, 1, 3},
        // the overlap's side along face 0's own side splits that side, twice
        {"coplanar, poking out across a side", {{1, -1, 0}, {3, -1, 0}, {2, 1, 0}}, {{0, 1, 2}, {3, 4, 5}}, 1, 5},
        {"two segments crossing inside a face",
         {{1, 0.5, -1}, {1, 0.5, 1}, {1, 3, 0}, {0.5, 1, -1}, {0.5, 1, 1}, {3, 1, 0}},
         {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}},
         3,
         -1},
    };
}

}  // namespace

TEST(TricrossPairs, RecordsExactlyTheIntersectingPairsAndRefinesThem) {
    for (const PairCase& c : pair_cases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<double>> v = kBase;
        v.insert(v.end(), c.extra.begin(), c.extra.end());
        const Mesh m = make_mesh(v, c.faces);
        const Outcome r = run(m);
        EXPECT_EQ(c.pairs, r.IF.rows());
        if (c.new_vertices >= 0) {
            EXPECT_EQ(m.V.rows() + c.new_vertices, r.Vout.rows());
        }
        EXPECT_EQ(0, expect_refinement(m, r));

        const Outcome d = run(m, {true, false});
        EXPECT_EQ(0, d.Vout.size());
        EXPECT_EQ(0, d.Fout.size());
        EXPECT_EQ(pair_set(r.IF), pair_set(d.IF));
    }
}

TEST(TricrossPairs, DuplicatesAreReportedNotRecorded) {
    // faces 1 and 2 repeat face 0 by index and by position
    const Mesh m = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 1, 2}, {2, 0, 1}, {0, 3, 2}});
    const Outcome r = run(m);
    EXPECT_EQ(0, r.IF.rows());
    const bool named = r.log.find("\x1b[1m\x1b[31mFacets 0 and 1 are combinatorial duplicates\x1b[m\n") !=
                           std::string::npos ||
                       r.log.find("\x1b[1m\x1b[31mFacets 1 and 0 are combinatorial duplicates\x1b[m\n") !=
                           std::string::npos;
    EXPECT_TRUE(named) << r.log;
    EXPECT_NE(std::string::npos, r.log.find("are geometrical duplicates"));
    EXPECT_TRUE(r.Fout == m.F);
}

TEST(TricrossPairs, CoplanarCornerLineNamesTheFacesInTestOrder) {
    // the opposite side of face 1 lies in face 0's plane and crosses it
    const Mesh m = make_mesh({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {5, 1, 0}, {1, 5, 0}}, {{0, 1, 2}, {0, 3, 4}});
    const Outcome r = run(m);
    ASSERT_EQ(1, r.IF.rows());
    std::ostringstream line;
    line << "\x1b[1m\x1b[31mCoplanar at: " << r.IF(0, 0) << " & " << r.IF(0, 1) << ".\x1b[m\n";
    EXPECT_EQ(line.str(), r.log);
}

TEST(TricrossPairs, DegenerateFacesAreSkippedAndKept) {
    // face 1 repeats a corner, face 2 is a needle through face 0 with collinear corners
    const Mesh m = make_mesh({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {1, 1, -1}, {1, 1, 1}, {1, 1, 2}},
                             {{0, 1, 2}, {3, 4, 4}, {3, 4, 5}});
    const Outcome r = run(m);
    EXPECT_EQ(0, r.IF.rows());
    EXPECT_EQ("Skipped 2 degenerate facets (repeated or collinear corners)\n", r.log);
    EXPECT_TRUE(r.Fout == m.F);
    EXPECT_TRUE(r.Vout == m.V);
}

TEST(TricrossPairs, FirstOnlyStopsAfterOnePair) {
    const Mesh m = tricross_shapes::join(tricross_shapes::uv_sphere(8, 12, 0, 0, 0, 1),
                                         tricross_shapes::uv_sphere(8, 12, 0.7, 0.1, 0.05, 1));
    const Outcome all = run(m, {true, false});
    ASSERT_GT(all.IF.rows(), 10);
    for (const bool detect : {false, true}) {
        SCOPED_TRACE(detect ? "detect only" : "re-triangulate");
        const Outcome r = run(m, {detect, true});
        ASSERT_EQ(1, r.IF.rows());
        EXPECT_TRUE(pair_set(all.IF).count(*pair_set(r.IF).begin()));
        if (!detect) {
            // only the two faces of that pair are replaced, as the last blocks
            const std::size_t kept = std::size_t(m.F.rows() - 2);
            EXPECT_EQ(std::set<std::int32_t>({r.IF(0, 0), r.IF(0, 1)}),
                      std::set<std::int32_t>(r.exact.owner.begin() + std::ptrdiff_t(kept), r.exact.owner.end()));
        }
    }
}

TEST(TricrossRefine, EdgeNeighboursShareNewVertices) {
    // a unit square of two faces cut by a vertical face across its diagonal:
    // the point on the diagonal is one row for both square faces
    const Mesh m = make_mesh({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {-1, 1.5, -1}, {3, 0.5, -1}, {1, 1, 3}},
                             {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}});
    const Outcome r = run(m);
    EXPECT_EQ(2, r.IF.rows());
    // square: two ends on its outline + one on the diagonal; cutting face: three
    EXPECT_EQ(m.V.rows() + 6, r.Vout.rows());
    EXPECT_EQ(0, expect_refinement(m, r));
}

TEST(TricrossRefine, FacePiercedByManyOthers) {
    // slanted needles through one big face, their traces crossing one another
    std::vector<std::vector<double>> v = {{-10, -10, 0}, {10, -10, 0.5}, {0, 10, -0.5}};
    std::vector<std::vector<int>> f = {{0, 1, 2}};
    for (int k = 0; k < 12; ++k) {
        const double a = 0.37 * k, x = 3 * std::cos(a), y = 3 * std::sin(1.3 * a);
        const int b = int(v.size());
        v.push_back({x - 4 * std::cos(2.1 * a), y - 4 * std::sin(2.1 * a), -2});
        v.push_back({x + 4 * std::cos(2.1 * a), y + 4 * std::sin(2.1 * a), -1.5});
        v.push_back({x + 0.3, y - 0.2, 3});
        f.push_back({b, b + 1, b + 2});
    }
    const Mesh m = make_mesh(v, f);
    const Outcome r = run(m);
    EXPECT_GE(r.IF.rows(), 12);
    EXPECT_EQ(0, expect_refinement(m, r));
}

// The coplanar cases again, carried by a linear map into the tilted plane
// z = x + 2y (exact in doubles): overlaps that are not parallel to an axis plane.
TEST(TricrossPairs, CoplanarOverlapsInATiltedPlane) {
    for (const PairCase& c : pair_cases()) {
        if (std::string(c.what).rfind("coplanar", 0) != 0) continue;
        SCOPED_TRACE(c.what);
        std::vector<std::vector<double>> v = kBase;
        v.insert(v.end(), c.extra.begin(), c.extra.end());
        for (auto& p : v) p[2] += p[0] + 2 * p[1];
        const Mesh m = make_mesh(v, c.faces);
        const Outcome r = run(m);
        EXPECT_EQ(c.pairs, r.IF.rows());
        EXPECT_EQ(m.V.rows() + c.new_vertices, r.Vout.rows());
        EXPECT_EQ(0, expect_refinement(m, r));
    }
}

TEST(TricrossRefine, CrossingSpheres) {
    const Mesh m = tricross_shapes::join(tricross_shapes::uv_sphere(12, 16, 0, 0, 0, 1),
                                         tricross_shapes::uv_sphere(10, 14, 0.8, 0.15, 0.1, 0.9));
    const Outcome r = run(m);
    EXPECT_GT(r.IF.rows(), 20);
    EXPECT_EQ(0, expect_refinement(m, r));
}

TEST(TricrossRefine, CoplanarGrids) {
    const Mesh m = tricross_shapes::coplanar_grids(4);
    const Outcome r = run(m);
    EXPECT_GT(r.IF.rows(), 30);
    EXPECT_EQ(0, expect_refinement(m, r));
}

TEST(TricrossRefine, Cow) {
    const Mesh m = tricross_shapes::read_off(TRICROSS_TEST_DATA "/cow.off");
    ASSERT_EQ(5804, m.F.rows());
    const Outcome r = run(m);
    // 101 pairs touch; 12 of them meet only where vertices 44 and 2903 sit at
    // one position, which counts as a shared corner and not as a crossing
    ASSERT_TRUE(m.V.row(44) == m.V.row(2903));
    EXPECT_EQ(89, r.IF.rows());
    EXPECT_EQ(0, expect_refinement(m, r));
}

namespace {

/// Every pair of proper faces that intersect, by brute force on the exact
/// kernel: faces sharing two or more corners (by index or position) never
/// count; faces sharing one count when the side opposite that corner in
/// either face meets the other face; the others when the closed triangles meet.
std::set<std::pair<int, int>> oracle_pairs(const Mesh& m) {
    std::vector<Triangle_3> t;
    TricrossMesh::make_exact_triangles(m.V, m.F, t);
    std::set<std::pair<int, int>> s;
    for (int a = 0; a < int(t.size()); ++a)
        for (int b = a + 1; b < int(t.size()); ++b) {
            if (t[std::size_t(a)].is_degenerate() || t[std::size_t(b)].is_degenerate()) continue;
            const Triangle_3 &A = t[std::size_t(a)], &B = t[std::size_t(b)];
            int shared = 0, si = 0, sj = 0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    if (m.F(a, i) == m.F(b, j) || A[i] == B[j]) {
                        ++shared;
                        si = i;
                        sj = j;
                    }
            bool meet = false;
            if (shared == 0) meet = CGAL::do_intersect(A, B);
            else if (shared == 1)
                meet = CGAL::do_intersect(Segment_3(A[(si + 1) % 3], A[(si + 2) % 3]), B) ||
                       CGAL::do_intersect(Segment_3(B[(sj + 1) % 3], B[(sj + 2) % 3]), A);
            if (meet) s.emplace(a, b);
        }
    return s;
}

/// Triangles with corners on a small integer lattice: corners on other faces'
/// sides and planes, shared corners by position, coplanar overlaps, touching boxes.
Mesh lattice_soup(unsigned seed, int faces, int span) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> at(0, span);
    std::vector<std::vector<double>> v;
    std::vector<std::vector<int>> f;
    // fewer levels in z: many faces in one plane
    auto corner = [&] {
        const int x = at(rng), y = at(rng), z = at(rng) / 3;
        v.push_back({double(x), double(y), double(z)});
    };
    for (int k = 0; k < faces; ++k) {
        const int b = int(v.size());
        for (int c = 0; c < 3; ++c) corner();
        f.push_back({b, b + 1, b + 2});
    }
    // some faces reuse corners of others by index
    for (int k = 0; k < faces / 4; ++k) {
        const int c = int(rng() % v.size());
        corner();
        corner();
        f.push_back({c, int(v.size()) - 2, int(v.size()) - 1});
    }
    return make_mesh(v, f);
}

}  // namespace

namespace {

/// The plane z = 0 carried onto another plane, exactly for small dyadic coordinates.
enum class Embedding { Flat, Sideways, Tilted };

Mesh embedded(Mesh m, Embedding e) {
    for (Eigen::Index v = 0; v < m.V.rows(); ++v) {
        const double x = m.V(v, 0), y = m.V(v, 1), z = m.V(v, 2);
        if (e == Embedding::Sideways) m.V.row(v) << z - 3, x, y;  // the plane x = -3
        if (e == Embedding::Tilted) m.V(v, 2) = z + x + 2 * y;
    }
    return m;
}

}  // namespace

// Faces of one plane are told apart in a 2-D projection: those that touch
// along a side or at a single point count as a pair like those that overlap;
// those parted by a side of either face, or that meet only in a shared corner,
// do not. Each case in an axis plane, in another axis plane and tilted.
TEST(TricrossPairs, CoplanarFacesThatTouchOverlapOrPart) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> extra;  // vertices 3, 4, ... in z = 0
        std::vector<std::vector<int>> faces;     // face 0 is kBase
        int pairs;
        bool along;  // an opposite side runs inside the other face: "Coplanar at" is said
    };
    const Case cases[] = {
        {"touching along part of a side", {{1, 0, 0}, {3, 0, 0}, {2, -2, 0}}, {{0, 1, 2}, {3, 4, 5}}, 1, false},
        {"corner on the other's side", {{2, 0, 0}, {3, -1, 0}, {1, -1, 0}}, {{0, 1, 2}, {3, 4, 5}}, 1, false},
        {"sides along one line, overlapping", {{3, 1, 0}, {5, -1, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}}, 1, false},
        {"sides along one line, end to end", {{4, 0, 0}, {6, -2, 0}, {6, 0, 0}}, {{0, 1, 2}, {3, 4, 5}}, 0, false},
        {"apart across the long side", {{3, 1.5, 0}, {5, 1, 0}, {4, 3, 0}}, {{0, 1, 2}, {3, 4, 5}}, 0, false},
        // no side of face 0 parts them, only a side of face 1 does
        {"parted by a side of the second face only",
         {{3.5, -0.25, 0}, {4.5, 0.125, 0}, {6, -1, 0}},
         {{0, 1, 2}, {3, 4, 5}},
         0,
         false},
        {"a corner just inside", {{3.5, 0.25, 0}, {6, 1, 0}, {6, -1, 0}}, {{0, 1, 2}, {3, 4, 5}}, 1, false},
        {"one inside the other", {{1, 1, 0}, {2, 1, 0}, {1, 2, 0}}, {{0, 1, 2}, {3, 4, 5}}, 1, false},
        {"shared corner, nothing else", {{-1, -1, 0}, {1, -2, 0}}, {{0, 1, 2}, {0, 3, 4}}, 0, false},
        {"shared corner, neighbours across a side", {{4, -4, 0}}, {{0, 1, 2}, {1, 0, 3}}, 0, false},
        {"shared corner, a side along the other's side", {{2, 0, 0}, {1, -1, 0}}, {{0, 1, 2}, {0, 3, 4}}, 1, false},
        {"shared corner, opposite side crosses the other", {{5, 1, 0}, {1, 5, 0}}, {{0, 1, 2}, {0, 3, 4}}, 1, true},
        {"shared corner, one inside the other", {{8, 0, 0}, {0, 8, 0}}, {{0, 1, 2}, {0, 3, 4}}, 1, true},
        // the same position under another index
        {"corner shared by position only", {{0, 0, 0}, {-1, -1, 0}, {1, -2, 0}}, {{0, 1, 2}, {3, 4, 5}}, 0, false},
        {"corner shared by position, overlapping", {{0, 0, 0}, {5, 1, 0}, {1, 5, 0}}, {{0, 1, 2}, {3, 4, 5}}, 1, true},
    };
    for (const Case& c : cases)
        for (const Embedding e : {Embedding::Flat, Embedding::Sideways, Embedding::Tilted}) {
            SCOPED_TRACE(std::string(c.what) + (e == Embedding::Flat       ? ", z = 0"
                                                : e == Embedding::Sideways ? ", x = -3"
                                                                           : ", tilted"));
            std::vector<std::vector<double>> v = kBase;
            v.insert(v.end(), c.extra.begin(), c.extra.end());
            const Mesh m = embedded(make_mesh(v, c.faces), e);
            const auto expected = oracle_pairs(m);
            ASSERT_EQ(std::size_t(c.pairs), expected.size());
            const Outcome d = run(m, {true, false});
            EXPECT_EQ(expected, pair_set(d.IF));
            const Outcome r = run(m);
            EXPECT_EQ(expected, pair_set(r.IF));
            EXPECT_EQ(0, expect_refinement(m, r));
            for (const Outcome* o : {&d, &r})
                EXPECT_EQ(c.along, o->log.find("Coplanar at: ") != std::string::npos) << o->log;
        }
}

// The search with DetectOnly and the one of the full run are separate; both
// must find exactly the pairs that intersect, touching and coplanar included.
TEST(TricrossPairs, BothSearchesFindExactlyTheIntersectingPairs) {
    struct Case {
        const char* what;
        Mesh m;
    };
    const Case cases[] = {
        {"lattice soup, dense", lattice_soup(7, 120, 6)},
        {"lattice soup, sparse", lattice_soup(8, 200, 12)},
        {"lattice soup, flat", lattice_soup(9, 150, 2)},
        {"lattice soup, flat, sideways", embedded(lattice_soup(10, 150, 2), Embedding::Sideways)},
        {"lattice soup, flat, tilted", embedded(lattice_soup(11, 150, 2), Embedding::Tilted)},
        {"coplanar grids", tricross_shapes::coplanar_grids(5)},
        {"crossing spheres", tricross_shapes::join(tricross_shapes::uv_sphere(9, 12, 0, 0, 0, 1),
                                                   tricross_shapes::uv_sphere(8, 10, 0.8, 0.15, 0.1, 0.9))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto expected = oracle_pairs(c.m);
        EXPECT_EQ(expected, pair_set(run(c.m, {true, false}).IF));
        EXPECT_EQ(expected, pair_set(run(c.m).IF));
    }
}

TEST(TricrossPairs, DetectOnlyOnTheCow) {
    const Mesh m = tricross_shapes::read_off(TRICROSS_TEST_DATA "/cow.off");
    ASSERT_EQ(5804, m.F.rows());
    EXPECT_EQ(pair_set(run(m).IF), pair_set(run(m, {true, false}).IF));
}

TEST(ResolveCrossings, NoCrossingsGiveTheInputBack) {
    const Mesh m = tricross_shapes::uv_sphere(6, 8, 0, 0, 0, 1);
    zel::MatrixXd Vout;
    zel::MatrixXi Fout, IFout;
    std::string err;
    ASSERT_TRUE(resolve_crossings(m.V, m.F, {}, Vout, Fout, IFout, &err)) << err;
    EXPECT_TRUE(Vout == m.V);
    EXPECT_TRUE(Fout == m.F);
    EXPECT_EQ(0, IFout.rows());
    EXPECT_EQ(2, IFout.cols());
}

TEST(ResolveCrossings, RejectsInputTheCoreCannotRead) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Mesh m;
        const char* message;
    };
    const Case cases[] = {
        {"index past the last vertex", make_mesh(kBase, {{0, 1, 3}}), "Mesh face indices must be between 1 and #V"},
        {"negative index", make_mesh(kBase, {{-1, 1, 2}}), "Mesh face indices must be between 1 and #V"},
        {"NaN coordinate", make_mesh({{0, 0, 0}, {1, nan, 0}, {0, 1, 0}}, {{0, 1, 2}}),
         "Mesh vertex positions must be finite"},
        {"two columns",
         {zel::MatrixXd::Zero(3, 2), zel::MatrixXi::Zero(1, 2)},
         "tricross needs a #V by 3 vertex list and a #F by 3 face list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zel::MatrixXd Vout;
        zel::MatrixXi Fout, IFout;
        std::string err;
        EXPECT_FALSE(resolve_crossings(c.m.V, c.m.F, {}, Vout, Fout, IFout, &err));
        EXPECT_EQ(c.message, err);
    }
}
