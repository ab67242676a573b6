/*
 * Copies a list of rows into a dense matrix through one template behind both the integer and the
 * double overload, comparing all row lengths before the output is resized.
 */
#include "list_to_matrix.h"

#include <algorithm>
#include <cstdio>

namespace zel {
namespace {

template <typename T, typename M>
bool to_matrix(const std::vector<std::vector<T>>& rows, M& out) {
    if (rows.empty()) {
        out.resize(0, 0);
        return true;
    }
    // Reading rows[0] relies on the empty-list return above.
    std::size_t lo = rows[0].size(), hi = rows[0].size();
    for (const auto& r : rows) {
        lo = std::min(lo, r.size());
        hi = std::max(hi, r.size());
    }
    if (lo != hi) {
        std::fprintf(stderr, "Error: list_to_matrix() list elements are not all the same size: (min: %d, max: %d)\n",
                     int(lo), int(hi));
        return false;
    }
    // Rows that are all empty pass the check too: two of them give a 2 x 0 matrix.
    out.resize(Eigen::Index(rows.size()), Eigen::Index(hi));
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < hi; ++j) out(Eigen::Index(i), Eigen::Index(j)) = rows[i][j];
    return true;
}

}  // namespace

bool list_to_matrix(const std::vector<std::vector<std::int32_t>>& rows, MatrixXi& M) { return to_matrix(rows, M); }
bool list_to_matrix(const std::vector<std::vector<double>>& rows, MatrixXd& M) { return to_matrix(rows, M); }

}  // namespace zel
