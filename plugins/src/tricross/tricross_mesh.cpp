#include "tricross_mesh.h"

#include "pair_search.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_plus_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/box_intersection_d.h>
#include <CGAL/intersections.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <exception>
#include <initializer_list>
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
        const Kernel::Approximate_kernel::Point_3 a = approx ? Kernel::Approximate_kernel::Point_3(approx[0], approx[1],
                                                                                                   approx[2])
                                                             : Kernel::E2A()(e);
        using Rep = CGAL::Lazy_rep_0<Kernel::Approximate_kernel::Point_3, Kernel::Exact_kernel::Point_3, Kernel::E2A>;
        Rep* rep = new Rep(a, std::move(e));
        Point_3 p{Point_3::Rep(rep)};
        exact_of.emplace(p.id(), &rep->exact_unsafe());
        return points.emplace(std::move(k), std::move(p)).first->second;
    }

    /// The exact value of p. Pooled points hold theirs from the start and are
    /// read directly: the lazy kernel's own accessor synchronises on first use.
    const Kernel::Exact_kernel::Point_3& exact(const Point_3& p) const {
        const auto it = exact_of.find(p.id());
        return it != exact_of.end() ? *it->second : p.exact();
    }
    std::unordered_map<CGAL::Handle::Id_type, const Kernel::Exact_kernel::Point_3*> exact_of;
    const Point_3& get(double x, double y, double z) {
        const CGAL::Interval_nt<false> approx[3] = {x, y, z};
        return get(ExactFT(x), ExactFT(y), ExactFT(z), approx);
    }
};

/// The crossing of two input sides in one projection; pairs of faces that
/// share both sides share it.
struct LineCrossing {
    ExactFT x, y;                     ///< position
    CGAL::Interval_nt<false> ix, iy;  ///< enclosure
    bool lifted = false;
    Point_3 at3;  ///< the pooled 3-D point, once made
};

/// Crossings of two input sides, by the sides' vertex indices and the axis
/// the projection drops.
struct CrossingCache {
    using Key = std::array<std::int32_t, 5>;
    struct Hash {
        std::size_t operator()(const Key& k) const {
            std::size_t h = 0;
            for (std::int32_t v : k) h = h * 1000003u ^ std::size_t(std::uint32_t(v));
            return h;
        }
    };
    std::unordered_map<Key, LineCrossing, Hash> crossings;
};

namespace {

/// Sides of a face, by corners: side k is opposite corner k.
constexpr int kSide[3][2] = {{1, 2}, {2, 0}, {0, 1}};

using Interval = CGAL::Interval_nt<false>;

/// A point in the plane of one face, for that face's triangulation: an
/// enclosure of each coordinate and, unless both are single doubles (then
/// they are the exact value), the exact coordinates. The exact values belong
/// to a 3-D point that outlives the triangulation, or to a FlatStore.
struct FlatPoint2 {
    Interval x, y;
    const ExactFT* ex = nullptr;
    const ExactFT* ey = nullptr;

    FlatPoint2() : x(0), y(0) {}
    FlatPoint2(CGAL::Origin) : x(0), y(0) {}
    FlatPoint2(const Interval& ix, const Interval& iy, const ExactFT* px, const ExactFT* py)
        : x(ix), y(iy), ex(px), ey(py) {}
    bool is_double() const { return !ex; }
    ExactFT exact_x() const { return ex ? *ex : ExactFT(x.inf()); }
    ExactFT exact_y() const { return ey ? *ey : ExactFT(y.inf()); }
    /// Sign of a - b, exactly, for coordinates whose enclosures overlap.
    static CGAL::Comparison_result compare_exact(const Interval& a, const ExactFT* ea, const Interval& b,
                                                 const ExactFT* eb) {
        if (ea == eb) return CGAL::EQUAL;  // one value, or both single doubles
        const int c = ea && eb ? cmp(*ea, *eb) : ea ? cmp(*ea, b.inf()) : -cmp(*eb, a.inf());
        return c < 0 ? CGAL::SMALLER : c > 0 ? CGAL::LARGER : CGAL::EQUAL;
    }
    CGAL::Epick::Point_2 as_double() const { return {x.inf(), y.inf()}; }
};

/// An exact coordinate of a point, read in place when the point holds it.
class ExactCoord {
public:
    ExactCoord(const Interval& i, const ExactFT* e) : at(e) {
        if (!e) {
            own = i.inf();
            at = &own;
        }
    }
    const ExactFT& operator*() const { return *at; }

private:
    ExactFT own;
    const ExactFT* at;
};

/// Crossing points that a triangulation makes of two constraints keep their
/// exact coordinates here; addresses stay put while it grows.
struct FlatStore {
    std::deque<ExactFT> values;
    const ExactFT* keep(ExactFT&& q) {
        values.push_back(std::move(q));
        return &values.back();
    }
};

/// Geometric traits of the per-face triangulation. Every predicate is exact:
/// decided on the enclosures when they suffice, else on the input doubles when
/// all points are input doubles, else on rationals. Unlike the lazy kernel,
/// nothing is evaluated on demand, so nothing here synchronises.
struct FlatTraits {
    using FT = ExactFT;
    using Point_2 = FlatPoint2;
    struct Segment_2 {
        Point_2 s, t;
        const Point_2& source() const { return s; }
        const Point_2& target() const { return t; }
    };
    struct Triangle_2 {
        Point_2 a, b, c;
    };

    struct Compare_x_2 {
        CGAL::Comparison_result operator()(const Point_2& p, const Point_2& q) const {
            const CGAL::Uncertain<CGAL::Comparison_result> r = CGAL::compare(p.x, q.x);
            if (CGAL::is_certain(r)) return CGAL::get_certain(r);
            return FlatPoint2::compare_exact(p.x, p.ex, q.x, q.ex);
        }
    };
    struct Compare_y_2 {
        CGAL::Comparison_result operator()(const Point_2& p, const Point_2& q) const {
            const CGAL::Uncertain<CGAL::Comparison_result> r = CGAL::compare(p.y, q.y);
            if (CGAL::is_certain(r)) return CGAL::get_certain(r);
            return FlatPoint2::compare_exact(p.y, p.ey, q.y, q.ey);
        }
    };
    /// On a common denominator per point, the orientation determinant needs
    /// integer products only: no rational normalisation (gcd) on the way.
    /// The scratch numbers keep their limbs from one call to the next.
    static CGAL::Orientation exact_orientation(const Point_2& p, const Point_2& q, const Point_2& r) {
        struct Scratch {
            mpq_class x[3], y[3];
            mpz_class X[3], Y[3], W[3], t, d;
        };
        thread_local Scratch s;
        const Point_2* pts[3] = {&p, &q, &r};
        for (int c = 0; c < 3; ++c) {
            const Point_2& a = *pts[c];
            const mpq_class* x = a.ex;
            const mpq_class* y = a.ey;
            if (!x) {
                mpq_set_d(s.x[c].get_mpq_t(), a.x.inf());
                mpq_set_d(s.y[c].get_mpq_t(), a.y.inf());
                x = &s.x[c];
                y = &s.y[c];
            }
            mpz_mul(s.X[c].get_mpz_t(), x->get_num_mpz_t(), y->get_den_mpz_t());
            mpz_mul(s.Y[c].get_mpz_t(), y->get_num_mpz_t(), x->get_den_mpz_t());
            mpz_mul(s.W[c].get_mpz_t(), x->get_den_mpz_t(), y->get_den_mpz_t());
        }
        mpz_ptr t = s.t.get_mpz_t(), d = s.d.get_mpz_t();
        auto z = [](mpz_class& v) { return v.get_mpz_t(); };
        // d = X0 (Y1 W2 - W1 Y2) - Y0 (X1 W2 - W1 X2) + W0 (X1 Y2 - Y1 X2)
        mpz_mul(t, z(s.Y[1]), z(s.W[2]));
        mpz_submul(t, z(s.W[1]), z(s.Y[2]));
        mpz_mul(d, z(s.X[0]), t);
        mpz_mul(t, z(s.X[1]), z(s.W[2]));
        mpz_submul(t, z(s.W[1]), z(s.X[2]));
        mpz_submul(d, z(s.Y[0]), t);
        mpz_mul(t, z(s.X[1]), z(s.Y[2]));
        mpz_submul(t, z(s.Y[1]), z(s.X[2]));
        mpz_addmul(d, z(s.W[0]), t);
        return CGAL::Orientation(mpz_sgn(d));
    }

    struct Orientation_2 {
        CGAL::Orientation operator()(const Point_2& p, const Point_2& q, const Point_2& r) const {
            {
                CGAL::Protect_FPU_rounding<true> guard;
                const CGAL::Uncertain<CGAL::Orientation> o = CGAL::orientationC2(p.x, p.y, q.x, q.y, r.x, r.y);
                if (CGAL::is_certain(o)) return CGAL::get_certain(o);
            }
            if (p.is_double() && q.is_double() && r.is_double())
                return CGAL::Epick().orientation_2_object()(p.as_double(), q.as_double(), r.as_double());
            return exact_orientation(p, q, r);
        }
    };
    struct Side_of_oriented_circle_2 {
        CGAL::Oriented_side operator()(const Point_2& p, const Point_2& q, const Point_2& r, const Point_2& t) const {
            {
                CGAL::Protect_FPU_rounding<true> guard;
                const CGAL::Uncertain<CGAL::Oriented_side> s = CGAL::side_of_oriented_circleC2(p.x, p.y, q.x, q.y, r.x,
                                                                                               r.y, t.x, t.y);
                if (CGAL::is_certain(s)) return CGAL::get_certain(s);
            }
            if (p.is_double() && q.is_double() && r.is_double() && t.is_double())
                return CGAL::Epick().side_of_oriented_circle_2_object()(p.as_double(), q.as_double(), r.as_double(),
                                                                        t.as_double());
            const ExactCoord px(p.x, p.ex), py(p.y, p.ey), qx(q.x, q.ex), qy(q.y, q.ey), rx(r.x, r.ex), ry(r.y, r.ey),
                tx(t.x, t.ex), ty(t.y, t.ey);
            return CGAL::side_of_oriented_circleC2(*px, *py, *qx, *qy, *rx, *ry, *tx, *ty);
        }
    };
    struct Construct_point_2 {
        const Point_2& operator()(const Point_2& p) const { return p; }
    };
    struct Construct_segment_2 {
        Segment_2 operator()(const Point_2& a, const Point_2& b) const { return {a, b}; }
    };
    struct Construct_triangle_2 {
        Triangle_2 operator()(const Point_2& a, const Point_2& b, const Point_2& c) const { return {a, b, c}; }
    };
    /// Crossing of two constraints. The triangulation asks only for segments
    /// that cross properly, so the supporting lines are never parallel.
    struct Intersect_2 {
        FlatStore* store;
        boost::optional<boost::variant<Point_2, Segment_2>> operator()(const Segment_2& s1, const Segment_2& s2) const {
            const ExactFT ax = s1.s.exact_x(), ay = s1.s.exact_y();
            const ExactFT ux = s1.t.exact_x() - ax, uy = s1.t.exact_y() - ay;
            const ExactFT cx = s2.s.exact_x(), cy = s2.s.exact_y();
            const ExactFT vx = s2.t.exact_x() - cx, vy = s2.t.exact_y() - cy;
            const ExactFT den = ux * vy - uy * vx;
            if (CGAL::is_zero(den)) return boost::none;
            const ExactFT t = ((cx - ax) * vy - (cy - ay) * vx) / den;
            const ExactFT* px = store->keep(ax + t * ux);
            const ExactFT* py = store->keep(ay + t * uy);
            return boost::variant<Point_2, Segment_2>(
                Point_2(Interval(CGAL::to_interval(*px)), Interval(CGAL::to_interval(*py)), px, py));
        }
    };

    explicit FlatTraits(FlatStore* s = nullptr) : store(s) {}
    Compare_x_2 compare_x_2_object() const { return {}; }
    Compare_y_2 compare_y_2_object() const { return {}; }
    Orientation_2 orientation_2_object() const { return {}; }
    Side_of_oriented_circle_2 side_of_oriented_circle_2_object() const { return {}; }
    Construct_point_2 construct_point_2_object() const { return {}; }
    Construct_segment_2 construct_segment_2_object() const { return {}; }
    Construct_triangle_2 construct_triangle_2_object() const { return {}; }
    Intersect_2 intersect_2_object() const { return {store}; }

    FlatStore* store;
};

/// The triangulation's crossing of two constraints (found next to the traits).
bool compute_intersection(const FlatTraits& gt, const FlatPoint2& pa, const FlatPoint2& pb, const FlatPoint2& pc,
                          const FlatPoint2& pd, FlatPoint2& pi) {
    const auto r = gt.intersect_2_object()({pa, pb}, {pc, pd});
    if (!r) return false;
    pi = boost::get<FlatPoint2>(*r);
    return true;
}

/// Output index of a triangulation vertex, and which sides of its face it lies on.
struct VertexTag {
    std::int32_t index = -1;
    unsigned char sides = 0;
    bool has3 = false;
    Point_3 p3;  ///< the 3-D point it was made from, when there was one
};

using Vb = CGAL::Triangulation_vertex_base_with_info_2<VertexTag, FlatTraits>;
using Fb = CGAL::Constrained_triangulation_face_base_2<FlatTraits>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<FlatTraits, Tds, CGAL::Exact_intersections_tag>;
using FaceCDT = CGAL::Constrained_triangulation_plus_2<CDT>;
using Point2 = FlatPoint2;

/// 2-D frame of a face: its plane seen along the axis its normal leans on most.
/// Projected points are plain coordinates, so the triangulation's predicates
/// work on shallow exact values; the frame keeps the face's orientation.
struct Frame {
    int i = 0, j = 1, k = 2;  // kept axes i, j; dropped axis k
    const InputTriangle& t;
    mutable bool has_normal = false;
    mutable ExactFT n[3];  // exact normal, made when a point has to be lifted

    explicit Frame(const InputTriangle& fast) : t(fast) {
        const auto m = CGAL::cross_product(fast[1] - fast[0], fast[2] - fast[0]);
        k = 0;
        for (int c = 1; c < 3; ++c)
            if (std::abs(m[c]) > std::abs(m[k])) k = c;
        // the sign of normal component c is the orientation of the corners
        // seen along axis c, which the input doubles give exactly
        auto sign = [&](int c) {
            const int a = (c + 1) % 3, b = (c + 2) % 3;
            return CGAL::orientation(CGAL::Epick::Point_2(fast[0][a], fast[0][b]),
                                     CGAL::Epick::Point_2(fast[1][a], fast[1][b]),
                                     CGAL::Epick::Point_2(fast[2][a], fast[2][b]));
        };
        if (sign(k) == CGAL::COLLINEAR) k = sign(0) != CGAL::COLLINEAR ? 0 : sign(1) != CGAL::COLLINEAR ? 1 : 2;
        i = (k + 1) % 3;
        j = (k + 2) % 3;
        if (sign(k) == CGAL::NEGATIVE) std::swap(i, j);
    }
    int axes() const { return 3 * i + j; }
    /// The projection of p, with p's own exact coordinates.
    Point2 to_2d(const Point_3& p, const Kernel::Exact_kernel::Point_3& ep) const {
        const auto& ap = p.approx();
        const Interval x = ap[i], y = ap[j];
        const bool plain = x.inf() == x.sup() && y.inf() == y.sup();
        return plain ? Point2(x, y, nullptr, nullptr) : Point2(x, y, &ep[i], &ep[j]);
    }
    /// The point of the face's plane over q, exactly.
    void to_3d(const Point2& q, ExactFT c[3]) const {
        if (!has_normal) {
            ExactFT u[3], v[3];
            for (int d = 0; d < 3; ++d) {
                u[d] = ExactFT(t[1][d]) - ExactFT(t[0][d]);
                v[d] = ExactFT(t[2][d]) - ExactFT(t[0][d]);
            }
            for (int d = 0; d < 3; ++d) n[d] = u[(d + 1) % 3] * v[(d + 2) % 3] - u[(d + 2) % 3] * v[(d + 1) % 3];
            has_normal = true;
        }
        c[i] = q.exact_x();
        c[j] = q.exact_y();
        c[k] = ExactFT(t[0][k]) - (n[i] * (c[i] - ExactFT(t[0][i])) + n[j] * (c[j] - ExactFT(t[0][j]))) / n[k];
    }
};

/// What triangulate_in_plane leaves for the numbering.
struct FaceFrame {
    FaceCDT::Vertex_handle corner[3];
    FaceCDT::Constraint_id side[3];
};

void say_red(const std::string& text) { std::cerr << "\x1b[1m\x1b[31m" << text << "\x1b[m" << std::endl; }

std::pair<std::int32_t, std::int32_t> edge_key(const zel::MatrixXi& F, std::int32_t f, int side) {
    const std::int32_t a = F(f, kSide[side][0]), b = F(f, kSide[side][1]);
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

struct ToCrossing : boost::static_visitor<Crossing> {
    template <class T>
    Crossing operator()(const T& x) const {
        return Crossing(x);
    }
    // a polygon, which faces in different planes never share: no side known
    Crossing operator()(const std::vector<Point_3>& poly) const {
        Overlap o;
        o.corners = poly;
        o.along.assign(poly.size(), 0);
        return Crossing(std::move(o));
    }
};

/// Adds one intersection object to the triangulation of a face, as points and constraints.
/// 2-D points already made from a 3-D point, by its identity and the axes
/// kept: faces of one plane mostly project the same way and share them.
struct FlatPoint {
    int axes;
    Point_3 from;  ///< held, so that its address stays its own
    Point2 at;
};
using FlatPoints = std::unordered_map<CGAL::Handle::Id_type, FlatPoint>;

struct InsertObject : boost::static_visitor<void> {
    using Known = std::vector<std::pair<Point_3, FaceCDT::Vertex_handle>>;
    InsertObject(const Frame& frame, FaceCDT& t, Known& k, FlatPoints& f, const PointPool& pp, std::int32_t fc)
        : P(frame), cdt(t), known(k), flat(f), pool(pp), face(fc) {}
    const Frame& P;
    FaceCDT& cdt;
    Known& known;  ///< points already inserted, by object identity
    FlatPoints& flat;
    const PointPool& pool;
    std::int32_t face;  ///< the face being triangulated

    Point2 to_2d(const Point_3& p) const {
        const auto key = p.id();
        auto it = flat.find(key);
        if (it != flat.end() && it->second.axes == P.axes()) return it->second.at;
        const auto& ep = pool.exact(p);  // first, so that approx() is the settled one
        Point2 q = P.to_2d(p, ep);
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
    void operator()(const Triangle_3& t) const {
        loop(3, [&](int k) { return t[k]; });
    }
    // a coplanar overlap: its outline must be in the triangulation as well,
    // or the two faces would come out overlapping with unrelated edges
    // (two points: a segment kept as its own end points, see coplanar_crossing)
    // Sides that run along one of this face's own sides are left out: that
    // side is a constraint already and its points are in, so such a
    // constraint would change nothing.
    void operator()(const Overlap& o) const {
        const unsigned own = (face == o.fa ? 0x07u : 0u) | (face == o.fb ? 0x38u : 0u);
        const std::size_t n = o.corners.size();
        std::vector<FaceCDT::Vertex_handle> vh;
        vh.reserve(n);
        for (const Point_3& p : o.corners) vh.push_back(put(p));
        const std::size_t sides = n == 2 ? 1 : n;
        for (std::size_t k = 0; k < sides; ++k)
            if (!(o.along[k] & own)) cdt.insert_constraint(vh[k], vh[(k + 1) % n]);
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
void triangulate_in_plane(const std::array<Point_3, 3>& A, const Frame& P, const std::vector<Crossing>& objects,
                          FaceCDT& cdt, FaceFrame& frame, FlatPoints& flat, const PointPool& pool, std::int32_t face) {
    InsertObject::Known known;
    known.reserve(32);
    const InsertObject insert(P, cdt, known, flat, pool, face);
    for (int k = 0; k < 3; ++k) frame.corner[k] = insert.put(A[k]);
    for (int k = 0; k < 3; ++k)
        frame.side[k] = cdt.insert_constraint(frame.corner[kSide[k][0]], frame.corner[kSide[k][1]]);
    for (const Crossing& c : objects) boost::apply_visitor(insert, c);
}

}  // namespace

void TricrossMesh::make_exact_triangles(const zel::MatrixXd& V, const zel::MatrixXi& F, std::vector<Triangle_3>& tris) {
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
    crossing_cache.reset(new CrossingCache);
    const std::size_t nf = std::size_t(F.rows());
    faceObjects.resize(nf);
    isHit.assign(nf, false);
    hitSlot.assign(nf, -1);
    input_tris.reserve(nf);
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
        auto corner = [&](int k) {
            const Eigen::Index v = F(f, k);
            return CGAL::Epick::Point_3(V(v, 0), V(v, 1), V(v, 2));
        };
        input_tris.emplace_back(corner(0), corner(1), corner(2));
    }

    // The intersection routines presume proper triangles; faces without a plane
    // stay out of the search and are copied unchanged.
    std::vector<bool> degenerate(nf);
    for (std::size_t f = 0; f < nf; ++f)
        if (input_tris[f].is_degenerate()) {
            degenerate[f] = true;
            ++degenerate_count_;
        }
    if (degenerate_count_ > 0)
        std::cerr << "Skipped " << degenerate_count_ << " degenerate facets (repeated or collinear corners)"
                  << std::endl;

    try {
        if (params.detectOnly) {
            // Only the set of pairs is wanted, not the order in which CGAL's box
            // search would report them; the cell search finds the same pairs
            // with far less bookkeeping per box.
            std::vector<SearchBox> boxes;
            std::vector<std::int32_t> face_of;
            boxes.reserve(nf - std::size_t(degenerate_count_));
            face_of.reserve(nf - std::size_t(degenerate_count_));
            for (std::size_t f = 0; f < nf; ++f) {
                if (degenerate[f]) continue;
                const InputTriangle& t = input_tris[f];
                SearchBox b;
                for (int a = 0; a < 3; ++a) {
                    b.lo[a] = std::min({t[0][a], t[1][a], t[2][a]});
                    b.hi[a] = std::max({t[0][a], t[1][a], t[2][a]});
                }
                boxes.push_back(b);
                face_of.push_back(std::int32_t(f));
            }
            for_each_overlapping_pair(boxes, [&](std::int32_t i, std::int32_t j) {
                test_pair(face_of[std::size_t(i)], face_of[std::size_t(j)]);
            });
        } else {
            std::vector<FaceBox> boxes;
            boxes.reserve(nf);
            for (std::size_t f = 0; f < nf; ++f)
                if (!degenerate[f]) boxes.emplace_back(input_tris[f].bbox(), &input_tris[f]);
            CGAL::box_self_intersection_d(
                boxes.begin(), boxes.end(), [this](const FaceBox& a, const FaceBox& b) { on_box_pair(a, b); },
                std::ptrdiff_t(10), CGAL::Box_intersection_d::CLOSED);
        }
    } catch (int code) {
        if (code != EARLY_STOP) throw;
    }

    if (params.detectOnly) return;
    retriangulate(Vout, Fout, exact);
}

TricrossMesh::~TricrossMesh() = default;

namespace {

/// Side of d relative to the plane through a, b, c when the double evaluation
/// decides it beyond doubt (forward error bound of the 3x3 determinant), else 0.
inline int sure_side(const CGAL::Epick::Point_3& a, const CGAL::Epick::Point_3& b, const CGAL::Epick::Point_3& c,
                     const CGAL::Epick::Point_3& d) {
    const double ax = a.x() - d.x(), ay = a.y() - d.y(), az = a.z() - d.z();
    const double bx = b.x() - d.x(), by = b.y() - d.y(), bz = b.z() - d.z();
    const double cx = c.x() - d.x(), cy = c.y() - d.y(), cz = c.z() - d.z();
    const double bycz = by * cz, bzcy = bz * cy, cyaz = cy * az, czay = cz * ay, aybz = ay * bz, azby = az * by;
    const double det = ax * (bycz - bzcy) + bx * (cyaz - czay) + cx * (aybz - azby);
    const double perm = std::abs(ax) * (std::abs(bycz) + std::abs(bzcy)) +
                        std::abs(bx) * (std::abs(cyaz) + std::abs(czay)) +
                        std::abs(cx) * (std::abs(aybz) + std::abs(azby));
    // Shewchuk's first-stage bound; far from underflow and overflow only
    constexpr double kEps = 1.1102230246251565e-16;
    constexpr double kBound = (7.0 + 56.0 * kEps) * kEps;
    if (!(perm > 1e-250 && perm < 1e250)) return 0;
    const double err = kBound * perm;
    return det > err ? 1 : det < -err ? -1 : 0;
}

/// True when p and q lie strictly on one side of the plane of t, beyond doubt.
inline bool surely_one_side(const InputTriangle& t, const CGAL::Epick::Point_3& p, const CGAL::Epick::Point_3& q) {
    const int sp = sure_side(t[0], t[1], t[2], p);
    return sp != 0 && sp == sure_side(t[0], t[1], t[2], q);
}

/// True when every point lies in the plane of t, exactly.
inline bool in_plane(const InputTriangle& t, std::initializer_list<const CGAL::Epick::Point_3*> pts) {
    for (const CGAL::Epick::Point_3* p : pts)
        if (CGAL::orientation(t[0], t[1], t[2], *p) != CGAL::COPLANAR) return false;
    return true;
}

using Point2d = CGAL::Epick::Point_2;

/// Corners of two faces of one plane, seen along an axis that plane is not
/// parallel to. Dropping a coordinate is exact, and the projection maps the
/// plane one to one, so 2-D orientations decide what the 3-D ones would; the
/// 2-D predicates are filtered on doubles, unlike 3-D coplanar orientations.
struct FlatPair {
    Point2d a[3], b[3];
    CGAL::Orientation turn_a = CGAL::COLLINEAR, turn_b = CGAL::COLLINEAR;

    FlatPair(const InputTriangle& A, const InputTriangle& B) {
        const auto m = CGAL::cross_product(A[1] - A[0], A[2] - A[0]);
        int top = 0;
        for (int c = 1; c < 3; ++c)
            if (std::abs(m[c]) > std::abs(m[top])) top = c;
        // the normal's largest component first; the doubles may misjudge a
        // face that is nearly parallel to two axes, so the others follow
        for (int pick = 0; pick < 3; ++pick) {
            const int k = (top + pick) % 3, i = (k + 1) % 3, j = (k + 2) % 3;
            for (int c = 0; c < 3; ++c) {
                a[c] = Point2d(A[c][i], A[c][j]);
                b[c] = Point2d(B[c][i], B[c][j]);
            }
            turn_a = CGAL::orientation(a[0], a[1], a[2]);
            if (turn_a != CGAL::COLLINEAR) break;
        }
        // B is a proper triangle of the same plane, so it does not collapse either
        turn_b = CGAL::orientation(b[0], b[1], b[2]);
    }

    /// Whether all of q lies strictly beyond the line of a side of t (corners
    /// t, turning `turn`): the side of t then separates the two.
    static bool beyond_a_side(const Point2d t[3], CGAL::Orientation turn, const Point2d* q, int nq) {
        const CGAL::Orientation out = CGAL::opposite(turn);
        for (int s = 0; s < 3; ++s) {
            int k = 0;
            while (k < nq && CGAL::orientation(t[s], t[(s + 1) % 3], q[k]) == out) ++k;
            if (k == nq) return true;
        }
        return false;
    }

    /// Whether the closed faces share a point. Two disjoint convex polygons
    /// are always parted by the line of a side of one of them (the origin lies
    /// outside a side of their Minkowski difference), and faces that share a
    /// point are parted by none.
    bool faces_meet() const { return !beyond_a_side(a, turn_a, b, 3) && !beyond_a_side(b, turn_b, a, 3); }

    /// Whether side s of face a (opposite corner s) meets closed face b. The
    /// parting lines are then b's sides and the side's own line.
    bool side_of_a_meets_b(int s) const {
        const Point2d seg[2] = {a[(s + 1) % 3], a[(s + 2) % 3]};
        return !beyond_a_side(b, turn_b, seg, 2) && !all_beyond(seg[0], seg[1], b);
    }
    bool side_of_b_meets_a(int s) const {
        const Point2d seg[2] = {b[(s + 1) % 3], b[(s + 2) % 3]};
        return !beyond_a_side(a, turn_a, seg, 2) && !all_beyond(seg[0], seg[1], a);
    }
    /// Whether the corners of t lie strictly on one side of the line p -> q.
    static bool all_beyond(const Point2d& p, const Point2d& q, const Point2d t[3]) {
        const CGAL::Orientation o = CGAL::orientation(p, q, t[0]);
        return o != CGAL::COLLINEAR && CGAL::orientation(p, q, t[1]) == o && CGAL::orientation(p, q, t[2]) == o;
    }
};

}  // namespace

void TricrossMesh::on_box_pair(const FaceBox& a, const FaceBox& b) {
    test_pair(std::int32_t(a.handle() - input_tris.data()), std::int32_t(b.handle() - input_tris.data()));
}

void TricrossMesh::test_pair(std::int32_t fa, std::int32_t fb) {
    const InputTriangle& A = input_tris[std::size_t(fa)];
    const InputTriangle& B = input_tris[std::size_t(fb)];

    int combinatorial = 0, geometric = 0, si = 0, sj = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (F(fa, i) == F(fb, j)) ++combinatorial;
            else if (A[i] == B[j]) ++geometric;
            else continue;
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
        // When one face meets the other's plane only in the shared corner, it
        // meets the other face only there: both exact tests would be false.
        const CGAL::Epick::Point_3 &a1 = A[(si + 1) % 3], &a2 = A[(si + 2) % 3];
        const CGAL::Epick::Point_3 &b1 = B[(sj + 1) % 3], &b2 = B[(sj + 2) % 3];
        const int s1 = sure_side(A[0], A[1], A[2], b1), s2 = sure_side(A[0], A[1], A[2], b2);
        if ((s1 != 0 && s1 == s2) || surely_one_side(B, a1, a2)) return;
        // Faces of one plane around a shared corner, mostly mesh neighbours:
        // settle in 2-D that neither opposite side meets the other face.
        if (s1 == 0 && s2 == 0 && in_plane(A, {&b1, &b2})) {
            const FlatPair flat(A, B);
            if (!flat.side_of_a_meets_b(si) && !flat.side_of_b_meets_a(sj)) return;
        }
        if (!test_shared_corner(A, B, fa, fb, si)) test_shared_corner(B, A, fb, fa, sj);
    } else {
        // one face wholly on one side of the other's plane: they cannot meet
        int sa[3];
        for (int j = 0; j < 3; ++j) sa[j] = sure_side(A[0], A[1], A[2], B[j]);
        if (sa[0] != 0 && sa[0] == sa[1] && sa[1] == sa[2]) return;
        if (surely_one_side(B, A[0], A[1]) && surely_one_side(B, A[1], A[2])) return;
        if (sa[0] == 0 && sa[1] == 0 && sa[2] == 0 && in_plane(A, {&B[0], &B[1], &B[2]})) {
            // faces of one plane: decided in 2-D, and what they share is an overlap
            if (!FlatPair(A, B).faces_meet()) return;
            if (params.detectOnly) {
                record(fa, fb, nullptr);
            } else {
                const Crossing c = coplanar_crossing(fa, fb);
                record(fa, fb, &c);
            }
            return;
        }
        test_disjoint_pair(A, B, fa, fb);
    }
}

const Triangle_3& TricrossMesh::exact_triangle(std::int32_t f) {
    if (has_exact.empty()) {
        // sized on first use: a search that needs no exact triangle (no
        // crossing, or detection only) never pays for a million empty ones
        const std::size_t nf = std::size_t(F.rows());
        tris.resize(nf);
        corners.resize(nf);
        has_exact.assign(nf, false);
    }
    if (!has_exact[std::size_t(f)]) {
        const InputTriangle& t = input_tris[std::size_t(f)];
        auto corner = [&](int k) { return pool->get(t[k].x(), t[k].y(), t[k].z()); };
        corners[std::size_t(f)] = {corner(0), corner(1), corner(2)};
        const auto& c = corners[std::size_t(f)];
        tris[std::size_t(f)] = Triangle_3(c[0], c[1], c[2]);
        has_exact[std::size_t(f)] = true;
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

bool TricrossMesh::test_shared_corner(const InputTriangle& A, const InputTriangle& B, std::int32_t fa, std::int32_t fb,
                                      int va) {
    const CGAL::Epick::Segment_3 fast_opposite(A[(va + 1) % 3], A[(va + 2) % 3]);
    if (!CGAL::do_intersect(fast_opposite, B)) return false;
    const bool coplanar = CGAL::coplanar(B[0], B[1], B[2], fast_opposite.source()) &&
                          CGAL::coplanar(B[0], B[1], B[2], fast_opposite.target());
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
        const Crossing c = Segment_3(corners[std::size_t(fa)][std::size_t(va)], *p);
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
    int corner = -1;                ///< corner of B it is, or -1 for a crossing of two sides
    Point2d at;                     ///< position of a corner of B (exact as doubles)
    LineCrossing* cross = nullptr;  ///< position of a crossing
    int line = 0;                   ///< supporting line of the side to the next corner
    unsigned char on = 0;           ///< lines it lies on by construction, one bit each
    CGAL::Orientation side = CGAL::COLLINEAR;
};

/// Side of c relative to the directed line p -> q, exactly.
CGAL::Orientation side_of(const Point2d& p, const Point2d& q, const ClipCorner& c) {
    if (c.corner >= 0) return CGAL::orientation(p, q, c.at);
    const LineCrossing& x = *c.cross;
    {
        CGAL::Protect_FPU_rounding<true> guard;
        const Interval d = (Interval(q.x()) - p.x()) * (x.iy - p.y()) - (Interval(q.y()) - p.y()) * (x.ix - p.x());
        const CGAL::Uncertain<CGAL::Sign> s = CGAL::sign(d);
        if (CGAL::is_certain(s)) return CGAL::get_certain(s);
    }
    const ExactFT px(p.x()), py(p.y());
    const ExactFT d = (ExactFT(q.x()) - px) * (x.y - py) - (ExactFT(q.y()) - py) * (x.x - px);
    return CGAL::Orientation(CGAL::sign(d));
}

/// Crossing of the lines through (a, b) and through (c, d), which are not parallel.
void line_crossing(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d, LineCrossing& r) {
    const ExactFT ax(a.x()), ay(a.y());
    const ExactFT ex = ExactFT(b.x()) - ax, ey = ExactFT(b.y()) - ay;
    const ExactFT fx = ExactFT(d.x()) - ExactFT(c.x()), fy = ExactFT(d.y()) - ExactFT(c.y());
    const ExactFT gx = ExactFT(c.x()) - ax, gy = ExactFT(c.y()) - ay;
    const ExactFT t = (gx * fy - gy * fx) / (ex * fy - ey * fx);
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
            return;
        }
    }
    r.ix = Interval(CGAL::to_interval(r.x));
    r.iy = Interval(CGAL::to_interval(r.y));
}

}  // namespace

Crossing TricrossMesh::coplanar_crossing(std::int32_t fa, std::int32_t fb) {
    const InputTriangle& A = input_tris[std::size_t(fa)];
    const InputTriangle& B = input_tris[std::size_t(fb)];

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
    const Point2d* line_ends[6][2] = {{&a2[0], &a2[1]}, {&a2[1], &a2[2]}, {&a2[2], &a2[0]},
                                      {&b2[0], &b2[1]}, {&b2[1], &b2[2]}, {&b2[2], &b2[0]}};

    // the crossing of line `cut` (a side of A) with line l, made once
    auto crossing_of = [&](int cut, int l, const Point2d& c, const Point2d& d) -> LineCrossing& {
        auto ends = [&](int line) {
            const std::int32_t f = line < 3 ? fa : fb;
            const int s = line % 3;
            const std::int32_t u = F(f, s), w = F(f, (s + 1) % 3);
            return u < w ? std::make_pair(u, w) : std::make_pair(w, u);
        };
        auto e1 = ends(cut), e2 = ends(l);
        if (e2 < e1) std::swap(e1, e2);
        const CrossingCache::Key key{{e1.first, e1.second, e2.first, e2.second, std::int32_t(k)}};
        auto found = crossing_cache->crossings.try_emplace(key);
        if (found.second) line_crossing(a2[cut], a2[(cut + 1) % 3], c, d, found.first->second);
        return found.first->second;
    };

    // Clip B by the three half-planes of A, side (0,1) first, keeping the
    // order in which CGAL's own triangle intersection lists the corners.
    std::list<ClipCorner> pts;
    for (int c = 0; c < 3; ++c) {
        ClipCorner n;
        n.corner = c;
        n.at = b2[c];
        n.line = 3 + c;
        n.on = (unsigned char)((1u << (3 + c)) | (1u << (3 + (c + 2) % 3)));
        pts.push_back(n);
    }
    for (int cut = 0; cut < 3 && !pts.empty(); ++cut) {
        const Point2d& p = a2[cut];
        const Point2d& q = a2[(cut + 1) % 3];
        const int inside = int(CGAL::orientation(p, q, a2[(cut + 2) % 3]));
        for (ClipCorner& n : pts) n.side = CGAL::Orientation(int(side_of(p, q, n)) * inside);

        // two corners are a segment: its one side is crossed once, and both
        // ways along it stay on its own line whichever end is cut off
        const bool segment = pts.size() == 2;
        auto prev = std::prev(pts.end());
        const auto stop = segment ? std::prev(pts.end()) : pts.end();
        for (auto it = pts.begin(); it != stop; ++it) {
            if ((prev->side == CGAL::POSITIVE && it->side == CGAL::NEGATIVE) ||
                (prev->side == CGAL::NEGATIVE && it->side == CGAL::POSITIVE)) {
                ClipCorner x;
                x.cross = &crossing_of(cut, prev->line, *line_ends[prev->line][0], *line_ends[prev->line][1]);
                x.line = prev->line;
                x.on = (unsigned char)((1u << cut) | (1u << prev->line));
                x.side = CGAL::COLLINEAR;
                prev = pts.insert(it, std::move(x));
            }
            prev = it;
        }
        // a corner followed by a cut-off one now leads along the cut
        for (auto it = pts.begin(); it != pts.end() && !segment; ++it) {
            const auto next = std::next(it) == pts.end() ? pts.begin() : std::next(it);
            if (it->side != CGAL::NEGATIVE && next->side == CGAL::NEGATIVE) it->line = cut;
        }
        for (auto it = pts.begin(); it != pts.end();) it = it->side == CGAL::NEGATIVE ? pts.erase(it) : std::next(it);
    }

    exact_triangle(fb);  // pools B's corners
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
    // Both sides lie in the common plane, so the crossing lifts to one point
    // whichever pair of faces asks.
    auto lift = [&](const ClipCorner& c) -> Point_3 {
        if (c.corner >= 0) return corners[std::size_t(fb)][std::size_t(c.corner)];
        LineCrossing& x = *c.cross;
        if (x.lifted) return x.at3;
        ExactFT q[3];
        q[i] = x.x;
        q[j] = x.y;
        if (!flat) {
            const ExactFT ai(A[0][i]), aj(A[0][j]);
            q[k] = ExactFT(A[0][k]) - (n[i] * (x.x - ai) + n[j] * (x.y - aj)) / n[k];
        } else {
            q[k] = A[0][k];
        }
        // the pool encloses it as tightly as doubles allow, so that the
        // triangulation's filters settle what they can without rationals
        x.at3 = pool->get(std::move(q[0]), std::move(q[1]), std::move(q[2]));
        x.lifted = true;
        return x.at3;
    };

    Overlap out;
    out.fa = fa;
    out.fb = fb;
    out.corners.reserve(pts.size());
    for (const ClipCorner& c : pts) out.corners.push_back(lift(c));
    // a side of the overlap lies on every line that both its ends lie on
    for (auto it = pts.begin(); it != pts.end(); ++it) {
        const auto next = std::next(it) == pts.end() ? pts.begin() : std::next(it);
        out.along.push_back((unsigned char)(it->on & next->on));
    }
    switch (out.corners.size()) {
        case 0: throw std::logic_error("coplanar faces that intersect have no common point");
        case 1: return Crossing(out.corners[0]);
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
    if (params.detectOnly) return;  // the edge lists serve the re-triangulation only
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
    std::vector<std::array<SideList, 3>> side_vertices(nh);
    std::vector<Point_3> newPoints;
    std::vector<std::array<std::int32_t, 3>> new_faces;
    std::vector<std::int32_t> new_owner;
    FlatPoints flat;
    FlatStore store;

    for (std::size_t o = 0; o < nh; ++o) {
        const std::int32_t f = hitFaces[o];
        exact_triangle(f);
        const Frame P(input_tris[std::size_t(f)]);
        FaceCDT cdt{FlatTraits(&store)};
        FaceFrame frame;
        triangulate_in_plane(corners[std::size_t(f)], P, faceObjects[std::size_t(f)], cdt, frame, flat, *pool, f);

        for (int k = 0; k < 3; ++k) frame.corner[k]->info().index = F(f, k);
        for (int k = 0; k < 3; ++k)
            for (auto it = cdt.vertices_in_constraint_begin(frame.side[k]);
                 it != cdt.vertices_in_constraint_end(frame.side[k]); ++it)
                (*it)->info().sides |= (unsigned char)(1u << k);

        for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
            VertexTag& tag = v->info();
            if (tag.index >= 0) continue;  // a corner
            Point_3 p;
            if (tag.has3) {
                p = tag.p3;
            } else {
                ExactFT c[3];
                P.to_3d(v->point(), c);
                p = pool->get(std::move(c[0]), std::move(c[1]), std::move(c[2]));
            }
            for (int k = 0; k < 3 && tag.index < 0; ++k) {
                if (!(tag.sides & (1u << k))) continue;
                const auto key = edge_key(F, f, k);
                for (std::int32_t g : edgeFaces[key]) {
                    const std::int32_t slot = hitSlot[std::size_t(g)];
                    if (g == f || std::size_t(slot) >= o) continue;  // later faces have no vertices yet
                    int gs = 0;
                    while (gs < 3 && edge_key(F, g, gs) != key) ++gs;
                    for (const auto& twin : side_vertices[std::size_t(slot)][std::size_t(gs)])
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
                if (tag.sides & (1u << k)) side_vertices[o][std::size_t(k)].emplace_back(p, tag.index);
        }

        for (auto t = cdt.finite_faces_begin(); t != cdt.finite_faces_end(); ++t) {
            new_faces.push_back({t->vertex(0)->info().index, t->vertex(1)->info().index, t->vertex(2)->info().index});
            new_owner.push_back(f);
        }
    }

    const Eigen::Index kept = F.rows() - Eigen::Index(nh);
    Fout.resize(kept + Eigen::Index(new_faces.size()), 3);
    if (exact) exact->owner.clear();
    Eigen::Index row = 0;
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
        if (isHit[std::size_t(f)]) continue;
        Fout.row(row++) = F.row(f);
        if (exact) exact->owner.push_back(std::int32_t(f));
    }
    for (const auto& t : new_faces) {
        Fout.row(row) << t[0], t[1], t[2];
        ++row;
    }
    if (exact) exact->owner.insert(exact->owner.end(), new_owner.begin(), new_owner.end());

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
    if (V.cols() != 3 || F.cols() != 3) return fail("tricross needs a #V by 3 vertex list and a #F by 3 face list");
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
