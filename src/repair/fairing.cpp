#include "repair/fairing.h"

#include <cmath>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include <slu_ddefs.h>

#include "MESH_STRUCTURE/fan_walk.h"
#include "MESH_STRUCTURE/messages.h"
#include "repair/hole_patch.h"

namespace trimend {

/// LU factors of the system matrix, kept for the three right-hand sides.
struct fs_sparseSystem::Factor {
    SuperMatrix L{}, U{};
    std::vector<int> permC, permR;
    bool factored = false;
    ~Factor() {
        if (factored) {
            Destroy_SuperNode_Matrix(&L);
            Destroy_CompCol_Matrix(&U);
        }
    }
    /// Compressed-column copy of the rows; false when SuperLU cannot factor it.
    bool factor(int n, const std::vector<std::vector<std::pair<int, double>>>& rows);
};

bool fs_sparseSystem::Factor::factor(int n, const std::vector<std::vector<std::pair<int, double>>>& rows) {
    std::vector<int> colptr(size_t(n) + 1, 0);
    for (const auto& r : rows)
        for (const auto& e : r) ++colptr[size_t(e.first) + 1];
    for (int j = 0; j < n; ++j) colptr[size_t(j) + 1] += colptr[size_t(j)];
    const int nnz = colptr[size_t(n)];
    std::vector<int> rowind(static_cast<size_t>(nnz));
    std::vector<double> values(static_cast<size_t>(nnz));
    std::vector<int> fill(colptr.begin(), colptr.end() - 1);
    for (int i = 0; i < n; ++i)
        for (const auto& e : rows[size_t(i)]) {
            int k = fill[size_t(e.first)]++;
            rowind[size_t(k)] = i;
            values[size_t(k)] = e.second;
        }

    SuperMatrix A, AC;
    dCreate_CompCol_Matrix(&A, n, n, nnz, values.data(), rowind.data(), colptr.data(), SLU_NC, SLU_D, SLU_GE);
    superlu_options_t options;
    set_default_options(&options);
    // The pattern is symmetric (two rings both ways) and the diagonal dominates:
    // order on A'+A and keep diagonal pivots, which keeps the fill low.
    options.ColPerm = MMD_AT_PLUS_A;
    options.SymmetricMode = YES;
    options.DiagPivotThresh = 0.001;
    options.PrintStat = NO;
    SuperLUStat_t stat;
    StatInit(&stat);
    permC.resize(size_t(n));
    permR.resize(size_t(n));
    std::vector<int> etree(static_cast<size_t>(n));
    get_perm_c(options.ColPerm, &A, permC.data());
    sp_preorder(&options, &A, permC.data(), etree.data(), &AC);
    GlobalLU_t glu;
    int info = 0;
    dgstrf(&options, &AC, sp_ienv(2), sp_ienv(1), etree.data(), nullptr, 0, permC.data(), permR.data(), &L, &U, &glu,
           &stat, &info);
    Destroy_CompCol_Permuted(&AC);
    Destroy_SuperMatrix_Store(&A);
    StatFree(&stat);
    // info > n: out of memory, nothing allocated; 1..n: singular, factors exist
    if (info == 0 || (info > 0 && info <= n)) factored = true;
    return info == 0;
}

fs_sparseSystem::fs_sparseSystem(int n) : nRows_(n), nColumns_(n), nKnown_(3), entries_(size_t(n)) {
    for (auto& k : known_) k.assign(size_t(n), 0.0);
}

fs_sparseSystem::~fs_sparseSystem() { delete factor_; }

void fs_sparseSystem::addCoefficient(int i, int j, double v) {
    for (auto& r : entries_[size_t(i)])
        if (r.first == j) {
            r.second += v;
            return;
        }
    entries_[size_t(i)].push_back({j, v});
}

double fs_sparseSystem::coefficient(int i, int j) const {
    for (const auto& r : entries_[size_t(i)])
        if (r.first == j) return r.second;
    return 0;
}

bool fs_sparseSystem::solveColumn(double* buf, int c) {
    if (factorFailed_) return false;
    if (!factor_) {
        factor_ = new Factor;
        if (!factor_->factor(nRows_, entries_)) {
            factorFailed_ = true;
            return false;
        }
    }
    // Rows read Σ a·x + r = 0, hence A·x = −r.
    std::vector<double> x(static_cast<size_t>(nRows_));
    for (int i = 0; i < nRows_; ++i) x[size_t(i)] = -known_[c][size_t(i)];
    SuperMatrix B;
    dCreate_Dense_Matrix(&B, nRows_, 1, x.data(), nRows_, SLU_DN, SLU_D, SLU_GE);
    SuperLUStat_t stat;
    StatInit(&stat);
    int info = 0;
    dgstrs(NOTRANS, &factor_->L, &factor_->U, factor_->permC.data(), factor_->permR.data(), &B, &stat, &info);
    StatFree(&stat);
    Destroy_SuperMatrix_Store(&B);
    if (info != 0) return false;
    for (double v : x)
        if (!std::isfinite(v)) return false;
    for (int i = 0; i < nRows_; ++i) buf[i] = x[size_t(i)];
    return true;
}

bool fs_sparseSystem::solve(List* vertices) {
    if (nKnown_ != 3) error("fs_sparseSystem::solve(List *): Known term size is not 3!\n");
    if (vertices->numels != nColumns_)
        error("fs_sparseSystem::solve(List *): Vertex list size does not match system size!\n");
    std::vector<double> buf(static_cast<size_t>(nColumns_));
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

/// The far ends of a vertex's edges with the edge lengths, and their sum.
struct Ring {
    std::vector<std::pair<Vertex*, double>> around;
    double length = 0;
    void walk(const Vertex* v) {
        around.clear();
        length = 0;
        // vertexEdges order, without building a list
        fan::Edges(v).forEach([&](Edge* e) {
            double l = e->length();
            around.push_back({e->oppositeVertex(v), l});
            length += l;
        });
    }
};

}  // namespace

void fairHolePatch(Triangulation& tin, Triangle* start) {
    std::vector<Triangle*> patch = detail::collectPatch(tin, start);
    std::vector<Vertex*> corners;
    for (Triangle* t : patch)
        for (Vertex* v : {t->v1(), t->v2(), t->v3()})
            if (!v->isMarked(VertexBit::kMarked)) {
                v->mark(VertexBit::kMarked);
                corners.push_back(v);
            }

    List freeList;
    for (Vertex* v : corners) {
        // the first unselected triangle ends the walk: a rim corner may carry a large fan
        const bool fixed = fan::walkUntil(
            v, v->e0, [](Edge*, bool) { return false; },
            [](Triangle* t, bool) { return !t->isMarked(TriangleBit::kSelected); });
        if (!fixed) freeList.appendHead(v);
        else v->unmark(VertexBit::kMarked);
    }
    if (freeList.empty()) return;

    // Row indices live in info, shifted by one so that null stays "no row".
    const int n = freeList.numels;
    fs_sparseSystem system(n);
    int i = 0;
    for (Vertex* v : elementsOf<Vertex>(freeList)) setIndex(v->info, ++i);
    auto rowOf = [](const Vertex* v) { return int(indexOf(v->info)) - 1; };

    // Each ring is walked once: a fixed corner of high valence beside many free
    // vertices would otherwise be walked for each of them.
    std::vector<Ring> rings(static_cast<size_t>(n));
    i = 0;
    for (Vertex* v : elementsOf<Vertex>(freeList)) rings[size_t(i++)].walk(v);
    std::vector<Ring> fixedRings;
    std::unordered_map<const Vertex*, size_t> fixedRingOf;
    auto ringOf = [&](Vertex* c) -> const Ring& {
        if (c->isMarked(VertexBit::kMarked)) return rings[size_t(rowOf(c))];
        auto [it, fresh] = fixedRingOf.emplace(c, fixedRings.size());
        if (fresh) {
            fixedRings.emplace_back();
            fixedRings.back().walk(c);
        }
        return fixedRings[it->second];
    };

    // A row is summed in a dense scratch: a free vertex of high valence has a
    // long row, and searching it for every term would be quadratic.
    std::vector<int> slot(static_cast<size_t>(n), -1);
    std::vector<std::pair<int, double>> row;
    auto add = [&](int j, double v) {
        int& s = slot[size_t(j)];
        if (s < 0) {
            s = int(row.size());
            row.push_back({j, v});
        } else {
            row[size_t(s)].second += v;
        }
    };
    for (i = 0; i < n; ++i) {
        row.clear();
        add(i, 1.0);
        const Ring& ri = rings[size_t(i)];
        for (const auto& [c, lic] : ri.around) {
            const bool cFree = c->isMarked(VertexBit::kMarked);
            const Ring& rc = ringOf(c);
            const double wic = lic / ri.length;
            if (cFree) {
                add(rowOf(c), -2 * wic);
            } else {
                system.addKnownTerm(i, 0, 2 * wic * c->x);
                system.addKnownTerm(i, 1, 2 * wic * c->y);
                system.addKnownTerm(i, 2, 2 * wic * c->z);
            }
            for (const auto& [t, lct] : rc.around) {
                const double w = wic * lct / rc.length;
                if (t->isMarked(VertexBit::kMarked)) {
                    add(rowOf(t), w);
                } else {
                    system.addKnownTerm(i, 0, -w * t->x);
                    system.addKnownTerm(i, 1, -w * t->y);
                    system.addKnownTerm(i, 2, -w * t->z);
                }
            }
        }
        for (const auto& e : row) slot[size_t(e.first)] = -1;
        system.setRow(i, row);
    }

    system.solve(&freeList);
    for (Vertex* v : elementsOf<Vertex>(freeList)) {
        v->unmark(VertexBit::kMarked);
        v->info = nullptr;
    }
}

}  // namespace trimend
