// The loader orients a closed shell by the normal of its topmost triangle,
// which noise or a fold near the top can fool, and open shells are oriented
// only after their holes are filled. The enclosed volume decides robustly.

#include "repair/orientation.h"

#include <vector>

#include "repair/parallel.h"
#include "repair/shells.h"

namespace trimend {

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
    const ShellMembers shells = collectShells(tin);
    const std::vector<Triangle*>& ts = shells.triangles;
    // each triangle's share of the volume and whether it has a boundary edge,
    // on all threads; the shares are summed in shell order as signedVolume does
    std::vector<double> six(ts.size());
    std::vector<unsigned char> open(ts.size());
    const std::ptrdiff_t n = std::ptrdiff_t(ts.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(ts.size()))
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const Triangle* t = ts[std::size_t(i)];
        six[std::size_t(i)] = *t->v1() * (*t->v2() & *t->v3());
        open[std::size_t(i)] = t->e1->isOnBoundary() || t->e2->isOnBoundary() || t->e3->isOnBoundary();
    }
    int reversed = 0;
    for (int k = 0; k < shells.count(); ++k) {
        const std::size_t from = shells.first[std::size_t(k)], to = shells.first[std::size_t(k) + 1];
        bool closed = true;
        double volume = 0;
        for (std::size_t i = from; i < to && closed; ++i) {
            closed = !open[i];
            volume += six[i];
        }
        if (from == to || !closed || !(volume / 6.0 < 0)) continue;
        tin.flipNormals(ts[from]);
        reversed++;
    }
    return reversed;
}

}  // namespace trimend
