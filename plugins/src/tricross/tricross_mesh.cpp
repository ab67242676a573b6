#include "tricross_mesh.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_plus_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/box_intersection_d.h>
#include <CGAL/intersections.h>

#include <array>
#include <cmath>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>

namespace tricross {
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
struct InsertObject : boost::static_visitor<void> {
    InsertObject(const Frame& frame, FaceCDT& t) : P(frame), cdt(t) {}
    const Frame& P;
    FaceCDT& cdt;

    FaceCDT::Vertex_handle put(const Point_3& p) const {
        FaceCDT::Vertex_handle v = cdt.insert(P.to_2d(p));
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
    void operator()(const std::vector<Point_3>& poly) const {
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
                          FaceCDT& cdt, FaceFrame& frame) {
    const InsertObject insert(P, cdt);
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
        auto corner = [&](int k) { return Point_3(t[k].x(), t[k].y(), t[k].z()); };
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
        const auto whole = CGAL::intersection(EA, EB);
        if (!whole) return false;
        const Crossing c = boost::apply_visitor(ToCrossing(), *whole);
        record(fa, fb, &c);
    }
    if (along) {
        std::ostringstream msg;
        msg << "Coplanar at: " << fa << " & " << fb << ".";
        say_red(msg.str());
    }
    return true;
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

    for (std::size_t o = 0; o < nh; ++o) {
        const std::int32_t f = hitFaces[o];
        const Triangle_3& A = exact_triangle(f);
        const Frame P(A, inputTris[std::size_t(f)]);
        FaceCDT cdt;
        FaceFrame frame;
        triangulate_in_plane(A, P, faceObjects[std::size_t(f)], cdt, frame);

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
                        if (twin.first == p) {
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
        Vout(r, 0) = CGAL::to_double(CGAL::exact(p.x()));
        Vout(r, 1) = CGAL::to_double(CGAL::exact(p.y()));
        Vout(r, 2) = CGAL::to_double(CGAL::exact(p.z()));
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
