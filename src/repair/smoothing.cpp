/*
 * Smooths by moving vertices towards a mean of their neighbours. Each step first computes the new
 * position of every affected vertex into one scratch array and only then writes them all back, so
 * the order of the vertex list has no influence on the result. A triangle selection is turned into
 * vertex marks beforehand, and these marks are cleared on both ways out.
 */
#include "repair/smoothing.h"

#include <initializer_list>
#include <new>

#include "MESH_STRUCTURE/messages.h"

namespace trimend {

Point laplacianTarget(const Vertex* p) {
    List ve = p->vertexEdges();
    // an isolated vertex has no neighbours to average
    if (ve.empty()) return *p;
    Point sum;
    int borders = 0;
    for (Edge* e : elementsOf<Edge>(ve)) {
        const Vertex* q = e->oppositeVertex(p);
        if (e->isMarked(EdgeBit::kFeature) || e->isOnBoundary()) {
            // The first border neighbour overwrites the interior ones summed so far, and later
            // interior ones are skipped. Edges met in the order interior a, border c, interior b,
            // border d leave c + d, halved below.
            if (++borders == 1) sum = *q;
            else if (borders == 2) sum += *q;
            else return *p;
        } else if (borders == 0) {
            sum += *q;
        }
    }
    if (borders == 0) return sum / double(ve.numels);
    if (borders == 2) return sum * 0.5;
    return *p;
}

int laplacianSmooth(Triangulation& tin, int steps, double w) {
    bool marked = false;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (!t->isMarked(TriangleBit::kSelected)) continue;
        for (Edge* e : {t->e1, t->e2, t->e3}) {
            e->mark(EdgeBit::kNonManifold);
            e->v1->mark(VertexBit::kMarked);
            e->v2->mark(VertexBit::kMarked);
            marked = true;
        }
    }
    List affected;
    for (Vertex* v : elementsOf<Vertex>(tin.V))
        if (!marked || v->isMarked(VertexBit::kMarked)) affected.appendHead(v);

    const int n = affected.numels;
    double* xyz = new (std::nothrow) double[size_t(n) * 3 + 1];
    if (!xyz) {
        warning("Not enough memory for vertex coordinates.\n");
        for (Edge* e : elementsOf<Edge>(tin.E)) e->unmark(EdgeBit::kNonManifold);
        for (Vertex* v : elementsOf<Vertex>(tin.V)) v->unmark(VertexBit::kMarked);
        return 0;
    }

    // The product is formed in long long because steps times n can exceed an int. It cannot be
    // zero where it divides, since the inner loop then never runs.
    const long long work = (long long)steps * n;
    long long done = 0;
    for (int s = 0; s < steps; ++s) {
        double* c = xyz;
        for (Vertex* v : elementsOf<Vertex>(affected)) {
            Point p = (*v) * (1 - w) + laplacianTarget(v) * w;
            *c++ = p.x;
            *c++ = p.y;
            *c++ = p.z;
            if (++done % 1000 == 0) progress("%d %% done - %d steps left", int(done * 100 / work), steps - s);
        }
        c = xyz;
        // The list is unchanged since the first pass, so c meets the vertices in the order they
        // were stored.
        for (Vertex* v : elementsOf<Vertex>(affected)) {
            v->x = c[0];
            v->y = c[1];
            v->z = c[2];
            c += 3;
        }
    }
    endProgress(true);
    delete[] xyz;
    for (Edge* e : elementsOf<Edge>(tin.E)) e->unmark(EdgeBit::kNonManifold);
    for (Vertex* v : elementsOf<Vertex>(tin.V)) v->unmark(VertexBit::kMarked);
    return 1;
}

}  // namespace trimend
