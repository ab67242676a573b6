// Plain matrices and argument views shared by the plug-ins; no host headers.
//
// Usage:
//   zel::MatrixXd V;            // doubles, column-major like the host's arrays
//   zel::MatrixXi F;            // 32-bit signed indices, 0-based inside a plug-in
//   zel::ArgView a = ...;       // what a core may know about one host argument
//   if (!a.is_real_double()) ... // reject before reading a.data
// A core takes ArgViews instead of host arrays, so every argument message it
// produces can be unit-tested without a host.
#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

using MatrixXd = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic>;
using MatrixXi = Eigen::Matrix<std::int32_t, Eigen::Dynamic, Eigen::Dynamic>;
using VectorXi = Eigen::Matrix<std::int32_t, Eigen::Dynamic, 1>;

/// One host argument as a core sees it. `data` is set only for real, full,
/// double arrays; it points at rows * cols doubles, column by column.
struct ArgView {
    std::size_t rows = 0;
    std::size_t cols = 0;
    const double* data = nullptr;
    bool is_double = false;
    bool is_complex = false;
    bool is_sparse = false;
    bool is_char = false;
    bool is_logical = false;
    std::string text;            ///< the characters of a char array
    bool first_logical = false;  ///< first element of a non-empty logical array

    /// True when the data can be read as rows * cols real doubles.
    bool is_real_double() const { return is_double && !is_complex && !is_sparse; }
    std::size_t numel() const { return rows * cols; }
};

/// A view on a plain column-major block of doubles (tests, cores calling cores).
inline ArgView double_view(const double* data, std::size_t rows, std::size_t cols) {
    ArgView v;
    v.rows = rows;
    v.cols = cols;
    v.data = data;
    v.is_double = true;
    return v;
}

}  // namespace zel
