// Shell removal and component joining.

#include "repair/shells.h"

#include <algorithm>
#include <vector>

#include "MESH_STRUCTURE/editing_helpers.h"
#include "MESH_STRUCTURE/messages.h"
#include "repair/parallel.h"

namespace trimend {

ShellMembers collectShells(Triangulation& tin) {
    ShellMembers shells;
    shells.triangles.reserve(std::size_t(tin.T.numels));
    // floodTriangles' DepthFirstOnPop walk, with the edges of each triangle
    // put on the stack fetched ahead: the walk waits on memory, not on work
    constexpr int kVisited = TriangleBit::kVisited;
    std::vector<Triangle*> stack;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (t->isUnlinked() || t->isMarked(kVisited)) continue;
        shells.first.push_back(shells.triangles.size());
        stack.clear();
        stack.push_back(t);
        while (!stack.empty()) {
            Triangle* s = stack.back();
            stack.pop_back();
            if (s->isMarked(kVisited)) continue;
            s->mark(kVisited);
            shells.triangles.push_back(s);
            for (const Edge* x : {s->e1, s->e2, s->e3}) {
                Triangle* n = x->oppositeTriangle(s);
                if (!n || n->isMarked(kVisited)) continue;
                __builtin_prefetch(n->e1);
                __builtin_prefetch(n->e2);
                __builtin_prefetch(n->e3);
                stack.push_back(n);
            }
        }
    }
    shells.first.push_back(shells.triangles.size());
    for (Triangle* t : shells.triangles) t->unmark(TriangleBit::kVisited);
    return shells;
}

int keepLargestShells(Triangulation& tin, int n, ShellRemoval* removed) {
    // a count still fresh (the loader's report) answers without a walk
    // (zero shells with triangles: a mesh never counted, whose flags are clean from the start)
    if (!tin.d_shells && n >= tin.n_shells && (tin.n_shells > 0 || tin.T.numels == 0)) return 0;
    // most calls find nothing to delete, and then need nothing more than this walk
    const ShellMembers shells = collectShells(tin);
    const std::vector<Triangle*>& members = shells.triangles;
    const std::vector<std::size_t>& first = shells.first;
    const int numShells = shells.count();
    if (n >= numShells) {
        tin.n_shells = numShells;
        tin.d_shells = false;
        return 0;
    }

    std::vector<int> order(static_cast<std::size_t>(numShells));
    for (int i = 0; i < numShells; ++i) order[std::size_t(i)] = i;
    auto sizeOf = [&](int k) { return first[std::size_t(k) + 1] - first[std::size_t(k)]; };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return sizeOf(a) > sizeOf(b); });

    // Areas are taken before anything is dismantled; each shell's are
    // summed in its own order, whatever thread measured them.
    std::vector<double> each(members.size());
    const std::ptrdiff_t count = std::ptrdiff_t(members.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(members.size()))
    for (std::ptrdiff_t i = 0; i < count; ++i) each[std::size_t(i)] = members[std::size_t(i)]->area();
    std::vector<double> area(order.size(), 0.0);
    double totalArea = 0;
    int totalTriangles = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::size_t k = std::size_t(order[i]);
        for (std::size_t j = first[k]; j < first[k + 1]; ++j) area[i] += each[j];
        totalArea += area[i];
        totalTriangles += int(sizeOf(order[i]));
    }

    int deletedShells = 0, deletedTriangles = 0;
    double deletedArea = 0;
    for (int i = 0; i < numShells; ++i) {
        progress("%d%%", 100 * i / numShells);
        if (i < n) continue;
        const std::size_t k = std::size_t(order[std::size_t(i)]);
        for (std::size_t j = first[k]; j < first[k + 1]; ++j) tin.dismantleTriangle(members[j]);
        deletedTriangles += int(sizeOf(order[std::size_t(i)]));
        deletedArea += area[std::size_t(i)];
        ++deletedShells;
    }
    endProgress(true);

    if (deletedShells > 0) {
        tin.setDirty();
        tin.purgeUnlinkedTriangles();
        tin.purgeUnlinkedEdges();
        tin.purgeUnlinkedVertices();
        tin.n_shells = std::max(n, 0);
        tin.d_shells = false;
        info("Removed the smallest %d of %d shells\n", deletedShells, numShells);
        if (removed) {
            removed->shells += deletedShells;
            removed->ofShells += numShells;
            removed->triangles += deletedTriangles;
            removed->ofTriangles += totalTriangles;
            removed->area += deletedArea;
            removed->ofArea += totalArea;
        }
        const double areaShare = totalArea > 0 ? 100.0 * deletedArea / totalArea : 0.0;
        info("The removed shells held %d of %d triangles (%.1f%%) and %.1f%% of the area.\n", deletedTriangles,
             totalTriangles, 100.0 * deletedTriangles / std::max(totalTriangles, 1), areaShare);
        if (2 * deletedArea > totalArea) {
            // Suggest the shells that each hold a tenth of the largest one's area or more.
            const double largest = *std::max_element(area.begin(), area.end());
            int keep = 0;
            for (double a : area) keep += a >= 0.1 * largest;
            warning("More than half of the surface was in the removed shells; try --shells %d.\n",
                    std::max(keep, n + 1));
        }
    }
    return deletedTriangles;
}

}  // namespace trimend
