#pragma once
// Helpers for algorithms that walk and mark a mesh: a guard for scratch mask
// bits and a flood fill over neighbouring triangles.

#include <cstddef>
#include <vector>

#include "triangulation.h"

namespace trimend {

/// Sets one mask bit on elements of type E and clears it again, on exactly
/// those elements it set it on, when it leaves scope (or at clear()).
/// Elements it marked must outlive it or be cleared before they are deleted.
template <class E>
class ScratchBits {
public:
    explicit ScratchBits(int bit) : bit_(bit) {}
    ~ScratchBits() { clear(); }
    ScratchBits(const ScratchBits&) = delete;
    ScratchBits& operator=(const ScratchBits&) = delete;

    /// True when e did not carry the bit yet (and now does).
    bool mark(E* e) {
        if (e->isMarked(bit_)) return false;
        e->mark(bit_);
        marked_.push_back(e);
        return true;
    }
    bool isMarked(const E* e) const { return e->isMarked(bit_); }
    int bit() const { return bit_; }
    /// The elements marked so far, in marking order.
    const std::vector<E*>& elements() const { return marked_; }
    void clear() {
        for (E* e : marked_) e->unmark(bit_);
        marked_.clear();
    }

private:
    int bit_;
    std::vector<E*> marked_;
};

enum class FloodOrder {
    DepthFirst,       ///< taken in when pushed, visited when popped
    BreadthFirst,     ///< visited in the order taken in
    DepthFirstOnPop,  ///< pushed untaken, taken in and visited when popped
};

namespace detail {

// claim(n, across) takes a neighbour in or passes it over.
template <class Claim, class Visit>
void flood(Triangle* start, Claim claim, Visit visit, FloodOrder order, std::vector<Triangle*>& stack) {
    stack.clear();
    stack.push_back(start);
    auto take = [&](Triangle* s) {
        for (Edge* x : {s->e1, s->e2, s->e3}) {
            Triangle* n = x->oppositeTriangle(s);
            if (n && claim(n, x)) stack.push_back(n);
        }
    };
    if (order == FloodOrder::DepthFirst) {
        while (!stack.empty()) {
            Triangle* s = stack.back();
            stack.pop_back();
            visit(s);
            take(s);
        }
    } else {
        for (std::size_t k = 0; k < stack.size(); ++k) {
            Triangle* s = stack[k];
            visit(s);
            take(s);
        }
        stack.clear();
    }
}

// Neighbours go on the stack untaken; a triangle is taken (claimPop) and
// visited when it leaves the stack, unless it was taken meanwhile.
template <class Taken, class ClaimPop, class Enter, class Visit>
void floodOnPop(Triangle* start, Taken taken, ClaimPop claimPop, Enter enter, Visit visit,
                std::vector<Triangle*>& stack) {
    stack.clear();
    stack.push_back(start);
    while (!stack.empty()) {
        Triangle* s = stack.back();
        stack.pop_back();
        if (!claimPop(s)) continue;
        visit(s);
        for (Edge* x : {s->e1, s->e2, s->e3}) {
            Triangle* n = x->oppositeTriangle(s);
            if (n && !taken(n) && enter(n, x)) stack.push_back(n);
        }
    }
}

}  // namespace detail

/// Visits the triangles reachable from `start` across shared edges.
///
/// With bit >= 0, a triangle is taken in by setting that bit on it (start
/// included), and a neighbour already carrying it is passed over; the bit
/// stays set for the caller to clear. With a ScratchBits guard instead, the
/// guard marks them and clears them when it goes. With bit -1 the caller's
/// `enter` must itself remember what it took in, and start is taken unasked.
/// `enter(n, across)` decides for each other neighbour n met across edge
/// `across`; neighbours are met across e1, e2, e3 in turn.
///
/// `visit(t)` sees each triangle once, before its neighbours are met (so it
/// may change t's edges): depth first, in the order they leave a stack;
/// breadth first, in the order they were taken in. DepthFirstOnPop (bit or
/// guard only) takes a triangle in when it leaves the stack, which gives
/// another order. `stack` is working storage that a caller walking many
/// times may lend to save allocations.
template <class Enter, class Visit>
void floodTriangles(Triangle* start, int bit, Enter enter, Visit visit, FloodOrder order,
                    std::vector<Triangle*>& stack) {
    if (bit < 0) {
        detail::flood(start, enter, visit, order, stack);
        return;
    }
    if (order == FloodOrder::DepthFirstOnPop) {
        detail::floodOnPop(
            start, [&](const Triangle* n) { return n->isMarked(bit); },
            [&](Triangle* n) {
                if (n->isMarked(bit)) return false;
                n->mark(bit);
                return true;
            },
            enter, visit, stack);
        return;
    }
    start->mark(bit);
    detail::flood(
        start,
        [&](Triangle* n, Edge* x) {
            if (n->isMarked(bit) || !enter(n, x)) return false;
            n->mark(bit);
            return true;
        },
        visit, order, stack);
}

template <class Enter, class Visit>
void floodTriangles(Triangle* start, int bit, Enter enter, Visit visit, FloodOrder order = FloodOrder::DepthFirst) {
    std::vector<Triangle*> stack;
    floodTriangles(start, bit, enter, visit, order, stack);
}

template <class Enter, class Visit>
void floodTriangles(Triangle* start, ScratchBits<Triangle>& seen, Enter enter, Visit visit, FloodOrder order,
                    std::vector<Triangle*>& stack) {
    if (order == FloodOrder::DepthFirstOnPop) {
        detail::floodOnPop(
            start, [&](const Triangle* n) { return seen.isMarked(n); }, [&](Triangle* n) { return seen.mark(n); },
            enter, visit, stack);
        return;
    }
    seen.mark(start);
    detail::flood(
        start, [&](Triangle* n, Edge* x) { return !seen.isMarked(n) && enter(n, x) && seen.mark(n); }, visit, order,
        stack);
}

template <class Enter, class Visit>
void floodTriangles(Triangle* start, ScratchBits<Triangle>& seen, Enter enter, Visit visit,
                    FloodOrder order = FloodOrder::DepthFirst) {
    std::vector<Triangle*> stack;
    floodTriangles(start, seen, enter, visit, order, stack);
}

/// For enter: every neighbour.
inline bool anyTriangle(const Triangle*, const Edge*) { return true; }
/// For visit: nothing to do.
inline void noVisit(Triangle*) {}

}  // namespace trimend
