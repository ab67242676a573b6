#pragma once
// Fairing of hole patches: free vertices move to the solution of a sparse
// linear system built from the edge lengths around them, rim vertices fixed.

#include <utility>
#include <vector>

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

/// n × n sparse system with three right-hand-side columns (x, y, z). Row i
/// states Σ a_ij·x_j + r_i = 0 per coordinate, r the known terms.
/// The matrix is factorised once, on the first column solved, and that
/// factorisation serves all three columns.
class fs_sparseSystem {
public:
    explicit fs_sparseSystem(int n);
    ~fs_sparseSystem();
    fs_sparseSystem(const fs_sparseSystem&) = delete;
    fs_sparseSystem& operator=(const fs_sparseSystem&) = delete;

    int rows() const { return nRows_; }
    int columns() const { return nColumns_; }
    int knownTerms() const { return nKnown_; }

    /// Adds v to entry (i, j); a second contribution to a column sums into it.
    void addCoefficient(int i, int j, double v);
    /// Replaces row i by `entries`, one per column, in that order.
    void setRow(int i, std::vector<std::pair<int, double>> entries) { entries_[size_t(i)] = std::move(entries); }
    /// Adds v to the known term of row i in column c (0..2).
    void addKnownTerm(int i, int c, double v) { known_[c][i] += v; }
    /// Entry (i, j), 0 when absent.
    double coefficient(int i, int j) const;
    double knownTerm(int i, int c) const { return known_[c][i]; }
    /// Records of row i in insertion order: {column index, value}.
    const std::vector<std::pair<int, double>>& rowEntries(int i) const { return entries_[i]; }

    /// Solves the three columns and writes x, y, z of the k-th vertex of `vertices`
    /// (its k-th unknown). A column whose solve fails leaves that coordinate as it
    /// was. Wrong sizes are fatal. Returns whether all three columns were solved.
    bool solve(List* vertices);
    /// Solves column c (0..2) into buf (n doubles); returns false, buf untouched,
    /// when the factorisation failed.
    bool solveColumn(double* buf, int c);

private:
    struct Factor;
    int nRows_, nColumns_, nKnown_;
    std::vector<std::vector<std::pair<int, double>>> entries_;
    std::vector<double> known_[3];
    Factor* factor_ = nullptr;
    bool factorFailed_ = false;
};

/// Fairs the free vertices of the patch of selected triangles reached from `t`
/// (all selected triangles when t is null). A vertex is free when all its
/// triangles are selected; the others stay fixed. No free vertex: no change.
/// Scratch: vertex bit 0 and the free vertices' info, both cleared.
void fairHolePatch(Triangulation& tin, Triangle* t = nullptr);

}  // namespace trimend
