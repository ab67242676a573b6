// Self-intersection detection: adaptive cells, patch test, exact pair tests.
//
// markIntersectingTriangles runs the search on flat arrays: the candidates
// are numbered in mesh order (the numbers also sit in their infos, through
// which a neighbour's number is read), their bounding boxes and unit normals
// are copied once, and a cell is a box with a run of candidate numbers. Membership and visits are stamps in one array
// instead of mask bits, so a cell costs no list nodes and its tests read
// contiguous memory. The SearchCell functions (search_cells.cpp) apply the
// same rules to kernel lists, for callers that build cells of their own; both
// keep the triangle order of a split (reversed, as head insertion gives), so
// they produce the same cells.

#include "repair/self_intersections.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "MESH_STRUCTURE/messages.h"
#include "repair/parallel.h"
#include "repair/predicates.h"
#include "repair/search_cell_rules.h"

namespace trimend {
namespace {

using detail::coord;
using detail::kInCell;
using detail::kListed;
using detail::kVisited;
using detail::PackedNormal;
using detail::splitAxis;

constexpr int kSplitLimit = 10000;
constexpr std::size_t kSplitsPerTriangle = 64;
constexpr std::size_t kSplitsFloor = 64;
constexpr double kRootMargin = 1e-9;
// Triangles held by all cells at once, beyond which cells stop splitting.
// Triangles piled on one point go into both halves of every split, so that
// the split limit alone would let the cells hold ten thousand copies of the
// pile; the floor sits above what the split limit gives a mesh of a few
// hundred triangles, and far above what any meshes of real shapes reach.
constexpr std::size_t kCellEntriesPerTriangle = 64;
constexpr std::size_t kCellEntriesFloor = std::size_t(1) << 21;

int sign(double v) { return (v > 0) - (v < 0); }

/// Projects coplanar points onto the coordinate plane in which the triple
/// (a, b, c) keeps a non-zero orientation, so that 2-D signs stand for the
/// signs within their common plane. Returns -1 when every triple tried is
/// collinear in all projections.
int projectionAxis(const Point* const* triples, int count) {
    for (int k = 0; k < count; ++k) {
        const Point &a = *triples[3 * k], &b = *triples[3 * k + 1], &c = *triples[3 * k + 2];
        // prefer the plane most facing the triple's normal
        const Point n = (b - a) & (c - a);
        const double m[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
        int order[3] = {0, 1, 2};
        std::sort(order, order + 3, [&](int i, int j) { return m[i] > m[j]; });
        for (int axis : order) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const double pa[2] = {coord(a, u), coord(a, v)}, pb[2] = {coord(b, u), coord(b, v)};
            const double pc[2] = {coord(c, u), coord(c, v)};
            if (orient2d(pa, pb, pc) != 0) return axis;
        }
    }
    return -1;
}

int orient2dAlong(int axis, const Point& a, const Point& b, const Point& c) {
    if (axis < 0) return 0;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    const double pa[2] = {coord(a, u), coord(a, v)}, pb[2] = {coord(b, u), coord(b, v)};
    const double pc[2] = {coord(c, u), coord(c, v)};
    return sign(orient2d(pa, pb, pc));
}

/// Edge r–h leaves from the corner r of triangle (r, w, v), all four coplanar:
/// true when it runs between w and v and reaches the side wv or beyond.
bool coplanarEdgeLeaves(const Vertex* r, const Vertex* h, const Vertex* w, const Vertex* v) {
    const Point* triples[9] = {r, w, v, r, h, w, r, h, v};
    const int axis = projectionAxis(triples, 3);
    const int sw = orient2dAlong(axis, *r, *h, *w), sv = orient2dAlong(axis, *r, *h, *v);
    if (sw * sv > 0) return false;
    const int sh = orient2dAlong(axis, *w, *v, *h), sr = orient2dAlong(axis, *w, *v, *r);
    return sh == 0 || sh == -sr;
}

}  // namespace

namespace {

/// orient3d, answering at once for four points with one coordinate in common:
/// their determinant has a zero column, while the adaptive predicate would
/// take its slowest path to find that zero (flat sheets and their patches).
inline double orient3dOf(const Point& a, const Point& b, const Point& c, const Point& d) {
    if ((a.z == d.z && b.z == d.z && c.z == d.z) || (a.x == d.x && b.x == d.x && c.x == d.x) ||
        (a.y == d.y && b.y == d.y && c.y == d.y))
        return 0;
    return orient3d(a, b, c, d);
}

/// The edge/triangle test for t with corners p, q, s (its v2, v3, v1) and
/// edges te[0..2].
bool crossesCorners(const Edge* e, const Vertex* p, const Vertex* q, const Vertex* s, const Edge* const* te) {
    if (e == te[0] || e == te[1] || e == te[2]) return false;
    const Vertex* a = e->v1;
    const Vertex* b = e->v2;
    const bool aCorner = a == p || a == q || a == s;
    const bool bCorner = b == p || b == q || b == s;

    if (!aCorner && !bCorner) {
        const int o1 = sign(orient3dOf(*p, *q, *s, *a)), o2 = sign(orient3dOf(*p, *q, *s, *b));
        if (o1 == 0 && o2 == 0) return false;
        if (o1 * o2 > 0) return false;
        const int r1 = sign(orient3dOf(*a, *b, *q, *p));
        const int r2 = sign(orient3dOf(*a, *b, *s, *q));
        if (r1 * r2 < 0) return false;  // already one on each hand
        const int r3 = sign(orient3dOf(*a, *b, *p, *s));
        if (r1 == 0 && r2 == 0 && r3 == 0) return false;
        const bool neg = r1 < 0 || r2 < 0 || r3 < 0;
        const bool pos = r1 > 0 || r2 > 0 || r3 > 0;
        return !(neg && pos);
    }
    // a second edge between two corners of t is no contact beyond shared corners
    if (aCorner && bCorner) return false;

    const Vertex* r = aCorner ? a : b;
    const Vertex* h = aCorner ? b : a;
    const Vertex* w = r == p ? q : p;
    const Vertex* v = r == s ? q : s;
    if (orient3dOf(*r, *w, *v, *h) != 0) return false;
    return coplanarEdgeLeaves(r, h, w, v);
}

}  // namespace

bool edgeCrossesTriangle(const Edge* e, const Triangle* t) {
    const Edge* const te[3] = {t->e1, t->e2, t->e3};
    return crossesCorners(e, t->v2(), t->v3(), t->v1(), te);
}

bool halvesShrink(const double* lo, const double* hi) {
    const int axis = splitAxis(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
    const double half = 0.5 * (hi[axis] - lo[axis]);
    // below the spacing of doubles there, both halves keep the whole box
    return lo[axis] + half != lo[axis] || hi[axis] - half != hi[axis];
}

namespace {

constexpr int kNoTriangle = -1;    // mesh boundary across the edge
constexpr int kNotCandidate = -2;  // a triangle outside the search across the edge
/// Searches of up to this many candidates keep their neighbours in an array
/// (3 MB at most): faster to read than the mesh, and small.
constexpr std::size_t kNeighbourArrayUpTo = std::size_t(1) << 18;
/// Cells with more triangles than this (past the split limit, or a large
/// maxPerCell) pair their boxes by a sweep instead of all against all.
constexpr std::size_t kSweepAbove = 256;
/// Cells with at most this many triangle/edge pairs test them directly.
constexpr std::size_t kDirectPairs = 1024;
/// Leaves whose triangles share a leaf with more than this many others on
/// average are tested together rather than one by one.
constexpr std::size_t kTogetherAbove = 32;

/// A plane of constant x, y or z (axis 0, 1, 2). An edge and a triangle
/// lying in one such plane without a common corner never cross (each
/// orientation of four of their points is 0), and with one they cross as
/// the directions about that corner say: a flat sheet holding a large part
/// of a search has its pairs found that way instead of by the sweep.
struct FlatClass {
    int axis;
    double value;
};
/// A class holds at least this share of the candidates (one in 32), in a
/// search of at least kFlatClassFloor; at most kMaxFlatClasses of them.
constexpr std::size_t kFlatClassShare = 32;
constexpr std::size_t kFlatClassFloor = 512;
constexpr std::size_t kMaxFlatClasses = 4;
/// Candidates looked at to find the classes.
constexpr std::size_t kFlatSamples = 4096;
/// The elements at one vertex of a class are paired directly up to this
/// many pairs, else through their directions sorted about the vertex.
constexpr std::size_t kStarDirectPairs = 256;

/// The largest float not above x, and the smallest not below it.
inline float floatBelow(double x) {
    const float f = static_cast<float>(x);
    return double(f) > x ? std::nextafter(f, -HUGE_VALF) : f;
}

inline float floatAbove(double x) {
    const float f = static_cast<float>(x);
    return double(f) < x ? std::nextafter(f, HUGE_VALF) : f;
}

/// A run of candidate numbers kept elsewhere (see CellStore).
struct CellTris {
    int* first = nullptr;
    std::size_t count = 0;
    int* begin() const { return first; }
    int* end() const { return first + count; }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    int front() const { return *first; }
    int operator[](std::size_t k) const { return first[k]; }
    const int* data() const { return first; }
};

struct FlatCell {
    double min[3], max[3];
    CellTris tris;                // candidate numbers
    bool everyCandidate = false;  // the root: holds every candidate whatever its box
};

/// The triangle numbers of one generation of cells: the planned halves back
/// to back in one array, kept from generation to generation, and arrays of
/// their own for the few halves the walk makes outside the plan.
struct CellStore {
    std::unique_ptr<int[]> run;
    std::size_t capacity = 0;
    std::vector<std::vector<int>> extra;
    /// The run, with room for n numbers; what it held is gone. It grows by
    /// half again at once: pages not written to take no memory, while a
    /// block given up for a larger one would stay in the heap as a hole.
    int* runOf(std::size_t n) {
        if (n > capacity) {
            run.reset();
            capacity = n + n / 2;
            run.reset(new int[capacity]);
        }
        return run.get();
    }
    /// Room for n numbers of its own.
    int* more(std::size_t n) {
        extra.emplace_back(n);
        return extra.back().data();
    }
};

/// Where split() puts the numbers of the halves: a generation's planned
/// splits take their runs one after the other from one array, on whichever
/// thread; others get arrays of their own in a store.
struct HalfSpace {
    int* run = nullptr;
    std::atomic<std::size_t>* used = nullptr;
    CellStore* store = nullptr;
    int* take(std::size_t n) const {
        if (store) return store->more(n);
        return run + used->fetch_add(n, std::memory_order_relaxed);
    }
};

struct UnitNormal {
    double x, y, z;
};

/// Triangle::normal(), from its corners in the order v1, v2, v3.
inline UnitNormal unitNormalOf(const Point& a, const Point& b, const Point& c) {
    const Point area = (b - a) & (c - a);
    const double length = area.length();
    const Point unit = length == 0 ? Point() : area / length;
    return {unit.x, unit.y, unit.z};
}

inline UnitNormal unitNormalOf(const Triangle* t) { return unitNormalOf(*t->v1(), *t->v2(), *t->v3()); }

/// Working storage of the cell tests; one per thread.
struct CellScratch {
    std::vector<int> stack;
    std::vector<unsigned char> visited, inCell;  // bitmaps over the candidates
    struct LeafEdge {
        const Edge* e;
        int t1, t2;  // candidate numbers of its triangles; -1 when missing
    };
    std::vector<LeafEdge> edges;
    std::vector<double> edgeLo[3], edgeHi[3];
    struct TriangleShape {
        const Edge* edge[3];
        const Vertex* corner[3];  // v2, v3, v1: the order edgeCrossesTriangle uses
    };
    std::vector<TriangleShape> shape;
    std::vector<std::size_t> triOrder, edgeOrder;
    std::vector<float> floatLo[3], floatHi[3];
    std::vector<unsigned char> pass;
};

/// The candidates of one markIntersectingTriangles call in flat arrays, and
/// the cell operations on them. The cell operations may run on several
/// threads at once, each with its own scratch: they only read the arrays,
/// apart from the crossing marks, which are set and read atomically (a mark
/// only ever goes from 0 to 1, so the result does not depend on the order).
class FlatSearch {
public:
    /// Copies the geometry of the candidates, whose infos must hold their
    /// numbers until the search ends (neighbours are read through them), and
    /// whose selection must not change meanwhile. Clears their scratch bits (triangle bits 1
    /// and 3, edge bit 1) and, in selection mode, vertex bit 0 on their
    /// corners while it passes, and returns the corners' bounding box in
    /// cornerLo, cornerHi when corners is true.
    /// With floatCoordinates, every corner coordinate is a float.
    FlatSearch(std::vector<Triangle*> candidates, bool inSelection, bool corners, Point& cornerLo, Point& cornerHi,
               bool floatCoordinates);

    std::size_t size() const { return tri_.size(); }
    Triangle* triangle(int i) const { return tri_[std::size_t(i)]; }
    bool hit(int i) const { return (__atomic_load_n(&flags_[std::size_t(i)], __ATOMIC_RELAXED) & kHit) != 0; }

    /// splitCell on flat cells, into two new cells (c is left as it is).
    /// The halves' numbers go to `space`.
    void split(const FlatCell& c, FlatCell& upper, FlatCell& lower, const HalfSpace& space) const;
    /// isCellDiscardable on a flat cell.
    bool discardable(const FlatCell& c, CellScratch& s) const;
    /// testCellPairs on a flat cell; crossings are recorded in hit().
    void testPairs(const FlatCell& c, CellScratch& s);
    /// testPairs on every leaf, each triangle/edge pair tested once however
    /// many leaves hold it; hit() comes out as after testing them one by one.
    /// Tests nothing and returns false when more than budget pairs of boxes
    /// would have to be compared.
    bool testLeavesTogether(const std::vector<FlatCell>& leaves, std::size_t budget);

private:
    /// Whether candidate o belongs to c: a triangle goes into every half its
    /// box touches, so the cells holding it are those whose box meets its box.
    bool member(const FlatCell& c, int o) const {
        if (c.everyCandidate) return true;
        const std::size_t k = std::size_t(o);
        return lo(0, k) <= c.max[0] && hi(0, k) >= c.min[0] && lo(1, k) <= c.max[1] && hi(1, k) >= c.min[1] &&
               lo(2, k) <= c.max[2] && hi(2, k) >= c.min[2];
    }
    void setHit(std::size_t i) { __atomic_fetch_or(&flags_[i], kHit, __ATOMIC_RELAXED); }

    std::vector<Triangle*> tri_;
    // Bounding box of the corners, per axis: in single precision when every
    // coordinate is a float (as after rounding for the output), which halves
    // the largest arrays and changes no comparison; else in double.
    bool floats_ = false;
    std::vector<float> loF_[3], hiF_[3];
    std::vector<double> loD_[3], hiD_[3];
    double lo(int a, std::size_t i) const { return floats_ ? double(loF_[a][i]) : loD_[a][i]; }
    double hi(int a, std::size_t i) const { return floats_ ? double(hiF_[a][i]) : hiD_[a][i]; }
    std::vector<PackedNormal> normal_;
    /// The neighbours across e1, e2, e3 of candidate i, as candidate numbers
    /// (kNoTriangle, kNotCandidate): from an array in small searches, else
    /// read from the mesh (the triangles' infos hold their numbers while the
    /// search runs), which saves 12 bytes a candidate where that matters.
    std::array<int, 3> across(std::size_t i) const { return acrossArray_.empty() ? acrossMesh(i) : acrossArray_[i]; }
    std::array<int, 3> acrossMesh(std::size_t i) const;
    std::vector<std::array<int, 3>> acrossArray_;
    bool inSelection_ = false;
    // kHit: crossed by some edge or crossing some triangle (set on any
    // thread); kOpen: has an edge on the mesh boundary
    static constexpr std::uint8_t kHit = 1, kOpen = 2;
    std::vector<std::uint8_t> flags_;
    bool open(std::size_t i) const { return (flags_[i] & kOpen) != 0; }

    // The leaves of testLeavesTogether. A candidate belongs to exactly the
    // leaves whose boxes meet its box, so that the few pairs asked about are
    // answered from the boxes, through a grid over two axes of the leaves'
    // boxes; leaves spanning many of its cells (or every candidate) are
    // asked each time.
    const std::vector<FlatCell>* leaves_ = nullptr;
    int gridAxis_[2] = {0, 1};
    std::size_t gridSide_ = 1;
    double gridBase_[2] = {0, 0}, gridStep_[2] = {1, 1};
    std::vector<std::size_t> gridStart_;
    std::vector<int> gridLeaf_, wideLeaves_;
    /// The grid's columns (or rows) from lo to hi along its axis k; false
    /// when either is not a number.
    bool gridRange(int k, double lo, double hi, std::size_t& from, std::size_t& to) const;
    void buildLeafGrid(const std::vector<FlatCell>& leaves);
    void dropLeafGrid();

    template <class C>
    static void splitAlong(const FlatCell& c, const C* L, const C* H, double lowerMax, double upperMin, FlatCell& upper,
                           FlatCell& lower, const HalfSpace& space);
    template <class C>
    static void countAlong(const FlatCell& c, const C* L, const C* H, double lowerMax, double upperMin, std::size_t& nu,
                           std::size_t& nl);
    /// The axis split(c) cuts, and the bounds of its halves along it.
    static int splitPlane(const FlatCell& c, double& lowerMax, double& upperMin);

    /// Some leaf holds all of the candidates a, b and c (c < 0: only a, b).
    bool shareLeaf(int a, int b, int c) const;

    /// The planes of constant coordinate holding many of the candidates,
    /// largest first.
    std::vector<FlatClass> largeFlatClasses() const;
};

namespace {

/// Clears one mask bit on an element that other threads may clear at the
/// same time (the bits are scratch and nearly always clear already).
inline void clearShared(std::uint8_t& mask, int bit) {
    const std::uint8_t m = std::uint8_t(1u << bit);
    if (__atomic_load_n(&mask, __ATOMIC_RELAXED) & m) __atomic_fetch_and(&mask, std::uint8_t(~m), __ATOMIC_RELAXED);
}

inline bool markedShared(const std::uint8_t& mask, int bit) {
    return (__atomic_load_n(&mask, __ATOMIC_RELAXED) >> bit) & 1u;
}

}  // namespace

std::array<int, 3> FlatSearch::acrossMesh(std::size_t i) const {
    const Triangle* t = tri_[i];
    std::array<int, 3> r;
    const Edge* te[3] = {t->e1, t->e2, t->e3};
    for (std::size_t k = 0; k < 3; ++k) {
        const Triangle* o = te[k]->oppositeTriangle(t);
        if (o == nullptr) r[k] = kNoTriangle;
        else if (inSelection_ && !markedShared(o->mask, TriangleBit::kSelected)) r[k] = kNotCandidate;
        else r[k] = int(indexOf(o->info));
    }
    return r;
}

FlatSearch::FlatSearch(std::vector<Triangle*> candidates, bool inSelection, bool corners, Point& cornerLo,
                       Point& cornerHi, bool floatCoordinates)
    : tri_(std::move(candidates)) {
    floats_ = floatCoordinates;
    const std::size_t n = tri_.size();
    for (int a = 0; a < 3; ++a) {
        if (floats_) {
            loF_[a].resize(n);
            hiF_[a].resize(n);
        } else {
            loD_[a].resize(n);
            hiD_[a].resize(n);
        }
    }
    normal_.resize(n);
    inSelection_ = inSelection;
    if (n <= kNeighbourArrayUpTo) acrossArray_.resize(n);
    flags_.assign(n, 0);

    // The mesh elements lie scattered in memory: fetch the triangles, then
    // their edges, then the edges' ends and far sides some steps ahead.
    constexpr std::ptrdiff_t kAheadTriangle = 24, kAheadEdges = 12, kAheadEnds = 6;
    const std::ptrdiff_t count = std::ptrdiff_t(n);
#pragma omp parallel for schedule(static) num_threads(threadsFor(n))
    for (std::ptrdiff_t j = 0; j < count; ++j) {
        const std::size_t i = std::size_t(j);
        if (j + kAheadTriangle < count) __builtin_prefetch(tri_[i + kAheadTriangle]);
        if (j + kAheadEdges < count) {
            const Triangle* f = tri_[i + kAheadEdges];
            __builtin_prefetch(f->e1);
            __builtin_prefetch(f->e2);
            __builtin_prefetch(f->e3);
        }
        if (j + kAheadEnds < count) {
            const Triangle* f = tri_[i + kAheadEnds];
            for (const Edge* e : {f->e1, f->e2, f->e3}) {
                __builtin_prefetch(e->v1);
                __builtin_prefetch(e->v2);
                __builtin_prefetch(e->oppositeTriangle(f));
            }
        }

        Triangle* t = tri_[i];
        clearShared(t->mask, kVisited);
        clearShared(t->mask, kInCell);
        Edge* te[3] = {t->e1, t->e2, t->e3};
        Vertex* c[3] = {t->v1(), t->v2(), t->v3()};
        for (int a = 0; a < 3; ++a) {
            const double u = coord(*c[0], a), v = coord(*c[1], a), w = coord(*c[2], a);
            const double l = std::min(u, std::min(v, w)), h = std::max(u, std::max(v, w));
            if (floats_) {
                loF_[a][i] = float(l);
                hiF_[a][i] = float(h);
            } else {
                loD_[a][i] = l;
                hiD_[a][i] = h;
            }
        }
        if (inSelection)
            for (Vertex* v : c) clearShared(v->mask, VertexBit::kMarked);
        const UnitNormal unit = unitNormalOf(*c[0], *c[1], *c[2]);
        normal_[i] = detail::packNormal(unit.x, unit.y, unit.z);
        bool open = false;
        for (int k = 0; k < 3; ++k) {
            clearShared(te[k]->mask, kListed);
            open = open || te[k]->isOnBoundary();
        }
        if (open) flags_[i] = kOpen;
        if (!acrossArray_.empty()) acrossArray_[i] = acrossMesh(i);
    }
    // in candidate order, so that the box is that of a serial walk
    if (corners && n > 0) {
        cornerLo = cornerHi = *tri_[0]->e1->v1;
        for (std::size_t i = 0; i < n; ++i) {
            cornerLo.setValue(std::min(cornerLo.x, lo(0, i)), std::min(cornerLo.y, lo(1, i)),
                              std::min(cornerLo.z, lo(2, i)));
            cornerHi.setValue(std::max(cornerHi.x, hi(0, i)), std::max(cornerHi.y, hi(1, i)),
                              std::max(cornerHi.z, hi(2, i)));
        }
    }
}

int FlatSearch::splitPlane(const FlatCell& c, double& lowerMax, double& upperMin) {
    const int axis = splitAxis(c.max[0] - c.min[0], c.max[1] - c.min[1], c.max[2] - c.min[2]);
    const double half = 0.5 * (c.max[axis] - c.min[axis]);
    lowerMax = c.max[axis] - half;
    upperMin = c.min[axis] + half;
    return axis;
}

void FlatSearch::split(const FlatCell& c, FlatCell& upper, FlatCell& lower, const HalfSpace& space) const {
    double lowerMax, upperMin;
    const int axis = splitPlane(c, lowerMax, upperMin);
    for (int a = 0; a < 3; ++a) {
        lower.min[a] = upper.min[a] = c.min[a];
        lower.max[a] = upper.max[a] = c.max[a];
    }
    lower.max[axis] = lowerMax;
    upper.min[axis] = upperMin;
    upper.everyCandidate = lower.everyCandidate = false;

    if (floats_) splitAlong(c, loF_[axis].data(), hiF_[axis].data(), lowerMax, upperMin, upper, lower, space);
    else splitAlong(c, loD_[axis].data(), hiD_[axis].data(), lowerMax, upperMin, upper, lower, space);
}

template <class C>
void FlatSearch::countAlong(const FlatCell& c, const C* L, const C* H, double lowerMax, double upperMin,
                            std::size_t& nu, std::size_t& nl) {
    nl = nu = 0;
    for (const int i : c.tris) {
        nl += L[i] <= lowerMax;
        nu += H[i] >= upperMin;
    }
}

template <class C>
void FlatSearch::splitAlong(const FlatCell& c, const C* L, const C* H, double lowerMax, double upperMin,
                            FlatCell& upper, FlatCell& lower, const HalfSpace& space) {
    // counted first: the halves of all cells of a generation are held at once
    std::size_t nl, nu;
    countAlong(c, L, H, lowerMax, upperMin, nu, nl);
    lower.tris.first = space.take(nl);
    upper.tris.first = space.take(nu);
    // backwards, so that each half comes out reversed as under head insertion
    int* lo = lower.tris.first;
    int* up = upper.tris.first;
    for (std::size_t k = c.tris.size(); k-- > 0;) {
        const int i = c.tris[k];
        if (L[i] <= lowerMax) *lo++ = i;
        if (H[i] >= upperMin) *up++ = i;
    }
    lower.tris.count = std::size_t(lo - lower.tris.first);
    upper.tris.count = std::size_t(up - upper.tris.first);
}

bool FlatSearch::discardable(const FlatCell& c, CellScratch& s) const {
    const CellTris& ts = c.tris;
    if (ts.empty()) return true;
    // the boundary and normal tests first: they are one pass each
    for (const int i : ts)
        if (open(std::size_t(i))) return false;
    const int* at = ts.data();
    if (!detail::normalsWithinQuarter(
            ts.size(), [&](std::size_t k) { return normal_[std::size_t(at[k])]; },
            [&](std::size_t k) {
                const UnitNormal n = unitNormalOf(tri_[std::size_t(at[k])]);
                return Point(n.x, n.y, n.z);
            }))
        return false;

    // one edge-connected patch: the flood from the first triangle reaches all
    // (bitmaps over the candidate numbers: small enough to stay in cache)
    const std::size_t bytes = (tri_.size() + 7) / 8;
    if (s.visited.size() < bytes) s.visited.assign(bytes, 0);
    if (s.inCell.size() < bytes) s.inCell.assign(bytes, 0);
    unsigned char* seen = s.visited.data();
    unsigned char* in = s.inCell.data();
    for (const int i : ts) in[i >> 3] = static_cast<unsigned char>(in[i >> 3] | (1u << (i & 7)));
    auto visit = [seen, in](int i) {
        const unsigned char bit = static_cast<unsigned char>(1u << (i & 7));
        if (!(in[i >> 3] & bit) || (seen[i >> 3] & bit)) return false;
        seen[i >> 3] = static_cast<unsigned char>(seen[i >> 3] | bit);
        return true;
    };
    s.stack.clear();
    s.stack.push_back(ts.front());
    visit(ts.front());
    std::size_t reached = 1;
    while (!s.stack.empty()) {
        const int t = s.stack.back();
        s.stack.pop_back();
        for (const int o : across(std::size_t(t))) {
            if (o >= 0 && visit(o)) {
                ++reached;
                s.stack.push_back(o);
            }
        }
    }
    for (const int i : ts) seen[i >> 3] = in[i >> 3] = 0;
    return reached == ts.size();
}

void FlatSearch::testPairs(const FlatCell& c, CellScratch& s) {
    // each edge once: a boundary edge with its triangle, an inner one with
    // the lower-numbered of its two triangles when both are in the cell
    s.edges.clear();
    for (int a = 0; a < 3; ++a) {
        s.edgeLo[a].clear();
        s.edgeHi[a].clear();
    }
    for (const int i : c.tris) {
        const Triangle* t = tri_[std::size_t(i)];
        const Edge* te[3] = {t->e1, t->e2, t->e3};
        const std::array<int, 3> ns = across(std::size_t(i));
        for (int k = 0; k < 3; ++k) {
            const int o = ns[std::size_t(k)];
            if (o != kNoTriangle && (o < 0 || o < i || !member(c, o))) continue;
            const Edge* e = te[k];
            s.edges.push_back({e, i, o});
            for (int a = 0; a < 3; ++a) {
                const double u = coord(*e->v1, a), v = coord(*e->v2, a);
                s.edgeLo[a].push_back(std::min(u, v));
                s.edgeHi[a].push_back(std::max(u, v));
            }
        }
    }

    // the corners and edges of the cell's triangles, as edgeCrossesTriangle reads them
    const std::size_t nt = c.tris.size();
    s.shape.resize(nt);
    for (std::size_t k = 0; k < nt; ++k) {
        const Triangle* t = tri_[std::size_t(c.tris[k])];
        s.shape[k] = {{t->e1, t->e2, t->e3},
                      {t->e1->commonVertex(t->e2), t->e2->commonVertex(t->e3), t->e3->commonVertex(t->e1)}};
    }

    const double *ex0 = s.edgeLo[0].data(), *ey0 = s.edgeLo[1].data(), *ez0 = s.edgeLo[2].data();
    const double *ex1 = s.edgeHi[0].data(), *ey1 = s.edgeHi[1].data(), *ez1 = s.edgeHi[2].data();
    // The pair of the cell's k-th triangle and edge j: boxes, then the exact test.
    auto test = [&](std::size_t k, std::size_t j) {
        const std::size_t ti = std::size_t(c.tris[k]);
        if (!(lo(0, ti) <= ex1[j] && ex0[j] <= hi(0, ti) && lo(1, ti) <= ey1[j] && ey0[j] <= hi(1, ti) &&
              lo(2, ti) <= ez1[j] && ez0[j] <= hi(2, ti)))
            return;
        const CellScratch::LeafEdge& le = s.edges[j];
        // a crossing here would select nothing new
        if (hit(int(ti)) && hit(le.t1) && (le.t2 < 0 || hit(le.t2))) return;
        const CellScratch::TriangleShape& sh = s.shape[k];
        if (!crossesCorners(le.e, sh.corner[0], sh.corner[1], sh.corner[2], sh.edge)) return;
        setHit(ti);
        setHit(std::size_t(le.t1));
        if (le.t2 >= 0) setHit(std::size_t(le.t2));
    };

    const std::size_t m = s.edges.size();
    if (nt * m <= kDirectPairs) {
        // too few pairs to pay for preparing anything
        for (std::size_t k = 0; k < nt; ++k)
            for (std::size_t j = 0; j < m; ++j) test(k, j);
        return;
    }
    if (nt <= kSweepAbove) {
        // All against all, first through single-precision boxes rounded
        // outwards: branch-free, and they let through every pair whose boxes
        // meet (and a few more, which the test above turns away).
        const std::size_t mp = (m + 7) & ~std::size_t(7);
        for (int a = 0; a < 3; ++a) {
            s.floatLo[a].assign(mp, HUGE_VALF);
            s.floatHi[a].assign(mp, -HUGE_VALF);
            for (std::size_t j = 0; j < m; ++j) {
                s.floatLo[a][j] = floatBelow(s.edgeLo[a][j]);
                s.floatHi[a][j] = floatAbove(s.edgeHi[a][j]);
            }
        }
        s.pass.resize(mp);
        const float *fx0 = s.floatLo[0].data(), *fy0 = s.floatLo[1].data(), *fz0 = s.floatLo[2].data();
        const float *fx1 = s.floatHi[0].data(), *fy1 = s.floatHi[1].data(), *fz1 = s.floatHi[2].data();
        unsigned char* pass = s.pass.data();
        for (std::size_t k = 0; k < nt; ++k) {
            const std::size_t ti = std::size_t(c.tris[k]);
            const float x0 = floatBelow(lo(0, ti)), y0 = floatBelow(lo(1, ti));
            const float z0 = floatBelow(lo(2, ti)), x1 = floatAbove(hi(0, ti));
            const float y1 = floatAbove(hi(1, ti)), z1 = floatAbove(hi(2, ti));
            for (std::size_t j = 0; j < mp; ++j) {
                pass[j] = static_cast<unsigned char>((x0 <= fx1[j]) & (fx0[j] <= x1) & (y0 <= fy1[j]) & (fy0[j] <= y1) &
                                                     (z0 <= fz1[j]) & (fz0[j] <= z1));
            }
            for (std::size_t j = 0; j < mp; j += 8) {
                std::uint64_t word;
                std::memcpy(&word, pass + j, sizeof word);
                while (word != 0) {
                    const int bit = __builtin_ctzll(word);
                    test(k, j + std::size_t(bit >> 3));
                    word &= ~(std::uint64_t(0xff) << (bit & ~7));
                }
            }
        }
        return;
    }
    // Many triangles: sweep along x over both sets sorted by their lower
    // bound. A pair whose x ranges meet is met once, from the triangle when
    // the edge starts within the triangle's range, else from the edge.
    s.triOrder.resize(nt);
    s.edgeOrder.resize(m);
    for (std::size_t k = 0; k < nt; ++k) s.triOrder[k] = k;
    for (std::size_t j = 0; j < m; ++j) s.edgeOrder[j] = j;
    auto tx0 = [this](int i) { return lo(0, std::size_t(i)); };
    std::sort(s.triOrder.begin(), s.triOrder.end(),
              [&](std::size_t u, std::size_t v) { return tx0(c.tris[u]) < tx0(c.tris[v]); });
    std::sort(s.edgeOrder.begin(), s.edgeOrder.end(), [&](std::size_t u, std::size_t v) { return ex0[u] < ex0[v]; });
    std::size_t first = 0;
    for (const std::size_t k : s.triOrder) {
        const std::size_t ti = std::size_t(c.tris[k]);
        const double x0 = lo(0, ti), x1 = hi(0, ti);
        while (first < m && ex0[s.edgeOrder[first]] < x0) ++first;
        for (std::size_t r = first; r < m && ex0[s.edgeOrder[r]] <= x1; ++r) test(k, s.edgeOrder[r]);
    }
    first = 0;
    for (const std::size_t j : s.edgeOrder) {
        const double x0 = ex0[j], x1 = ex1[j];
        while (first < nt && tx0(c.tris[s.triOrder[first]]) <= x0) ++first;
        for (std::size_t r = first; r < nt && tx0(c.tris[s.triOrder[r]]) <= x1; ++r) test(s.triOrder[r], j);
    }
}

bool FlatSearch::gridRange(int k, double lo, double hi, std::size_t& from, std::size_t& to) const {
    if (std::isnan(lo) || std::isnan(hi)) return false;
    const double last = double(gridSide_ - 1);
    auto at = [&](double x) {
        const double c = std::floor((x - gridBase_[k]) / gridStep_[k]);
        return std::size_t(std::min(last, std::max(0.0, c)));
    };
    from = at(lo);
    to = at(hi);
    return true;
}

void FlatSearch::buildLeafGrid(const std::vector<FlatCell>& leaves) {
    leaves_ = &leaves;
    double from[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, to[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const FlatCell& leaf : leaves) {
        for (int a = 0; a < 3; ++a) {
            if (std::isfinite(leaf.min[a])) from[a] = std::min(from[a], leaf.min[a]);
            if (std::isfinite(leaf.max[a])) to[a] = std::max(to[a], leaf.max[a]);
        }
    }
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return to[a] - from[a] > to[b] - from[b]; });
    gridSide_ = std::size_t(std::min(256.0, std::max(1.0, std::floor(std::sqrt(double(leaves.size()))))));
    for (int k = 0; k < 2; ++k) {
        const int a = gridAxis_[k] = order[k];
        const double span = to[a] - from[a];
        gridBase_[k] = std::isfinite(span) ? from[a] : 0;
        gridStep_[k] = std::isfinite(span) && span > 0 ? span / double(gridSide_) : 1;
    }
    // a leaf goes into every grid cell its box touches, or among the wide ones
    constexpr std::size_t kMostGridCells = 64;
    std::vector<std::size_t> range(4 * leaves.size());
    std::vector<unsigned char> wide(leaves.size(), 0);
    gridStart_.assign(gridSide_ * gridSide_ + 1, 0);
    wideLeaves_.clear();
    for (std::size_t l = 0; l < leaves.size(); ++l) {
        const FlatCell& leaf = leaves[l];
        std::size_t* r = &range[4 * l];
        const bool spanned = !leaf.everyCandidate &&
                             gridRange(0, leaf.min[gridAxis_[0]], leaf.max[gridAxis_[0]], r[0], r[1]) &&
                             gridRange(1, leaf.min[gridAxis_[1]], leaf.max[gridAxis_[1]], r[2], r[3]);
        if (!spanned || (r[1] - r[0] + 1) * (r[3] - r[2] + 1) > kMostGridCells) {
            wide[l] = 1;
            wideLeaves_.push_back(int(l));
            continue;
        }
        for (std::size_t u = r[0]; u <= r[1]; ++u)
            for (std::size_t v = r[2]; v <= r[3]; ++v) ++gridStart_[u * gridSide_ + v + 1];
    }
    for (std::size_t c = 0; c + 1 < gridStart_.size(); ++c) gridStart_[c + 1] += gridStart_[c];
    gridLeaf_.resize(gridStart_.back());
    std::vector<std::size_t> fill(gridStart_.begin(), gridStart_.end() - 1);
    for (std::size_t l = 0; l < leaves.size(); ++l) {
        if (wide[l]) continue;
        const std::size_t* r = &range[4 * l];
        for (std::size_t u = r[0]; u <= r[1]; ++u)
            for (std::size_t v = r[2]; v <= r[3]; ++v) gridLeaf_[fill[u * gridSide_ + v]++] = int(l);
    }
}

void FlatSearch::dropLeafGrid() {
    std::vector<std::size_t>().swap(gridStart_);
    std::vector<int>().swap(gridLeaf_);
    std::vector<int>().swap(wideLeaves_);
    leaves_ = nullptr;
}

bool FlatSearch::shareLeaf(int a, int b, int c) const {
    const std::vector<FlatCell>& leaves = *leaves_;
    auto holds = [&](int l) {
        const FlatCell& leaf = leaves[std::size_t(l)];
        return member(leaf, a) && member(leaf, b) && (c < 0 || member(leaf, c));
    };
    for (const int l : wideLeaves_)
        if (holds(l)) return true;
    // two boxes that meet share a point, whose grid cell holds both
    const std::size_t k = std::size_t(a);
    std::size_t r[4];
    if (!gridRange(0, lo(gridAxis_[0], k), hi(gridAxis_[0], k), r[0], r[1]) ||
        !gridRange(1, lo(gridAxis_[1], k), hi(gridAxis_[1], k), r[2], r[3]))
        return false;
    for (std::size_t u = r[0]; u <= r[1]; ++u) {
        for (std::size_t v = r[2]; v <= r[3]; ++v) {
            const std::size_t cell = u * gridSide_ + v;
            for (std::size_t q = gridStart_[cell]; q < gridStart_[cell + 1]; ++q)
                if (holds(gridLeaf_[q])) return true;
        }
    }
    return false;
}

namespace {

/// Boxes covering the parts of elements that are long next to the others, so
/// that a sweep meets a long sliver or edge only with what lies near each
/// part. Every point of an element lies in the box of one of its pieces.
struct PieceBoxes {
    std::vector<double> lo[3], hi[3];
    std::vector<int> owner;
    std::size_t size() const { return owner.size(); }
    void add(const double* l, const double* h, int o) {
        for (int a = 0; a < 3; ++a) {
            lo[a].push_back(l[a]);
            hi[a].push_back(h[a]);
        }
        owner.push_back(o);
    }
    /// The box of count points, widened by margin and kept inside the
    /// owner's box [plo, phi].
    void addAround(const double (*pts)[3], int count, double margin, const double* plo, const double* phi, int o) {
        double l[3], h[3];
        for (int a = 0; a < 3; ++a) {
            l[a] = h[a] = pts[0][a];
            for (int k = 1; k < count; ++k) {
                l[a] = std::min(l[a], pts[k][a]);
                h[a] = std::max(h[a], pts[k][a]);
            }
            l[a] = std::max(l[a] - margin, plo[a]);
            h[a] = std::min(h[a] + margin, phi[a]);
        }
        add(l, h, o);
    }
    /// Reorders the pieces by the lower end of their x range.
    void sortAlongX() {
        std::vector<std::size_t> order(size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](std::size_t u, std::size_t v) { return lo[0][u] < lo[0][v]; });
        std::vector<double> d(size());
        for (int a = 0; a < 3; ++a) {
            for (std::vector<double>* side : {&lo[a], &hi[a]}) {
                for (std::size_t k = 0; k < order.size(); ++k) d[k] = (*side)[order[k]];
                side->swap(d);
            }
        }
        std::vector<int> o(size());
        for (std::size_t k = 0; k < order.size(); ++k) o[k] = owner[order[k]];
        owner.swap(o);
    }
};

/// Pieces of one element at most: the sweep's work on a long element grows
/// with its length over the piece size only up to this.
constexpr int kMaxPieces = 1024;

inline double largestExtent(const double* lo, const double* hi) {
    return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
}

/// Widening of the boxes of points computed along an element whose
/// coordinates are at most m in magnitude: well above their rounding.
inline double pieceMargin(double m) { return 64 * DBL_EPSILON * m; }

inline double largestMagnitude(const double (*pts)[3], int count) {
    double m = 0;
    for (int k = 0; k < count; ++k)
        for (int a = 0; a < 3; ++a) m = std::max(m, std::fabs(pts[k][a]));
    return m;
}

/// The edge a–b with box [lo, hi] as pieces of extent about size at most.
void coverEdge(const Point& a, const Point& b, const double* lo, const double* hi, double size, int owner,
               PieceBoxes& out) {
    const double extent = largestExtent(lo, hi);
    if (!(extent > size)) {
        out.add(lo, hi, owner);
        return;
    }
    const int k = int(std::min(double(kMaxPieces), std::ceil(extent / size)));
    const double ends[2][3] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}};
    const double margin = pieceMargin(largestMagnitude(ends, 2));
    const double d[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    // consecutive pieces share their computed end, so together they reach from a to b
    double seg[2][3] = {{a.x, a.y, a.z}, {0, 0, 0}};
    for (int i = 1; i <= k; ++i) {
        const double t = double(i) / double(k);
        for (int c = 0; c < 3; ++c) seg[1][c] = i == k ? ends[1][c] : ends[0][c] + d[c] * t;
        out.addAround(seg, 2, margin, lo, hi, owner);
        for (int c = 0; c < 3; ++c) seg[0][c] = seg[1][c];
    }
}

/// A part of a triangle A, B, C: corners A + (B - A) u + (C - A) v. The
/// parameters halve exactly, so the parts always make up the triangle.
struct SubTriangle {
    double u[3], v[3];
    int depth;
};

/// The triangle p, q, r with box [lo, hi] as pieces of extent about size at
/// most, by halving the longest side.
void coverTriangle(const Point& p, const Point& q, const Point& r, const double* lo, const double* hi, double size,
                   int owner, std::vector<SubTriangle>& work, PieceBoxes& out) {
    if (!(largestExtent(lo, hi) > size)) {
        out.add(lo, hi, owner);
        return;
    }
    const double corners[3][3] = {{p.x, p.y, p.z}, {q.x, q.y, q.z}, {r.x, r.y, r.z}};
    const double margin = pieceMargin(largestMagnitude(corners, 3));
    double db[3], dc[3];
    for (int c = 0; c < 3; ++c) {
        db[c] = corners[1][c] - corners[0][c];
        dc[c] = corners[2][c] - corners[0][c];
    }
    work.clear();
    work.push_back({{0, 1, 0}, {0, 0, 1}, 0});
    int pieces = 0;
    while (!work.empty()) {
        const SubTriangle s = work.back();
        work.pop_back();
        double pts[3][3], l[3], h[3];
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) pts[k][c] = corners[0][c] + db[c] * s.u[k] + dc[c] * s.v[k];
        for (int c = 0; c < 3; ++c) {
            l[c] = std::min({pts[0][c], pts[1][c], pts[2][c]});
            h[c] = std::max({pts[0][c], pts[1][c], pts[2][c]});
        }
        // the depth keeps the halved parameters exact
        if (!(largestExtent(l, h) > size) || s.depth >= 40 || pieces + int(work.size()) + 2 > kMaxPieces) {
            out.addAround(pts, 3, margin, lo, hi, owner);
            ++pieces;
            continue;
        }
        int side = 0;
        double longest = -1;
        for (int k = 0; k < 3; ++k) {
            const int n = (k + 1) % 3;
            double len = 0;
            for (int c = 0; c < 3; ++c) len += (pts[n][c] - pts[k][c]) * (pts[n][c] - pts[k][c]);
            if (len > longest) {
                longest = len;
                side = k;
            }
        }
        const int n = (side + 1) % 3;
        const double mu = 0.5 * (s.u[side] + s.u[n]), mv = 0.5 * (s.v[side] + s.v[n]);
        SubTriangle a = s, b = s;
        a.u[n] = b.u[side] = mu;
        a.v[n] = b.v[side] = mv;
        a.depth = b.depth = s.depth + 1;
        work.push_back(a);
        work.push_back(b);
    }
}

/// 1 + the first of the classes in which the box [l, h] lies flat, else 0.
inline std::uint8_t flatGroupOf(const std::vector<FlatClass>& classes, const double* l, const double* h) {
    for (std::size_t c = 0; c < classes.size(); ++c) {
        const int a = classes[c].axis;
        if (l[a] == h[a] && l[a] == classes[c].value) return std::uint8_t(c + 1);
    }
    return 0;
}

/// Dense numbers for vertices, by open addressing on their addresses.
class VertexNumbers {
public:
    explicit VertexNumbers(std::size_t expected) { rehash(expected); }
    int numberOf(const Vertex* v) {
        std::size_t k = slot(v);
        while (key_[k] != nullptr) {
            if (key_[k] == v) return number_[k];
            k = (k + 1) & mask_;
        }
        key_[k] = v;
        number_[k] = int(vertex.size());
        vertex.push_back(v);
        if (2 * vertex.size() > key_.size()) rehash(vertex.size());
        return int(vertex.size()) - 1;
    }
    /// The number of v, or -1 when it has none.
    int find(const Vertex* v) const {
        for (std::size_t k = slot(v); key_[k] != nullptr; k = (k + 1) & mask_)
            if (key_[k] == v) return number_[k];
        return -1;
    }
    std::vector<const Vertex*> vertex;  // by number

private:
    std::size_t slot(const Vertex* v) const {
        const std::uint64_t h = (std::uint64_t(reinterpret_cast<std::uintptr_t>(v)) >> 4) * 0x9E3779B97F4A7C15ull;
        return std::size_t(h >> 20) & mask_;
    }
    void rehash(std::size_t count) {
        std::size_t size = 64;
        while (size < 4 * count) size *= 2;
        key_.assign(size, nullptr);
        number_.assign(size, 0);
        mask_ = size - 1;
        for (std::size_t i = 0; i < vertex.size(); ++i) {
            std::size_t k = slot(vertex[i]);
            while (key_[k] != nullptr) k = (k + 1) & mask_;
            key_[k] = vertex[i];
            number_[k] = int(i);
        }
    }
    std::vector<const Vertex*> key_;
    std::vector<int> number_;
    std::size_t mask_ = 0;
};

/// Directions about a vertex r in the plane of a class, as lines: a
/// direction and its opposite are one, represented by the one within the
/// half-plane of angles [0, 180) about r. Every comparison is exact.
struct LineDirections {
    int u, v;     // the coordinates within the plane
    double r[2];  // the vertex
    explicit LineDirections(int axis, const Point& at) : u((axis + 1) % 3), v((axis + 2) % 3) {
        r[0] = coord(at, u);
        r[1] = coord(at, v);
    }
    /// +1 when p - r lies in the half-plane, -1 in the other, 0 at r.
    int side(const double* p) const {
        if (p[1] != r[1]) return p[1] > r[1] ? 1 : -1;
        if (p[0] != r[0]) return p[0] > r[0] ? 1 : -1;
        return 0;
    }
    void flatten(const Point& q, double* p) const {
        p[0] = coord(q, u);
        p[1] = coord(q, v);
    }
    /// The line through r and p comes before the one through r and q
    /// (sp, sq: their sides, not 0).
    bool before(const double* p, int sp, const double* q, int sq) const {
        const double o = orient2d(r, p, q);
        return sp * sq > 0 ? o > 0 : o < 0;
    }
};

}  // namespace

std::vector<FlatClass> FlatSearch::largeFlatClasses() const {
    std::vector<FlatClass> found;
    const std::size_t n = tri_.size();
    if (n < kFlatClassFloor) return found;
    // planes seen often among evenly spaced samples; then counted exactly
    const std::size_t stride = std::max<std::size_t>(1, n / kFlatSamples);
    std::vector<std::pair<int, double>> seen;
    for (std::size_t i = 0; i < n; i += stride)
        for (int a = 0; a < 3; ++a)
            if (lo(a, i) == hi(a, i)) seen.emplace_back(a, lo(a, i));
    std::sort(seen.begin(), seen.end());
    const std::size_t samples = (n + stride - 1) / stride;
    std::vector<std::pair<std::size_t, FlatClass>> counted;
    for (std::size_t k = 0; k < seen.size();) {
        std::size_t e = k;
        while (e < seen.size() && seen[e] == seen[k]) ++e;
        if (2 * kFlatClassShare * (e - k) >= samples && counted.size() < 2 * kMaxFlatClasses)
            counted.push_back({0, {seen[k].first, seen[k].second}});
        k = e;
    }
    if (counted.empty()) return found;
    for (std::size_t i = 0; i < n; ++i)
        for (auto& c : counted) {
            const int a = c.second.axis;
            c.first += lo(a, i) == hi(a, i) && lo(a, i) == c.second.value;
        }
    std::stable_sort(counted.begin(), counted.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    for (const auto& c : counted)
        if (kFlatClassShare * c.first >= n && found.size() < kMaxFlatClasses) found.push_back(c.second);
    return found;
}

bool FlatSearch::testLeavesTogether(const std::vector<FlatCell>& leaves, std::size_t budget) {
    // A leaf tests triangle t against edge e when it holds t and every
    // triangle of e; which leaf finds a crossing does not matter, so every
    // pair with meeting boxes is tested once and then asked for such a leaf.
    const std::size_t n = tri_.size();
    // Candidates flat in a plane that holds many of them: the pairs within
    // one such class are left out of the sweep; those sharing a corner are
    // found about it (the stars below), the others cannot cross.
    const std::vector<FlatClass> classes = largeFlatClasses();
    const std::size_t groups = classes.size() + 1;
    std::vector<std::uint8_t> triGroup;
    if (!classes.empty()) {
        triGroup.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double l[3] = {lo(0, i), lo(1, i), lo(2, i)}, h[3] = {hi(0, i), hi(1, i), hi(2, i)};
            triGroup[i] = flatGroupOf(classes, l, h);
        }
    }
    auto groupOfTriangle = [&](std::size_t i) -> std::size_t { return triGroup.empty() ? 0 : triGroup[i]; };
    // The sweep compares every pair whose x ranges meet, which on a large
    // mesh of real shape is far more than the leaves hold. Guess that number
    // from the candidates' mean extent first, as if the ranges were spread
    // evenly (with half again as many edges), so that such a mesh pays for
    // no sorting and no edge arrays.
    {
        double from = HUGE_VAL, to = -HUGE_VAL, widths = 0;
        std::vector<double> classWidths(groups, 0.0), classCount(groups, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            from = std::min(from, lo(0, i));
            to = std::max(to, hi(0, i));
            widths += hi(0, i) - lo(0, i);
            const std::size_t g = groupOfTriangle(i);
            classWidths[g] += hi(0, i) - lo(0, i);
            classCount[g] += 1;
        }
        double within = 0;  // pairs within a class, which are not swept
        for (std::size_t g = 1; g < groups; ++g) within += classCount[g] * classWidths[g];
        const double span = to - from;
        const double all = 1.5 * double(n) * widths;
        const double guess = span > 0 ? (within > 0 ? all - 1.5 * within : all) / span : 0;
        if (guess > 8.0 * double(budget)) return false;
    }
    // which candidates some leaf holds
    std::vector<std::uint8_t> held(n, 0);
    {
        const std::ptrdiff_t count = std::ptrdiff_t(leaves.size());
#pragma omp parallel for schedule(dynamic, 16) num_threads(threadsFor(n))
        for (std::ptrdiff_t l = 0; l < count; ++l) {
            const CellTris& ts = leaves[std::size_t(l)].tris;
            for (const int i : ts) __atomic_store_n(&held[std::size_t(i)], std::uint8_t(1), __ATOMIC_RELAXED);
        }
    }

    // the edges some leaf can list: on the mesh boundary, or between two candidates
    struct ListedEdge {
        const Edge* e;
        int t1, t2;
    };
    std::vector<ListedEdge> edges;
    std::vector<int> inLeaves;  // candidates held by at least one leaf
    for (std::size_t i = 0; i < n; ++i) {
        if (!held[i]) continue;
        inLeaves.push_back(int(i));
        const Triangle* t = tri_[i];
        const Edge* te[3] = {t->e1, t->e2, t->e3};
        const std::array<int, 3> ns = across(i);
        for (int k = 0; k < 3; ++k) {
            const int o = ns[std::size_t(k)];
            if (o != kNoTriangle && (o < 0 || o < int(i))) continue;
            edges.push_back({te[k], int(i), o});
        }
    }
    const std::size_t nt = inLeaves.size(), m = edges.size();
    auto edgeBox = [](const Edge* e, double* l, double* h) {
        const Vertex *a = e->v1, *b = e->v2;
        l[0] = std::min(a->x, b->x), l[1] = std::min(a->y, b->y), l[2] = std::min(a->z, b->z);
        h[0] = std::max(a->x, b->x), h[1] = std::max(a->y, b->y), h[2] = std::max(a->z, b->z);
    };
    std::vector<std::uint8_t> edgeGroup;
    std::vector<std::size_t> trisIn(groups, 0), edgesIn(groups, 0);
    if (!classes.empty()) {
        edgeGroup.resize(m);
        for (std::size_t j = 0; j < m; ++j) {
            double l[3], h[3];
            edgeBox(edges[j].e, l, h);
            edgeGroup[j] = flatGroupOf(classes, l, h);
            ++edgesIn[edgeGroup[j]];
        }
        for (const int i : inLeaves) ++trisIn[triGroup[std::size_t(i)]];
    }
    auto groupOfEdge = [&](std::size_t j) -> std::size_t { return edgeGroup.empty() ? 0 : edgeGroup[j]; };
    // what the sweep pairs: every group with every other, and the rest with itself too
    auto swept = [](std::size_t g, std::size_t h) { return g != h || g == 0; };

    // Elements much longer than the usual triangle (a fan of slivers across
    // a flat patch) would meet nearly everything in the sweep: they go in as
    // pieces of a few times the median triangle's extent.
    // An element with nothing to meet outside its own class has no pieces.
    auto sweptTriangle = [&](std::size_t g) { return g == 0 || edgesIn[g] < m; };
    auto sweptEdge = [&](std::size_t g) { return g == 0 || trisIn[g] < nt; };
    bool anySwept = classes.empty();
    for (std::size_t g = 0; g < groups; ++g)
        anySwept = anySwept || (trisIn[g] > 0 && sweptTriangle(g)) || (edgesIn[g] > 0 && sweptEdge(g));
    double pieceSize = HUGE_VAL;
    if (nt > 0 && anySwept) {
        std::vector<double> extents(nt);
        for (std::size_t r = 0; r < nt; ++r) {
            const std::size_t i = std::size_t(inLeaves[r]);
            extents[r] = std::max({hi(0, i) - lo(0, i), hi(1, i) - lo(1, i), hi(2, i) - lo(2, i)});
        }
        std::nth_element(extents.begin(), extents.begin() + std::ptrdiff_t(nt / 2), extents.end());
        if (extents[nt / 2] > 0) pieceSize = 4 * extents[nt / 2];
    }
    PieceBoxes triPieces, edgePieces;
    std::size_t trisCovered = 0, edgesCovered = 0;
    {
        std::vector<SubTriangle> work;
        for (const int i : inLeaves) {
            const std::size_t k = std::size_t(i), g = groupOfTriangle(k);
            if (!sweptTriangle(g)) continue;
            const double l[3] = {lo(0, k), lo(1, k), lo(2, k)}, h[3] = {hi(0, k), hi(1, k), hi(2, k)};
            const Triangle* t = tri_[k];
            coverTriangle(*t->v1(), *t->v2(), *t->v3(), l, h, pieceSize, i, work, triPieces);
            ++trisCovered;
        }
    }
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t g = groupOfEdge(j);
        if (!sweptEdge(g)) continue;
        double l[3], h[3];
        edgeBox(edges[j].e, l, h);
        coverEdge(*edges[j].e->v1, *edges[j].e->v2, l, h, pieceSize, int(j), edgePieces);
        ++edgesCovered;
    }

    std::vector<std::uint8_t>().swap(held);
    buildLeafGrid(leaves);

    // sweep along x, as testPairs does for its large cells, over the pieces
    triPieces.sortAlongX();
    edgePieces.sortAlongX();
    const std::size_t np = triPieces.size(), mp = edgePieces.size();
    const double *tx1 = triPieces.hi[0].data(), *ex1 = edgePieces.hi[0].data();
    const double *ty0 = triPieces.lo[1].data(), *ty1 = triPieces.hi[1].data();
    const double *tz0 = triPieces.lo[2].data(), *tz1 = triPieces.hi[2].data();
    const double *ey0 = edgePieces.lo[1].data(), *ey1 = edgePieces.hi[1].data();
    const double *ez0 = edgePieces.lo[2].data(), *ez1 = edgePieces.hi[2].data();

    // Pieces of long elements spread over a plane as much as along x: then
    // the sweep runs in slabs across the wider of y and z, a piece going into
    // every slab its box touches, so that it meets only what lies in its own.
    // Two boxes that meet share a point, whose slab holds both.
    int slabAxis = 1;
    std::size_t slabs = 1;
    double slabBase = 0, slabHeight = 1;
    if (np != trisCovered || mp != edgesCovered) {
        double from[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, to[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (const PieceBoxes* pieces : {&triPieces, &edgePieces}) {
            for (int a = 1; a < 3; ++a) {
                for (const double v : pieces->lo[a]) from[a] = std::min(from[a], v);
                for (const double v : pieces->hi[a]) to[a] = std::max(to[a], v);
            }
        }
        slabAxis = to[2] - from[2] > to[1] - from[1] ? 2 : 1;
        const double span = to[slabAxis] - from[slabAxis];
        if (span > 0) {
            slabs = std::size_t(std::min(4096.0, std::max(1.0, std::floor(2 * span / pieceSize))));
            slabBase = from[slabAxis];
            slabHeight = span / double(slabs);
        }
    }
    auto slabOf = [&](double c) {
        const double k = std::floor((c - slabBase) / slabHeight);
        return std::size_t(std::min(double(slabs - 1), std::max(0.0, k)));
    };
    // The pieces of each group and slab (bucket group * slabs + slab) in
    // increasing x, and their starts along x.
    const std::size_t buckets = groups * slabs;
    auto bySlab = [&](const PieceBoxes& pieces, auto groupOf, std::vector<std::size_t>& start,
                      std::vector<std::size_t>& entry, std::vector<double>& entryStart) {
        start.assign(buckets + 1, 0);
        const std::vector<double>&lo = pieces.lo[slabAxis], &hi = pieces.hi[slabAxis];
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const std::size_t base = groupOf(std::size_t(pieces.owner[k])) * slabs;
            if (slabs > 1) {
                for (std::size_t b = slabOf(lo[k]), e = slabOf(hi[k]); b <= e; ++b) ++start[base + b + 1];
            } else {
                ++start[base + 1];
            }
        }
        for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
        entry.resize(start[buckets]);
        entryStart.resize(start[buckets]);
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const std::size_t base = groupOf(std::size_t(pieces.owner[k])) * slabs;
            const std::size_t b0 = slabs > 1 ? slabOf(lo[k]) : 0, b1 = slabs > 1 ? slabOf(hi[k]) : 0;
            for (std::size_t b = base + b0; b <= base + b1; ++b) {
                entry[fill[b]] = k;
                entryStart[fill[b]++] = pieces.lo[0][k];
            }
        }
    };
    std::vector<std::size_t> triSlab, triEntry, edgeSlab, edgeEntry;
    std::vector<double> triStarts, edgeStarts;
    bySlab(triPieces, groupOfTriangle, triSlab, triEntry, triStarts);
    bySlab(edgePieces, groupOfEdge, edgeSlab, edgeEntry, edgeStarts);

    auto testPair = [&](std::size_t ti, const ListedEdge& le) {
        // a crossing here would select nothing new (or the pair was tested
        // through other pieces)
        if (hit(int(ti)) && hit(le.t1) && (le.t2 < 0 || hit(le.t2))) return;
        const Triangle* t = tri_[ti];
        const Edge* const te[3] = {t->e1, t->e2, t->e3};
        if (!crossesCorners(le.e, te[0]->commonVertex(te[1]), te[1]->commonVertex(te[2]), te[2]->commonVertex(te[0]),
                            te))
            return;
        if (!shareLeaf(int(ti), le.t1, le.t2)) return;
        setHit(ti);
        setHit(std::size_t(le.t1));
        if (le.t2 >= 0) setHit(std::size_t(le.t2));
    };
    // the pieces' boxes lie within their owners', so pieces that meet belong
    // to a triangle and an edge whose boxes meet
    auto test = [&](std::size_t tp, std::size_t ep) {
        if (!(ty0[tp] <= ey1[ep] && ey0[ep] <= ty1[tp] && tz0[tp] <= ez1[ep] && ez0[ep] <= tz1[tp])) return;
        testPair(std::size_t(triPieces.owner[tp]), edges[std::size_t(edgePieces.owner[ep])]);
    };

    // count the pairs exactly before comparing them
    const double* const es = edgeStarts.data();
    const double* const ts = triStarts.data();
    std::size_t sweepPairs = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        for (std::size_t h = 0; h < groups; ++h) {
            if (!swept(g, h)) continue;
            for (std::size_t b = 0; b < slabs; ++b) {
                const std::size_t tb = g * slabs + b, eb = h * slabs + b;
                for (std::size_t r = triSlab[tb]; r < triSlab[tb + 1]; ++r) {
                    sweepPairs += std::size_t(
                        std::upper_bound(es + edgeSlab[eb], es + edgeSlab[eb + 1], tx1[triEntry[r]]) -
                        std::lower_bound(es + edgeSlab[eb], es + edgeSlab[eb + 1], ts[r]));
                }
                for (std::size_t q = edgeSlab[eb]; q < edgeSlab[eb + 1] && sweepPairs <= budget; ++q) {
                    sweepPairs += std::size_t(
                        std::upper_bound(ts + triSlab[tb], ts + triSlab[tb + 1], ex1[edgeEntry[q]]) -
                        std::upper_bound(ts + triSlab[tb], ts + triSlab[tb + 1], es[q]));
                }
            }
        }
    }
    auto giveUp = [&] {
        dropLeafGrid();
        return false;
    };
    if (sweepPairs > budget) return giveUp();

    // The stars: at each vertex of a class, the class's edges leaving it and
    // its triangles with a corner there.
    struct Stars {
        int axis = 0;
        std::vector<const Vertex*> vertex;
        std::vector<std::size_t> edgeStart, triStart;
        std::vector<int> edgeAt, triAt;  // edge numbers (sorted about the vertex where many), candidates
        std::vector<std::size_t> still;  // edges leaving at the vertex's own place (first)
    };
    std::vector<Stars> stars(groups);
    for (std::size_t g = 1; g < groups; ++g) {
        if (edgesIn[g] == 0 || trisIn[g] == 0) continue;
        Stars& s = stars[g];
        s.axis = classes[g - 1].axis;
        VertexNumbers numbers(edgesIn[g]);
        std::vector<int> ends(2 * edgesIn[g]);
        for (std::size_t j = 0, k = 0; j < m; ++j) {
            if (edgeGroup[j] != g) continue;
            ends[k++] = numbers.numberOf(edges[j].e->v1);
            ends[k++] = numbers.numberOf(edges[j].e->v2);
        }
        const std::size_t nv = numbers.vertex.size();
        s.edgeStart.assign(nv + 1, 0);
        for (const int v : ends) ++s.edgeStart[std::size_t(v) + 1];
        for (std::size_t v = 0; v < nv; ++v) s.edgeStart[v + 1] += s.edgeStart[v];
        s.edgeAt.resize(ends.size());
        {
            std::vector<std::size_t> fill(s.edgeStart.begin(), s.edgeStart.end() - 1);
            for (std::size_t j = 0, k = 0; j < m; ++j) {
                if (edgeGroup[j] != g) continue;
                s.edgeAt[fill[std::size_t(ends[k++])]++] = int(j);
                s.edgeAt[fill[std::size_t(ends[k++])]++] = int(j);
            }
        }
        // corners without an edge of the class have nothing to pair
        std::vector<int> corners(3 * trisIn[g]);
        std::size_t k = 0;
        s.triStart.assign(nv + 1, 0);
        for (const int i : inLeaves) {
            if (triGroup[std::size_t(i)] != g) continue;
            const Triangle* t = tri_[std::size_t(i)];
            for (const Vertex* c : {t->v1(), t->v2(), t->v3()}) {
                const int v = numbers.find(c);
                corners[k++] = v;
                if (v >= 0) ++s.triStart[std::size_t(v) + 1];
            }
        }
        for (std::size_t v = 0; v < nv; ++v) s.triStart[v + 1] += s.triStart[v];
        s.triAt.resize(s.triStart[nv]);
        {
            std::vector<std::size_t> fill(s.triStart.begin(), s.triStart.end() - 1);
            k = 0;
            for (const int i : inLeaves) {
                if (triGroup[std::size_t(i)] != g) continue;
                for (int c = 0; c < 3; ++c, ++k)
                    if (corners[k] >= 0) s.triAt[fill[std::size_t(corners[k])]++] = i;
            }
        }
        s.vertex.swap(numbers.vertex);
        s.still.assign(nv, 0);
    }

    // The pairs of star k of s that may cross, handed to visit(triangle,
    // edge); with counting, their number is only bounded from above (and a
    // star of many pairs has its edges ordered about its vertex r first).
    // Such a pair shares one corner r, and crossesCorners asks there first
    // whether the edge runs between the sides' lines (or along one) and then
    // whether it reaches the far side: the ordered edges give the first as
    // runs, and the pairs in them are asked both in the plane.
    struct StarScratch {
        struct Far {
            double p[2];
            int side, edge;
        };
        std::vector<Far> order;
        std::vector<double> far;  // far ends in the plane, two per edge in star order
        std::vector<int> side;
        std::vector<const Vertex*> end;
    };
    std::vector<StarScratch> starScratch(std::size_t(std::max(1, repairThreadLimit())));
    auto starPass = [&](Stars& s, std::size_t k, bool counting, StarScratch& sc, auto&& visit) -> std::size_t {
        int* const e0 = s.edgeAt.data() + s.edgeStart[k];
        const std::size_t ne = s.edgeStart[k + 1] - s.edgeStart[k];
        const int* const t0 = s.triAt.data() + s.triStart[k];
        const std::size_t nk = s.triStart[k + 1] - s.triStart[k];
        if (ne == 0 || nk == 0) return 0;
        const bool direct = ne * nk <= kStarDirectPairs;
        if (counting && direct) return ne * nk;
        const Vertex* r = s.vertex[k];
        const LineDirections dirs(s.axis, *r);
        auto farVertex = [&](int j) {
            const Edge* e = edges[std::size_t(j)].e;
            return e->v1 == r ? e->v2 : e->v1;
        };
        if (counting) {
            sc.order.resize(ne);
            for (std::size_t q = 0; q < ne; ++q) {
                StarScratch::Far& f = sc.order[q];
                dirs.flatten(*farVertex(e0[q]), f.p);
                f.side = dirs.side(f.p);
                f.edge = e0[q];
            }
            // edges ending at r's place go with every triangle: first
            const auto moving = std::stable_partition(sc.order.begin(), sc.order.end(),
                                                      [](const StarScratch::Far& f) { return f.side == 0; });
            s.still[k] = std::size_t(moving - sc.order.begin());
            std::sort(moving, sc.order.end(), [&](const StarScratch::Far& a, const StarScratch::Far& b) {
                return dirs.before(a.p, a.side, b.p, b.side);
            });
            for (std::size_t q = 0; q < ne; ++q) e0[q] = sc.order[q].edge;
        }
        sc.far.resize(2 * ne);
        sc.side.resize(ne);
        sc.end.resize(ne);
        for (std::size_t q = 0; q < ne; ++q) {
            sc.end[q] = farVertex(e0[q]);
            dirs.flatten(*sc.end[q], &sc.far[2 * q]);
            sc.side[q] = dirs.side(&sc.far[2 * q]);
        }
        const std::size_t z = direct ? 0 : s.still[k];
        // the first edge whose line is not before the one through p, and the first after it
        auto from = [&](const double* p, int sp) {
            std::size_t a = z, b = ne;
            while (a < b) {
                const std::size_t c = a + (b - a) / 2;
                if (dirs.before(&sc.far[2 * c], sc.side[c], p, sp)) a = c + 1;
                else b = c;
            }
            return a;
        };
        auto past = [&](const double* p, int sp) {
            std::size_t a = z, b = ne;
            while (a < b) {
                const std::size_t c = a + (b - a) / 2;
                if (!dirs.before(p, sp, &sc.far[2 * c], sc.side[c])) a = c + 1;
                else b = c;
            }
            return a;
        };
        std::size_t pairs = 0;
        for (std::size_t q = 0; q < nk; ++q) {
            const int i = t0[q];
            const Vertex *cw, *cv;
            {
                const Triangle* t = tri_[std::size_t(i)];
                const Vertex* c[3] = {t->v1(), t->v2(), t->v3()};
                const int at = c[0] == r ? 0 : (c[1] == r ? 1 : 2);
                cw = c[(at + 1) % 3];
                cv = c[(at + 2) % 3];
            }
            double w[2], v[2];
            dirs.flatten(*cw, w);
            dirs.flatten(*cv, v);
            const int sr = sign(orient2d(w, v, dirs.r));
            auto run = [&](std::size_t a, std::size_t b) {
                if (counting) {
                    pairs += b - a;
                    return;
                }
                for (; a < b; ++a) {
                    // an edge to another corner shares two: never a crossing
                    if (sc.end[a] == cw || sc.end[a] == cv) continue;
                    const double* h = &sc.far[2 * a];
                    if (sign(orient2d(dirs.r, h, w)) * sign(orient2d(dirs.r, h, v)) > 0) continue;
                    const int sh = sign(orient2d(w, v, h));
                    if (sh != 0 && sh == sr) continue;
                    visit(i, e0[a]);
                }
            };
            if (direct) {
                run(0, ne);
                continue;
            }
            if (z > 0) run(0, z);
            int sw = dirs.side(w), sv = dirs.side(v);
            if (orient2d(dirs.r, w, v) == 0) {
                // a triangle without area there: the lines along its sides
                if (sw == 0 && sv == 0) run(z, ne);
                else if (sw != 0) run(from(w, sw), past(w, sw));
                else run(from(v, sv), past(v, sv));
                continue;
            }
            const double* first = w;
            const double* last = v;
            if (dirs.before(v, sv, w, sw)) {
                std::swap(first, last);
                std::swap(sw, sv);
            }
            if (sw == sv) {
                run(from(first, sw), past(last, sv));
            } else {
                // the angle holds the lines from the start of the half-plane round
                run(z, past(first, sw));
                run(from(last, sv), ne);
            }
        }
        return pairs;
    };
    auto threadScratch = [&]() -> StarScratch& {
#ifdef _OPENMP
        return starScratch[std::size_t(omp_get_thread_num())];
#else
        return starScratch[0];
#endif
    };
    std::size_t starPairs = 0;
    for (std::size_t g = 1; g < groups; ++g) {
        Stars& s = stars[g];
        const std::ptrdiff_t nv = std::ptrdiff_t(s.vertex.size());
        std::size_t count = 0;
#pragma omp parallel for schedule(dynamic, 64) reduction(+ : count) num_threads(threadsFor(s.edgeAt.size()))
        for (std::ptrdiff_t k = 0; k < nv; ++k)
            count += starPass(s, std::size_t(k), true, threadScratch(), [](int, int) {});
        starPairs += count;
    }
    if (sweepPairs + starPairs > budget) return giveUp();

    // A pair of pieces whose x ranges meet is met once in each slab holding
    // both: from the triangle's piece when the edge's starts within its
    // range, else from the edge's.
    const std::ptrdiff_t triangles = std::ptrdiff_t(triEntry.size()), edgeCount = std::ptrdiff_t(edgeEntry.size());
    // the bucket whose run of entries holds entry r
    auto bucketOf = [](const std::vector<std::size_t>& start, std::size_t r) {
        return std::size_t(std::upper_bound(start.begin(), start.end(), r) - start.begin()) - 1;
    };
#pragma omp parallel num_threads(threadsFor(sweepPairs / 16))
    {
#pragma omp for schedule(dynamic, 256) nowait
        for (std::ptrdiff_t r = 0; r < triangles; ++r) {
            const std::size_t tb = bucketOf(triSlab, std::size_t(r));
            const std::size_t g = tb / slabs, b = tb % slabs;
            const std::size_t tp = triEntry[std::size_t(r)];
            const double x0 = ts[r], x1 = tx1[tp];
            for (std::size_t h = 0; h < groups; ++h) {
                if (!swept(g, h)) continue;
                const std::size_t eb = h * slabs + b;
                std::size_t q = std::size_t(std::lower_bound(es + edgeSlab[eb], es + edgeSlab[eb + 1], x0) - es);
                for (; q < edgeSlab[eb + 1] && es[q] <= x1; ++q) test(tp, edgeEntry[q]);
            }
        }
#pragma omp for schedule(dynamic, 256)
        for (std::ptrdiff_t r = 0; r < edgeCount; ++r) {
            const std::size_t eb = bucketOf(edgeSlab, std::size_t(r));
            const std::size_t h = eb / slabs, b = eb % slabs;
            const std::size_t ep = edgeEntry[std::size_t(r)];
            const double x0 = es[r], x1 = ex1[ep];
            for (std::size_t g = 0; g < groups; ++g) {
                if (!swept(g, h)) continue;
                const std::size_t tb = g * slabs + b;
                std::size_t q = std::size_t(std::upper_bound(ts + triSlab[tb], ts + triSlab[tb + 1], x0) - ts);
                for (; q < triSlab[tb + 1] && ts[q] <= x1; ++q) test(triEntry[q], ep);
            }
        }
    }
    for (std::size_t g = 1; g < groups; ++g) {
        Stars& s = stars[g];
        const std::ptrdiff_t nv = std::ptrdiff_t(s.vertex.size());
#pragma omp parallel for schedule(dynamic, 64) num_threads(threadsFor(s.edgeAt.size()))
        for (std::ptrdiff_t k = 0; k < nv; ++k) {
            starPass(s, std::size_t(k), false, threadScratch(),
                     [&](int i, int j) { testPair(std::size_t(i), edges[std::size_t(j)]); });
        }
    }
    dropLeafGrid();
    return true;
}

/// Keeps one of each set of leaves that hold the same triangles (in any
/// order): they test the same pairs. Piles of coincident triangles give
/// thousands of such leaves, since no split separates them.
void dropRepeatedLeaves(std::vector<FlatCell>& leaves) {
    const std::ptrdiff_t count = std::ptrdiff_t(leaves.size());
    std::size_t entries = 0;
    for (const FlatCell& leaf : leaves) entries += leaf.tris.size();
#pragma omp parallel for schedule(dynamic, 16) num_threads(std::max(1, std::min <int>(threadsFor(entries), int(count))))
    for (std::ptrdiff_t l = 0; l < count; ++l) {
        CellTris& ts = leaves[std::size_t(l)].tris;
        std::sort(ts.begin(), ts.end());
    }
    std::vector<std::size_t> order(leaves.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const CellTris &u = leaves[a].tris, &v = leaves[b].tris;
        if (u.size() != v.size()) return u.size() < v.size();
        if (!std::equal(u.begin(), u.end(), v.begin()))
            return std::lexicographical_compare(u.begin(), u.end(), v.begin(), v.end());
        return a < b;
    });
    std::vector<char> repeated(leaves.size(), 0);
    for (std::size_t k = 1; k < order.size(); ++k) {
        const CellTris &u = leaves[order[k]].tris, &v = leaves[order[k - 1]].tris;
        if (u.size() == v.size() && std::equal(u.begin(), u.end(), v.begin())) repeated[order[k]] = 1;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < leaves.size(); ++i)
        if (!repeated[i]) {
            if (kept != i) leaves[kept] = std::move(leaves[i]);
            ++kept;
        }
    leaves.resize(kept);
}

}  // namespace

int markIntersectingTriangles(Triangulation& tin, std::uint16_t maxPerCell) {
    progress(nullptr);

    // The candidates, numbered in their info in mesh order, are the selected
    // triangles, or all of them; either way no other triangle has bit 0, so
    // deselecting the candidates deselects the mesh.
    std::vector<Triangle*> candidates = arrayOf<Triangle>(tin.T);
    std::vector<unsigned char> selected(candidates.size());
    const std::ptrdiff_t all = std::ptrdiff_t(candidates.size());
    std::size_t numSelected = 0;
#pragma omp parallel for schedule(static) reduction(+ : numSelected) num_threads(threadsFor(candidates.size()))
    for (std::ptrdiff_t i = 0; i < all; ++i) {
        const std::size_t k = std::size_t(i);
        selected[k] = candidates[k]->isMarked(TriangleBit::kSelected);
        numSelected += selected[k];
    }
    const bool inSelection = numSelected > 0;
    if (inSelection) {
        std::size_t kept = 0;
        for (std::size_t k = 0; k < candidates.size(); ++k)
            if (selected[k]) candidates[kept++] = candidates[k];
        candidates.resize(kept);
        candidates.shrink_to_fit();
    }
    std::vector<unsigned char>().swap(selected);
    const std::ptrdiff_t numbered = std::ptrdiff_t(candidates.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(candidates.size()))
    for (std::ptrdiff_t i = 0; i < numbered; ++i) setIndex(candidates[std::size_t(i)]->info, std::intptr_t(i));

    // Root box: the candidates' corners, or every vertex without a selection.
    // The scratch bits of the candidates, their edges and corners are left
    // clear; the search itself keeps its marks in arrays.
    Point lo, hi;
    bool floats = false;
    if (!inSelection && tin.V.head) {
        lo = hi = *static_cast<const Vertex*>(tin.V.head->data);
        floats = true;
        for (Vertex* v : elementsOf<Vertex>(tin.V)) {
            lo.setValue(std::min(lo.x, v->x), std::min(lo.y, v->y), std::min(lo.z, v->z));
            hi.setValue(std::max(hi.x, v->x), std::max(hi.y, v->y), std::max(hi.z, v->z));
            floats = floats && double(float(v->x)) == v->x && double(float(v->y)) == v->y &&
                     double(float(v->z)) == v->z;
            v->unmark(VertexBit::kMarked);
        }
    } else if (inSelection && candidates.size() >= std::size_t(tin.V.numels)) {
        // most of the mesh: its vertices tell in one short pass what the
        // candidates' corners would (the cleaning loop selects every triangle)
        floats = true;
        for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
            if (double(float(v->x)) != v->x || double(float(v->y)) != v->y || double(float(v->z)) != v->z) {
                floats = false;
                break;
            }
        }
    }
    FlatSearch search(std::move(candidates), inSelection, inSelection, lo, hi, floats);
    lo -= Point(kRootMargin, kRootMargin, kRootMargin);
    hi += Point(kRootMargin, kRootMargin, kRootMargin);
    FlatCell root;
    root.min[0] = lo.x, root.min[1] = lo.y, root.min[2] = lo.z;
    root.max[0] = hi.x, root.max[1] = hi.y, root.max[2] = hi.z;
    // Cell numbers live in two stores that take turns, one generation each,
    // and leaves are copied into one array: no array per cell is allocated
    // or freed. Small blocks freed among large ones would stay in the
    // allocator's per-thread caches and split the large free blocks that
    // the steps after the search need whole (on a sphere of a million
    // triangles, up to 20 MB more at the run's peak).
    CellStore stores[2];
    CellStore* current = &stores[0];
    CellStore* following = &stores[1];
    // as much room as the generations after it ask of a store
    root.tris = {current->runOf(2 * search.size()), search.size()};
    for (std::size_t i = 0; i < search.size(); ++i) root.tris.first[i] = int(i);
    root.everyCandidate = true;

    const std::size_t entryBudget = kCellEntriesPerTriangle * search.size() + kCellEntriesFloor;
    // A small mesh needs few cells; the fixed limit is for large ones. Piled
    // triangles would otherwise be split the full 10 000 times on every search.
    const int splitLimit = int(std::min<std::size_t>(kSplitLimit, kSplitsPerTriangle * search.size() + kSplitsFloor));
    std::size_t entries = root.tris.size();  // held by the queue and the leaves
    int splits = 0;
    std::vector<CellScratch> scratch(std::size_t(std::max(1, repairThreadLimit())));

    // Every cell but the root comes from a split, two at a time: the bound
    // of what a generation, and all leaves, can hold. The arrays per
    // generation are taken at that size once, for the same reason (as
    // many as twice the candidates, for small searches).
    const std::size_t mostCells = std::min(2 * std::size_t(splitLimit), 2 * search.size()) + 3;
    std::vector<FlatCell> leaves, generation, next, uppers, lowers;
    std::vector<std::size_t> leafAt;  // where each leaf's numbers start in leafRun
    std::vector<int> leafRun;
    enum Plan : unsigned char { kLeaf, kSplit, kWhole };
    std::vector<unsigned char> plan, done, dropUpper, dropLower;
    std::vector<std::size_t> sizes;
    for (auto* v : {&leaves, &generation, &next, &uppers, &lowers}) v->reserve(mostCells);
    for (auto* v : {&plan, &done, &dropUpper, &dropLower}) v->reserve(mostCells);
    for (auto* v : {&sizes, &leafAt}) v->reserve(mostCells);
    const auto addLeaf = [&](const FlatCell& cell) {
        leaves.push_back(cell);
        leafAt.push_back(leafRun.size());
        leafRun.insert(leafRun.end(), cell.tris.begin(), cell.tris.end());
    };

    // The queue of cells is first in, first out, so it holds the cells one
    // generation after the other. Each generation is split and tested on all
    // threads first, as far as the split limit lets it; then its cells are
    // taken in queue order as a serial walk would take them, and what that
    // walk decides otherwise (the limits on splits and on entries depend on
    // what came before) is done there and then.
    generation.push_back(root);
    while (!generation.empty()) {
        const std::size_t g = generation.size();
        plan.assign(g, kLeaf);
        done.assign(g, 0);
        dropUpper.assign(g, 0);
        dropLower.assign(g, 0);
        sizes.assign(g, 0);
        std::size_t work = 0;
        for (std::size_t i = 0, tentative = std::size_t(splits); i < g; ++i) {
            const FlatCell& cell = generation[i];
            sizes[i] = cell.tris.size();
            if (tentative > std::size_t(splitLimit) || cell.tris.size() <= std::size_t(maxPerCell)) continue;
            plan[i] = halvesShrink(cell.min, cell.max) ? kSplit : kWhole;
            if (plan[i] == kSplit) ++tentative;
            work += cell.tris.size();
        }
        // The planned halves take their runs from one array of the following
        // store, densely (room for twice what the cells hold, which pages not
        // written to do not take); the walk below makes any others there too.
        uppers.assign(g, FlatCell());
        lowers.assign(g, FlatCell());
        following->extra.clear();
        std::atomic<std::size_t> used{0};
        const HalfSpace planned{following->runOf(2 * work), &used, nullptr};
        const HalfSpace walked{nullptr, nullptr, following};
        auto prepare = [&](std::size_t i, CellScratch& sc, const HalfSpace& space) {
            if (plan[i] == kSplit) {
                search.split(generation[i], uppers[i], lowers[i], space);
                dropUpper[i] = search.discardable(uppers[i], sc);
                dropLower[i] = search.discardable(lowers[i], sc);
            } else if (plan[i] == kWhole) {
                dropUpper[i] = search.discardable(generation[i], sc);
            }
            done[i] = 1;
        };
        const std::ptrdiff_t cells = std::ptrdiff_t(g);
        // at least one: num_threads(0) would start a thread per core
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::max(1, std::min <int>(threadsFor(work), int(g))))
        for (std::ptrdiff_t i = 0; i < cells; ++i) {
            if (plan[std::size_t(i)] == kLeaf) continue;
#ifdef _OPENMP
            CellScratch& sc = scratch[std::size_t(omp_get_thread_num())];
#else
            CellScratch& sc = scratch[0];
#endif
            prepare(std::size_t(i), sc, planned);
        }

        next.clear();
        for (std::size_t i = 0; i < g; ++i) {
            FlatCell& cell = generation[i];
            if (splits > splitLimit || entries > entryBudget || sizes[i] <= std::size_t(maxPerCell)) {
                addLeaf(cell);
                continue;
            }
            if (!halvesShrink(cell.min, cell.max)) {
                // both halves would be this cell again, and theirs too
                if (!done[i] || plan[i] != kWhole) {
                    plan[i] = kWhole;
                    prepare(i, scratch[0], walked);
                }
                if (dropUpper[i]) entries -= cell.tris.size();
                else addLeaf(cell);
                continue;
            }
            progress(nullptr);
            ++splits;
            if (!done[i] || plan[i] != kSplit) {
                plan[i] = kSplit;
                prepare(i, scratch[0], walked);
            }
            entries -= sizes[i];
            if (!dropUpper[i]) {
                entries += uppers[i].tris.size();
                next.push_back(uppers[i]);
            }
            if (!dropLower[i]) {
                entries += lowers[i].tris.size();
                next.push_back(lowers[i]);
            }
        }
        generation.swap(next);
        std::swap(current, following);
    }
    for (std::size_t l = 0; l < leaves.size(); ++l) leaves[l].tris.first = leafRun.data() + leafAt[l];

    // the leaf list is built by head insertion: the last leaf comes first
    const int leafCount = int(leaves.size());
    dropRepeatedLeaves(leaves);
    const int uniqueCount = int(leaves.size());
    // Past the split limit the leaves are large and overlap heavily, so
    // that testing them one by one repeats most pairs many times over.
    std::size_t pairWork = 0;
    entries = 0;
    for (const FlatCell& leaf : leaves) {
        entries += leaf.tris.size();
        pairWork += leaf.tris.size() * leaf.tris.size();
    }
    if (!(pairWork > kTogetherAbove * entries + kDirectPairs && search.testLeavesTogether(leaves, pairWork))) {
        // which leaf finds a crossing does not matter: any order, any thread
        const std::ptrdiff_t unique = std::ptrdiff_t(uniqueCount);
        // at least one: num_threads(0) would start a thread per core
#pragma omp parallel for schedule(dynamic, 16) \
    num_threads(std::max(1, std::min <int>(threadsFor(entries), uniqueCount)))
        for (std::ptrdiff_t l = 0; l < unique; ++l) {
#ifdef _OPENMP
            CellScratch& sc = scratch[std::size_t(omp_get_thread_num())];
#else
            CellScratch& sc = scratch[0];
#endif
            search.testPairs(leaves[std::size_t(unique - 1 - l)], sc);
        }
    }
    // one line per percent: the text of the calls between would not change
    for (int done = 0, shown = -1; done < leafCount; ++done) {
        const int percent = int(100LL * done / leafCount);
        if (percent != shown) progress("Selecting intersections ... %d %%", shown = percent);
    }
    endProgress(true);

    int count = 0;
    const std::ptrdiff_t searched = std::ptrdiff_t(search.size());
#pragma omp parallel for schedule(static) reduction(+ : count) num_threads(threadsFor(search.size()))
    for (std::ptrdiff_t i = 0; i < searched; ++i) {
        Triangle* t = search.triangle(int(i));
        t->info = nullptr;
        if (search.hit(int(i))) {
            t->mark(TriangleBit::kSelected);
            ++count;
        } else {
            t->unmark(TriangleBit::kSelected);
        }
    }
    const char* suffix = inSelection ? " (in selection)" : "";
    if (count > 0) info("%d intersecting triangles have been selected%s.\n", count, suffix);
    else info("No intersecting triangles detected%s.\n", suffix);
    return count;
}

}  // namespace trimend
