#include "repair/fairing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <slu_ddefs.h>

#include "MESH_STRUCTURE/fan_walk.h"
#include "MESH_STRUCTURE/messages.h"
#include "repair/hole_patch.h"

namespace trimend {

namespace {
// Systems up to this many unknowns are ordered by SuperLU's exact minimum
// degree, which takes a few milliseconds there and gives the factors these
// holes were always faired with.
constexpr int kExactOrderingLimit = 20000;

/// Approximate minimum degree on the pattern of A'+A, as each column's new
/// position. The pattern is built here without values: copies of the matrix
/// would cost more than the ordering saves.
void orderByAmd(int n, const std::vector<int>& colptr, const std::vector<int>& rowind,
                const std::vector<std::vector<std::pair<int, double>>>& rows, std::vector<int>& permC) {
    // column j of A'+A: A's column j (sorted as built) with A's row j; the
    // ordering wants the diagonal too
    Eigen::SparseMatrix<char, Eigen::ColMajor, int> c(n, n);
    std::vector<int> ind;
    ind.reserve(size_t(colptr[size_t(n)]) + size_t(n));
    std::vector<int> mark(size_t(n), -1);
    std::vector<int> ptr(size_t(n) + 1, 0);
    for (int j = 0; j < n; ++j) {
        const size_t from = ind.size();
        for (int k = colptr[size_t(j)]; k < colptr[size_t(j) + 1]; ++k) {
            ind.push_back(rowind[size_t(k)]);
            mark[size_t(rowind[size_t(k)])] = j;
        }
        bool added = false;
        for (const auto& e : rows[size_t(j)])
            if (mark[size_t(e.first)] != j) {
                mark[size_t(e.first)] = j;
                ind.push_back(e.first);
                added = true;
            }
        if (mark[size_t(j)] != j) {
            ind.push_back(j);
            added = true;
        }
        if (added) std::sort(ind.begin() + std::ptrdiff_t(from), ind.end());
        ptr[size_t(j) + 1] = int(ind.size());
    }
    c.resizeNonZeros(Eigen::Index(ind.size()));
    std::copy(ptr.begin(), ptr.end(), c.outerIndexPtr());
    std::copy(ind.begin(), ind.end(), c.innerIndexPtr());
    std::fill(c.valuePtr(), c.valuePtr() + ind.size(), char(1));
    Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> newToOld;
    Eigen::internal::minimum_degree_ordering(c, newToOld);
    for (int k = 0; k < n; ++k) permC[size_t(newToOld.indices()[k])] = k;
}

}  // namespace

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
    if (n > kExactOrderingLimit) {
        // Approximate minimum degree (AMD) on A'+A: on large patches its
        // ordering costs less than SuperLU's exact one and its factors take
        // about half the time to compute.
        orderByAmd(n, colptr, rowind, rows, permC);
        options.ColPerm = MY_PERMC;
    } else {
        get_perm_c(options.ColPerm, &A, permC.data());
    }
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

/// The rings of many vertices in one array: for each, the far ends of its
/// edges in vertexEdges order with the edge lengths and the far end's row
/// (−1 for a fixed vertex), and the sum of the lengths.
class Rings {
public:
    struct Far {
        Vertex* v;
        double length;
        int row;
    };
    /// Ring k: [begin(k), end(k)).
    const Far* begin(size_t k) const { return far_.data() + first_[k]; }
    const Far* end(size_t k) const { return far_.data() + first_[k + 1]; }
    double length(size_t k) const { return length_[k]; }
    size_t size() const { return length_.size(); }
    std::vector<Far>& far() { return far_; }

    /// Appends the ring of v made of `back` (listed farthest first) and
    /// `fwd`, as walkUntil met them.
    void add(const Vertex* v, const std::vector<Edge*>& back, const std::vector<Edge*>& fwd) {
        double sum = 0;
        auto put = [&](Edge* e) {
            const double l = e->length();
            far_.push_back({e->oppositeVertex(v), l, -1});
            sum += l;
        };
        for (size_t i = back.size(); i > 0; --i) put(back[i - 1]);
        for (Edge* e : fwd) put(e);
        length_.push_back(sum);
        first_.push_back(far_.size());
    }

private:
    std::vector<Far> far_;
    std::vector<size_t> first_{0};
    std::vector<double> length_;
};

/// Whether the patch lies folded onto the mesh along most of its rim: the
/// triangles on either side of a rim edge face nearly opposite ways (the
/// patch doubles a flat sheet whose outline is the hole). The mesh beside the
/// rim then bends towards the patch, and carrying its curvature on would push
/// the patch far outside its rim.
bool foldsOntoRim(const std::vector<Triangle*>& patch) {
    double rim = 0, folded = 0;
    for (Triangle* t : patch)
        for (Edge* e : {t->e1, t->e2, t->e3}) {
            Triangle* o = e->t1 == t ? e->t2 : e->t1;
            if (!o || o->isMarked(TriangleBit::kSelected)) continue;
            const double l = e->length();
            rim += l;
            // turned back by more than about 150 degrees: a hole in a box
            // meets its walls at right angles, give or take
            const Point a = t->areaVector(), b = o->areaVector();
            if (a * b < -0.866 * a.length() * b.length()) folded += l;
        }
    return folded * 2 > rim;
}

}  // namespace

void fairHolePatch(Triangulation& tin, Triangle* start) {
    std::vector<Triangle*> patch = detail::collectPatch(tin, start);
    // Folded onto the mesh: each free vertex goes to the mean of its ring
    // instead, which keeps it inside its rim.
    const bool membrane = foldsOntoRim(patch);
    std::vector<Vertex*> corners;
    for (Triangle* t : patch)
        for (Vertex* v : {t->v1(), t->v2(), t->v3()})
            if (!v->isMarked(VertexBit::kMarked)) {
                v->mark(VertexBit::kMarked);
                corners.push_back(v);
            }

    // One walk per corner both tells the free ones and records their rings;
    // the first unselected triangle ends it: a rim corner may carry a large fan.
    List freeList;
    Rings walked;  // in corner order, the reverse of freeList's
    std::vector<Edge*> back, fwd;
    for (Vertex* v : corners) {
        back.clear();
        fwd.clear();
        const bool fixed = fan::walkUntil(
            v, v->e0,
            [&](Edge* e, bool atHead) {
                (atHead ? back : fwd).push_back(e);
                return false;
            },
            [](Triangle* t, bool) { return !t->isMarked(TriangleBit::kSelected); });
        if (fixed) {
            v->unmark(VertexBit::kMarked);
            continue;
        }
        freeList.appendHead(v);
        walked.add(v, back, fwd);
    }
    if (freeList.empty()) return;

    // Row indices live in info, shifted by one so that null stays "no row".
    const int n = freeList.numels;
    fs_sparseSystem system(n);
    int i = 0;
    for (Vertex* v : elementsOf<Vertex>(freeList)) setIndex(v->info, ++i);
    auto rowOf = [](const Vertex* v) { return v->isMarked(VertexBit::kMarked) ? int(indexOf(v->info)) - 1 : -1; };
    for (auto& f : walked.far()) f.row = rowOf(f.v);
    // Row r is the ring walked (n − 1 − r)-th.
    auto freeRing = [&](int r) { return size_t(n - 1 - r); };

    // Each ring is walked once: a fixed corner of high valence beside many free
    // vertices would otherwise be walked for each of them.
    Rings fixedRings;
    std::unordered_map<const Vertex*, size_t> fixedRingOf;
    auto fixedRing = [&](Vertex* c) {
        auto [it, fresh] = fixedRingOf.emplace(c, fixedRings.size());
        if (fresh) {
            back.clear();
            fwd.clear();
            fan::walkEdges(c, c->e0, [&](Edge* e, bool atHead) { (atHead ? back : fwd).push_back(e); });
            const size_t from = fixedRings.far().size();
            fixedRings.add(c, back, fwd);
            for (size_t k = from; k < fixedRings.far().size(); ++k)
                fixedRings.far()[k].row = rowOf(fixedRings.far()[k].v);
        }
        return it->second;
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
        const size_t ri = freeRing(i);
        const double li = walked.length(ri);
        if (membrane) {
            for (const Rings::Far* a = walked.begin(ri); a != walked.end(ri); ++a) {
                const double w = a->length / li;
                if (a->row >= 0) {
                    add(a->row, -w);
                } else {
                    // solve() takes the negated solution, as for the terms below
                    system.addKnownTerm(i, 0, w * a->v->x);
                    system.addKnownTerm(i, 1, w * a->v->y);
                    system.addKnownTerm(i, 2, w * a->v->z);
                }
            }
            for (const auto& e : row) slot[size_t(e.first)] = -1;
            system.setRow(i, row);
            continue;
        }
        for (const Rings::Far* a = walked.begin(ri); a != walked.end(ri); ++a) {
            Vertex* c = a->v;
            const double wic = a->length / li;
            // the fixed ring set may grow: take its pointers after the lookup
            const Rings& rs = a->row >= 0 ? walked : fixedRings;
            const size_t rc = a->row >= 0 ? freeRing(a->row) : fixedRing(c);
            if (a->row >= 0) {
                add(a->row, -2 * wic);
            } else {
                system.addKnownTerm(i, 0, 2 * wic * c->x);
                system.addKnownTerm(i, 1, 2 * wic * c->y);
                system.addKnownTerm(i, 2, 2 * wic * c->z);
            }
            const double lc = rs.length(rc);
            for (const Rings::Far* b = rs.begin(rc); b != rs.end(rc); ++b) {
                const double w = wic * b->length / lc;
                if (b->row >= 0) {
                    add(b->row, w);
                } else {
                    Vertex* t = b->v;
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
