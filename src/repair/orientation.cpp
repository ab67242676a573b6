// The loader orients a closed shell by the normal of its topmost triangle,
// which noise or a fold near the top can fool, and open shells are oriented
// only after their holes are filled. The enclosed volume decides robustly.

#include "repair/orientation.h"

#include <initializer_list>

namespace trimend {

namespace {

bool isClosed(const List& shell) {
    for (const Triangle* t : elementsOf<Triangle>(shell))
        for (const Edge* e : {t->e1, t->e2, t->e3})
            if (e->isOnBoundary()) return false;
    return true;
}

}  // namespace

double signedVolume(const List& shell) {
    double six = 0;
    for (const Triangle* t : elementsOf<Triangle>(shell)) {
        const Vertex* a = t->v1();
        const Vertex* b = t->v2();
        const Vertex* c = t->v3();
        six += *a * (*b & *c);
    }
    return six / 6.0;
}

int orientClosedShellsOutward(Triangulation& tin) {
    List shells = tin.listShells();
    int reversed = 0;
    for (const List* shell : elementsOf<List>(shells)) {
        if (shell->numels == 0 || !isClosed(*shell) || !(signedVolume(*shell) < 0)) continue;
        tin.flipNormals(static_cast<Triangle*>(shell->head->data));
        reversed++;
    }
    Triangulation::releaseShellList(shells);
    return reversed;
}

}  // namespace trimend
