#pragma once
// Two-sphere meshes and geometric probes shared by the two-surface tests.

#include <algorithm>
#include <array>
#include <limits>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/triangulation.h"
#include "mesh_builders.h"

namespace trimend::test {

struct Sphere {
    Point centre;
    double radius;
};

/// Icospheres `first` then `second` in one mesh, in that shell order.
inline void buildSpherePair(Triangulation& tin, const Sphere& first, const Sphere& second, int level = 2) {
    Triangulation a, b;
    buildIcosphere(a, level, first.centre, first.radius);
    buildIcosphere(b, level, second.centre, second.radius);
    tin.appendMesh(a);
    tin.appendMesh(b);
}

/// Smallest and largest distance of a vertex from c.
inline std::array<double, 2> radiusRange(const Triangulation& tin, const Point& c) {
    std::array<double, 2> r{std::numeric_limits<double>::infinity(), 0};
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
        r[0] = std::min(r[0], v->distance(c));
        r[1] = std::max(r[1], v->distance(c));
    }
    return r;
}

/// Whether both meshes have their vertices at the same places, up to tol and
/// whatever the list order. The cleaning loop rounds to six decimals.
inline ::testing::AssertionResult samePositions(const Triangulation& a, const Triangulation& b, double tol = 1e-5) {
    if (a.V.numels != b.V.numels)
        return ::testing::AssertionFailure() << a.V.numels << " vertices against " << b.V.numels;
    for (const Vertex* v : elementsOf<Vertex>(a.V)) {
        double best = std::numeric_limits<double>::infinity();
        for (const Vertex* w : elementsOf<Vertex>(b.V)) best = std::min(best, v->distance(*w));
        if (best > tol)
            return ::testing::AssertionFailure()
                   << "vertex (" << v->x << ", " << v->y << ", " << v->z << ") moved by " << best;
    }
    return ::testing::AssertionSuccess();
}

inline int shellCount(Triangulation& tin) {
    tin.updateCounts();
    return tin.n_shells;
}

inline bool allMasksZero(const Triangulation& tin) {
    for (const Vertex* v : elementsOf<Vertex>(tin.V))
        if (v->mask) return false;
    for (const Edge* e : elementsOf<Edge>(tin.E))
        if (e->mask) return false;
    for (const Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->mask) return false;
    return true;
}

}  // namespace trimend::test
