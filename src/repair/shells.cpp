// Shell removal and component joining.

#include "repair/shells.h"

#include <algorithm>
#include <vector>

#include "MESH_STRUCTURE/editing_helpers.h"
#include "MESH_STRUCTURE/messages.h"

namespace trimend {

namespace {

/// True when the mesh has more than n shells. Walks the shells as listShells
/// does, with the same visit bit (cleared again), but builds
/// no lists, and stops at the shell that makes n + 1.
bool hasMoreShellsThan(Triangulation& tin, int n) {
    ScratchBits<Triangle> seen(TriangleBit::kVisited);
    std::vector<Triangle*> stack;
    int found = 0;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (t->isUnlinked() || seen.isMarked(t)) continue;
        if (++found > n) break;
        floodTriangles(t, seen, anyTriangle, noVisit, FloodOrder::DepthFirst, stack);
    }
    return found > n;
}

}  // namespace

int keepLargestShells(Triangulation& tin, int n, ShellRemoval* removed) {
    // most calls find nothing to delete: tell that without listing the shells
    if (!hasMoreShellsThan(tin, n)) return 0;
    List shells = tin.listShells();
    const int numShells = shells.numels;
    if (n >= numShells) {
        Triangulation::releaseShellList(shells);
        return 0;
    }
    std::vector<List*> order;
    order.reserve(numShells);
    for (List* s : elementsOf<List>(shells)) order.push_back(s);
    std::stable_sort(order.begin(), order.end(), [](const List* a, const List* b) { return a->numels > b->numels; });

    // Areas are taken before anything is dismantled.
    std::vector<double> area(order.size(), 0.0);
    double totalArea = 0;
    int totalTriangles = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        for (Triangle* t : elementsOf<Triangle>(*order[i])) area[i] += t->area();
        totalArea += area[i];
        totalTriangles += order[i]->numels;
    }

    int deletedShells = 0, deletedTriangles = 0;
    double deletedArea = 0;
    for (int i = 0; i < numShells; ++i) {
        progress("%d%%", 100 * i / numShells);
        if (i < n) continue;
        for (Triangle* t : elementsOf<Triangle>(*order[i])) tin.dismantleTriangle(t);
        deletedTriangles += order[i]->numels;
        deletedArea += area[std::size_t(i)];
        ++deletedShells;
    }
    endProgress(true);
    Triangulation::releaseShellList(shells);

    if (deletedShells > 0) {
        tin.setDirty();
        tin.purgeUnlinkedTriangles();
        tin.purgeUnlinkedEdges();
        tin.purgeUnlinkedVertices();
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
