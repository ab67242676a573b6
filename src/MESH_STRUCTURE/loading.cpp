// Building a clean mesh from indexed faces, as every file reader delivers them.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/bulk_memory.h"
#include "MESH_STRUCTURE/hashing.h"
#include "MESH_STRUCTURE/list_passes.h"
#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

ExtVertex** Triangulation::makeExtVertices() {
    // The entries are one block, which finishLoading releases through the
    // first; a spare entry, left null, ends the array. Both are touched once
    // and dropped after the build, so they come from bulk memory.
    const size_t n = static_cast<size_t>(V.numels);
    // an array of pointers, one past the vertices
    ExtVertex** ext = static_cast<ExtVertex**>(
        bulk::acquire((n + 1) * sizeof(ExtVertex*)));  // NOLINT(bugprone-sizeof-expression)
    ExtVertex* block = n ? static_cast<ExtVertex*>(bulk::acquire(n * sizeof(ExtVertex))) : nullptr;
    size_t i = 0;
    for (Vertex* v : elementsOf<Vertex>(V)) {
        ext[i] = new (&block[i]) ExtVertex(v);
        ++i;
    }
    ext[n] = nullptr;
    return ext;
}

namespace {

void addLoadEdge(ExtVertex* a, Edge* e) {
    if (a->n == a->capacity) {
        Edge** more = new Edge*[2 * static_cast<size_t>(a->capacity)];
        std::copy(a->VE, a->VE + a->n, more);
        if (a->VE != a->few) delete[] a->VE;
        a->VE = more;
        a->capacity *= 2;
    }
    a->VE[a->n++] = e;
}

// Removes the newest occurrence of e, keeping the order of the others.
void removeLoadEdge(ExtVertex* a, const Edge* e) {
    for (int i = a->n; i-- > 0;)
        if (a->VE[i] == e) {
            std::copy(a->VE + i + 1, a->VE + a->n, a->VE + i);
            --a->n;
            return;
        }
}

}  // namespace

Edge* Triangulation::createLoadEdge(ExtVertex* a, ExtVertex* b, bool reuse) {
    if (reuse) {
        // Newest first. Both lists hold the same a-b edges in creation order,
        // so the shorter one gives the same answer: a fan's hub is not walked
        // once per corner.
        const ExtVertex* s = b->n < a->n ? b : a;
        const Vertex* far = s == a ? b->v : a->v;
        for (int i = s->n; i-- > 0;)
            if (s->VE[i]->oppositeVertex(s->v) == far) return s->VE[i];
    }
    Edge* e = new Edge(a->v, b->v);
    if (!a->v->e0) a->v->e0 = e;
    if (!b->v->e0) b->v->e0 = e;
    addLoadEdge(a, e);
    addLoadEdge(b, e);
    E.appendHead(e);
    return e;
}

Triangle* Triangulation::createLoadTriangle(Edge* ea, Edge* eb, Edge* ec) {
    Edge* es[3] = {ea, eb, ec};
    Triangle** slot[3];
    for (int i = 0; i < 3; ++i) {
        slot[i] = !es[i]->t1 ? &es[i]->t1 : (!es[i]->t2 ? &es[i]->t2 : nullptr);
        if (!slot[i]) return nullptr;
    }
    if (ea == eb || eb == ec || ea == ec) return nullptr;
    Triangle* t = new Triangle(ea, eb, ec);
    for (int i = 0; i < 3; ++i) {
        const bool first = !es[i]->t1 && !es[i]->t2;
        loadTally.borderEdges += first ? 1 : -1;
        *slot[i] = t;
    }
    ++loadTally.triangles;
    T.appendHead(t);
    return t;
}

namespace {

// Removes a fresh edge that got no triangle. It was put at the head of E and
// at the end of both edge lists, so these searches stop after a few steps.
void dropLoadEdge(List& E, ExtVertex* a, ExtVertex* b, Edge* e) {
    E.removeData(e);
    removeLoadEdge(a, e);
    removeLoadEdge(b, e);
    // Another edge of the vertex must take over e0 (the newest), or a used
    // vertex would look isolated and be purged under its edges.
    if (a->v->e0 == e) a->v->e0 = a->n ? a->VE[a->n - 1] : nullptr;
    if (b->v->e0 == e) b->v->e0 = b->n ? b->VE[b->n - 1] : nullptr;
    delete e;
}

// t's edge at b other than `in`.
Edge* otherEdgeAround(const Triangle* t, const Edge* in, const Vertex* b) {
    for (Edge* f : {t->e1, t->e2, t->e3})
        if (f != in && f->hasVertex(b)) return f;
    return nullptr;
}

}  // namespace

bool Triangulation::createIndexedTriangle(ExtVertex** ext, int i, int j, int k) {
    // Repeated indices would make an edge from a vertex to itself.
    if (i == j || j == k || k == i) return false;
    ExtVertex* a = ext[i];
    ExtVertex* b = ext[j];
    ExtVertex* c = ext[k];
    Edge* ea = createLoadEdge(a, b, true);
    Edge* eb = createLoadEdge(b, c, true);
    Edge* ec = createLoadEdge(c, a, true);
    // A third or later triangle on one vertex pair gets an edge of its own;
    // cutAndStitch sorts the marked ones out.
    auto own = [&](Edge*& e, ExtVertex* p, ExtVertex* q) {
        if (e->isMarked(EdgeBit::kNonManifold) || (e->t1 && e->t2)) {
            e->mark(EdgeBit::kNonManifold);
            e = createLoadEdge(p, q, false);
            e->mark(EdgeBit::kNonManifold);
        }
    };
    own(ea, a, b);
    own(eb, b, c);
    own(ec, c, a);
    if (createLoadTriangle(ea, eb, ec)) return true;

    if (!ec->t1 && !ec->t2) dropLoadEdge(E, c, a, ec);
    if (!eb->t1 && !eb->t2) dropLoadEdge(E, b, c, eb);
    if (!ea->t1 && !ea->t2) dropLoadEdge(E, a, b, ea);
    return false;
}

namespace {

void releaseExtVertices(ExtVertex** ext) {
    if (!ext) return;
    // ext[0] is the block of all entries (makeExtVertices).
    size_t n = 0;
    for (; ext[n]; ++n) ext[n]->~ExtVertex();
    if (n) bulk::release(ext[0], n * sizeof(ExtVertex));
    bulk::release(ext, (n + 1) * sizeof(ExtVertex*));  // NOLINT(bugprone-sizeof-expression)
}

/// Welds and says what it did; true when anything merged.
bool weldAndReport(Triangulation& tin, double tolerance, const passes::MeshRuns& runs = passes::MeshRuns()) {
    int dropped = 0;
    const int welded = tin.weldWithRuns(tolerance, &dropped, runs);
    tin.loadFigures.verticesWelded += welded;
    tin.loadFigures.weldDroppedTriangles += dropped;
    if (welded > 0) info("Welded %d coincident boundary vertices.\n", welded);
    if (dropped > 0) warning("%d triangles with coinciding corners have been removed while welding.\n", dropped);
    return welded > 0;
}

/// Non-manifold cuts, orientation and the non-manifold vertex repairs. On
/// a large mesh each repair is first looked for on all threads, with the
/// lists' runs taken once, for as long as no repair has changed the lists.
void loadingRepairs(Triangulation& tin, passes::MeshRuns runs = passes::MeshRuns()) {
    Triangulation::LoadFigures& figures = tin.loadFigures;
    bool intact = runs.parallel();
    const int threads = runs.threads;
    int cut = 0;
    if (intact && passes::noneOf<Edge>(runs.e, threads, [](const Edge* e) {
            return e->isMarked(EdgeBit::kNonManifold) || e->isUnlinked();
        })) {
        tin.setDirty();
    } else {
        cut = tin.cutAndStitch();
        intact = false;
    }
    figures.nonManifoldEdgesCut += cut;
    if (cut) warning("Some cuts were necessary to load non manifold configuration.\n");
    int reversedCount = 0;
    int result = 0;
    bool reversed;
    int shells = -1;
    if (intact && passes::orientOnlyClosedShells(tin, runs, result, &reversedCount, &shells)) {
        reversed = result != 0;
    } else {
        reversed = (intact ? passes::orientByFlood(tin, &reversedCount) : tin.orientAllShells(&reversedCount)) != 0;
        intact = false;  // a cut adds edges
    }
    figures.trianglesReversed += reversedCount;
    if (reversed) warning("Some triangles have been reversed to achieve orientation.\n");
    int n = 0;
    if (!intact) n = tin.duplicateNonManifoldVertices();
    else if (!passes::allFansSingle(tin, runs)) n = passes::duplicateByFans(tin);
    intact = intact && n == 0;
    figures.nonManifoldVerticesDuplicated += n;
    if (n > 0) warning("%d non-manifold vertices have been duplicated.\n", n);
    if (!intact) {
        n = tin.splitDoubleTriangles();
    } else if (!passes::noDoubleTriangles(runs.e, threads)) {
        n = passes::splitDoubleTrianglesInTurn(tin);
        intact = false;
    } else {
        n = 0;
    }
    figures.doubleTriangleVerticesAdded += n;
    if (n > 0) warning("%d vertices have been added to split double-triangles.\n", n);
    // Nothing changed since the shells were labelled: the counts come cheap.
    if (intact) {
        tin.loadCounts.known = true;
        tin.loadCounts.shells = shells;
        tin.loadCounts.boundaries = passes::countBoundaries(runs);
    }
}

}  // namespace

void Triangulation::finishLoading(std::FILE* file, int faceCount, ExtVertex** ext, bool polygonsSplit) {
    loadCounts = LoadCounts();
    if (file) std::fclose(file);
    releaseExtVertices(ext);

    if (faceCount != 0) {
        info("Loaded %d vertices and %d faces.\n", V.numels, faceCount);
        if (polygonsSplit) warning("Some polygonal faces needed to be triangulated.\n");
        passes::MeshRuns runs = passes::meshRuns(*this);
        if (loadWeld.on && weldAndReport(*this, loadWeld.tolerance, runs)) runs = passes::meshRuns(*this);
        int n = 0;
        if (!runs.parallel() ||
            !passes::noneOf<Vertex>(runs.v, runs.threads, [](const Vertex* v) { return v->e0 == nullptr; })) {
            n = purgeUnlinkedVertices();
            if (n > 0) runs = passes::MeshRuns();
        }
        loadFigures.isolatedVerticesRemoved += n;
        if (n > 0) warning("%d isolated vertices have been removed.\n", n);
        loadingRepairs(*this, std::move(runs));
    }
    loadTally = LoadTally();
    setDirty();
}

bool Triangulation::weldLoadedMesh(double tolerance) {
    loadCounts = LoadCounts();
    const bool welded = weldAndReport(*this, tolerance);
    if (welded) loadingRepairs(*this);
    loadTally = LoadTally();
    setDirty();
    return welded;
}

int Triangulation::cutAndStitch() {
    std::vector<Edge*> work;
    bool unlinked = false;
    for (Edge* e : elementsOf<Edge>(E)) {
        if (!e->isMarked(EdgeBit::kNonManifold)) {
            unlinked = unlinked || e->isUnlinked();
            continue;
        }
        if (e->t1 && e->t2) {
            Edge* ne = new Edge(e->v2, e->v1);
            E.appendHead(ne);
            e->t2->replaceEdge(e, ne);
            ne->t2 = e->t2;
            e->t2 = nullptr;
        }
        work.push_back(e);
        e->unmark(EdgeBit::kNonManifold);
    }
    // The work list is walked head first, and the edges went in at its head.
    bool stitched = true;
    while (stitched) {
        stitched = false;
        for (auto it = work.rbegin(); it != work.rend(); ++it)
            if ((*it)->v1 && stitch(*it)) stitched = true;
    }
    // Only a stitch or an edge that came unlinked needs the pass over E.
    if (!work.empty() || unlinked) purgeUnlinkedEdges();
    setDirty();
    return static_cast<int>(work.size());
}

bool Triangulation::stitch(Edge* e) {
    if ((e->t1 == nullptr) == (e->t2 == nullptr)) return false;
    Triangle* t = e->t1 ? e->t1 : e->t2;
    for (Vertex* b : {e->v1, e->v2}) {
        Vertex* far = e->oppositeVertex(b);
        Triangle* cur = t;
        Edge* in = e;
        Edge* f = nullptr;
        for (;;) {
            Edge* g = otherEdgeAround(cur, in, b);
            if (!g) break;
            Triangle* n = g->oppositeTriangle(cur);
            if (!n) {
                f = g;
                break;
            }
            cur = n;
            in = g;
            if (cur == t) break;  // only a broken fan leads back to t
        }
        if (f && f != e && f->oppositeVertex(b) == far) {
            Triangle* ft = f->t1 ? f->t1 : f->t2;
            ft->replaceEdge(f, e);
            e->v1->e0 = e;
            e->v2->e0 = e;
            f->v1 = f->v2 = nullptr;
            f->t1 = f->t2 = nullptr;
            if (!e->t1) e->t1 = ft;
            else e->t2 = ft;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Welding at load: files that store a surface as a triangle soup, or as
// sheets whose borders coincide, come out of the readers with every border
// open. Boundary vertices at one position are merged where that pairs up
// boundary edges, and the mesh is rebuilt as if the file had been indexed
// that way, so the usual loading repairs see the joined surface.

namespace {

constexpr int kBorderBit = VertexBit::kWelded;  // numbered in info while welding
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
/// How far a group of coincident edges is searched for a partner (a file
/// with thousands of edges on one spot must not take quadratic time).
constexpr std::size_t kPartnerSearch = 64;

/// Disjoint sets over 0 .. n-1; a set's root is its smallest member.
class Sets {
public:
    explicit Sets(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0u); }
    std::uint32_t find(std::uint32_t a) {
        while (parent_[a] != a) {
            parent_[a] = parent_[parent_[a]];
            a = parent_[a];
        }
        return a;
    }
    bool unite(std::uint32_t a, std::uint32_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return false;
        if (a < b) parent_[b] = a;
        else parent_[a] = b;
        return true;
    }

private:
    std::vector<std::uint32_t> parent_;
};

std::uint64_t coordinateBits(double d) {
    if (d == 0) d = 0;  // -0 and +0 are one position
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

bool samePosition(const Point& p, const Point& q) { return p.x == q.x && p.y == q.y && p.z == q.z; }
bool finitePoint(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

std::size_t tableSize(std::size_t n) {
    std::size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    return cap;
}

/// Joins the vertices at exactly equal positions; returns the number of joins.
std::size_t joinEqualPositions(const std::vector<Vertex*>& bv, Sets& cls) {
    std::vector<std::uint32_t> slot(tableSize(bv.size()), kNone);
    const std::size_t mask = slot.size() - 1;
    std::vector<std::uint32_t> home(bv.size());
    for (std::uint32_t i = 0; i < bv.size(); ++i) {
        const Vertex& p = *bv[i];
        home[i] = std::uint32_t(
            mixBits(mixBits(mixBits(coordinateBits(p.x)) ^ coordinateBits(p.y)) ^ coordinateBits(p.z)) & mask);
    }
    // Lookups are bound by memory latency: the slots are fetched ahead.
    constexpr std::size_t kAhead = 16;
    std::size_t joins = 0;
    for (std::uint32_t i = 0; i < bv.size(); ++i) {
        if (i + kAhead < bv.size()) __builtin_prefetch(&slot[home[i + kAhead]]);
        const Vertex& p = *bv[i];
        if (!finitePoint(p)) continue;
        for (std::size_t h = home[i];; h = (h + 1) & mask) {
            if (slot[h] == kNone) {
                slot[h] = i;
                break;
            }
            if (samePosition(*bv[slot[h]], p)) {
                joins += cls.unite(slot[h], i);
                break;
            }
        }
    }
    return joins;
}

/// Joins the vertices closer than d to each other (and so, in chains, to
/// whole clusters); returns the number of joins. Grid cells of size d: a
/// partner lies in the same or a neighbouring cell.
std::size_t joinNearPositions(const std::vector<Vertex*>& bv, double d, Sets& cls) {
    struct Cell {
        std::int64_t x, y, z;
        std::uint32_t i;
        bool operator<(const Cell& o) const {
            if (x != o.x) return x < o.x;
            if (y != o.y) return y < o.y;
            if (z != o.z) return z < o.z;
            return i < o.i;
        }
        bool sameCell(const Cell& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    constexpr double kGridLimit = 1e15;  // beyond it cells are not integers any more
    std::vector<Cell> cells;
    cells.reserve(bv.size());
    for (std::uint32_t i = 0; i < bv.size(); ++i) {
        const Vertex& p = *bv[i];
        const double cx = std::floor(p.x / d), cy = std::floor(p.y / d), cz = std::floor(p.z / d);
        if (!(std::fabs(cx) < kGridLimit && std::fabs(cy) < kGridLimit && std::fabs(cz) < kGridLimit)) continue;
        cells.push_back({std::int64_t(cx), std::int64_t(cy), std::int64_t(cz), i});
    }
    std::sort(cells.begin(), cells.end());

    // Runs of one cell, found through a hash table on the cell coordinates.
    auto hashOf = [](std::int64_t x, std::int64_t y, std::int64_t z) {
        return mixBits(mixBits(mixBits(std::uint64_t(x)) ^ std::uint64_t(y)) ^ std::uint64_t(z));
    };
    std::vector<std::uint32_t> runStart(tableSize(cells.size()), kNone);
    const std::size_t mask = runStart.size() - 1;
    for (std::uint32_t k = 0; k < cells.size(); ++k) {
        if (k > 0 && cells[k].sameCell(cells[k - 1])) continue;
        std::size_t h = hashOf(cells[k].x, cells[k].y, cells[k].z) & mask;
        while (runStart[h] != kNone) h = (h + 1) & mask;
        runStart[h] = k;
    }
    auto findRun = [&](std::int64_t x, std::int64_t y, std::int64_t z) -> std::uint32_t {
        for (std::size_t h = hashOf(x, y, z) & mask; runStart[h] != kNone; h = (h + 1) & mask) {
            const Cell& c = cells[runStart[h]];
            if (c.x == x && c.y == y && c.z == z) return runStart[h];
        }
        return kNone;
    };

    const double d2 = d * d;
    std::size_t joins = 0;
    for (const Cell& c : cells) {
        const Vertex& p = *bv[c.i];
        for (std::int64_t dx = -1; dx <= 1; ++dx)
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dz = -1; dz <= 1; ++dz) {
                    const std::uint32_t run = findRun(c.x + dx, c.y + dy, c.z + dz);
                    if (run == kNone) continue;
                    const Cell& head = cells[run];
                    for (std::uint32_t k = run; k < cells.size() && cells[k].sameCell(head); ++k) {
                        const std::uint32_t j = cells[k].i;
                        // each pair once
                        if (j < c.i && p.squaredDistance(*bv[j]) < d2) joins += cls.unite(j, c.i);
                    }
                }
    }
    return joins;
}

/// A boundary edge as its triangle runs along it.
struct BorderEdge {
    std::uint64_t key;       ///< position classes of the two ends, smaller first
    std::uint32_t from, to;  ///< boundary-vertex numbers
    const Triangle* t;
    const Vertex* apex;  ///< t's corner off the edge
};

}  // namespace

int Triangulation::weldBoundaryVertices(double tolerance, int* dropped) {
    return weldWithRuns(tolerance, dropped, passes::MeshRuns());
}

int Triangulation::weldWithRuns(double tolerance, int* dropped, const passes::MeshRuns& runs) {
    if (dropped) *dropped = 0;
    // Every triangle made by the loader and no edge left open: nothing to do.
    if (loadTally.triangles == T.numels && loadTally.borderEdges == 0) return 0;
    // marked edges belong to bundles of more than two triangles
    auto isBorder = [](const Edge* e) {
        return !e->isMarked(EdgeBit::kNonManifold) && (e->t1 == nullptr) != (e->t2 == nullptr);
    };
    std::vector<Edge*> border;
    if (runs.parallel()) {
        std::vector<std::vector<Edge*>> found(runs.e.size());
        passes::forRuns(runs.e, runs.threads, [&](std::size_t r, Node* n, Node* end) {
            for (; n != end; n = n->next)
                if (isBorder(static_cast<Edge*>(n->data))) found[r].push_back(static_cast<Edge*>(n->data));
        });
        for (const auto& run : found) border.insert(border.end(), run.begin(), run.end());
    } else {
        for (Edge* e : elementsOf<Edge>(E))
            if (isBorder(e)) border.push_back(e);
    }
    if (border.size() < 2) return 0;

    // Boundary vertices, numbered through info (the old pointers kept).
    std::vector<Vertex*> bv;
    std::vector<void*> bvInfo;
    for (Edge* e : border)
        for (Vertex* v : {e->v1, e->v2}) {
            if (v->isMarked(kBorderBit)) continue;
            v->mark(kBorderBit);
            bvInfo.push_back(v->info);
            setIndex(v->info, std::intptr_t(bv.size()));
            bv.push_back(v);
        }
    auto id = [](const Vertex* v) { return std::uint32_t(indexOf(v->info)); };
    auto restoreBorder = [&]() {
        for (std::size_t b = 0; b < bv.size(); ++b) {
            bv[b]->info = bvInfo[b];
            bv[b]->unmark(kBorderBit);
        }
    };

    Sets cls(bv.size());  // positions
    const std::size_t joins = tolerance > 0 ? joinNearPositions(bv, tolerance, cls) : joinEqualPositions(bv, cls);
    if (joins == 0) {
        restoreBorder();
        return 0;
    }

    std::vector<BorderEdge> edges;
    edges.reserve(border.size());
    for (std::size_t k = 0; k < border.size(); ++k) {
        Edge* e = border[k];
        const Triangle* t = e->t1 ? e->t1 : e->t2;
        const Vertex* a = t->e1 == e ? t->v1() : (t->e2 == e ? t->v2() : t->v3());
        const Vertex* b = e->oppositeVertex(a);
        const std::uint32_t ca = cls.find(id(a)), cb = cls.find(id(b));
        if (ca == cb) continue;  // both ends at one position: nothing to pair with
        const std::uint64_t key = ca < cb ? (std::uint64_t(ca) << 32 | cb) : (std::uint64_t(cb) << 32 | ca);
        edges.push_back({key, id(a), id(b), t, t->oppositeVertex(e)});
    }
    std::vector<Edge*>().swap(border);
    // Grouped by key: bucketed by the smaller class (a counting sort, which
    // keeps E order), then each small bucket sorted by key and E order.
    std::vector<std::uint32_t> order(edges.size());
    {
        std::vector<std::uint32_t> start(bv.size() + 1, 0);
        for (const BorderEdge& x : edges) ++start[(x.key >> 32) + 1];
        for (std::size_t b = 0; b < bv.size(); ++b) start[b + 1] += start[b];
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::uint32_t k = 0; k < edges.size(); ++k) order[fill[edges[k].key >> 32]++] = k;
        for (std::size_t b = 0; b < bv.size(); ++b)
            std::sort(order.begin() + start[b], order.begin() + start[b + 1], [&](std::uint32_t i, std::uint32_t j) {
                return edges[i].key != edges[j].key ? edges[i].key < edges[j].key : i < j;
            });
    }

    // Two triangles on the same three positions would fold onto each other.
    auto sameApex = [&](const Vertex* p, const Vertex* q) {
        if (p == q || samePosition(*p, *q)) return true;
        return p->isMarked(kBorderBit) && q->isMarked(kBorderBit) && cls.find(id(p)) == cls.find(id(q));
    };
    Sets merged(bv.size());
    std::size_t unions = 0;
    std::vector<char> paired(edges.size(), 0);
    for (std::size_t g0 = 0, g1; g0 < order.size(); g0 = g1) {
        const std::uint64_t key = edges[order[g0]].key;
        for (g1 = g0 + 1; g1 < order.size() && edges[order[g1]].key == key;) ++g1;
        if (g1 - g0 < 2) continue;
        // Edges running against each other first: they join consistently
        // oriented triangles. Then the rest, which orientation sorts out.
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = g0; i < g1; ++i) {
                if (paired[i]) continue;
                const BorderEdge& x = edges[order[i]];
                for (std::size_t j = i + 1; j < g1 && j <= i + kPartnerSearch; ++j) {
                    if (paired[j]) continue;
                    const BorderEdge& y = edges[order[j]];
                    const bool against = cls.find(x.from) == cls.find(y.to);
                    if ((pass == 0 && !against) || x.t == y.t || sameApex(x.apex, y.apex)) continue;
                    paired[i] = paired[j] = 1;
                    unions += merged.unite(x.from, against ? y.to : y.from);
                    unions += merged.unite(x.to, against ? y.from : y.to);
                    break;
                }
            }
    }
    if (unions == 0) {
        restoreBorder();
        return 0;
    }
    std::vector<BorderEdge>().swap(edges);

    // The survivor of each merged set is its first vertex in V.
    const std::size_t nv = std::size_t(V.numels);
    std::vector<Vertex*> verts;
    std::vector<void*> oldInfo;
    std::vector<std::uint32_t> posOf(bv.size());
    verts.reserve(nv);
    oldInfo.reserve(nv);
    for (Vertex* v : elementsOf<Vertex>(V)) {
        if (v->isMarked(kBorderBit)) {
            posOf[id(v)] = std::uint32_t(verts.size());
            oldInfo.push_back(bvInfo[id(v)]);
        } else {
            oldInfo.push_back(v->info);
        }
        verts.push_back(v);
    }
    std::vector<std::uint32_t> survivor(bv.size(), kNone);
    for (std::uint32_t b = 0; b < bv.size(); ++b) {
        std::uint32_t& s = survivor[merged.find(b)];
        s = std::min(s, posOf[b]);
    }
    std::vector<std::uint32_t> target(nv);
    std::iota(target.begin(), target.end(), 0u);
    for (std::uint32_t b = 0; b < bv.size(); ++b) target[posOf[b]] = survivor[merged.find(b)];
    std::vector<int> newIndex(nv);
    int kept = 0;
    for (std::size_t p = 0; p < nv; ++p) newIndex[p] = target[p] == p ? kept++ : newIndex[target[p]];

    // The triangles in the order they were made (new ones go to the head).
    for (std::size_t p = 0; p < nv; ++p) setIndex(verts[p]->info, std::intptr_t(p));
    std::vector<std::array<int, 3>> faces;
    faces.reserve(std::size_t(T.numels));
    for (Node* n = T.tail; n; n = n->prev) {
        const Triangle* t = static_cast<const Triangle*>(n->data);
        faces.push_back({newIndex[std::size_t(indexOf(t->v1()->info))], newIndex[std::size_t(indexOf(t->v2()->info))],
                         newIndex[std::size_t(indexOf(t->v3()->info))]});
    }
    T.freeNodes(releaseTriangle);
    E.freeNodes(releaseEdge);
    Node* n = V.head;
    for (std::size_t p = 0; p < nv; ++p) {
        Node* next = n->next;
        Vertex* v = verts[p];
        if (target[p] != p) {
            delete v;
            V.removeNode(n);
        } else {
            v->e0 = nullptr;
            v->info = oldInfo[p];
            v->unmark(kBorderBit);
        }
        n = next;
    }

    ExtVertex** ext = makeExtVertices();
    int lost = 0;
    for (const auto& f : faces)
        if (f[0] == f[1] || f[1] == f[2] || f[2] == f[0] || !createIndexedTriangle(ext, f[0], f[1], f[2])) ++lost;
    releaseExtVertices(ext);
    setDirty();
    if (dropped) *dropped = lost;
    return int(nv) - kept;
}

}  // namespace trimend
