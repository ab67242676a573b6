#include "repair/fairing.h"

#include <cmath>
#include <initializer_list>
#include <vector>

#include <Eigen/SparseCore>
#include <Eigen/SuperLUSupport>

#include "MESH_STRUCTURE/messages.h"
#include "repair/hole_patch.h"

namespace trimend {

struct fs_sparseSystem::Factor {
    Eigen::SuperLU<Eigen::SparseMatrix<double>> lu;
};

fs_sparseSystem::fs_sparseSystem(int n)
    : nRows(n), nColumns(n), nKnown(3), entries(size_t(n)) {
    for (auto& k : known) k.assign(size_t(n), 0.0);
}

fs_sparseSystem::~fs_sparseSystem() { delete factor; }

void fs_sparseSystem::addCoefficient(int i, int j, double v) {
    for (auto& r : entries[size_t(i)])
        if (r.first == j) {
            r.second += v;
            return;
        }
    entries[size_t(i)].push_back({j, v});
}

double fs_sparseSystem::coefficient(int i, int j) const {
    for (const auto& r : entries[size_t(i)])
        if (r.first == j) return r.second;
    return 0;
}

bool fs_sparseSystem::solveColumn(double* buf, int c) {
    if (factorFailed) return false;
    if (!factor) {
        std::vector<Eigen::Triplet<double>> triplets;
        for (int i = 0; i < nRows; ++i)
            for (const auto& r : entries[size_t(i)]) triplets.emplace_back(i, r.first, r.second);
        Eigen::SparseMatrix<double> a(nRows, nColumns);
        a.setFromTriplets(triplets.begin(), triplets.end());
        factor = new Factor;
        factor->lu.compute(a);
        if (factor->lu.info() != Eigen::Success) {
            factorFailed = true;
            return false;
        }
    }
    // Rows read Σ a·x + r = 0, hence A·x = −r.
    Eigen::VectorXd rhs(nRows);
    for (int i = 0; i < nRows; ++i) rhs[i] = -known[c][size_t(i)];
    Eigen::VectorXd x = factor->lu.solve(rhs);
    if (factor->lu.info() != Eigen::Success || !x.allFinite()) return false;
    for (int i = 0; i < nRows; ++i) buf[i] = x[i];
    return true;
}

bool fs_sparseSystem::solve(List* vertices) {
    if (nKnown != 3) error("fs_sparseSystem::solve(List *): Known term size is not 3!\n");
    if (vertices->numels != nColumns)
        error("fs_sparseSystem::solve(List *): Vertex list size does not match system size!\n");
    std::vector<double> buf(static_cast<size_t>(nColumns));
    bool solved = true;
    for (int c = 0; c < 3; ++c) {
        if (!solveColumn(buf.data(), c)) {
            solved = false;
            continue;
        }
        int k = 0;
        for (Vertex* v : elementsOf<Vertex>(*vertices)) {
            double& coord = c == 0 ? v->x : (c == 1 ? v->y : v->z);
            coord = -buf[size_t(k++)];
        }
    }
    if (!solved) warning("fs_sparseSystem::solve(List *): SuperLU failed. Vertices left in place.\n");
    return solved;
}

namespace {

double edgeLengthSum(const List& ve) {
    double s = 0;
    for (Edge* e : elementsOf<Edge>(ve)) s += e->length();
    return s;
}

}  // namespace

void fairHolePatch(Triangulation& tin, Triangle* start) {
    std::vector<Triangle*> patch = detail::collectPatch(tin, start);
    std::vector<Vertex*> corners;
    for (Triangle* t : patch)
        for (Vertex* v : {t->v1(), t->v2(), t->v3()})
            if (!v->isMarked(0)) {
                v->mark(0);
                corners.push_back(v);
            }

    List freeList;
    for (Vertex* v : corners) {
        List vt = v->vertexTriangles();
        bool free = true;
        for (Triangle* t : elementsOf<Triangle>(vt))
            if (!t->isMarked(0)) {
                free = false;
                break;
            }
        if (free) freeList.appendHead(v);
        else v->unmark(0);
    }
    if (freeList.empty()) return;

    // Row indices live in info, shifted by one so that null stays "no row".
    fs_sparseSystem system(freeList.numels);
    int i = 0;
    for (Vertex* v : elementsOf<Vertex>(freeList)) {
        system.addCoefficient(i, i, 1.0);
        setIndex(v->info, ++i);
    }
    auto rowOf = [](const Vertex* v) { return int(indexOf(v->info)) - 1; };

    i = 0;
    for (Vertex* v : elementsOf<Vertex>(freeList)) {
        List ve = v->vertexEdges();
        double li = edgeLengthSum(ve);
        for (Edge* e : elementsOf<Edge>(ve)) {
            Vertex* c = e->oppositeVertex(v);
            List ce = c->vertexEdges();
            double lc = edgeLengthSum(ce);
            double wic = e->length() / li;
            if (c->isMarked(0)) {
                system.addCoefficient(i, rowOf(c), -2 * wic);
            } else {
                system.addKnownTerm(i, 0, 2 * wic * c->x);
                system.addKnownTerm(i, 1, 2 * wic * c->y);
                system.addKnownTerm(i, 2, 2 * wic * c->z);
            }
            for (Edge* f : elementsOf<Edge>(ce)) {
                Vertex* t = f->oppositeVertex(c);
                double w = wic * f->length() / lc;
                if (t->isMarked(0)) {
                    system.addCoefficient(i, rowOf(t), w);
                } else {
                    system.addKnownTerm(i, 0, -w * t->x);
                    system.addKnownTerm(i, 1, -w * t->y);
                    system.addKnownTerm(i, 2, -w * t->z);
                }
            }
        }
        ++i;
    }

    system.solve(&freeList);
    for (Vertex* v : elementsOf<Vertex>(freeList)) {
        v->unmark(0);
        v->info = nullptr;
    }
}

}  // namespace trimend
