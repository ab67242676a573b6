// The wrapcount call without its host: argument checks and evaluation.
//
// Usage (the MEX entry, or a test with plain views):
//   wrapcount::WrapcountArgs a;
//   std::string err;
//   if (!wrapcount::check_wrapcount_args(nargs, views, a, &err)) report(err);
//   std::vector<double> W(a.nO);
//   wrapcount::wrapcount_sums(a, W.data());
//
// Input 2 holds 1-based indices as doubles; input 3 the query points. The
// sums are the raw angle sums (4*pi inside a closed outward surface).
#pragma once

#include "zel/matrix.h"

#include <cstddef>
#include <string>

namespace wrapcount {

class BoundingTree;

struct WrapcountArgs {
    int dim = 0;
    const double* V = nullptr;
    int nV = 0;
    const double* F = nullptr;  ///< 1-based, checked to lie in 1 .. nV
    int nF = 0;
    const double* O = nullptr;
    int nO = 0;
    bool hierarchical = true;
};

/// Reads inputs 1 .. nargs. Checks, first failure wins:
///   "The number of input arguments must be >=3."
///   "Mesh vertex list must be #V by 2 or 3 list of vertex positions"
///   "Mesh \"face\" simplex size must equal dimension"
///   "Origin list dimension must match vertex list dimension"
///   "<Mesh vertex list|Mesh face list|Origin list> must be a full real double matrix"
///   "Mesh vertex list is too large" (and likewise; rows must fit 32 bits)
///   "Mesh vertex positions must be finite"
///   "Mesh face indices must be between 1 and #V"   (also NaN and Inf)
///   "Mesh face indices must be integers"
///   "Origin list must be finite"
///   then the name/value pairs from input 4 on ("Hierarchical", logical),
///   with "Hierarchical only supported for dim = 3" for true in 2-D.
bool check_wrapcount_args(std::size_t nargs, const zel::ArgView* args, WrapcountArgs& out, std::string* err);

/// W[i] = angle sum at query point i: the bounding tree for 3-D when
/// hierarchical, else the direct kernel. W has a.nO entries. With the tree,
/// a mesh whose edges cancel (each used as often both ways) gets 4*pi times
/// its signed ray-crossing count at points where that count is certain, the
/// exact value of the sum there (CrossingGrid); the rest of the points, and
/// other meshes, get the tree's sums.
void wrapcount_sums(const WrapcountArgs& a, double* W);

/// Tree evaluation at each of the nO query points O (column-major nO x 3),
/// on several threads when nO > 1000. Packs the tree first (PackedTree), then
/// takes the points nearby ones together, in small chunks handed to the
/// threads as they come free; W[i] does not depend on which thread did it.
/// Points (or whole meshes) whose coordinates the pack's scaling would round
/// are evaluated on the tree itself.
void evaluate_points(const BoundingTree& root, const double* O, int nO, double* W);

}  // namespace wrapcount
