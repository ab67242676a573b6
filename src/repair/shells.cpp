// Shell removal and component joining.

#include "repair/shells.h"

#include <algorithm>
#include <vector>

#include "MESH_STRUCTURE/messages.h"

namespace trimend {

int keepLargestShells(Triangulation& tin, int n) {
    List shells = tin.listShells();
    const int numShells = shells.numels;
    if (n >= numShells) {
        Triangulation::releaseShellList(shells);
        return 0;
    }
    std::vector<List*> order;
    order.reserve(numShells);
    for (List* s : elementsOf<List>(shells)) order.push_back(s);
    std::stable_sort(order.begin(), order.end(),
                     [](const List* a, const List* b) { return a->numels > b->numels; });

    int deletedShells = 0, deletedTriangles = 0;
    for (int i = 0; i < numShells; ++i) {
        progress("%d%%", 100 * i / numShells);
        if (i < n) continue;
        for (Triangle* t : elementsOf<Triangle>(*order[i])) tin.dismantleTriangle(t);
        deletedTriangles += order[i]->numels;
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
    }
    return deletedTriangles;
}

}  // namespace trimend
