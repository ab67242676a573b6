// The loader orients a closed shell by the normal of its topmost triangle,
// which noise or a fold near the top can fool, and open shells are oriented
// only after their holes are filled. The enclosed volume decides robustly.

#include "repair/orientation.h"

#include <cmath>
#include <limits>
#include <vector>

#include "repair/corners.h"
#include "repair/parallel.h"
#include "repair/shells.h"

namespace trimend {

double signedVolume(const List& shell) {
    double six = 0;
    for (const Triangle* t : elementsOf<Triangle>(shell)) {
        const Corners k(t);
        six += *k.a * (*k.b & *k.c);
    }
    return six / 6.0;
}

namespace {

/// orientClosedShellsOutward for a mesh known to be one shell, without the
/// walk: the volume summed in list order has the sign of the walk's sum
/// whenever it is farther from zero than either sum's rounding error; 0 or
/// 1 for the shells reversed, -1 when that is not so and the walk decides.
int orientOneShell(Triangulation& tin) {
    const std::vector<Triangle*> ts = arrayOf<Triangle>(tin.T);
    std::vector<double> six(ts.size(), 0.0);
    bool closed = true;
    const std::ptrdiff_t n = std::ptrdiff_t(ts.size());
#pragma omp parallel for schedule(static) reduction(&& : closed) num_threads(threadsFor(ts.size()))
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const Triangle* t = ts[std::size_t(i)];
        if (t->isUnlinked()) continue;
        const Corners k(t);
        six[std::size_t(i)] = *k.a * (*k.b & *k.c);
        if (t->e1->isOnBoundary() || t->e2->isOnBoundary() || t->e3->isOnBoundary()) closed = false;
    }
    Triangle* first = nullptr;
    for (Triangle* t : ts)
        if (!t->isUnlinked()) {
            first = t;
            break;
        }
    if (!first || !closed) return 0;
    double volume = 0, magnitude = 0;
    for (double x : six) {
        volume += x;
        magnitude += std::fabs(x);
    }
    // recursive summation errs by at most (n - 1) u times the sum of magnitudes
    const double bound = 2.0 * double(ts.size()) * std::numeric_limits<double>::epsilon() * magnitude;
    // (and far from the subnormals, where dividing by 6 could round to zero)
    const bool decided = std::fabs(volume) > bound && std::fabs(volume) > 64 * std::numeric_limits<double>::min();
    if (!decided || !std::isfinite(magnitude)) return -1;
    if (!(volume / 6.0 < 0)) return 0;
    tin.flipNormals(first);
    return 1;
}

}  // namespace

int orientClosedShellsOutward(Triangulation& tin) {
    if (!tin.d_shells && tin.n_shells == 1) {
        const int reversed = orientOneShell(tin);
        if (reversed >= 0) return reversed;
    }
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
        const Corners k(t);
        six[std::size_t(i)] = *k.a * (*k.b & *k.c);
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
