// Small meshes for the winding-number tests, as column-major blocks.
#pragma once

#include "zel/matrix.h"

#include <string>

namespace wrapcount_test {

struct Mesh {
    zel::MatrixXd V;  ///< #V x 3
    zel::MatrixXi F;  ///< #F x 3, 0-based, counter-clockwise seen from outside
};

/// Axis-aligned cube [lo, hi]^3 as 12 outward triangles.
Mesh cube(double lo = 0.0, double hi = 1.0);

/// Unit sphere: icosahedron subdivided `levels` times (20 * 4^levels triangles), outward.
Mesh icosphere(int levels);

/// A and B as one mesh (B's indices shifted).
Mesh join(const Mesh& a, const Mesh& b);

/// Every triangle with its own three corners, no shared vertex rows.
Mesh soup(const Mesh& m);

/// OFF file from tests/data (triangles only).
Mesh load_off(const std::string& name);

/// n points uniform in [lo, hi]^3, fixed seed, nO x 3.
zel::MatrixXd random_points(int n, double lo, double hi, unsigned seed = 7);

/// Direct solid-angle sums at the rows of O.
Eigen::VectorXd direct_sums(const Mesh& m, const zel::MatrixXd& O);

}  // namespace wrapcount_test
