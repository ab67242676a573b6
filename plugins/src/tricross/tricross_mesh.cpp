#include "tricross_mesh.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_plus_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/box_intersection_d.h>
#include <CGAL/intersections.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace tricross {

using ExactFT = Kernel::Exact_kernel::FT;

/// Exact points by value: asking twice for one position gives the same object,
/// so per-face code can tell equal points apart from different ones by identity.
struct PointPool {
    struct Key {
        ExactFT c[3];
    };
    struct Hash {
        std::size_t operator()(const Key& k) const {
            std::size_t h = 0;
            for (const ExactFT& q : k.c) h = h * 1000003u ^ std::hash<double>()(q.get_d());
            return h;
        }
    };
    struct Same {
        bool operator()(const Key& a, const Key& b) const {
            return a.c[0] == b.c[0] && a.c[1] == b.c[1] && a.c[2] == b.c[2];
        }
    };
    std::unordered_map<Key, Point_3, Hash, Same> points;

    /// `approx`, when given, encloses the three coordinates; otherwise the
    /// enclosure is computed from the exact values.
    const Point_3& get(ExactFT x, ExactFT y, ExactFT z, const CGAL::Interval_nt<false>* approx = nullptr) {
        Key k{{std::move(x), std::move(y), std::move(z)}};
        auto it = points.find(k);
        if (it != points.end()) return it->second;
        // made from its exact value: nothing is left to evaluate later
        Kernel::Exact_kernel::Point_3 e(k.c[0], k.c[1], k.c[2]);
        if (!approx) {
            Point_3 p(Point_3::Rep(std::move(e)));
            return points.emplace(std::move(k), std::move(p)).first->second;
        }
        using Rep = CGAL::Lazy_rep_0<Kernel::Approximate_kernel::Point_3, Kernel::Exact_kernel::Point_3, Kernel::E2A>;
        Point_3 p(Point_3::Rep(
            new Rep(Kernel::Approximate_kernel::Point_3(approx[0], approx[1], approx[2]), std::move(e))));
        return points.emplace(std::move(k), std::move(p)).first->second;
    }
    const Point_3& get(double x, double y, double z) {
        const CGAL::Interval_nt<false> approx[3] = {x, y, z};
        return get(ExactFT(x), ExactFT(y), ExactFT(z), approx);
    }
};

namespace {

/// Output index of a triangulation vertex, and which sides of its face it lies on.
struct VertexTag {
    std::int32_t index = -1;
    unsigned char sides = 0;
    bool has3 = false;
    Point_3 p3;  ///< the 3-D point it was made from, when there was one
};

using Vb = CGAL::Triangulation_vertex_base_with_info_2<VertexTag, Kernel>;
using Fb = CGAL::Constrained_triangulation_face_base_2<Kernel>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::Exact_intersections_tag>;
using FaceCDT = CGAL::Constrained_triangulation_plus_2<CDT>;

/// Sides of a face, by corners: side k is opposite corner k.
constexpr int kSide[3][2] = {{1, 2}, {2, 0}, {0, 1}};

/// 2-D frame of a face: its plane seen along the axis its normal leans on most.
/// Projected points are plain coordinates, so the triangulation's predicates
/// work on shallow exact values; the frame keeps the face's orientation.
struct Frame {
    int i = 0, j = 1, k = 2;  // kept axes i, j; dropped axis k
    Kernel::Vector_3 n;
    Point_3 a;

    Frame(const Triangle_3& A, const InputTriangle& fast) : n(CGAL::cross_product(A[1] - A[0], A[2] - A[0])), a(A[0]) {
        const auto m = CGAL::cross_product(fast[1] - fast[0], fast[2] - fast[0]);
        k = 0;
        for (int c = 1; c < 3; ++c)
            if (std::abs(m[c]) > std::abs(m[k])) k = c;
        if (CGAL::is_zero(n[k])) k = !CGAL::is_zero(n[0]) ? 0 : !CGAL::is_zero(n[1]) ? 1 : 2;
        i = (k + 1) % 3;
        j = (k + 2) % 3;
        if (CGAL::is_negative(n[k])) std::swap(i, j);
    }
    Point_2 to_2d(const Point_3& p) const { return Point_2(p[i], p[j]); }
    /// The same point as to_2d, made from p's exact value at once: the
    /// triangulation's exact fallbacks then find it without evaluating anything.
    int axes() const { return 3 * i + j; }
    Point_2 to_2d_leaf(const Point_3& p) const {
        using Rep = CGAL::Lazy_rep_0<Kernel::Approximate_kernel::Point_2, Kernel::Exact_kernel::Point_2, Kernel::E2A>;
        const auto& ap = p.approx();
        const auto& ep = p.exact();
        return Point_2(Point_2::Rep(new Rep(Kernel::Approximate_kernel::Point_2(ap[i], ap[j]),
                                            Kernel::Exact_kernel::Point_2(ep[i], ep[j]))));
    }
    Point_3 to_3d(const Point_2& q) const {
        Kernel::FT c[3];
        c[i] = q.x();
        c[j] = q.y();
        c[k] = a[k] - (n[i] * (q.x() - a[i]) + n[j] * (q.y() - a[j])) / n[k];
        return Point_3(c[0], c[1], c[2]);
    }
};

/// What triangulate_in_plane leaves for the numbering.
struct FaceFrame {
    FaceCDT::Vertex_handle corner[3];
    FaceCDT::Constraint_id side[3];
};

void say_red(const std::string& text) {
    std::cerr << "\x1b[1m\x1b[31m" << text << "\x1b[m" << std::endl;
}

std::pair<std::int32_t, std::int32_t> edge_key(const zel::MatrixXi& F, std::int32_t f, int side) {
    const std::int32_t a = F(f, kSide[side][0]), b = F(f, kSide[side][1]);
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

struct ToCrossing : boost::static_visitor<Crossing> {
    template <class T>
    Crossing operator()(const T& x) const { return Crossing(x); }
};

/// Adds one intersection object to the triangulation of a face, as points and constraints.
/// 2-D points already made from a 3-D point, by its identity and the axes
/// kept: faces of one plane mostly project the same way and share them.
struct FlatPoint {
    int axes;
    Point_3 from;  ///< held, so that its address stays its own
    Point_2 at;
};
using FlatPoints = std::unordered_map<const void*, FlatPoint>;

struct InsertObject : boost::static_visitor<void> {
    using Known = std::vector<std::pair<Point_3, FaceCDT::Vertex_handle>>;
    InsertObject(const Frame& frame, FaceCDT& t, Known& k, FlatPoints& f) : P(frame), cdt(t), known(k), flat(f) {}
    const Frame& P;
    FaceCDT& cdt;
    Known& known;  ///< points already inserted, by object identity
    FlatPoints& flat;

    Point_2 to_2d(const Point_3& p) const {
        p.exact();  // settles where the point keeps its approximation
        const void* key = &p.approx();
        auto it = flat.find(key);
        if (it != flat.end() && it->second.axes == P.axes()) return it->second.at;
        Point_2 q = P.to_2d_leaf(p);
        if (it == flat.end()) flat.emplace(key, FlatPoint{P.axes(), p, q});
        return q;
    }

    FaceCDT::Vertex_handle put(const Point_3& p) const {
        // The objects of a face share most of their corners; inserting one again
        // would only find the vertex it already has.
        for (const auto& k : known)
            if (CGAL::identical(k.first, p)) return k.second;
        FaceCDT::Vertex_handle v = cdt.insert(to_2d(p));
        known.emplace_back(p, v);
        if (!v->info().has3) {
            v->info().has3 = true;
            v->info().p3 = p;
        }
        return v;
    }
    void operator()(const Point_3& p) const { put(p); }
    void operator()(const Segment_3& s) const {
        auto a = put(s.source());
        auto b = put(s.target());
        cdt.insert_constraint(a, b);
    }
    void operator()(const Triangle_3& t) const { loop(3, [&](int k) { return t[k]; }); }
    // a coplanar overlap: its outline must be in the triangulation as well,
    // or the two faces would come out overlapping with unrelated edges
    // (two points: a segment kept as its own end points, see coplanar_crossing)
    void operator()(const std::vector<Point_3>& poly) const {
        if (poly.size() == 2) {
            const auto a = put(poly[0]);
            const auto b = put(poly[1]);
            cdt.insert_constraint(a, b);
            return;
        }
        loop(int(poly.size()), [&](int k) { return poly[std::size_t(k)]; });
    }

    template <class At>
    void loop(int n, At at) const {
        std::vector<FaceCDT::Vertex_handle> vh;
        vh.reserve(std::size_t(n));
        for (int k = 0; k < n; ++k) vh.push_back(put(at(k)));
        for (int k = 0; k < n; ++k) cdt.insert_constraint(vh[std::size_t(k)], vh[std::size_t((k + 1) % n)]);
    }
};

/// Fills the empty `cdt` with face A (in its frame P) and its intersection
/// objects. Counterclockwise triangles keep A's orientation.
void triangulate_in_plane(const Triangle_3& A, const Frame& P, const std::vector<Crossing>& objects,
                          FaceCDT& cdt, FaceFrame& frame, FlatPoints& flat) {
    InsertObject::Known known;
    known.reserve(32);
    const InsertObject insert(P, cdt, known, flat);
    for (int k = 0; k < 3; ++k) frame.corner[k] = insert.put(A[k]);
    for (int k = 0; k < 3; ++k)
        frame.side[k] = cdt.insert_constraint(frame.corner[kSide[k][0]], frame.corner[kSide[k][1]]);
    for (const Crossing& c : objects) boost::apply_visitor(insert, c);
}

}  // namespace

void TricrossMesh::make_exact_triangles(const zel::MatrixXd& V, const zel::MatrixXi& F,
                                        std::vector<Triangle_3>& tris) {
    tris.reserve(std::size_t(F.rows()));
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
        auto corner = [&](int k) {
            const Eigen::Index v = F(f, k);
            return Point_3(V(v, 0), V(v, 1), V(v, 2));
        };
        tris.emplace_back(corner(0), corner(1), corner(2));
    }
}

TricrossMesh::TricrossMesh(const zel::MatrixXd& V, const zel::MatrixXi& F, const TricrossParams& params,
                           zel::MatrixXd& Vout, zel::MatrixXi& Fout, TricrossExact* exact)
    : V(V), F(F), params(params) {
    pool.reset(new PointPool);
    const std::size_t nf = std::size_t(F.rows());
    faceObjects.resize(nf);
    isHit.assign(nf, false);
    hitSlot.assign(nf, -1);
    tris.resize(nf);
    hasExact.assign(nf, false);
    inputTris.reserve(nf);
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
        auto corner = [&](int k) {
            const Eigen::Index v = F(f, k);
            return CGAL::Epick::Point_3(V(v, 0), V(v, 1), V(v, 2));
        };
        inputTris.emplace_back(corner(0), corner(1), corner(2));
    }

    // The intersection routines presume proper triangles; faces without a plane
    // stay out of the search and are copied unchanged.
    std::vector<FaceBox> boxes;
    boxes.reserve(nf);
    for (const InputTriangle& t : inputTris) {
        if (t.is_degenerate())
            ++degenerateCount;
        else
            boxes.emplace_back(t.bbox(), &t);
    }
    if (degenerateCount > 0)
        std::cerr << "Skipped " << degenerateCount << " degenerate facets (repeated or collinear corners)"
                  << std::endl;

    try {
        CGAL::box_self_intersection_d(
            boxes.begin(), boxes.end(), [this](const FaceBox& a, const FaceBox& b) { on_box_pair(a, b); },
            std::ptrdiff_t(10), CGAL::Box_intersection_d::CLOSED);
    } catch (int code) {
        if (code != EARLY_STOP) throw;
    }

    if (params.detectOnly) return;
    retriangulate(Vout, Fout, exact);

}

TricrossMesh::~TricrossMesh() = default;

void TricrossMesh::on_box_pair(const FaceBox& a, const FaceBox& b) {
    const std::int32_t fa = std::int32_t(a.handle() - inputTris.data());
    const std::int32_t fb = std::int32_t(b.handle() - inputTris.data());
    const InputTriangle& A = *a.handle();
    const InputTriangle& B = *b.handle();

    int combinatorial = 0, geometric = 0, si = 0, sj = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (F(fa, i) == F(fb, j))
                ++combinatorial;
            else if (A[i] == B[j])
                ++geometric;
            else
                continue;
            si = i;
            sj = j;
        }

    const int shared = combinatorial + geometric;
    if (combinatorial == 3) {
        std::ostringstream msg;
        msg << "Facets " << fa << " and " << fb << " are combinatorial duplicates";
        say_red(msg.str());
    } else if (shared == 3) {
        std::ostringstream msg;
        msg << "Facets " << fa << " and " << fb << " are geometrical duplicates";
        say_red(msg.str());
    } else if (shared == 2) {
        // a shared edge: the faces meet along it and nowhere else that matters
    } else if (shared == 1) {
        if (!test_shared_corner(A, B, fa, fb, si)) test_shared_corner(B, A, fb, fa, sj);
    } else {
        test_disjoint_pair(A, B, fa, fb);
    }
}

const Triangle_3& TricrossMesh::exact_triangle(std::int32_t f) {
    if (!hasExact[std::size_t(f)]) {
        const InputTriangle& t = inputTris[std::size_t(f)];
        auto corner = [&](int k) { return pool->get(t[k].x(), t[k].y(), t[k].z()); };
        tris[std::size_t(f)] = Triangle_3(corner(0), corner(1), corner(2));
        hasExact[std::size_t(f)] = true;
    }
    return tris[std::size_t(f)];
}

bool TricrossMesh::test_disjoint_pair(const InputTriangle& A, const InputTriangle& B, std::int32_t fa,
                                      std::int32_t fb) {
    if (!CGAL::do_intersect(A, B)) return false;
    if (params.detectOnly) {
        record(fa, fb, nullptr);
        return true;
    }
    if (CGAL::coplanar(A[0], A[1], A[2], B[0]) && CGAL::coplanar(A[0], A[1], A[2], B[1]) &&
        CGAL::coplanar(A[0], A[1], A[2], B[2])) {
        const Crossing c = coplanar_crossing(fa, fb);
        record(fa, fb, &c);
        return true;
    }
    const auto r = CGAL::intersection(exact_triangle(fa), exact_triangle(fb));
    if (!r) return false;  // cannot differ from do_intersect with exact arithmetic
    const Crossing c = boost::apply_visitor(ToCrossing(), *r);
    record(fa, fb, &c);
    return true;
}

bool TricrossMesh::test_shared_corner(const InputTriangle& A, const InputTriangle& B, std::int32_t fa,
                                      std::int32_t fb, int va) {
    const CGAL::Epick::Segment_3 fastOpposite(A[(va + 1) % 3], A[(va + 2) % 3]);
    if (!CGAL::do_intersect(fastOpposite, B)) return false;
    const bool coplanar = CGAL::coplanar(B[0], B[1], B[2], fastOpposite.source()) &&
                          CGAL::coplanar(B[0], B[1], B[2], fastOpposite.target());
    const Triangle_3& EA = exact_triangle(fa);
    const Triangle_3& EB = exact_triangle(fb);
    const Segment_3 opposite(EA[(va + 1) % 3], EA[(va + 2) % 3]);
    if (!coplanar) {
        // the faces cross along a segment from the shared corner to where the
        // opposite side pierces B
        if (params.detectOnly) {
            record(fa, fb, nullptr);
            return true;
        }
        const auto r = CGAL::intersection(opposite, EB);
        const Point_3* p = r ? boost::get<Point_3>(&*r) : nullptr;
        if (!p) return false;
        const Crossing c = Segment_3(EA[va], *p);
        record(fa, fb, &c);
        return true;
    }

    const auto r = CGAL::intersection(opposite, EB);
    if (!r) return false;
    const bool along = boost::get<Segment_3>(&*r) != nullptr;
    if (params.detectOnly) {
        record(fa, fb, nullptr);
    } else {
        // Coplanar faces around a shared corner overlap in a convex region that
        // a triangle on the opposite side need not cover: record all of it.
        // the opposite side lies in B's plane, and so does A
        const Crossing c = coplanar_crossing(fa, fb);
        record(fa, fb, &c);
    }
    if (along) {
        std::ostringstream msg;
        msg << "Coplanar at: " << fa << " & " << fb << ".";
        say_red(msg.str());
    }
    return true;
}

namespace {

using Point2d = CGAL::Epick::Point_2;
using Interval = CGAL::Interval_nt<false>;

/// A corner of the polygon being clipped, in the projection of the common plane.
struct ClipCorner {
    int corner = -1;       ///< corner of B it is, or -1 for a crossing of two sides
    Point2d at;            ///< position of a corner of B (exact as doubles)
    ExactFT x, y;          ///< position of a crossing
    Interval ix, iy;       ///< enclosure of the crossing
    int line = 0;          ///< supporting line of the side to the next corner
    CGAL::Orientation side = CGAL::COLLINEAR;
};

/// Side of c relative to the directed line p -> q, exactly.
CGAL::Orientation side_of(const Point2d& p, const Point2d& q, const ClipCorner& c) {
    if (c.corner >= 0) return CGAL::orientation(p, q, c.at);
    {
        CGAL::Protect_FPU_rounding<true> guard;
        const Interval d = (Interval(q.x()) - p.x()) * (c.iy - p.y()) - (Interval(q.y()) - p.y()) * (c.ix - p.x());
        const CGAL::Uncertain<CGAL::Sign> s = CGAL::sign(d);
        if (CGAL::is_certain(s)) return CGAL::get_certain(s);
    }
    const ExactFT px(p.x()), py(p.y());
    const ExactFT d = (ExactFT(q.x()) - px) * (c.y - py) - (ExactFT(q.y()) - py) * (c.x - px);
    return CGAL::Orientation(CGAL::sign(d));
}

/// Crossing of the lines through (a, b) and through (c, d), which are not parallel.
ClipCorner line_crossing(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d) {
    const ExactFT ax(a.x()), ay(a.y());
    const ExactFT ex = ExactFT(b.x()) - ax, ey = ExactFT(b.y()) - ay;
    const ExactFT fx = ExactFT(d.x()) - ExactFT(c.x()), fy = ExactFT(d.y()) - ExactFT(c.y());
    const ExactFT gx = ExactFT(c.x()) - ax, gy = ExactFT(c.y()) - ay;
    const ExactFT t = (gx * fy - gy * fx) / (ex * fy - ey * fx);
    ClipCorner r;
    r.x = ax + t * ex;
    r.y = ay + t * ey;
    {
        // the same formula on intervals encloses the crossing cheaply
        CGAL::Protect_FPU_rounding<true> guard;
        const Interval iax(a.x()), iay(a.y());
        const Interval iex = Interval(b.x()) - iax, iey = Interval(b.y()) - iay;
        const Interval ifx = Interval(d.x()) - Interval(c.x()), ify = Interval(d.y()) - Interval(c.y());
        const Interval igx = Interval(c.x()) - iax, igy = Interval(c.y()) - iay;
        const Interval den = iex * ify - iey * ifx;
        if (!den.do_overlap(0)) {
            const Interval it = (igx * ify - igy * ifx) / den;
            r.ix = iax + it * iex;
            r.iy = iay + it * iey;
            return r;
        }
    }
    r.ix = Interval(CGAL::to_interval(r.x));
    r.iy = Interval(CGAL::to_interval(r.y));
    return r;
}

}  // namespace

Crossing TricrossMesh::coplanar_crossing(std::int32_t fa, std::int32_t fb) {
    const InputTriangle& A = inputTris[std::size_t(fa)];
    const InputTriangle& B = inputTris[std::size_t(fb)];

    // Project along an axis the common plane is not parallel to; orientations
    // are only compared with one another, so the projection's handedness does
    // not matter.
    const auto m = CGAL::cross_product(A[1] - A[0], A[2] - A[0]);
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int u, int v) { return std::abs(m[u]) > std::abs(m[v]); });
    int k = order[0], i = 0, j = 0;
    Point2d a2[3], b2[3];
    for (int pick = 0; pick < 3; ++pick) {
        k = order[pick];
        i = (k + 1) % 3;
        j = (k + 2) % 3;
        for (int c = 0; c < 3; ++c) {
            a2[c] = Point2d(A[c][i], A[c][j]);
            b2[c] = Point2d(B[c][i], B[c][j]);
        }
        if (CGAL::orientation(a2[0], a2[1], a2[2]) != CGAL::COLLINEAR) break;
    }
    // lines 0..2: sides (0,1), (1,2), (2,0) of A; lines 3..5: the same of B
    const Point2d* lineEnds[6][2] = {{&a2[0], &a2[1]}, {&a2[1], &a2[2]}, {&a2[2], &a2[0]},
                                     {&b2[0], &b2[1]}, {&b2[1], &b2[2]}, {&b2[2], &b2[0]}};

    // Clip B by the three half-planes of A, side (0,1) first, keeping the
    // order in which CGAL's own triangle intersection lists the corners.
    std::list<ClipCorner> pts;
    for (int c = 0; c < 3; ++c) {
        ClipCorner n;
        n.corner = c;
        n.at = b2[c];
        n.line = 3 + c;
        pts.push_back(n);
    }
    for (int cut = 0; cut < 3 && !pts.empty(); ++cut) {
        const Point2d& p = a2[cut];
        const Point2d& q = a2[(cut + 1) % 3];
        const int inside = int(CGAL::orientation(p, q, a2[(cut + 2) % 3]));
        for (ClipCorner& n : pts) n.side = CGAL::Orientation(int(side_of(p, q, n)) * inside);

        auto prev = std::prev(pts.end());
        const auto stop = pts.size() > 2 ? pts.end() : std::prev(pts.end());
        for (auto it = pts.begin(); it != stop; ++it) {
            if ((prev->side == CGAL::POSITIVE && it->side == CGAL::NEGATIVE) ||
                (prev->side == CGAL::NEGATIVE && it->side == CGAL::POSITIVE)) {
                ClipCorner x = line_crossing(p, q, *lineEnds[prev->line][0], *lineEnds[prev->line][1]);
                x.line = prev->line;
                x.side = CGAL::COLLINEAR;
                prev = pts.insert(it, std::move(x));
            }
            prev = it;
        }
        // a corner followed by a cut-off one now leads along the cut
        for (auto it = pts.begin(); it != pts.end(); ++it) {
            const auto next = std::next(it) == pts.end() ? pts.begin() : std::next(it);
            if (it->side != CGAL::NEGATIVE && next->side == CGAL::NEGATIVE) it->line = cut;
        }
        for (auto it = pts.begin(); it != pts.end();)
            it = it->side == CGAL::NEGATIVE ? pts.erase(it) : std::next(it);
    }

    const Triangle_3& EB = exact_triangle(fb);
    const bool flat = A[0][k] == A[1][k] && A[0][k] == A[2][k];
    ExactFT n[3];
    if (!flat) {
        const ExactFT a0[3] = {A[0].x(), A[0].y(), A[0].z()};
        ExactFT u[3], v[3];
        for (int c = 0; c < 3; ++c) {
            u[c] = ExactFT(A[1][c]) - a0[c];
            v[c] = ExactFT(A[2][c]) - a0[c];
        }
        for (int c = 0; c < 3; ++c) n[c] = u[(c + 1) % 3] * v[(c + 2) % 3] - u[(c + 2) % 3] * v[(c + 1) % 3];
    }
    auto lift = [&](const ClipCorner& c) -> Point_3 {
        if (c.corner >= 0) return EB[c.corner];
        ExactFT q[3];
        q[i] = c.x;
        q[j] = c.y;
        if (!flat) {
            const ExactFT ai(A[0][i]), aj(A[0][j]);
            q[k] = ExactFT(A[0][k]) - (n[i] * (c.x - ai) + n[j] * (c.y - aj)) / n[k];
            return pool->get(std::move(q[0]), std::move(q[1]), std::move(q[2]));
        }
        q[k] = A[0][k];
        Interval approx[3];
        approx[i] = c.ix;
        approx[j] = c.iy;
        approx[k] = Interval(A[0][k]);
        return pool->get(std::move(q[0]), std::move(q[1]), std::move(q[2]), approx);
    };

    std::vector<Point_3> out;
    out.reserve(pts.size());
    for (const ClipCorner& c : pts) out.push_back(lift(c));
    switch (out.size()) {
        case 0: throw std::logic_error("coplanar faces that intersect have no common point");
        case 1: return Crossing(out[0]);
        // Segments and triangles stay lists of their shared corner points: the
        // corners of an exact Segment_3 or Triangle_3 come back as new objects
        // on every access, which the triangulation could not recognise.
        default: return Crossing(std::move(out));
    }
}

void TricrossMesh::record(std::int32_t fa, std::int32_t fb, const Crossing* c) {
    if (c) {
        faceObjects[std::size_t(fa)].push_back(*c);
        faceObjects[std::size_t(fb)].push_back(*c);
    }
    mark_hit(fa);
    mark_hit(fb);
    bump_hits();
}

void TricrossMesh::mark_hit(std::int32_t f) {
    lIF.push_back(f);
    if (isHit[std::size_t(f)]) return;
    isHit[std::size_t(f)] = true;
    hitSlot[std::size_t(f)] = std::int32_t(hitFaces.size());
    hitFaces.push_back(f);
    for (int k = 0; k < 3; ++k) edgeFaces[edge_key(F, f, k)].push_back(f);
}

void TricrossMesh::bump_hits() {
    ++hitCount;
    if (params.firstOnly && hitCount >= 1) throw EARLY_STOP;
}

void TricrossMesh::retriangulate(zel::MatrixXd& Vout, zel::MatrixXi& Fout, TricrossExact* exact) {
    const std::int32_t nv = std::int32_t(V.rows());
    const std::size_t nh = hitFaces.size();

    // A vertex can have a twin in an edge neighbour only on the side they share,
    // so each face keeps just the new vertices on its sides for later faces.
    using SideList = std::vector<std::pair<Point_3, std::int32_t>>;
    std::vector<std::array<SideList, 3>> sideVertices(nh);
    std::vector<Point_3> newPoints;
    std::vector<std::array<std::int32_t, 3>> newFaces;
    std::vector<std::int32_t> newOwner;
    FlatPoints flat;

    for (std::size_t o = 0; o < nh; ++o) {
        const std::int32_t f = hitFaces[o];
        const Triangle_3& A = exact_triangle(f);
        const Frame P(A, inputTris[std::size_t(f)]);
        FaceCDT cdt;
        FaceFrame frame;
        triangulate_in_plane(A, P, faceObjects[std::size_t(f)], cdt, frame, flat);

        for (int k = 0; k < 3; ++k) frame.corner[k]->info().index = F(f, k);
        for (int k = 0; k < 3; ++k)
            for (auto it = cdt.vertices_in_constraint_begin(frame.side[k]);
                 it != cdt.vertices_in_constraint_end(frame.side[k]); ++it)
                (*it)->info().sides |= (unsigned char)(1u << k);

        for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
            VertexTag& tag = v->info();
            if (tag.index >= 0) continue;  // a corner
            const Point_3 p = tag.has3 ? tag.p3 : P.to_3d(v->point());
            for (int k = 0; k < 3 && tag.index < 0; ++k) {
                if (!(tag.sides & (1u << k))) continue;
                const auto key = edge_key(F, f, k);
                for (std::int32_t g : edgeFaces[key]) {
                    const std::int32_t slot = hitSlot[std::size_t(g)];
                    if (g == f || std::size_t(slot) >= o) continue;  // later faces have no vertices yet
                    int gs = 0;
                    while (gs < 3 && edge_key(F, g, gs) != key) ++gs;
                    for (const auto& twin : sideVertices[std::size_t(slot)][std::size_t(gs)])
                        if (CGAL::identical(twin.first, p) || twin.first == p) {
                            tag.index = twin.second;
                            break;
                        }
                    if (tag.index >= 0) break;
                }
            }
            if (tag.index < 0) {
                tag.index = nv + std::int32_t(newPoints.size());
                newPoints.push_back(p);
            }
            for (int k = 0; k < 3; ++k)
                if (tag.sides & (1u << k)) sideVertices[o][std::size_t(k)].emplace_back(p, tag.index);
        }

        for (auto t = cdt.finite_faces_begin(); t != cdt.finite_faces_end(); ++t) {
            newFaces.push_back({t->vertex(0)->info().index, t->vertex(1)->info().index,
                                t->vertex(2)->info().index});
            newOwner.push_back(f);
        }
    }

    const Eigen::Index kept = F.rows() - Eigen::Index(nh);
    Fout.resize(kept + Eigen::Index(newFaces.size()), 3);
    if (exact) exact->owner.clear();
    Eigen::Index row = 0;
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
        if (isHit[std::size_t(f)]) continue;
        Fout.row(row++) = F.row(f);
        if (exact) exact->owner.push_back(std::int32_t(f));
    }
    for (const auto& t : newFaces) {
        Fout.row(row) << t[0], t[1], t[2];
        ++row;
    }
    if (exact) exact->owner.insert(exact->owner.end(), newOwner.begin(), newOwner.end());

    Vout.resize(nv + Eigen::Index(newPoints.size()), 3);
    Vout.topRows(nv) = V;
    for (std::size_t k = 0; k < newPoints.size(); ++k) {
        const Point_3& p = newPoints[k];
        const Eigen::Index r = nv + Eigen::Index(k);
        const auto& e = p.exact();  // not p.x(): each of those would be one more lazy node
        Vout(r, 0) = CGAL::to_double(e.x());
        Vout(r, 1) = CGAL::to_double(e.y());
        Vout(r, 2) = CGAL::to_double(e.z());
    }
    if (exact) {
        exact->points.clear();
        exact->points.reserve(std::size_t(Vout.rows()));
        for (std::int32_t v = 0; v < nv; ++v) exact->points.emplace_back(V(v, 0), V(v, 1), V(v, 2));
        exact->points.insert(exact->points.end(), newPoints.begin(), newPoints.end());
    }
}

}  // namespace tricross

bool resolve_crossings(const zel::MatrixXd& V, const zel::MatrixXi& F, const TricrossParams& params,
                       zel::MatrixXd& Vout, zel::MatrixXi& Fout, zel::MatrixXi& IFout, std::string* err) {
    auto fail = [err](const std::string& msg) {
        if (err) *err = msg;
        return false;
    };
    if (V.cols() != 3 || F.cols() != 3)
        return fail("tricross needs a #V by 3 vertex list and a #F by 3 face list");
    for (Eigen::Index i = 0; i < F.size(); ++i)
        if (F.data()[i] < 0 || F.data()[i] >= V.rows()) return fail("Mesh face indices must be between 1 and #V");
    // the exact number types cannot represent NaN or infinity
    for (Eigen::Index i = 0; i < V.size(); ++i)
        if (!std::isfinite(V.data()[i])) return fail("Mesh vertex positions must be finite");

    try {
        const tricross::TricrossMesh SIM(V, F, params, Vout, Fout);
        const auto& lIF = SIM.get_lIF();
        if (lIF.size() % 2 != 0) return fail("src\\tricross:23: failed assertion `SIM.get_lIF().size()%2 == 0'\n");
        IFout.resize(Eigen::Index(lIF.size() / 2), 2);
        Eigen::Index k = 0;
        for (auto it = lIF.begin(); it != lIF.end(); ++k) {
            IFout(k, 0) = *it++;
            IFout(k, 1) = *it++;
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return fail(std::string("tricross: exact geometry failed: ") + e.what());
    }
    return true;
}
