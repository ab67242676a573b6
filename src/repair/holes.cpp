#include "repair/holes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <set>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/fan_walk.h"
#include "MESH_STRUCTURE/messages.h"
#include "repair/fairing.h"
#include "repair/hole_patch.h"
#include "repair/parallel.h"
#include "repair/predicates.h"

namespace trimend {
namespace {

/// Loops of at least this many corners are split between far corners first
/// (triangulateBySplitting); smaller ones are ear cut as always.
constexpr std::size_t kSplitHoleCorners = 50000;

Triangle* onlyTriangle(const Edge* e) { return e->t1 ? e->t1 : e->t2; }

/// Angle between two area vectors as Triangle::dihedralAngle takes it.
double dihedral(const Point& a, const Point& b) {
    if ((a.x == 0 && a.y == 0 && a.z == 0) || (b.x == 0 && b.y == 0 && b.z == 0)) return -1;
    return a.getAngle(b);
}

/// Sum of the lengths of a loop's edges, walked from v with nextBoundaryEdge.
double loopLength(const Vertex* v, int maxSteps) {
    double len = 0;
    const Vertex* w = v;
    for (int k = 0; k < maxSteps; ++k) {
        Edge* e = w->nextBoundaryEdge();
        if (!e) break;
        len += e->length();
        w = e->oppositeVertex(w);
        if (w == v) break;
    }
    return len;
}

/// True when the walk from a with nextOnBoundary reaches b.
bool onSameLoop(const Vertex* a, const Vertex* b, int maxSteps) {
    const Vertex* w = a;
    for (int k = 0; k < maxSteps && w; ++k) {
        if (w == b) return true;
        w = w->nextOnBoundary();
        if (w == a) break;
    }
    return false;
}

// ---- refinement state: per-vertex target edge lengths, indexed through info ----

class EdgeScales {
public:
    ~EdgeScales() {
        for (Vertex* v : owners_) v->info = nullptr;
    }
    bool has(const Vertex* v) const { return v->info != nullptr; }
    double of(const Vertex* v) const { return values_[size_t(indexOf(v->info)) - 1]; }
    void set(Vertex* v, double s) {
        values_.push_back(s);
        owners_.push_back(v);
        setIndex(v->info, std::intptr_t(values_.size()));
    }

private:
    std::vector<double> values_;
    std::vector<Vertex*> owners_;
};

bool isInnerPatchEdge(const Edge* e) {
    return e->t1 && e->t2 && e->t1->isMarked(TriangleBit::kSelected) && e->t2->isMarked(TriangleBit::kSelected);
}

double meanEdgeLength(const Vertex* v, bool skipInner) {
    double sum = 0;
    int n = 0;
    // in vertexEdges order, which the sum's rounding follows
    fan::Edges(v).forEach([&](Edge* e) {
        if (skipInner && isInnerPatchEdge(e)) return;
        sum += e->length();
        ++n;
    });
    return n ? sum / n : 0;
}

/// The triangles of a patch by position and those due for a split test. While
/// the patch is refined each triangle holds its position in info; the callers'
/// values are put back when it ends.
class PatchTriangles {
public:
    explicit PatchTriangles(std::vector<Triangle*> list) : list_(std::move(list)) {
        saved_.reserve(list_.size());
        for (size_t k = 0; k < list_.size(); ++k) {
            saved_.push_back(list_[k]->info);
            setIndex(list_[k]->info, std::intptr_t(k));
        }
        due_.resize(list_.size());
        for (size_t k = 0; k < list_.size(); ++k) due_[k] = k;
        isDue_.assign(list_.size(), 1);
    }
    ~PatchTriangles() {
        for (size_t k = 0; k < list_.size(); ++k) list_[k]->info = k < saved_.size() ? saved_[k] : nullptr;
    }
    PatchTriangles(const PatchTriangles&) = delete;
    PatchTriangles& operator=(const PatchTriangles&) = delete;

    size_t size() const { return list_.size(); }
    Triangle* at(size_t k) const { return list_[k]; }

    /// Appends a triangle made by a split; it is due.
    void add(Triangle* t) {
        setIndex(t->info, std::intptr_t(list_.size()));
        list_.push_back(t);
        isDue_.push_back(0);
        markDue(t);
    }
    void markDue(const Triangle* t) {
        const size_t k = size_t(indexOf(t->info));
        // only triangles of this patch hold their position
        if (k >= list_.size() || list_[k] != t || isDue_[k]) return;
        isDue_[k] = 1;
        due_.push_back(k);
    }
    /// The due positions in increasing order; none is due afterwards.
    std::vector<size_t> takeDue() {
        std::vector<size_t> due;
        due.swap(due_);
        std::sort(due.begin(), due.end());
        for (size_t k : due) isDue_[k] = 0;
        return due;
    }

private:
    std::vector<Triangle*> list_;
    std::vector<void*> saved_;
    std::vector<size_t> due_;
    std::vector<char> isDue_;
};

/// Swaps inner edges of a patch for their shorter diagonal until none gets
/// shorter; rim edges (Collected) never swap. Each run makes the swaps of a
/// queue that starts with every inner edge in order and takes the swapped
/// edges' neighbours at its back, but an edge whose triangles have not changed
/// since it last failed the length test is passed over: it would fail again.
/// A run that swaps more than a few times per edge (a long fan, whose swaps
/// push it along the rim one corner at a time) goes on, and later runs go,
/// by largest shortening first, which needs a few swaps per vertex.
/// While the patch is refined each inner edge holds its position in info; the
/// callers' values are put back when it ends.
class Relaxation {
public:
    Relaxation(Triangulation& tin, PatchTriangles& patch, const std::vector<Edge*>& inner)
        : tin_(tin), patch_(patch), order_(inner), dirty_(inner.size(), 1), queued_(inner.size(), 0) {
        saved_.reserve(order_.size());
        for (size_t k = 0; k < order_.size(); ++k) {
            saved_.push_back(order_[k]->info);
            setIndex(order_[k]->info, std::intptr_t(k));
        }
    }
    ~Relaxation() {
        for (size_t k = 0; k < order_.size(); ++k) order_[k]->info = k < saved_.size() ? saved_[k] : nullptr;
    }
    Relaxation(const Relaxation&) = delete;
    Relaxation& operator=(const Relaxation&) = delete;

    /// A new inner edge, last in the order.
    void add(Edge* e) {
        setIndex(e->info, std::intptr_t(order_.size()));
        order_.push_back(e);
        dirty_.push_back(1);
        queued_.push_back(0);
        if (byShortening_) pending_.push_back(e);
    }
    /// The triangles of e changed.
    void changed(Edge* e) {
        size_t k;
        if (e->isMarked(EdgeBit::kCollected) || !positionOf(e, k)) return;
        dirty_[k] = 1;
        if (byShortening_) pending_.push_back(e);
    }

    /// Swaps until no edge gets shorter; the triangles a swap changes are due
    /// for a split test.
    void run() {
        if (!byShortening_ && !runInQueueOrder()) {
            byShortening_ = true;
            for (size_t k = 0; k < order_.size(); ++k)
                if (dirty_[k]) pending_.push_back(order_[k]);
        }
        if (byShortening_) runByShortening();
    }

private:
    static constexpr int kBuckets = 128;
    struct Candidate {
        double ratio;
        Edge* e;
    };
    /// First in, first out.
    struct Bucket {
        std::vector<Candidate> items;
        size_t head = 0;
        bool empty() const { return head == items.size(); }
        void clear() {
            items.clear();
            head = 0;
        }
    };

    /// Only inner edges of this patch hold their position.
    bool positionOf(const Edge* e, size_t& k) const {
        k = size_t(indexOf(e->info));
        return k < order_.size() && order_[k] == e;
    }

    /// The corner of t off e, read from one other edge of t (the patch's
    /// triangles are sound).
    static const Vertex* farCorner(const Triangle* t, const Edge* e) {
        const Edge* n = t->e1 == e ? t->e2 : (t->e2 == e ? t->e3 : t->e1);
        return n->v1 == e->v1 || n->v1 == e->v2 ? n->v2 : n->v1;
    }

    static bool shortens(const Edge* e, double& d, double& len) {
        const Vertex* r1 = farCorner(e->t1, e);
        const Vertex* r2 = farCorner(e->t2, e);
        d = r1->squaredDistance(*r2);
        len = e->squaredLength();
        // measured before swapping: a swap that would be undone is not made
        return len * 0.999999 > d;
    }

    /// Returns false when the swaps went past the budget; the edges still to
    /// measure are dirty then.
    bool runInQueueOrder() {
        const size_t n = order_.size();
        const size_t budget = 3 * n + 64;
        size_t swaps = 0;
        std::fill(queued_.begin(), queued_.end(), char(1));
        std::deque<size_t> back;
        // Measures the edge at k; after a swap, queues it and its neighbours.
        auto measure = [&](size_t k) {
            Edge* e = order_[k];
            double d, len;
            if (!shortens(e, d, len)) {
                dirty_[k] = 0;
                return;
            }
            // a refused edge stays dirty: what refused it may go away
            if (!tin_.swapEdge(e)) return;
            ++swaps;
            patch_.markDue(e->t1);
            patch_.markDue(e->t2);
            queued_[k] = 1;
            back.push_back(k);
            for (Triangle* t : {e->t1, e->t2})
                for (Edge* f : {t->e1, t->e2, t->e3}) {
                    size_t j;
                    if (f == e || f->isMarked(EdgeBit::kCollected) || !positionOf(f, j)) continue;
                    dirty_[j] = 1;
                    if (queued_[j]) continue;
                    queued_[j] = 1;
                    back.push_back(j);
                }
        };
        for (size_t k = 0; k < n; ++k) {
            queued_[k] = 0;
            if (dirty_[k]) measure(k);
            if (swaps > budget) return false;
        }
        while (!back.empty()) {
            const size_t k = back.front();
            back.pop_front();
            queued_[k] = 0;
            if (dirty_[k]) measure(k);
            if (swaps > budget) return false;
        }
        return true;
    }

    /// Queues e when its other diagonal is shorter.
    void touch(Edge* e) {
        if (e->isMarked(EdgeBit::kCollected)) return;
        double d, len;
        if (!shortens(e, d, len)) return;
        const double ratio = d / len;
        // a quarter octave of shortening per bucket, the largest first
        const int b = ratio > 0 ? std::min(kBuckets - 1, int(-std::log2(ratio) * 4)) : kBuckets - 1;
        buckets_[size_t(b)].items.push_back({ratio, e});
        top_ = std::max(top_, b);
    }

    void runByShortening() {
        if (buckets_.empty()) buckets_.resize(kBuckets);
        // each edge once, in the order they came: an order of addresses
        // would make the result depend on where the elements were allocated
        std::vector<Edge*> start;
        start.swap(pending_);
        start.insert(start.end(), refused_.begin(), refused_.end());
        refused_.clear();
        std::vector<char> seen(order_.size(), 0);
        for (Edge* e : start) {
            size_t k;
            if (!positionOf(e, k) || seen[k]) continue;
            seen[k] = 1;
            touch(e);
        }
        for (;;) {
            while (top_ >= 0 && buckets_[size_t(top_)].empty()) buckets_[size_t(top_--)].clear();
            if (top_ < 0) break;
            Bucket& q = buckets_[size_t(top_)];
            const Candidate c = q.items[q.head++];
            Edge* e = c.e;
            double d, len;
            // a stale entry: the edge was queued again when its triangles changed
            if (!shortens(e, d, len) || d / len != c.ratio) continue;
            if (!tin_.swapEdge(e)) {
                refused_.push_back(e);
                continue;
            }
            patch_.markDue(e->t1);
            patch_.markDue(e->t2);
            touch(e);
            for (Triangle* t : {e->t1, e->t2})
                for (Edge* f : {t->e1, t->e2, t->e3})
                    if (f != e) touch(f);
        }
    }

    Triangulation& tin_;
    PatchTriangles& patch_;
    std::vector<Edge*> order_;
    std::vector<void*> saved_;
    std::vector<char> dirty_, queued_;
    bool byShortening_ = false;
    std::vector<Edge*> pending_, refused_;
    std::vector<Bucket> buckets_;
    int top_ = -1;
};

/// Whether e ends the fan at v on its next (or previous) side: one triangle, on
/// the other side.
bool isFanEnd(const Vertex* v, const Edge* e, bool nextSide) {
    if (!e || !e->hasVertex(v)) return false;
    Triangle* f = fan::forwardTriangle(v, e);
    Triangle* b = fan::backwardTriangle(v, e);
    return nextSide ? (!f && b) : (f && !b);
}

/// holePriority with the two boundary edges at v already known.
double earRank(const Vertex* v, Edge* p, Edge* q) {
    if (!p || !q) return kDoubleMax;
    Vertex* a = p->oppositeVertex(v);
    Vertex* b = q->oppositeVertex(v);
    if (*a == *b) return -2;
    if (v->distance(*a) * v->distance(*b) == 0) return -1;
    double g = v->angleAt(*a, *b);
    if (g == kPi) return 3 * kPi;
    if (g == 0) return 0;

    // The ear (a, v, b) runs along p and q opposite to their triangles, so a
    // dihedral angle of pi means the ear folds onto a neighbour.
    Point ear = (*v - *a) & (*b - *a);
    double d1 = dihedral(ear, onlyTriangle(p)->areaVector());
    double d2 = dihedral(ear, onlyTriangle(q)->areaVector());
    if (d1 == kPi) return d2 == kPi ? kDoubleMax / 2 : kDoubleMax / 4;
    if (d2 == kPi) return kDoubleMax / 4;
    return g + d1 + d2;
}

/// A triangulation of a large loop planned by halving it between far corners,
/// in the plane of the loop's dominant axis. Ear cutting covers such a hole
/// with a fan around one corner, whose refinement then takes millions of
/// swaps; a balanced triangulation takes far fewer. Every diagonal is proven
/// not to cross the rim there and to join corners no edge joins yet, and no
/// triangle is turned over (flat ones only where a thin piece of rim leaves
/// nothing else); when that cannot be done the plan is empty and the caller
/// cuts ears.
class SplitPlan {
public:
    struct Tri {
        int a, c, b;  // loop positions a < c < b, taken modulo n
    };

    explicit SplitPlan(const std::vector<Vertex*>& loop) : loop_(loop), n_(int(loop.size())) {
        double nx = 0, ny = 0, nz = 0;
        for (int k = 0; k < n_; ++k) {
            const Vertex* p = loop[size_t(k)];
            const Vertex* q = loop[size_t((k + 1) % n_)];
            nx += (p->y - q->y) * (p->z + q->z);
            ny += (p->z - q->z) * (p->x + q->x);
            nz += (p->x - q->x) * (p->y + q->y);
        }
        // drop the dominant axis: the plane's coordinates stay exact
        const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
        const int drop = az >= ax && az >= ay ? 2 : (ay >= ax ? 1 : 0);
        pts_.resize(2 * size_t(n_));
        for (int k = 0; k < n_; ++k) {
            const Vertex* p = loop[size_t(k)];
            const double c[3] = {p->x, p->y, p->z};
            pts_[2 * size_t(k)] = c[(drop + 1) % 3];
            pts_[2 * size_t(k) + 1] = c[(drop + 2) % 3];
        }
        const double area = drop == 0 ? nx : (drop == 1 ? ny : nz);
        sense_ = area > 0 ? 1 : (area < 0 ? -1 : 0);
    }

    /// Of the corners at p and q, the one with the smaller fan.
    Vertex* smallerFan(int p, int q) const {
        return fanSize_[size_t(p % n_)] <= fanSize_[size_t(q % n_)] ? vertex(p) : vertex(q);
    }

    /// The first cut (a, b) and the n − 2 triangles in building order; no
    /// triangles when a split could not be proven.
    std::vector<Tri> plan(int& cutA, int& cutB) {
        std::vector<Tri> tris;
        if (n_ < 3 || sense_ == 0 || !allFinite()) return tris;
        convex_ = isConvex();
        findJoins();
        budget_ = 256 * size_t(n_) + 65536;
        cutA = cutB = -1;
        for (int k = 0; k < 8 && cutA < 0; ++k) {
            const int a = int(std::int64_t(n_) * k / 8);
            for (int c : candidates(a, a + n_))
                if (c > a + 1 && c < a + n_ - 1 && diagonal(a, a + n_ - 1, a, c)) {
                    cutA = a, cutB = c;
                    break;
                }
        }
        if (cutA < 0) return tris;
        tris.reserve(size_t(n_) - 2);
        struct Chain {
            int a, b;  // corners a..b, closed by b–a
        };
        std::vector<Chain> todo = {{cutB, cutA + n_}, {cutA, cutB}};
        while (!todo.empty()) {
            const Chain ch = todo.back();
            todo.pop_back();
            if (ch.b - ch.a < 2) continue;
            // Rounded coordinates along a nearly straight rim make thin
            // chains whose apexes may lie away from the tried ones, or
            // only give flat triangles; a triangle turned over never goes in.
            int apex = -1;
            for (int c : candidates(ch.a, ch.b))
                if (apexFits(ch.a, c, ch.b, false)) {
                    apex = c;
                    break;
                }
            for (int flat = 0; flat < 2 && apex < 0; ++flat)
                for (int c = ch.a + 1; apex < 0 && c < ch.b && budget_ > 0; ++c)
                    if (apexFits(ch.a, c, ch.b, flat != 0)) apex = c;
            if (apex < 0 || budget_ == 0) return {};
            tris.push_back({ch.a, apex, ch.b});
            todo.push_back({apex, ch.b});
            todo.push_back({ch.a, apex});
        }
        return tris;
    }

private:
    const double* at(int k) const { return &pts_[2 * size_t(k % n_)]; }
    Vertex* vertex(int k) const { return loop_[size_t(k % n_)]; }

    /// For each corner, the other corners an edge joins it to besides its
    /// two neighbours on the loop (a fan around one corner joins it to all).
    void findJoins() {
        // each corner's position in its info while the fans are walked, so
        // that the far ends on the loop are told at once; only a corner's own
        // position names it, and the callers' infos are put back
        std::vector<void*> saved(static_cast<size_t>(n_));
        for (int k = 0; k < n_; ++k) {
            Vertex* v = loop_[size_t(k)];
            saved[size_t(k)] = v->info;
            setIndex(v->info, k);
        }
        fanSize_.assign(size_t(n_), 0);
        joinsFrom_.assign(size_t(n_) + 1, 0);
        joins_.clear();
        for (int k = 0; k < n_; ++k) {
            const Vertex* v = loop_[size_t(k)];
            fan::walkEdges(v, v->e0, [&](Edge* e, bool) {
                ++fanSize_[size_t(k)];
                const Vertex* w = e->oppositeVertex(v);
                const std::intptr_t i = indexOf(w->info);
                if (i < 0 || i >= n_ || loop_[size_t(i)] != w) return;
                const int q = int(i);
                if (q != (k + 1) % n_ && q != (k + n_ - 1) % n_) joins_.push_back(q);
            });
            joinsFrom_[size_t(k) + 1] = joins_.size();
        }
        for (int k = 0; k < n_; ++k) loop_[size_t(k)]->info = saved[size_t(k)];
    }
    bool joined(int p, int q) const {
        p %= n_, q %= n_;
        // the shorter list: a hub's holds every corner
        const size_t np = joinsFrom_[size_t(p) + 1] - joinsFrom_[size_t(p)];
        const size_t nq = joinsFrom_[size_t(q) + 1] - joinsFrom_[size_t(q)];
        const int from = np <= nq ? p : q, other = np <= nq ? q : p;
        for (size_t i = joinsFrom_[size_t(from)]; i < joinsFrom_[size_t(from) + 1]; ++i)
            if (joins_[i] == other) return true;
        return false;
    }

    bool allFinite() const {
        for (double c : pts_)
            if (!std::isfinite(c)) return false;
        return true;
    }

    /// Corners strictly between a and b to try, the middle first.
    static std::vector<int> candidates(int a, int b) {
        std::vector<int> out;
        const int mid = a + (b - a) / 2;
        out.push_back(mid);
        // short chains try every corner; on a rim of rounded coordinates
        // they are thin and their only diagonals may start next to an end
        const int tries = b - a <= 48 ? b - a : 16;
        for (int k = 1; k <= tries; ++k) {
            const int off = b - a <= 48 ? k : std::max(k, int(std::int64_t(b - a) * k / (2 * tries + 2)));
            for (int c : {mid + off, mid - off})
                if (c > a && c < b && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
        }
        for (int c : {a + 1, b - 1})
            if (c > a && c < b && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
        return out;
    }

    double turn(int p, int q, int r) const { return orient2d(at(p), at(q), at(r)) * sense_; }

    /// Whether (a, c, b) may be the chain's triangle: turned the loop's way
    /// (or flat, when allowed), with sides that are rim edges or diagonals.
    bool apexFits(int a, int c, int b, bool flatAllowed) {
        // each try counts, so that joins alone cannot make a chain's scan quadratic
        if (budget_ > 0) --budget_;
        const double o = turn(a, c, b);
        if (flatAllowed ? o < 0 : !(o > 0)) return false;
        // flat triangles, as a last resort, may hold corners on their sides
        return (c == a + 1 || diagonal(a, b, a, c, flatAllowed)) && (c == b - 1 || diagonal(a, b, c, b, flatAllowed));
    }

    /// For r on the line through p and q: whether it lies strictly between them.
    static bool strictlyBetween(const double* p, const double* q, const double* r) {
        const int k = p[0] != q[0] ? 0 : 1;
        return (r[k] - p[k]) * (r[k] - q[k]) < 0;
    }

    /// Every corner turns the loop's way and x changes direction twice: the
    /// loop goes once around a convex outline.
    bool isConvex() const {
        int changes = 0, last = 0, first = 0;
        for (int k = 0; k < n_; ++k) {
            if (!(turn(k + n_ - 1, k, k + 1) > 0)) return false;
            const double dx = at(k + 1)[0] - at(k)[0];
            const int s = dx > 0 ? 1 : (dx < 0 ? -1 : 0);
            if (s == 0) continue;
            if (first == 0) first = s;
            if (last != 0 && s != last) ++changes;
            last = s;
        }
        if (first != last) ++changes;
        return changes == 2;
    }

    /// Whether p–q may be a diagonal of the chain a..b (closed by b–a): no
    /// edge joins the two corners yet, and the segment runs inside the chain
    /// without meeting a side away from p and q (touching counts as meeting).
    bool diagonal(int a, int b, int p, int q, bool mayTouch = false) {
        if (joined(p, q)) return false;
        if (convex_) return true;
        auto prevOf = [&](int k) { return k == a ? b : k - 1; };
        auto nextOf = [&](int k) { return k == b ? a : k + 1; };
        for (int k : {p, q}) {
            const int o = k == p ? q : p;
            const int u = prevOf(k), w = nextOf(k);
            const double t1 = turn(u, k, o), t2 = turn(k, w, o);
            const bool left1 = mayTouch ? t1 >= 0 : t1 > 0, left2 = mayTouch ? t2 >= 0 : t2 > 0;
            if (turn(u, k, w) > 0 ? !(left1 && left2) : !(left1 || left2)) return false;
        }
        const double* P = at(p);
        const double* Q = at(q);
        const double lox = std::min(P[0], Q[0]), hix = std::max(P[0], Q[0]);
        const double loy = std::min(P[1], Q[1]), hiy = std::max(P[1], Q[1]);
        for (int s = a; s <= b; ++s) {
            const int t = s == b ? a : s + 1;
            if (s == p || s == q || t == p || t == q) continue;
            if (budget_ > 0) --budget_;
            const double* S = at(s);
            const double* T = at(t);
            if (std::max(S[0], T[0]) < lox || std::min(S[0], T[0]) > hix || std::max(S[1], T[1]) < loy ||
                std::min(S[1], T[1]) > hiy)
                continue;
            const double o1 = orient2d(P, Q, S), o2 = orient2d(P, Q, T);
            if ((o1 > 0 && o2 > 0) || (o1 < 0 && o2 < 0)) continue;
            const double o3 = orient2d(S, T, P), o4 = orient2d(S, T, Q);
            if ((o1 < 0 || o1 > 0) && (o2 < 0 || o2 > 0) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0)))
                return false;  // a proper crossing
            // a corner on the diagonal, between its ends
            if (!mayTouch && ((o1 == 0 && strictlyBetween(P, Q, S)) || (o2 == 0 && strictlyBetween(P, Q, T))))
                return false;
        }
        return true;
    }

    const std::vector<Vertex*>& loop_;
    int n_;
    std::vector<double> pts_;
    std::vector<int> fanSize_, joins_;
    std::vector<size_t> joinsFrom_;
    int sense_ = 0;
    bool convex_ = false;
    size_t budget_ = 0;
};

/// Covers the loop (walk order; rim[k] joins loop[k] and loop[k + 1]) with
/// the split plan's triangles. Returns how many, 0 when it planned nothing.
int triangulateBySplitting(Triangulation& tin, const std::vector<Vertex*>& loop, const std::vector<Edge*>& rim) {
    const int n = int(loop.size());
    if (n < 3 || int(rim.size()) != n) return 0;
    // the patch runs along every rim edge against that edge's triangle, all one way
    bool forward = false;
    for (int k = 0; k < n; ++k) {
        const Edge* e = rim[size_t(k)];
        if (!e || (e->t1 && e->t2) || (!e->t1 && !e->t2) || !e->hasVertex(loop[size_t(k)]) ||
            !e->hasVertex(loop[size_t((k + 1) % n)]))
            return 0;
        const bool along = (!e->t1) == (e->v1 == loop[size_t(k)]);
        if (k == 0) forward = along;
        else if (along != forward) return 0;
    }
    std::vector<Vertex*> sorted(loop);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return 0;

    SplitPlan planner(loop);
    int cutA, cutB;
    const std::vector<SplitPlan::Tri> plan = planner.plan(cutA, cutB);
    if (plan.empty()) return 0;

    auto vertex = [&](int k) { return loop[size_t(k % n)]; };
    auto side = [&](int p, int q) -> Edge* {
        if (q == p + 1) return rim[size_t(p % n)];
        if (q == p + n - 1) return rim[size_t((q) % n)];
        // createEdge looks for an edge in its first vertex's fan
        Vertex* a = planner.smallerFan(p, q);
        return tin.createEdge(a, a == vertex(p) ? vertex(q) : vertex(p));
    };
    struct Chain {
        int a, b;
        Edge* closing;
    };
    Edge* cut = side(cutA, cutB);
    std::vector<Chain> todo = {{cutB, cutA + n, cut}, {cutA, cutB, cut}};
    size_t next = 0;
    int created = 0;
    while (!todo.empty()) {
        const Chain ch = todo.back();
        todo.pop_back();
        if (ch.b - ch.a < 2) continue;
        const SplitPlan::Tri& t = plan[next++];
        Edge* ac = side(t.a, t.c);
        Edge* cb = side(t.c, t.b);
        Triangle* made = forward ? tin.createTriangle(ac, cb, ch.closing) : tin.createTriangle(cb, ac, ch.closing);
        if (!made) error("triangulateBySplitting: planned triangle refused\n");
        made->mark(TriangleBit::kSelected);
        ++created;
        todo.push_back({t.c, t.b, cb});
        todo.push_back({t.a, t.c, ac});
    }
    return created;
}

}  // namespace

double holePriority(const Vertex* v) { return earRank(v, v->prevBoundaryEdge(), v->nextBoundaryEdge()); }

namespace {

/// The loop of a boundary edge that has a triangle, not an isolated one:
/// its corners from e's first vertex on, following nextOnBoundary, and the
/// edges between them. False when e is not such an edge or the walk does not
/// come back to its start.
bool walkHole(const Triangulation& tin, Edge* e, std::vector<Vertex*>& walk, std::vector<Edge*>& rim) {
    if (!e || (e->t1 && e->t2)) return false;
    Triangle* t = onlyTriangle(e);
    if (!t) return false;
    Edge* f = t->nextEdge(e);
    Edge* g = t->prevEdge(e);
    if (f->isOnBoundary() && g->isOnBoundary()) return false;
    Vertex* start = e->v1;
    Vertex* w = start;
    do {
        walk.push_back(w);
        Edge* b = w->nextBoundaryEdge();
        rim.push_back(b);
        w = b ? b->oppositeVertex(w) : nullptr;
        // a loop that never returns to its start is not a hole we can close
        if (!w || int(walk.size()) > tin.V.numels) return false;
    } while (w != start);
    return true;
}

}  // namespace

namespace detail {

int triangulateLargeHole(Triangulation& tin, Edge* e) {
    std::vector<Vertex*> walk;
    std::vector<Edge*> rim;
    if (!walkHole(tin, e, walk, rim)) return 0;
    return triangulateBySplitting(tin, walk, rim);
}

}  // namespace detail

int TriangulateHole(Triangulation& tin, Edge* e) {
    std::vector<Vertex*> walk;
    std::vector<Edge*> rim;
    if (!walkHole(tin, e, walk, rim)) return 0;
    if (walk.size() >= kSplitHoleCorners) {
        const int made = triangulateBySplitting(tin, walk, rim);
        if (made > 0) return made;
    }
    rim = std::vector<Edge*>();
    // Loop vertices in work-list order (each inserted at the head while walking).
    std::vector<Vertex*> verts(walk.rbegin(), walk.rend());

    const int n = int(verts.size());
    std::vector<int> next(n), prev(n);
    std::vector<double> prio(n);
    for (int i = 0; i < n; ++i) {
        next[i] = (i + 1) % n;
        prev[i] = (i + n - 1) % n;
    }
    // Candidates by (priority, list position): the first in list order wins ties.
    std::set<std::pair<double, int>> ears;

    // The ends of each corner's fan, kept up to date as ears are clipped beside
    // it: ranking a corner again must not walk its whole fan, or a corner of
    // high valence next to many ears makes the filling quadratic. Only corners
    // listed once whose fan ends are plain boundary edges are followed; any
    // other is walked as before.
    std::vector<Edge*> ends(2 * size_t(n), nullptr);  // prev, next
    std::vector<char> followed(n, 0);
    {
        std::vector<Vertex*> sorted(verts);
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < n; ++i) {
            Vertex* v = verts[i];
            auto r = std::equal_range(sorted.begin(), sorted.end(), v);
            Edge* p = v->prevBoundaryEdge();
            Edge* q = v->nextBoundaryEdge();
            ends[2 * size_t(i)] = p;
            ends[2 * size_t(i) + 1] = q;
            followed[i] = char(r.second - r.first == 1 && isFanEnd(v, p, false) && isFanEnd(v, q, true));
        }
    }
    auto enqueue = [&](int i) {
        prio[i] = followed[i] ? earRank(verts[i], ends[2 * size_t(i)], ends[2 * size_t(i) + 1])
                              : holePriority(verts[i]);
        if (verts[i]->e0 && prio[i] < kDoubleMax) ears.insert({prio[i], i});
    };
    // The ear's triangle nt took `used` from the fan of corner k, and its third
    // edge is k's new fan end.
    auto follow = [&](int k, Triangle* nt, Edge* used, Edge* other) {
        if (!followed[k]) return;
        Vertex* v = verts[k];
        Edge* g = nt->e1 != used && nt->e1 != other ? nt->e1 : nt->e2 != used && nt->e2 != other ? nt->e2 : nt->e3;
        Edge*& p = ends[2 * size_t(k)];
        Edge*& q = ends[2 * size_t(k) + 1];
        if (p == used) p = g;
        else if (q == used) q = g;
        else p = q = nullptr;
        followed[k] = char(p != q && isFanEnd(v, p, false) && isFanEnd(v, q, true));
    };
    for (int i = 0; i < n; ++i)
        if (!verts[i]->isMarked(VertexBit::kMarked)) enqueue(i);

    int left = n;
    int created = 0;
    while (left > 2 && !ears.empty()) {
        int i = ears.begin()->second;
        ears.erase(ears.begin());
        Vertex* c = verts[i];
        int in = next[i], ip = prev[i];
        Edge* cn = c->getEdge(verts[in]);
        Edge* cp = c->getEdge(verts[ip]);
        Triangle* nt = (cn && cp) ? tin.bridgeEdges(cn, cp) : nullptr;
        if (!nt) {
            c->mark(VertexBit::kMarked);
            continue;
        }
        nt->mark(TriangleBit::kSelected);
        ++created;
        --left;
        next[ip] = in;
        prev[in] = ip;
        follow(in, nt, cn, cp);
        follow(ip, nt, cp, cn);
        for (int k : {in, ip}) {
            ears.erase({prio[k], k});
            verts[k]->unmark(VertexBit::kMarked);
            enqueue(k);
        }
    }

    // Every listed vertex may carry bit 0 from a refused ear.
    for (int i = 0; i < n; ++i) verts[i]->unmark(VertexBit::kMarked);
    if (left <= 2) return created;

    warning("TriangulateHole: Can't complete the triangulation.\n");
    Node* node = tin.T.head;
    for (int k = 0; k < created && node; ++k, node = node->next) tin.unlinkTriangle(static_cast<Triangle*>(node->data));
    tin.purgeUnlinkedTriangles();
    tin.purgeUnlinkedEdges();
    tin.purgeUnlinkedVertices();
    return 0;
}

int refineHolePatch(Triangulation& tin, Triangle* start) {
    // Patch kept in reverse list order: the back is the head, where new triangles go.
    std::vector<Triangle*> patch = detail::collectPatch(tin, start);
    std::vector<Triangle*> rev(patch.rbegin(), patch.rend());
    patch.swap(rev);

    std::vector<Edge*> inner, rim;
    for (size_t k = patch.size(); k-- > 0;) {
        Triangle* t = patch[k];
        for (Edge* e : {t->e1, t->e2, t->e3}) {
            if (isInnerPatchEdge(e)) {
                // each inner edge is met twice; keep it once
                if (e->t1 == t) inner.push_back(e);
            } else if (!e->isMarked(EdgeBit::kCollected)) {
                e->mark(EdgeBit::kCollected);
                rim.push_back(e);
            }
        }
    }

    EdgeScales scales;
    std::vector<Vertex*> rimVerts;
    for (Edge* e : rim)
        for (Vertex* v : {e->v1, e->v2})
            if (!v->isMarked(VertexBit::kWalked)) {
                v->mark(VertexBit::kWalked);
                rimVerts.push_back(v);
            }
    for (Vertex* v : rimVerts) {
        v->unmark(VertexBit::kWalked);
        scales.set(v, meanEdgeLength(v, true));
    }
    // Corners off the rim (a patch re-refined) have no rim edges to measure.
    for (Triangle* t : patch)
        for (Vertex* v : {t->v1(), t->v2(), t->v3()})
            if (!scales.has(v)) scales.set(v, meanEdgeLength(v, false));

    const double sqrt2 = 1.4142136;
    // A rim that shrinks towards one point (piled vertices) asks for ever
    // smaller triangles there; a patch of real shape stays far below this.
    const size_t maxPatch = patch.size() + 2 * rim.size() * rim.size() + 64;

    // A triangle is tested for a split again only once a split or a swap has
    // changed it: its corners and their scales are all the test reads. The
    // due ones are tested in the order of a pass over the whole patch.
    PatchTriangles tris(std::move(patch));
    Relaxation relax(tin, tris, inner);
    int result = 0, stalls = 0, previous = -1;
    for (;;) {
        const std::vector<size_t> due = tris.takeDue();
        int added = 0;
        for (size_t i = due.size(); i-- > 0;) {
            Triangle* t = tris.at(due[i]);
            Vertex* corners[3] = {t->v1(), t->v2(), t->v3()};
            // what t->centroid() gives, without finding the corners again
            Point c = (*corners[0] + *corners[1] + *corners[2]) / 3.0;
            double sc = (scales.of(corners[0]) + scales.of(corners[1]) + scales.of(corners[2])) / 3;
            bool split = true;
            for (Vertex* v : corners) {
                double d = sqrt2 * v->distance(c);
                if (!(d > sc && d > scales.of(v))) split = false;
            }
            if (!split) continue;
            Edge* sides[3] = {t->e1, t->e2, t->e3};
            int before = tin.T.numels;
            // forced: an on-edge centroid must not split a rim edge into the outside
            Vertex* nv = tin.splitTriangle(t, c, true);
            if (!nv || tin.T.numels != before + 2) continue;
            scales.set(nv, sc);
            tris.markDue(t);
            for (Edge* f : sides) relax.changed(f);
            Node* en = tin.E.head;
            for (int j = 0; j < 3; ++j, en = en->next) relax.add(static_cast<Edge*>(en->data));
            Node* tn = tin.T.head;
            for (int j = 0; j < 2; ++j, tn = tn->next) {
                Triangle* u = static_cast<Triangle*>(tn->data);
                u->mask = t->mask;
                tris.add(u);
            }
            added += 2;
        }
        relax.run();
        if (added == 0) break;
        if ((added == previous && ++stalls == 10) || tris.size() > maxPatch) {
            warning("Fill holes: Refinement stage failed to converge. Breaking.\n");
            result = 1;
            break;
        }
        previous = added;
    }

    for (Edge* e : rim) e->unmark(EdgeBit::kCollected);
    return result;
}

int fillHoles(Triangulation& tin, int maxEdges, bool refine, bool fair) {
    endProgress(false);
    progress("0%% done ");

    bool anySelected = false;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(TriangleBit::kSelected)) {
            anySelected = true;
            break;
        }
    if (anySelected)
        for (Triangle* t : elementsOf<Triangle>(tin.T))
            if (!t->isMarked(TriangleBit::kSelected)) {
                t->v1()->mark(VertexBit::kWalked);
                t->v2()->mark(VertexBit::kWalked);
                t->v3()->mark(VertexBit::kWalked);
            }

    std::vector<Edge*> holes;  // in head-to-tail order of the hole list
    // which vertices lie on a boundary, told on all threads: the walks below
    // change marks only, and most vertices of a large mesh lie inside
    const std::vector<Vertex*> vs = arrayOf<Vertex>(tin.V);
    std::vector<unsigned char> open(vs.size());
    const std::ptrdiff_t nv = std::ptrdiff_t(vs.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(vs.size()))
    for (std::ptrdiff_t i = 0; i < nv; ++i) open[std::size_t(i)] = vs[std::size_t(i)]->isOnBoundary();
    for (std::size_t i = 0; i < vs.size(); ++i) {
        Vertex* v = vs[i];
        if (v->isMarked(VertexBit::kWalked) || !open[i]) continue;
        v->mark(VertexBit::kWalked);
        int steps = 0;
        Vertex* w = v;
        for (;;) {
            w = w->nextOnBoundary();
            if (!w) break;
            ++steps;
            if (w == v) break;
            if (w->isMarked(VertexBit::kWalked)) {
                // a walked loop or an unselected region: never eligible
                steps = maxEdges + 1;
                break;
            }
            w->mark(VertexBit::kWalked);
        }
        if (w == v && steps <= maxEdges) holes.push_back(v->nextBoundaryEdge());
    }
    std::vector<Edge*> ordered(holes.rbegin(), holes.rend());

    for (Vertex* v : elementsOf<Vertex>(tin.V)) {
        v->unmark(VertexBit::kMarked);
        v->unmark(VertexBit::kWalked);
    }
    for (Triangle* t : elementsOf<Triangle>(tin.T)) t->unmark(TriangleBit::kSelected);

    const int found = int(ordered.size());
    int handled = 0;
    for (Edge* e : ordered) {
        if (TriangulateHole(tin, e) && refine) {
            Triangle* t = static_cast<Triangle*>(tin.T.head->data);
            if (refineHolePatch(tin, t) == 0 && fair) fairHolePatch(tin, t);
        }
        ++handled;
        progress("%d%% done ", (handled * 100) / found);
    }
    endProgress(true);
    return found;
}

Edge* joinBoundaryLoops(Triangulation& tin, Vertex* a, Vertex* b, bool fair) {
    if (!a || !b || !a->isOnBoundary() || !b->isOnBoundary()) return nullptr;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) v->unmark(VertexBit::kMarked);
    for (Triangle* t : elementsOf<Triangle>(tin.T)) t->unmark(TriangleBit::kSelected);
    const int maxSteps = tin.V.numels + 1;
    if (onSameLoop(a, b, maxSteps)) return nullptr;

    Edge* sa = a->prevBoundaryEdge();
    Edge* bn = b->nextBoundaryEdge();
    if (!sa || !bn) return nullptr;
    Vertex* s = sa->oppositeVertex(a);
    Vertex* n = bn->oppositeVertex(b);
    // An existing edge among the bridge's would give a triangle no free slot.
    if (a->getEdge(b) || a->getEdge(n) || n->getEdge(s)) return nullptr;

    // Loop lengths before bridging: afterwards both loops are one.
    double sum = loopLength(a, maxSteps);
    double total = loopLength(b, maxSteps);
    const double h = sum, l = total;

    Edge* ab = tin.createEdge(a, b);
    Edge* an = tin.createEdge(a, n);
    Edge* ns = tin.createEdge(n, s);
    for (Triangle* t : {tin.createTriangle(ab, bn, an), tin.createTriangle(an, ns, sa)})
        if (t) t->mark(TriangleBit::kSelected);

    Edge* g = ab;
    while (g && g->isOnBoundary()) {
        Edge* o = (g->t2 ? g->v2 : g->v1)->nextBoundaryEdge();
        Edge* u = (g->t1 ? g->v2 : g->v1)->prevBoundaryEdge();
        if (!o || !u) {
            warning("joinBoundaryLoops not successful\n");
            break;
        }
        double lo = o->length(), lu = u->length();
        bool alongA = std::fabs(h * (total - lu) - sum * l) > std::fabs((sum - lo) * l - total * h);
        Triangle* t = alongA ? tin.bridgeEdges(g, o) : tin.bridgeEdges(u, g);
        if (!t) {
            warning("joinBoundaryLoops not successful\n");
            break;
        }
        t->mark(TriangleBit::kSelected);
        if (alongA) {
            sum -= lo;
            g = t->nextEdge(o);
        } else {
            total -= lu;
            g = t->prevEdge(u);
        }
    }

    refineHolePatch(tin, nullptr);
    if (fair) fairHolePatch(tin, nullptr);
    return ab;
}

}  // namespace trimend
