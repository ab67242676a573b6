#pragma once
// A triangle's corners for whole-mesh loops, fetched once.

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

/// Triangle::v1(), v2() and v3() in one go.
struct Corners {
    Vertex* a;
    Vertex* b;
    Vertex* c;
    explicit Corners(const Triangle* t) : a(t->v1()), b(t->v2()), c(t->v3()) {}
    /// Triangle::areaVector, with the same arithmetic.
    Point areaVector() const { return (*b - *a) & (*c - *a); }
};

}  // namespace trimend
