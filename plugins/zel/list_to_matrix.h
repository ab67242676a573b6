// Rows of equal length to a matrix.
//
// Usage:
//   std::vector<std::vector<std::int32_t>> tris = {{0, 1, 2}, {0, 2, 3}};
//   zel::MatrixXi L;
//   if (!zel::list_to_matrix(tris, L)) ...   // rows differed; message on stderr
// An empty list gives a 0 x 0 matrix.
#pragma once

#include "matrix.h"

#include <cstdint>
#include <vector>

namespace zel {

/// M becomes rows.size() x (row length), row r being rows[r]. When the rows
/// differ in length, writes the lengths to standard error, leaves M as it was
/// and returns false.
bool list_to_matrix(const std::vector<std::vector<std::int32_t>>& rows, MatrixXi& M);
bool list_to_matrix(const std::vector<std::vector<double>>& rows, MatrixXd& M);

}  // namespace zel
