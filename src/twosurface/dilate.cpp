// Offsetting along averaged triangle normals: dilation and fine-tuning.

#include "twosurface/dilate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "repair/cleaning.h"
#include "repair/inside.h"

namespace trimend {

namespace {

constexpr int kSecondBit = TriangleBit::kPartA;
constexpr int kFirstBit = TriangleBit::kPartB;
constexpr int kInsideBit = TriangleBit::kInsideA;
constexpr std::uint8_t kSweepBits = (1u << kSecondBit) | (1u << kFirstBit) | (1u << TriangleBit::kInsideB);
constexpr int kCleanIterations = 10;
constexpr double kMaxMarkedShare = 0.9;

/// Plain average of the unit normals of v's triangles; zero without triangles.
Point averageNormal(const Vertex* v) {
    List around = v->vertexTriangles();
    Point sum;
    for (const Triangle* t : elementsOf<Triangle>(around)) sum += t->normal();
    if (around.empty()) return sum;
    return sum / double(around.numels);
}

/// Moves each vertex by h along its average normal, all normals taken first.
template <class Range>
void moveAlongNormals(const Range& vertices, double h) {
    std::vector<std::pair<Vertex*, Point>> moves;
    for (Vertex* v : vertices) moves.emplace_back(v, averageNormal(v) * h);
    for (auto& [v, shift] : moves) *v += shift;
}

}  // namespace

void dilate(Triangulation& tin, double epsilonAngle, double d) {
    if (d == 0) return;
    if (!std::isfinite(d)) {
        warning("Dilation distance must be finite; nothing dilated.\n");
        return;
    }
    // One step per unit of distance, but a distance far beyond the mesh must
    // not turn into millions of cleanings: past kMaxDilationSteps the steps
    // grow instead.
    double steps = std::max(1.0, std::trunc(d));
    if (steps > kMaxDilationSteps) {
        warning("Dilation by %g: done in %d steps of %g instead of one per unit.\n", d, kMaxDilationSteps,
                d / kMaxDilationSteps);
        steps = kMaxDilationSteps;
    }
    const double h = d / steps;

    // Cleaning keeps only this many shells: all of them, so that dilating
    // both surfaces of a two-surface mesh loses neither.
    if (tin.d_shells) tin.updateCounts();
    const int shells = std::max(1, tin.n_shells);
    for (double k = 0; k < steps; ++k) {
        moveAlongNormals(elementsOf<Vertex>(tin.V), h);
        cleanMesh(tin, epsilonAngle, kCleanIterations, shells);
    }
}

int fineTune(Triangulation& tin, int substeps, bool pushSecond, double d) {
    const double h = d / substeps;
    double sigma = 1;
    info("Minimal distance: %f; substeps: %d\n", d, substeps);
    if (pushSecond) {
        info("Pushing second component inside\n");
        sigma = -1;
    }
    info("Pushing first component inside\n");

    tin.clearTriangleBit(0);
    if (tin.d_shells) tin.updateCounts();
    if (tin.n_shells != 2) error("Must have exactly 2 components.\n");
    std::unique_ptr<Triangulation> first = tin.detachFirstShell();
    std::unique_ptr<Triangulation> second = tin.detachFirstShell();

    std::vector<Triangle*> firstTriangles;
    for (Triangle* t : elementsOf<Triangle>(first->T)) {
        t->mark(kFirstBit);
        firstTriangles.push_back(t);
    }
    for (Vertex* v : elementsOf<Vertex>(first->V)) v->mark(kFirstBit);
    std::vector<Vertex*> swept;
    for (Triangle* t : elementsOf<Triangle>(second->T)) t->mark(kSecondBit);
    for (Vertex* v : elementsOf<Vertex>(second->V)) {
        v->mark(kSecondBit);
        swept.push_back(v);
    }
    const int total = int(firstTriangles.size());
    tin.appendMesh(*first);
    tin.prependMesh(*second);

    // Substep at which each first-surface triangle was first found outside.
    // Kept as int: a byte would wrap beyond 255 substeps.
    std::vector<int> foundAt(firstTriangles.size(), 0);
    for (int s = 1; s <= substeps; ++s) {
        moveAlongNormals(swept, sigma * h);
        for (Triangle* t : elementsOf<Triangle>(tin.T)) t->mask &= kSweepBits;
        markTrianglesInsideComponent(tin, kInsideBit, kFirstBit, kSecondBit, true);

        int c = 0;
        for (std::size_t i = 0; i < firstTriangles.size(); ++i)
            if (!firstTriangles[i]->isMarked(kInsideBit) && foundAt[i] == 0) ++c;
        if (c > kMaxMarkedShare * total) {
            warning("%d of %d triangles would be marked: probably too many; skipping iteration\n", c, total);
            continue;
        }
        for (std::size_t i = 0; i < firstTriangles.size(); ++i)
            if (!firstTriangles[i]->isMarked(kInsideBit) && foundAt[i] == 0) foundAt[i] = s;
        info("%d triangles marked\n", c);
    }

    Triangle* secondSeed = nullptr;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (!secondSeed && t->isMarked(kSecondBit)) secondSeed = t;
        t->mask = 0;
    }
    std::unordered_map<const Triangle*, int> adjust;
    for (std::size_t i = 0; i < firstTriangles.size(); ++i) {
        if (foundAt[i] == 0) continue;
        adjust.emplace(firstTriangles[i], foundAt[i]);
        firstTriangles[i]->mask = std::uint8_t(std::min(foundAt[i], 255));
    }
    const int adjusted = int(adjust.size());
    info("%d triangles will be adjusted\n", adjusted);
    if (secondSeed) tin.detachShell(secondSeed);  // the swept copy is done with

    // Each vertex follows the earliest substep among its triangles.
    std::vector<std::pair<Vertex*, Point>> moves;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) {
        v->mask = 0;
        int m = substeps + 1;
        List around = v->vertexTriangles();
        for (const Triangle* t : elementsOf<Triangle>(around)) {
            auto it = adjust.find(t);
            if (it != adjust.end()) m = std::min(m, it->second);
        }
        if (m > substeps) continue;
        moves.emplace_back(v, averageNormal(v) * (-(substeps - m + 1) * h));
    }
    for (auto& [v, shift] : moves) *v += shift;
    return adjusted;
}

}  // namespace trimend
