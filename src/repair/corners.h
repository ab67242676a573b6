#pragma once
// A triangle's corners for whole-mesh loops: Edge::commonVertex lives in
// another unit, and three calls per triangle were a tenth of a repair.

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

/// Edge::commonVertex, inlined.
inline Vertex* sharedVertex(const Edge* e, const Edge* f) {
    if (e->v1 == f->v1 || e->v1 == f->v2) return e->v1;
    if (e->v2 == f->v1 || e->v2 == f->v2) return e->v2;
    return nullptr;
}

/// Triangle::v1(), v2() and v3() in one go.
struct Corners {
    Vertex* a;
    Vertex* b;
    Vertex* c;
    explicit Corners(const Triangle* t)
        : a(sharedVertex(t->e3, t->e1)), b(sharedVertex(t->e1, t->e2)), c(sharedVertex(t->e2, t->e3)) {}
    /// Triangle::areaVector, with the same arithmetic.
    Point areaVector() const { return (*b - *a) & (*c - *a); }
};

}  // namespace trimend
