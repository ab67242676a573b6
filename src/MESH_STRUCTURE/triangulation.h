#pragma once
// Pointer-linked triangle mesh: vertices, edges, triangles and their container.
//
// Orientation convention, kept by every operation:
// - a triangle's vertices are first = e3∩e1, second = e1∩e2, third = e2∩e3;
//   it runs along e1 first→second, e2 second→third, e3 third→first;
// - an edge's t1 is the triangle that runs along it from v1 to v2, t2 the one
//   that runs from v2 to v1;
// - the normal is (second − first) × (third − first), normalised.
//
// Mask bits are named per element type below (TriangleBit, EdgeBit,
// VertexBit), with the operations that own each one.
//
// Memory layout (64-bit): a Vertex is 48 bytes (x, y, z, info, mask, e0), an
// Edge 48 (mask, v1, v2, t1, t2, info), a Triangle 40 (mask, e1, e2, e3,
// info), and each sits in one 24-byte list Node of V, E or T. Elements and
// nodes come from per-type pools without a per-object header, in blocks cut
// from 8 MB regions (2 MB pages where the system has them). A closed mesh
// has about half as many vertices and half again as many edges as
// triangles: 36 + 108 + 64 = 208 bytes per triangle, 266 MB for 1.28 million
// triangles (the process then holds some 260 MiB in all).
//
// While a file is read, the loader adds an ExtVertex (72 bytes) and a
// pointer to it per vertex, about 40 bytes per triangle, released when the
// build ends: a 1.28-million-triangle load peaks at some 305 MiB. A load
// that knows its counts has a lower bound of the pool memory it will take
// brought in by a few threads of their own while it builds (prepareLoad),
// so those pages count from the start of the load. The loading repairs
// and counts of a large mesh use the info pointers of its vertices and
// triangles (null after a build) as scratch while they run. The repair's
// whole-mesh search adds its scratch on top of the mesh while it runs (the
// peak of a default repair): 39 bytes per candidate triangle (pointer 8,
// float boxes 24, packed normal 6, flags 1) and 4 per cell entry, in two
// runs of cells that take turns. At 1.28 million triangles the process then
// holds some 322 MiB; the checks after the search and the writer reuse that
// memory, and the run peaks at some 326 MiB (342 MB).
//
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "list.h"
#include "point.h"

namespace trimend {

class Edge;
class Triangle;
namespace passes {
struct MeshRuns;
}

// Mask bits, per element type, with their owners. Every bit but the
// triangle selection is scratch: the operation that sets it clears it again
// before it returns (ScratchBits does that on leaving a scope). Bits shared
// by several owners are never used by two of them at once.

struct TriangleBit {
    enum : int {
        kSelected = 0,   ///< the selection; persists between operations
                         ///< (handle removal's disk growth: masks zeroed first)
        kVisited = 1,    ///< orientation, shell listing, component detaching;
                         ///< shell removal, the degeneracy queue, handle
                         ///< candidates, the self-intersection flood
        kFlipped = 2,    ///< flipNormals, topTriangle; joining's component walk
        kCollected = 3,  ///< updateCounts, copySelection, trianglesWithinRadius;
                         ///< the self-intersection cell under test
        kPartA = 4,      ///< joining: first component; cut, dilation: second surface
        kPartB = 5,      ///< joining: second component; cut, dilation: first surface
        kInsideA = 6,    ///< joining, cut, dilation: inside the triangles of kPartA
        kInsideB = 7,    ///< joining: inside the triangles of kPartB
    };
};

struct EdgeBit {
    enum : int {
        kNonManifold = 0,  ///< found non-manifold while loading, consumed by
                           ///< cutAndStitch; topTriangle; smoothing's region;
                           ///< handle removal's disk growth
        kOriented = 1,     ///< forceNormalConsistence;
                           ///< self-intersection edge listing
        kFlipped = 2,      ///< already reversed by flipNormals
        kCollected = 3,    ///< copySelection; a hole patch's rim
        kFeature = 7,      ///< remeshing: a feature edge kept in place
    };
};

struct VertexBit {
    enum : int {
        kMarked = 0,   ///< widenSelection, selectBoundaryTriangles, topTriangle;
                       ///< ear refusal in hole triangulation, fairing, smoothing,
                       ///< cut, self-intersection candidates, remeshing's
                       ///< border vertices, handle removal's disk growth
        kWalked = 1,   ///< boundary loop collected for joining; hole rims and
                       ///< the hole search; remeshing's corners
        kWelded = 2,   ///< numbered in info while coincident borders are welded
        kCounted = 3,  ///< boundary vertex during updateCounts; copySelection
        kPartA = 4,    ///< joining: first component; dilation: second surface
        kPartB = 5,    ///< joining: second component; dilation: first surface
    };
};

/// Mask helpers shared by the three element types.
struct Marked {
    std::uint8_t mask = 0;
    bool isMarked(int bit) const { return (mask >> bit) & 1u; }
    void mark(int bit) { mask = std::uint8_t(mask | (1u << bit)); }
    void unmark(int bit) { mask = std::uint8_t(mask & ~(1u << bit)); }
};

/// Stores a small integer in an info pointer, and reads it back.
inline void setIndex(void*& info, std::intptr_t i) { info = reinterpret_cast<void*>(i); }
inline std::intptr_t indexOf(const void* info) { return reinterpret_cast<std::intptr_t>(info); }

/// Typed access to an element's scratch pointer.
template <class T, class E>
T* infoAs(const E* elem) {
    return static_cast<T*>(elem->info);
}
template <class E, class T>
void setInfo(E* elem, T* p) {
    elem->info = const_cast<void*>(static_cast<const void*>(p));
}

class Vertex : public Point, public Marked {
public:
    Edge* e0 = nullptr;  ///< one incident edge; null for an isolated vertex

    Vertex() = default;
    Vertex(double a, double b, double c) : Point(a, b, c) {}
    explicit Vertex(const Point& p) : Point(p) {}

    /// Elements come from per-thread blocks and go back to a free list.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

    List vertexEdges() const;
    List vertexNeighbors() const;
    List vertexTriangles() const;
    int valence() const;
    /// With bit -1: the fan is open. With bit >= 0 also when the fan mixes
    /// triangles with and without that mask bit.
    bool isOnBoundary(int bit = -1) const;
    Edge* nextBoundaryEdge(int bit = -1) const;
    Edge* prevBoundaryEdge(int bit = -1) const;
    Vertex* nextOnBoundary() const;
    Vertex* prevOnBoundary() const;
    Edge* getEdge(const Vertex* w) const;
    /// Angle-weighted normal; zero vector when the weighted sum vanishes.
    Point vertexNormal() const;
};

class Edge : public Marked {
public:
    Vertex* v1 = nullptr;
    Vertex* v2 = nullptr;
    Triangle* t1 = nullptr;  ///< runs v1 → v2
    Triangle* t2 = nullptr;  ///< runs v2 → v1
    void* info = nullptr;

    Edge() = default;
    Edge(Vertex* a, Vertex* b) : v1(a), v2(b) {}

    /// Elements come from per-thread blocks and go back to a free list.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

    bool isUnlinked() const { return v1 == nullptr || v2 == nullptr; }
    Vertex* oppositeVertex(const Vertex* v) const { return v == v1 ? v2 : (v == v2 ? v1 : nullptr); }
    /// Inline: whole-mesh loops ask it three times per triangle.
    Vertex* commonVertex(const Edge* f) const {
        if (v1 == f->v1 || v1 == f->v2) return v1;
        if (v2 == f->v1 || v2 == f->v2) return v2;
        return nullptr;
    }
    bool hasVertex(const Vertex* v) const { return v == v1 || v == v2; }
    Triangle* oppositeTriangle(const Triangle* t) const { return t == t1 ? t2 : (t == t2 ? t1 : nullptr); }
    bool isOnBoundary() const { return t1 == nullptr || t2 == nullptr; }
    bool replaceVertex(const Vertex* oldv, Vertex* newv);
    bool replaceTriangle(const Triangle* oldt, Triangle* newt);
    /// Exchanges v1 and v2 only.
    void invert() {
        Vertex* v = v1;
        v1 = v2;
        v2 = v;
    }
    Point toVector() const { return *v2 - *v1; }
    double length() const { return v1->distance(*v2); }
    double squaredLength() const { return v1->squaredDistance(*v2); }
    Point getMidPoint() const { return (*v1 + *v2) * 0.5; }
};

class Triangle : public Marked {
public:
    Edge* e1 = nullptr;
    Edge* e2 = nullptr;
    Edge* e3 = nullptr;
    void* info = nullptr;

    Triangle() = default;
    Triangle(Edge* a, Edge* b, Edge* c) : e1(a), e2(b), e3(c) {}

    /// Elements come from per-thread blocks and go back to a free list.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

    bool isUnlinked() const { return e1 == nullptr; }
    Vertex* v1() const { return e3->commonVertex(e1); }  ///< first
    Vertex* v2() const { return e1->commonVertex(e2); }  ///< second
    Vertex* v3() const { return e2->commonVertex(e3); }  ///< third

    Vertex* oppositeVertex(const Edge* e) const;
    Edge* nextEdge(const Edge* e) const {
        if (e == e1) return e2;
        if (e == e2) return e3;
        if (e == e3) return e1;
        return nullptr;
    }
    Edge* prevEdge(const Edge* e) const;
    Triangle* oppositeTriangle(const Edge* e) const { return e->oppositeTriangle(this); }
    Edge* commonEdge(const Triangle* t) const {
        if (e1 == t->e1 || e1 == t->e2 || e1 == t->e3) return e1;
        if (e2 == t->e1 || e2 == t->e2 || e2 == t->e3) return e2;
        if (e3 == t->e1 || e3 == t->e2 || e3 == t->e3) return e3;
        return nullptr;
    }
    bool replaceEdge(const Edge* olde, Edge* newe);
    bool hasVertex(const Vertex* v) const;
    /// The edge of this triangle joining v and w, or null.
    Edge* edgeOf(const Vertex* v, const Vertex* w) const;

    Point normal() const;
    Point areaVector() const;
    double area() const { return areaVector().length() * 0.5; }
    Point centroid() const;
    double angleAtVertex(const Vertex* v) const;
    double dihedralAngle(const Triangle* t) const;
    Edge* capEdge() const;
    Edge* needleEdge() const;
    bool isDegenerate() const { return capEdge() != nullptr || needleEdge() != nullptr; }
    bool overlaps() const;
    /// Whether t, across their common edge, runs the other way (true without one).
    bool checkAdjNor(const Triangle* t) const {
        Edge* c = commonEdge(t);
        if (!c) return true;
        return c->commonVertex(nextEdge(c)) != c->commonVertex(t->nextEdge(c));
    }
};

#if UINTPTR_MAX == 0xffffffffffffffffu
static_assert(sizeof(Vertex) == 48 && sizeof(Edge) == 48 && sizeof(Triangle) == 40,
              "the element sizes above are what the memory figures count");
#endif

/// Sort comparisons for List::sort over edges.
int edgeLengthCompare(const void* a, const void* b);
int edgeCompare(const void* a, const void* b);

/// A vertex while a file is read, with the edges created at it so far, in
/// creation order (VE[0] the oldest). Most vertices have few: they are kept
/// in `few`, a longer list on the heap.
struct ExtVertex {
    static constexpr int kFew = 6;
    Vertex* v = nullptr;
    Edge** VE = few;
    int n = 0;
    int capacity = kFew;
    Edge* few[kFew];

    ExtVertex() = default;
    explicit ExtVertex(Vertex* x) : v(x) {}
    ExtVertex(const ExtVertex&) = delete;
    ExtVertex& operator=(const ExtVertex&) = delete;
    ~ExtVertex() {
        if (VE != few) delete[] VE;
    }
};

class Triangulation {
public:
    int n_boundaries = 0;
    int n_handles = 0;
    int n_shells = 0;
    bool d_boundaries = false;
    bool d_handles = false;
    bool d_shells = false;
    List V;  ///< owns the vertices
    List E;  ///< owns the edges
    List T;  ///< owns the triangles

    Triangulation() = default;
    /// Deep copy with the same connectivity; masks 0; info copied when cloneInfo.
    Triangulation(const Triangulation& src, bool cloneInfo);
    Triangulation(const Triangulation&) = delete;
    Triangulation& operator=(const Triangulation&) = delete;
    virtual ~Triangulation();

    void setDirty() { d_boundaries = d_handles = d_shells = true; }

    // ---- creation ----
    Vertex* newVertex(double x, double y, double z);  ///< at the tail of V
    Vertex* newVertex(const Point& p);                ///< at the tail of V
    Edge* createEdge(Vertex* v1, Vertex* v2);
    Triangle* createTriangle(Edge* e1, Edge* e2, Edge* e3);
    void appendMesh(Triangulation& other);
    void prependMesh(Triangulation& other);

    // ---- purge of unlinked elements ----
    int purgeUnlinkedTriangles();
    int purgeUnlinkedEdges();
    int purgeUnlinkedVertices();

    // ---- orientation and loading repairs ----
    /// With `reversed`, adds how many triangles of the shell changed
    /// orientation (each counted once; on a shell that had to be cut the
    /// count is a close estimate).
    int forceNormalConsistence(Triangle* t, int* reversed = nullptr);
    int orientAllShells(int* reversed = nullptr);
    void flipNormals(Triangle* t);
    Triangle* topTriangle(Triangle* t);
    int duplicateNonManifoldVertices();
    int splitDoubleTriangles();
    int cutAndStitch();
    bool stitch(Edge* e);

    // ---- loader interface ----
    Edge* createLoadEdge(ExtVertex* a, ExtVertex* b, bool reuse);
    Triangle* createLoadTriangle(Edge* ea, Edge* eb, Edge* ec);
    bool createIndexedTriangle(ExtVertex** ext, int i, int j, int k);
    /// Closes `file` (may be null), releases ext[0..V.numels-1] and the array,
    /// reports and repairs (welding first when loadWeld is on); resets loadTally.
    void finishLoading(std::FILE* file, int faceCount, ExtVertex** ext, bool polygonsSplit);
    /// ExtVertex array for the vertices in V order (release with finishLoading).
    ExtVertex** makeExtVertices();
    /// Before a load of about this many more vertices and faces: the memory
    /// they surely take is brought in ahead (see bulk::reservePools).
    /// Changes nothing but the time; counts are hints, never trusted further.
    void prepareLoad(long vertices, long faces);

    /// Whether finishLoading welds (weldBoundaryVertices) before its repairs.
    /// Off unless a LoadWeldScope is active: load() runs the readers in one.
    struct WeldSetting {
        bool on = false;
        double tolerance = 0;
    };
    WeldSetting loadWeld;
    /// Kept by createLoadTriangle since the last finishLoading: the triangles
    /// it made and the edges it left with one triangle, so that welding can
    /// tell a closed mesh without looking at every edge.
    struct LoadTally {
        long triangles = 0;
        long borderEdges = 0;
    };
    LoadTally loadTally;
    /// What loading found and repaired, summed over the loads into this
    /// mesh; for reports only (the messages say the same).
    struct LoadFigures {
        const char* format = nullptr;  ///< name of the reader load() chose
        int verticesWelded = 0;
        int weldDroppedTriangles = 0;
        int isolatedVerticesRemoved = 0;
        int nonManifoldEdgesCut = 0;
        int nonManifoldVerticesDuplicated = 0;
        int doubleTriangleVerticesAdded = 0;
        int polygonsSplit = 0;  ///< faces of more than three corners
        int trianglesReversed = 0;
    };
    LoadFigures loadFigures;
    /// The shell and boundary counts, when finishLoading's passes found them
    /// on the way (a large mesh that needed no repair); for updateCounts
    /// right after the load (load() takes them), stale after any edit.
    struct LoadCounts {
        bool known = false;
        int shells = 0;
        int boundaries = 0;
    };
    LoadCounts loadCounts;
    /// On a mesh as the readers build it, before finishLoading's repairs:
    /// merges boundary vertices at the same position (closer than
    /// `tolerance` when it is > 0) where that pairs boundary edges of two
    /// triangles, preferring pairs that run against each other. Never pairs
    /// two edges whose triangles would lie on the same three positions.
    /// When anything merges, the mesh is rebuilt from its triangles (in
    /// their creation order) on the surviving vertices (the first in V of
    /// each merged set; V order kept); triangles left with two equal
    /// corners are dropped and counted in `dropped`. Returns the number of
    /// vertices merged away; 0 leaves the mesh untouched. Uses vertex bit 2
    /// and restores the info pointers.
    int weldBoundaryVertices(double tolerance = 0, int* dropped = nullptr);
    /// weldBoundaryVertices with the runs of the lists taken already (see
    /// list_passes.h), for the loader.
    int weldWithRuns(double tolerance, int* dropped, const passes::MeshRuns& runs);
    /// For a reader that does not end with finishLoading: welds a loaded mesh
    /// and, when anything merged, runs the loading repairs on it (cuts,
    /// orientation, non-manifold vertices). True when anything merged.
    bool weldLoadedMesh(double tolerance);

    // ---- editing operators ----
    Vertex* splitEdge(Edge* e, const Point& p, bool copyMask = false);
    Vertex* splitTriangle(Triangle* t, const Point& p, bool force = false);
    bool swapEdge(Edge* e, bool fast = false);
    bool collapseEdge(Edge* e, const Point& p);
    bool collapseEdgeToMidpoint(Edge* e);
    bool mergeEdge(Edge* e, Edge* f);
    Triangle* bridgeEdges(Edge* ea, Edge* eb);
    void unlinkTriangle(Triangle* t);
    void dismantleTriangle(Triangle* t);
    int removeSelectedTriangles();
    void removeShell(Triangle* t);

    // ---- components, selections, report ----
    void updateCounts();
    /// updateCounts right after a load: takes loadCounts when they are known
    /// (the same figures) and forgets them.
    void updateCountsAfterLoad();
    void printReport();
    /// List of Lists of triangles, one per shell; release the inner lists
    /// with releaseShellList.
    List listShells();
    static void releaseShellList(List& shells);
    std::unique_ptr<Triangulation> copyShell(Triangle* t, bool keepRef = false);
    std::unique_ptr<Triangulation> copySelection(Triangle* t = nullptr, bool keepRef = false);
    std::unique_ptr<Triangulation> detachShell(Triangle* t, bool keepRef = false);
    std::unique_ptr<Triangulation> detachFirstShell(bool keepRef = false);
    void setTriangleBit(int b);
    void clearTriangleBit(int b);
    int widenSelection();
    int selectBoundaryTriangles();
    void flipSelection(Triangle* t = nullptr);
    List trianglesWithinRadius(Triangle* t, double radius, const Point& centre);
    int selectSphericalRegion(Triangle* t, double radius, const Point& centre);
    double boundingBox(Point& min, Point& max) const;
    void clearAllMarks();

    /// Zips boundary edges with coincident end points (consistently oriented
    /// pairs only); returns the number of merges and zip steps.
    int mergeCoincidentEdges();

    static void releaseVertex(void* p);
    static void releaseEdge(void* p);
    static void releaseTriangle(void* p);
};

/// Sets tin.loadWeld for its lifetime (the readers' finishLoading sees it).
class LoadWeldScope {
public:
    LoadWeldScope(Triangulation& tin, bool on, double tolerance) : tin_(tin), saved_(tin.loadWeld) {
        tin.loadWeld.on = on;
        tin.loadWeld.tolerance = tolerance;
    }
    ~LoadWeldScope() { tin_.loadWeld = saved_; }
    LoadWeldScope(const LoadWeldScope&) = delete;
    LoadWeldScope& operator=(const LoadWeldScope&) = delete;

private:
    Triangulation& tin_;
    Triangulation::WeldSetting saved_;
};

}  // namespace trimend
