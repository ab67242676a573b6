// Degeneracy removal, folded pairs, coincident edges and the geometry check.

#include "repair/degeneracies.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <system_error>
#include <vector>

#include "MESH_STRUCTURE/hashing.h"
#include "MESH_STRUCTURE/io/coordinate_text.h"
#include "MESH_STRUCTURE/messages.h"
#include "repair/corners.h"
#include "repair/first_change.h"
#include "repair/holes.h"
#include "repair/parallel.h"
#include "repair/predicates.h"
#include "repair/shells.h"

namespace trimend {
namespace {

constexpr int kSelected = TriangleBit::kSelected;
constexpr int kQueued = TriangleBit::kVisited;
constexpr int kMaxRequeues = 10;

/// Triangles waiting for a visit; bit kQueued marks membership.
class WorkList {
public:
    void pushTail(Triangle* t) {
        t->mark(kQueued);
        q_.push_back(t);
    }
    void pushHead(Triangle* t) {
        t->mark(kQueued);
        q_.push_front(t);
    }
    /// Queues t at the tail unless it is already waiting.
    void offer(Triangle* t) {
        if (t && !t->isUnlinked() && !t->isMarked(kQueued)) pushTail(t);
    }
    bool empty() const { return q_.empty(); }
    Triangle* pop() {
        Triangle* t = q_.front();
        q_.pop_front();
        t->unmark(kQueued);
        return t;
    }

private:
    std::deque<Triangle*> q_;
};

// ---- cheap screens in front of the kernel's angle tests ----
//
// Point::getAngle snaps a cosine within acosTolerance of 1 or -1 to an angle
// of 0 or pi. Both its cosine and the ones computed here are within a few
// units in the last place of the exact value (for lengths in the admitted
// range), so a cosine that stays kScreenMargin clear of the snapping bands
// decides the test without an acos; anything closer goes to the kernel.

constexpr double kScreenMargin = 1e-9;

/// Squared lengths for which the rounding bound above holds.
bool admissible(double squared) { return squared > 1e-140 && squared < 1e140; }

/// The largest |cosine| that is safely outside both snapping bands; not
/// positive when the tolerance leaves no such cosine.
double clearCosine() { return 1 - acosTolerance - kScreenMargin; }

/// False only when every corner angle of t is safely away from 0 and pi and
/// no edge is short, so that Triangle::isDegenerate is false as well.
bool mayBeDegenerate(const Triangle* t) {
    const Corners k(t);
    const Vertex* a = k.a;
    const Vertex* b = k.b;
    const Vertex* c = k.c;
    const double ux = b->x - a->x, uy = b->y - a->y, uz = b->z - a->z;  // a to b
    const double vx = c->x - b->x, vy = c->y - b->y, vz = c->z - b->z;  // b to c
    const double wx = a->x - c->x, wy = a->y - c->y, wz = a->z - c->z;  // c to a
    const double lu = ux * ux + uy * uy + uz * uz;
    const double lv = vx * vx + vy * vy + vz * vz;
    const double lw = wx * wx + wy * wy + wz * wz;
    if (!(admissible(lu) && admissible(lv) && admissible(lw))) return true;
    const double limit = clearCosine();
    const double ca = -(ux * wx + uy * wy + uz * wz) / std::sqrt(lu * lw);
    const double cb = -(vx * ux + vy * uy + vz * uz) / std::sqrt(lv * lu);
    const double cc = -(wx * vx + wy * vy + wz * vz) / std::sqrt(lw * lv);
    return !(std::fabs(ca) < limit && std::fabs(cb) < limit && std::fabs(cc) < limit);
}

/// Cosine between the area vectors of the two triangles of e, as the
/// dihedral angle starts from; NaN when the kernel has to decide (a missing
/// triangle, a vanishing or extreme area vector).
double normalCosine(const Edge* e) {
    if (!e->t1 || !e->t2) return std::numeric_limits<double>::quiet_NaN();
    const Point a = Corners(e->t1).areaVector();
    const Point b = Corners(e->t2).areaVector();
    const double la = a * a, lb = b * b;
    if (!(admissible(la) && admissible(lb))) return std::numeric_limits<double>::quiet_NaN();
    return (a * b) / std::sqrt(la * lb);
}

/// True when the cosine proves the pair is not folded (dihedral angle not pi).
bool clearlyUnfolded(double cosine) { return cosine > -1 + acosTolerance + kScreenMargin; }

bool isFolded(const Edge* e) {
    if (clearlyUnfolded(normalCosine(e))) return false;
    return e->t1 && e->t2 && e->t1->dihedralAngle(e->t2) == kPi;
}

// ---- coincidence hints for checkGeometry ----
//
// The sorted walks of checkGeometry report neighbours that compare equal.
// Most meshes have none, and a hash table says so in linear time: when no two
// elements have equal coordinates (==, which every pair the comparisons call
// equal satisfies), the walk would report nothing and the sort is skipped.

/// Hash of a coordinate; -0 and +0 hash alike, since they compare equal.
std::uint64_t coordinateHash(std::uint64_t h, double c) {
    c += 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    return mixBits(h ^ bits) + 0x9e3779b97f4a7c15ULL;
}

std::uint64_t pointHash(const Point* p) { return coordinateHash(coordinateHash(coordinateHash(0, p->x), p->y), p->z); }

bool sameCoordinates(const Point* a, const Point* b) { return a->x == b->x && a->y == b->y && a->z == b->z; }

/// Open-addressing set of elements of an array, each slot the element's
/// index with 32 bits of its hash beside it: probes compare those bits and
/// read an element only when they match, so an insertion costs about one
/// miss in the table instead of one per slot it passes. false from insert()
/// when an equal element is in already.
template <class T>
class CoincidenceTable {
public:
    /// Empty slots on success (none without `allocate`); allocation failure
    /// (or more elements than 32 bits number) leaves ok() false.
    explicit CoincidenceTable(const std::vector<T*>& elements, bool allocate = true)
        : elements_(elements), size_(elements.size() * 3 / 2 + 1) {
        if (allocate && elements.size() < 0xffffffffu) slots_ = new (std::nothrow) std::uint64_t[size_]();
    }
    ~CoincidenceTable() { delete[] slots_; }
    CoincidenceTable(const CoincidenceTable&) = delete;
    CoincidenceTable& operator=(const CoincidenceTable&) = delete;
    bool ok() const { return slots_ != nullptr; }

    /// May run on several threads at once: a slot is claimed atomically,
    /// and of two equal elements the later one meets the earlier on its way.
    template <class Equal>
    bool insert(std::size_t index, std::uint64_t hash, Equal equal) {
        const std::uint64_t tag = hash & 0xffffffffu;  // the slot comes from the high bits
        const std::uint64_t mine = tag << 32 | (std::uint64_t(index) + 1);
        std::size_t i = std::size_t((unsigned __int128)hash * size_ >> 64);
        for (;;) {
            std::uint64_t held = __atomic_load_n(&slots_[i], __ATOMIC_ACQUIRE);
            if (!held) {
                std::uint64_t expected = 0;
                if (__atomic_compare_exchange_n(&slots_[i], &expected, mine, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                    return true;
                held = expected;
            }
            if (held >> 32 == tag && equal(elements_[std::size_t(held & 0xffffffffu) - 1], elements_[index]))
                return false;
            if (++i == size_) i = 0;
        }
    }

private:
    const std::vector<T*>& elements_;
    std::size_t size_;
    std::uint64_t* slots_ = nullptr;
};

/// 1 when two vertices have the same coordinates, 0 when none do, -1 when
/// the table cannot be allocated.
int hasCoincidentVertices(Triangulation& tin) {
    const std::vector<Vertex*> vs = arrayOf<Vertex>(tin.V);
    CoincidenceTable<Vertex> table(vs);
    if (!table.ok()) return -1;
    bool found = false;
    const std::ptrdiff_t n = std::ptrdiff_t(vs.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(vs.size()))
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (__atomic_load_n(&found, __ATOMIC_RELAXED)) continue;
        const Vertex* v = vs[std::size_t(i)];
        if (!table.insert(std::size_t(i), pointHash(v),
                          [](const Vertex* a, const Vertex* b) { return sameCoordinates(a, b); }))
            __atomic_store_n(&found, true, __ATOMIC_RELAXED);
    }
    return found ? 1 : 0;
}

/// The same for edges between the same two vertices (when `look`). Without
/// coincident vertices these are the only coincident edges there can be.
/// The same pass puts the normalCosine of each edge with two triangles into
/// `cosines`, for the fold and angle walk that follows.
int hasDoubledEdges(const std::vector<Edge*>& es, std::vector<double>& cosines, bool look) {
    CoincidenceTable<Edge> table(es, look);
    const bool lookup = look && table.ok();
    bool found = false;
    const std::ptrdiff_t n = std::ptrdiff_t(es.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(es.size()))
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const Edge* e = es[std::size_t(i)];
        if (e->t1 && e->t2) cosines[std::size_t(i)] = normalCosine(e);
        if (!lookup || __atomic_load_n(&found, __ATOMIC_RELAXED)) continue;
        std::uintptr_t p = reinterpret_cast<std::uintptr_t>(e->v1);
        std::uintptr_t q = reinterpret_cast<std::uintptr_t>(e->v2);
        if (p > q) std::swap(p, q);
        const std::uint64_t h = mixBits(mixBits(p) ^ q);
        if (!table.insert(std::size_t(i), h, [](const Edge* a, const Edge* b) {
                return (a->v1 == b->v1 && a->v2 == b->v2) || (a->v1 == b->v2 && a->v2 == b->v1);
            }))
            __atomic_store_n(&found, true, __ATOMIC_RELAXED);
    }
    if (look && !table.ok()) return -1;
    return found ? 1 : 0;
}

void purgeAll(Triangulation& tin) {
    tin.purgeUnlinkedTriangles();
    tin.purgeUnlinkedEdges();
    tin.purgeUnlinkedVertices();
}

void fillAllHoles(Triangulation& tin) {
    QuietScope silence(true);
    fillHoles(tin, tin.E.numels, false, false);
}

void widen(Triangulation& tin, int times) {
    for (int k = 0; k < times; ++k) tin.widenSelection();
}

/// Swaps e and keeps the swap only when `keep` accepts the two new triangles.
template <class Keep>
bool trySwap(Triangulation& tin, Edge* e, Keep keep) {
    if (!tin.swapEdge(e)) return false;
    if (keep(e->t1, e->t2)) return true;
    tin.swapEdge(e, true);
    return false;
}

bool isAngleDegenerateTriangle(const Triangle* t);

/// The angle-degenerate triangles, in mesh order.
std::vector<Triangle*> degenerateTriangles(const Triangulation& tin) {
    const std::vector<Triangle*> ts = arrayOf<Triangle>(tin.T);
    std::vector<unsigned char> flag(ts.size(), 0);
    const std::ptrdiff_t n = std::ptrdiff_t(ts.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(ts.size()))
    for (std::ptrdiff_t i = 0; i < n; ++i) flag[std::size_t(i)] = isAngleDegenerateTriangle(ts[std::size_t(i)]);
    std::vector<Triangle*> found;
    for (std::size_t i = 0; i < ts.size(); ++i)
        if (flag[i]) found.push_back(ts[i]);
    return found;
}

}  // namespace

bool isExactlyCollinear(const Triangle* t) {
    const Corners k(t);
    const Vertex* a = k.a;
    const Vertex* b = k.b;
    const Vertex* c = k.c;
    const double xy[3][2] = {{a->x, a->y}, {b->x, b->y}, {c->x, c->y}};
    const double yz[3][2] = {{a->y, a->z}, {b->y, b->z}, {c->y, c->z}};
    const double zx[3][2] = {{a->z, a->x}, {b->z, b->x}, {c->z, c->x}};
    return orient2d(xy[0], xy[1], xy[2]) == 0 && orient2d(yz[0], yz[1], yz[2]) == 0 &&
           orient2d(zx[0], zx[1], zx[2]) == 0;
}

Edge* longestEdge(const Triangle* t) {
    const double l1 = t->e1->squaredLength(), l2 = t->e2->squaredLength();
    const double l3 = t->e3->squaredLength();
    if (l1 >= l2 && l1 >= l3) return t->e1;
    if (l2 >= l1 && l2 >= l3) return t->e2;
    return t->e3;
}

bool isAngleDegenerate(const Triangle* t) { return mayBeDegenerate(t) && t->isDegenerate(); }

namespace {
bool isAngleDegenerateTriangle(const Triangle* t) { return isAngleDegenerate(t); }
}  // namespace

float roundCoordinateToFloat(double c) {
    // what the writers' text of c reads back as
    return io::coordinateAsRead(c);
}

bool keptByRounding(const Point& v) {
    const auto kept = [](double c) {
        const double r = roundCoordinateToFloat(c);
        return r == c && std::signbit(r) == std::signbit(c);
    };
    return kept(v.x) && kept(v.y) && kept(v.z);
}

int markDegenerateTriangles(Triangulation& tin, double epsilonAngle, BeforeFirstChange* change) {
    if (epsilonAngle != 0) {
        beforeChange(change);
        tin.clearTriangleBit(kSelected);
        {
            QuietScope silence(true);
            removeDegenerateTriangles(tin);
        }
        int selected = 0;
        for (Triangle* t : elementsOf<Triangle>(tin.T)) selected += t->isMarked(kSelected);
        return selected;
    }

    // info counts how often a triangle came back after a swap
    WorkList work;
    // every triangle tested and none queued: the count below would find none
    bool allTested = true;
    {
        const std::vector<Triangle*> ts = arrayOf<Triangle>(tin.T);
        std::vector<unsigned char> collinear(ts.size(), 0);
        const std::ptrdiff_t count = std::ptrdiff_t(ts.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(ts.size()))
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            Triangle* t = ts[std::size_t(i)];
            setIndex(t->info, 0);
            if (!t->isMarked(kSelected)) {
                __atomic_store_n(&allTested, false, __ATOMIC_RELAXED);
                continue;
            }
            t->unmark(kSelected);
            collinear[std::size_t(i)] = isExactlyCollinear(t);
        }
        for (std::size_t i = 0; i < ts.size(); ++i)
            if (collinear[i]) work.pushTail(ts[i]);
    }
    const bool untouched = allTested && work.empty();
    if (!work.empty()) beforeChange(change);
    while (!work.empty()) {
        Triangle* t = work.pop();
        if (t->isUnlinked()) continue;
        Edge* zero = nullptr;
        for (Edge* e : {t->e1, t->e2, t->e3})
            if (!zero && sameCoordinates(e->v1, e->v2)) zero = e;
        if (zero) {
            tin.collapseEdgeToMidpoint(zero);
            continue;
        }
        Edge* e = longestEdge(t);
        if (!tin.swapEdge(e)) continue;
        for (Triangle* n : {e->t1, e->t2}) {
            if (!n || n->isMarked(kQueued) || indexOf(n->info) >= kMaxRequeues) continue;
            if (!isExactlyCollinear(n)) continue;
            work.pushTail(n);
            setIndex(n->info, indexOf(n->info) + 1);
        }
    }
    purgeAll(tin);

    // the counters are spent; leave no integers behind in the pointer slots
    int count = 0;
    if (!untouched) {
        const std::vector<Triangle*> ts = arrayOf<Triangle>(tin.T);
        const std::ptrdiff_t n = std::ptrdiff_t(ts.size());
#pragma omp parallel for schedule(static) reduction(+ : count) num_threads(threadsFor(ts.size()))
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            Triangle* t = ts[std::size_t(i)];
            t->info = nullptr;
            if (isExactlyCollinear(t)) {
                t->mark(kSelected);
                ++count;
            }
        }
    }
    info("%d degeneracies selected\n", count);
    return count;
}

bool repairDegeneracies(Triangulation& tin, double epsilonAngle, int shells, int* removed, BeforeFirstChange* change) {
    info("Removing degeneracies...\n");
    int j = 0;
    for (int pass = 1; pass <= 3; ++pass) {
        const int found = markDegenerateTriangles(tin, epsilonAngle, change);
        if (found == 0) return true;
        beforeChange(change);
        if (removed) *removed += found;
        widen(tin, pass - 1);
        tin.removeSelectedTriangles();
        keepLargestShells(tin, shells);
        fillAllHoles(tin);
        if (removeFoldedPairs(tin) > 0) {
            fillAllHoles(tin);
            ++j;
            while (j <= 3) {
                if (removeFoldedPairs(tin) == 0) break;
                // the patches just filled come out selected: widen around them
                fillAllHoles(tin);
                widen(tin, j - 1);
                tin.removeSelectedTriangles();
                fillAllHoles(tin);
                tin.clearTriangleBit(kSelected);
                ++j;
            }
        }
        roundCoordinatesToFloat(tin);
    }
    return false;
}

int removeDegenerateTriangles(Triangulation& tin) {
    int total = 0;
    bool seeded = false;  // the last pass found degenerate triangles to work on
    for (;;) {
        WorkList work;
        for (Triangle* t : degenerateTriangles(tin)) work.pushHead(t);
        seeded = !work.empty();
        int swaps = 0, removals = 0;
        while (!work.empty()) {
            Triangle* t = work.pop();
            if (t->isUnlinked()) continue;
            if (Edge* c = t->capEdge()) {
                if (c->isOnBoundary()) {
                    tin.unlinkTriangle(t);
                    ++removals;
                    continue;
                }
                const bool kept = trySwap(tin, c, [](Triangle* a, Triangle* b) {
                    return !a->overlaps() && !b->overlaps() && !a->capEdge() && !b->capEdge();
                });
                if (kept) {
                    work.offer(c->t1);
                    work.offer(c->t2);
                    ++swaps;
                }
                continue;
            }
            Edge* n = t->needleEdge();
            if (!n) continue;
            List around = n->v2->vertexTriangles();
            if (tin.collapseEdgeToMidpoint(n)) {
                for (Triangle* s : elementsOf<Triangle>(around)) work.offer(s);
                ++removals;
                continue;
            }
            if (!n->t1 || !n->t2) continue;
            // a valence-3 corner across the needle blocks the collapse: remove it first
            Triangle* o = n->oppositeTriangle(t);
            if (o->oppositeVertex(n)->valence() != 3) continue;
            // the collapse may replace n in t by a surviving edge: keep t's slot
            Edge* Triangle::*slot = t->e1 == n ? &Triangle::e1 : (t->e2 == n ? &Triangle::e2 : &Triangle::e3);
            if (!tin.collapseEdgeToMidpoint(o->nextEdge(n))) continue;
            work.pushHead(t);
            work.offer((t->*slot)->oppositeTriangle(t));
            ++removals;
        }
        if (removals > 0) purgeAll(tin);
        total += swaps + removals;
        if (swaps + removals == 0) break;
    }

    // a last pass that found nothing leaves nothing to count
    if (!seeded) return total;
    const std::vector<Triangle*> left = degenerateTriangles(tin);
    if (left.empty()) return total;
    tin.clearTriangleBit(kSelected);
    for (Triangle* t : left) t->mark(kSelected);
    warning("removeDegenerateTriangles: %d degeneracies couldn't be removed.\n", int(left.size()));
    warning("removeDegenerateTriangles: and have been selected.\n");
    return -total;
}

namespace {

/// An edge with its squared length, the key of edgeLengthCompare.
struct KeyedEdge {
    double key;
    Edge* e;
};

/// List::sort's quicksort (middle pivot, one partition), step for step, so
/// that equal lengths come out in the same order; on an array of keys
/// rather than through the comparison's two edge and four vertex reads.
void sortAsTheList(KeyedEdge* a, int lo, int hi) {
    while (lo < hi) {
        std::swap(a[lo], a[(lo + hi) / 2]);
        int j = lo;
        for (int i = lo + 1; i <= hi; ++i)
            if (a[i].key < a[lo].key) std::swap(a[++j], a[i]);
        std::swap(a[lo], a[j]);
        sortAsTheList(a, lo, j - 1);
        lo = j + 1;
    }
}

/// The folded edges, sorted shortest first, after swapping apart the pairs
/// that a swap resolves without new degenerate or folded triangles (visited
/// from the longest).
std::vector<Edge*> swapFoldedEdges(Triangulation& tin, BeforeFirstChange* change) {
    std::vector<KeyedEdge> keyed;
    {
        const std::vector<Edge*> es = arrayOf<Edge>(tin.E);
        std::vector<double> key(es.size(), -1.0);  // folded edges only; lengths are never negative
        const std::ptrdiff_t n = std::ptrdiff_t(es.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(es.size()))
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            Edge* e = es[std::size_t(i)];
            if (isFolded(e)) key[std::size_t(i)] = e->squaredLength();
        }
        for (std::size_t i = 0; i < es.size(); ++i)
            if (!(key[i] < 0)) keyed.push_back({key[i], es[i]});
    }
    if (!keyed.empty()) beforeChange(change);
    if (keyed.size() > 1) sortAsTheList(keyed.data(), 0, int(keyed.size()) - 1);
    std::vector<Edge*> folded(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) folded[i] = keyed[i].e;
    keyed = std::vector<KeyedEdge>();

    for (auto it = folded.rbegin(); it != folded.rend(); ++it) {
        Edge* e = *it;
        if (e->isUnlinked() || !isFolded(e)) continue;
        trySwap(tin, e, [e](Triangle* a, Triangle* b) {
            if (isAngleDegenerate(a) || isAngleDegenerate(b)) return false;
            for (Triangle* t : {a, b})
                for (Edge* x : {t->e1, t->e2, t->e3})
                    if (x != e && isFolded(x)) return false;
            return true;
        });
    }
    return folded;
}

}  // namespace

int removeFoldedPairs(Triangulation& tin, BeforeFirstChange* change) {
    const std::vector<Edge*> folded = swapFoldedEdges(tin, change);
    for (auto it = folded.rbegin(); it != folded.rend(); ++it) {
        Edge* e = *it;
        if (e->isUnlinked() || !isFolded(e)) continue;
        Triangle* a = e->t1;
        Triangle* b = e->t2;
        tin.unlinkTriangle(a);
        tin.unlinkTriangle(b);
    }
    return tin.purgeUnlinkedTriangles() + tin.purgeUnlinkedEdges() + tin.purgeUnlinkedVertices();
}

namespace {

/// The sorted walk over the vertices; false when it returned at once (an
/// edge joins two coincident vertices), with that vertex in result.
bool walkSortedVertices(Triangulation& tin, Vertex*& result) {
    const std::size_t nv = std::size_t(tin.V.numels);
    Vertex** vs = new (std::nothrow) Vertex*[nv ? nv : 1];
    if (!vs) {
        warning("checkGeometry: Not enough memory. Can't check for coincident vertices.\n");
        return true;
    }
    std::size_t k = 0;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) vs[k++] = v;
    std::sort(vs, vs + nv, [](Vertex* a, Vertex* b) { return xyzCompare(a, b) < 0; });
    for (std::size_t i = 0; i + 1 < nv; ++i) {
        if (xyzCompare(vs[i], vs[i + 1]) != 0) continue;
        warning("checkGeometry: detected coincident vertices.\n");
        if (vs[i]->getEdge(vs[i + 1])) {
            warning("               and there is an edge connecting them!\n");
            result = vs[i];
            delete[] vs;
            return false;
        }
        if (!result) result = vs[i];
    }
    delete[] vs;
    return true;
}

void walkSortedEdges(Triangulation& tin, Vertex*& result) {
    const std::size_t ne = std::size_t(tin.E.numels);
    Edge** es = new (std::nothrow) Edge*[ne ? ne : 1];
    if (!es) {
        warning("checkGeometry: Not enough memory. Can't check for coincident edges.\n");
        return;
    }
    std::size_t k = 0;
    for (Edge* e : elementsOf<Edge>(tin.E)) es[k++] = e;
    std::sort(es, es + ne, [](const Edge* a, const Edge* b) { return edgeCompare(a, b) < 0; });
    for (std::size_t i = 0; i + 1 < ne; ++i) {
        if (edgeCompare(es[i], es[i + 1]) != 0) continue;
        warning("checkGeometry: detected coincident edges.\n");
        if (!result) result = es[i]->v1;
    }
    delete[] es;
}

}  // namespace

Vertex* checkGeometry(Triangulation& tin, bool exactDegeneracy, bool degeneracyChecked) {
    Vertex* result = nullptr;

    // The hash tables only tell whether the sorted walks can report anything.
    const int coincidentVertices = hasCoincidentVertices(tin);
    if (coincidentVertices != 0 && !walkSortedVertices(tin, result)) return result;
    // with distinct vertex positions, coincident edges join the same vertices
    const std::vector<Edge*> es = arrayOf<Edge>(tin.E);
    std::vector<double> cosines(es.size());
    const int doubled = hasDoubledEdges(es, cosines, coincidentVertices == 0);
    if (coincidentVertices != 0 || doubled != 0) walkSortedEdges(tin, result);

    if (!degeneracyChecked) {
        // the first degenerate triangle in mesh order
        const std::vector<Triangle*> ts = arrayOf<Triangle>(tin.T);
        std::size_t firstDegenerate = ts.size();
        const std::ptrdiff_t n = std::ptrdiff_t(ts.size());
#pragma omp parallel for schedule(static) reduction(min : firstDegenerate) num_threads(threadsFor(ts.size()))
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const Triangle* t = ts[std::size_t(i)];
            if (exactDegeneracy ? isExactlyCollinear(t) : isAngleDegenerate(t))
                firstDegenerate = std::min(firstDegenerate, std::size_t(i));
        }
        if (firstDegenerate < ts.size()) {
            const Triangle* t = ts[firstDegenerate];
            warning("checkGeometry: degenerate triangle detected.\n");
            return t->e1->commonVertex(t->e2);
        }
    }

    // A pair whose cosine is clearly away from -1 cannot be folded, and only
    // those near the smallest cosine can hold the largest angle: they are kept
    // (pruned now and then as the smallest cosine drops) and measured at the end.
    double largest = 0;
    double smallest = std::numeric_limits<double>::infinity();
    std::vector<std::pair<double, Edge*>> nearSmallest;
    std::size_t pruneAt = 64;  // doubles with what survives a pruning
    auto nearEnough = [&smallest](double cosine) { return cosine <= smallest + 2 * kScreenMargin; };
    // the cosines came from all threads; the walk goes in mesh order
    for (std::size_t i = 0; i < es.size(); ++i) {
        Edge* e = es[i];
        if (!e->t1 || !e->t2) continue;
        const double cosine = cosines[i];
        if (clearlyUnfolded(cosine)) {
            smallest = std::min(smallest, cosine);
            if (!nearEnough(cosine)) continue;
            nearSmallest.emplace_back(cosine, e);
            if (nearSmallest.size() >= pruneAt) {
                auto kept = std::remove_if(nearSmallest.begin(), nearSmallest.end(),
                                           [&](const auto& c) { return !nearEnough(c.first); });
                nearSmallest.erase(kept, nearSmallest.end());
                pruneAt = std::max<std::size_t>(64, 2 * nearSmallest.size());
            }
            continue;
        }
        const double d = e->t1->dihedralAngle(e->t2);
        if (d == kPi) {
            warning("checkGeometry: overlapping triangles detected.\n");
            return e->v1;
        }
        largest = std::max(largest, d);
    }
    for (const auto& [cosine, e] : nearSmallest)
        if (nearEnough(cosine)) largest = std::max(largest, e->t1->dihedralAngle(e->t2));
    info("checkGeometry: minimum dihedral angle = %f (%f DEGs)\n", kPi - largest,
         (kPi - largest) * 360.0 / (2.0 * kPi));
    return result;
}

bool hasNoDegenerateTriangles(const Triangulation& tin, double epsilonAngle) {
    const std::vector<Triangle*> ts = arrayOf<Triangle>(tin.T);
    bool none = true;
    const std::ptrdiff_t n = std::ptrdiff_t(ts.size());
#pragma omp parallel for schedule(static) reduction(&& : none) num_threads(threadsFor(ts.size()))
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const Triangle* t = ts[std::size_t(i)];
        if (epsilonAngle != 0 ? isAngleDegenerate(t) : isExactlyCollinear(t)) none = false;
    }
    return none;
}

int finishRepair(Triangulation& tin, bool removeAngleDegenerate) {
    // only boundary edges can be merged
    const bool closed = !tin.d_boundaries && tin.n_boundaries == 0;
    if (!closed && tin.mergeCoincidentEdges() != 0) warning("Some coincident edges have been merged.\n");
    if (removeAngleDegenerate && removeDegenerateTriangles(tin) != 0)
        warning("Some edges have been swapped or collapsed to eliminate degenerate triangles.\n");
    tin.printReport();
    return 1;
}

void roundCoordinatesToFloat(Triangulation& tin) {
    const std::vector<Vertex*> vs = arrayOf<Vertex>(tin.V);
    const std::ptrdiff_t n = std::ptrdiff_t(vs.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(vs.size()))
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        Vertex* v = vs[std::size_t(i)];
        v->x = roundCoordinateToFloat(v->x);
        v->y = roundCoordinateToFloat(v->y);
        v->z = roundCoordinateToFloat(v->z);
    }
}

}  // namespace trimend
