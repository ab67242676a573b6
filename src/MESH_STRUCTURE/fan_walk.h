#pragma once
// Walking the fan of triangles around a vertex, shared by the queries and the
// editing operators. Internal to the kernel's sources.

#include <cstddef>
#include <vector>

#include "triangulation.h"

namespace trimend {
namespace fan {

inline Triangle* forwardTriangle(const Vertex* v, const Edge* e) { return e->v1 == v ? e->t1 : e->t2; }
inline Triangle* backwardTriangle(const Vertex* v, const Edge* e) { return e->v1 == v ? e->t2 : e->t1; }

// t's other edge at v: the one that does not touch e's far end.
inline Edge* otherEdgeAt(const Triangle* t, const Edge* e, const Vertex* v) {
    const Vertex* o = e->oppositeVertex(v);
    if (!t->e1->hasVertex(o)) return t->e1;
    if (!t->e2->hasVertex(o)) return t->e2;
    if (!t->e3->hasVertex(o)) return t->e3;
    return nullptr;
}

// Ends a walk of a broken fan that runs into a loop which misses its start
// edge: the edge kept is moved ahead at doubling distances, so a loop is found
// within a few rounds of it (a sound fan never meets the kept edge again).
class LoopGuard {
public:
    explicit LoopGuard(const Edge* start) : kept_(start) {}
    /// True when e was kept earlier in this walk.
    bool seen(const Edge* e) {
        if (e == kept_) return true;
        if (++steps_ == span_) {
            kept_ = e;
            span_ *= 2;
            steps_ = 0;
        }
        return false;
    }

private:
    const Edge* kept_;
    std::size_t steps_ = 0, span_ = 1;
};

// Visits the fan of v that holds `start`, in fan order: onEdge(e, atHead) and
// onTri(t, atHead) say whether the element goes before or after what was seen
// (vertexEdges builds its list that way). A visitor returning true ends the
// walk at once; walkUntil then returns true. In a broken fan that loops
// without passing `start` again, some elements may be visited twice, but the
// walk ends.
template <class EdgeFn, class TriFn>
bool walkUntil(const Vertex* v, Edge* start, EdgeFn onEdge, TriFn onTri) {
    if (!start) return false;
    Edge* e = start;
    Triangle* t = nullptr;
    LoopGuard ahead(start);
    for (;;) {
        if (onEdge(e, false)) return true;
        t = forwardTriangle(v, e);
        if (!t) break;
        if (onTri(t, false)) return true;
        e = otherEdgeAt(t, e, v);
        if (!e || e == start || ahead.seen(e)) break;
    }
    if (e == start && t) return false;  // closed fan
    e = start;
    LoopGuard behind(start);
    for (;;) {
        t = backwardTriangle(v, e);
        if (!t) break;
        if (onTri(t, true)) return true;
        e = otherEdgeAt(t, e, v);
        if (!e || e == start || behind.seen(e)) break;  // start again means a broken fan; stop
        if (onEdge(e, true)) return true;
    }
    return false;
}

// The whole fan, for visitors that never stop the walk.
template <class EdgeFn, class TriFn>
void walk(const Vertex* v, Edge* start, EdgeFn onEdge, TriFn onTri) {
    walkUntil(
        v, start,
        [&](Edge* e, bool h) {
            onEdge(e, h);
            return false;
        },
        [&](Triangle* t, bool h) {
            onTri(t, h);
            return false;
        });
}

template <class EdgeFn>
void walkEdges(const Vertex* v, Edge* start, EdgeFn onEdge) {
    walk(v, start, onEdge, [](Triangle*, bool) {});
}

// A short sequence kept on the stack, spilling to the heap past kInline.
template <class T>
class SmallVec {
public:
    static constexpr std::size_t kInline = 16;
    void push(const T& x) {
        if (n_ < kInline) inl_[n_] = x;
        else more_.push_back(x);
        ++n_;
    }
    std::size_t size() const { return n_; }
    const T& operator[](std::size_t i) const { return i < kInline ? inl_[i] : more_[i - kInline]; }

private:
    T inl_[kInline];
    std::vector<T> more_;
    std::size_t n_ = 0;
};

// Edges of a fan in vertexEdges order, for operators that change the edges
// after the walk, without building a List.
class Edges {
public:
    explicit Edges(const Vertex* v) : Edges(v, v->e0) {}
    Edges(const Vertex* v, Edge* start) {
        // Backward edges are met nearest first but listed farthest first.
        walkEdges(v, start, [&](Edge* e, bool atHead) { (atHead ? back_ : fwd_).push(e); });
    }
    std::size_t size() const { return back_.size() + fwd_.size(); }
    Edge* operator[](std::size_t i) const {
        return i < back_.size() ? back_[back_.size() - 1 - i] : fwd_[i - back_.size()];
    }
    template <class Fn>
    void forEach(Fn fn) const {
        for (std::size_t i = back_.size(); i > 0; --i) fn(back_[i - 1]);
        for (std::size_t i = 0; i < fwd_.size(); ++i) fn(fwd_[i]);
    }

private:
    SmallVec<Edge*> back_, fwd_;
};

// The far ends of a fan's edges with the edges, in walk order, so that
// repeated getEdge questions to one vertex walk its fan only once.
class Neighbours {
public:
    explicit Neighbours(const Vertex* v) {
        walkEdges(v, v->e0, [&](Edge* e, bool) { far_.push({e->oppositeVertex(v), e}); });
    }
    /// What v.getEdge(w) returns, as long as the fan has not changed.
    Edge* edgeTo(const Vertex* w) const {
        for (std::size_t i = 0; i < far_.size(); ++i)
            if (far_[i].w == w) return far_[i].e;
        return nullptr;
    }

private:
    struct Far {
        const Vertex* w;
        Edge* e;
    };
    SmallVec<Far> far_;
};

// The edges of walkUntil, one at a time, so that two fans can be walked in
// turn.
class EdgeCursor {
public:
    EdgeCursor(const Vertex* v, Edge* start) : v_(v), start_(start) {}
    /// The next edge in walk order, or null once the fan is done.
    Edge* next() {
        switch (phase_) {
            case Phase::Fresh:
                if (!start_) return finish();
                e_ = start_;
                phase_ = Phase::Forward;
                return e_;
            case Phase::Forward: {
                Triangle* t = forwardTriangle(v_, e_);
                Edge* n = t ? otherEdgeAt(t, e_, v_) : nullptr;
                if (n == start_) return finish();  // closed fan
                if (n && !guard_.seen(n)) return e_ = n;
                e_ = start_;
                guard_ = LoopGuard(start_);
                phase_ = Phase::Backward;
                return next();
            }
            case Phase::Backward: {
                Triangle* t = backwardTriangle(v_, e_);
                Edge* n = t ? otherEdgeAt(t, e_, v_) : nullptr;
                if (!n || n == start_ || guard_.seen(n)) return finish();
                return e_ = n;
            }
            case Phase::Done: break;
        }
        return nullptr;
    }

private:
    enum class Phase { Fresh, Forward, Backward, Done };
    Edge* finish() {
        phase_ = Phase::Done;
        return nullptr;
    }
    const Vertex* v_;
    Edge* start_;
    Edge* e_ = nullptr;
    Phase phase_ = Phase::Fresh;
    LoopGuard guard_{nullptr};
};

// Whether an edge joins a and b, found in the fan of a or of b, walking both
// in turn: the cost follows the smaller fan, not a high-valence end. Where
// each vertex has one fan this is a->getEdge(b) != nullptr.
inline bool joined(const Vertex* a, const Vertex* b) {
    EdgeCursor ca(a, a->e0), cb(b, b->e0);
    for (;;) {
        Edge* e = ca.next();
        if (!e) return false;
        if (e->oppositeVertex(a) == b) return true;
        Edge* f = cb.next();
        if (!f) return false;
        if (f->oppositeVertex(b) == a) return true;
    }
}

}  // namespace fan
}  // namespace trimend
