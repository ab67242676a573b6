// The four analysis kernels on the library's arrays: each converts, checks
// and calls the plug-in core the Octave entry calls.
#include "trimend/trimend.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "graphlabel/strong_components.h"
#include "slivermerge/merge_small_triangles.h"
#include "tricross_core.h"
#include "wrapcount/wrapcount_core.h"
#include "zel/matrix.h"

namespace trimend {

namespace {

[[noreturn]] void invalid(const std::string& what) { throw InvalidArgument(what); }

/// The checks of the library's other calls: finite coordinates, indices in range.
void checkMesh(const Mesh& m) {
    const std::size_t nv = m.vertices.size();
    // The size limits come first because indices are plain int and the matrices built later hold
    // them as such.
    if (nv > std::size_t(INT32_MAX) || m.triangles.size() > std::size_t(INT32_MAX))
        invalid("mesh: too many vertices or triangles");
    for (std::size_t i = 0; i < nv; ++i)
        for (double c : m.vertices[i])
            if (!std::isfinite(c))
                invalid("mesh: vertex " + std::to_string(i) + " has a coordinate that is not finite");
    // The negative test precedes the cast to size_t, which would otherwise turn -1 into a huge
    // number. A mesh without vertices can have no triangles, since no index is below 0.
    for (std::size_t i = 0; i < m.triangles.size(); ++i)
        for (int c : m.triangles[i])
            if (c < 0 || std::size_t(c) >= nv)
                invalid("mesh: triangle " + std::to_string(i) + " has index " + std::to_string(c) + ", outside 0 .. " +
                        std::to_string(nv ? nv - 1 : 0));
}

// One row per point, written through (row, column) access, so the result doesn't depend on how the
// matrix stores its elements. Also used for the query points of windingSums.
zel::MatrixXd vertexMatrix(const std::vector<std::array<double, 3>>& p) {
    zel::MatrixXd V(Eigen::Index(p.size()), 3);
    for (std::size_t i = 0; i < p.size(); ++i)
        for (int k = 0; k < 3; ++k) V(Eigen::Index(i), k) = p[i][std::size_t(k)];
    return V;
}

zel::MatrixXi faceMatrix(const std::vector<std::array<int, 3>>& t) {
    zel::MatrixXi F(Eigen::Index(t.size()), 3);
    for (std::size_t i = 0; i < t.size(); ++i)
        for (int k = 0; k < 3; ++k) F(Eigen::Index(i), k) = t[i][std::size_t(k)];
    return F;
}

std::vector<std::array<int, 3>> faceRows(const zel::MatrixXi& F) {
    std::vector<std::array<int, 3>> t(std::size_t(F.rows()));
    for (Eigen::Index i = 0; i < F.rows(); ++i)
        for (int k = 0; k < 3; ++k) t[std::size_t(i)][std::size_t(k)] = F(i, k);
    return t;
}

}  // namespace

// Converts the checked mesh to matrices, lets resolve_crossings fill three output matrices and
// copies those back. A false return becomes an Error with the core's own text, and no partial
// result reaches the caller.
CrossingResult tricross(const Mesh& mesh, bool detectOnly, bool firstOnly) {
    checkMesh(mesh);
    TricrossParams params;
    params.detectOnly = detectOnly;
    params.firstOnly = firstOnly;
    zel::MatrixXd vOut;
    zel::MatrixXi fOut, pairsOut;
    std::string err;
    if (!resolve_crossings(vertexMatrix(mesh.vertices), faceMatrix(mesh.triangles), params, vOut, fOut, pairsOut, &err))
        throw Error(err);
    // Sized from the returned matrices rather than from the input, as the core decides how many
    // rows it hands back.
    CrossingResult r;
    r.mesh.vertices.resize(std::size_t(vOut.rows()));
    for (Eigen::Index i = 0; i < vOut.rows(); ++i)
        for (int k = 0; k < 3; ++k) r.mesh.vertices[std::size_t(i)][std::size_t(k)] = vOut(i, k);
    r.mesh.triangles = faceRows(fOut);
    r.pairs.resize(std::size_t(pairsOut.rows()));
    for (Eigen::Index i = 0; i < pairsOut.rows(); ++i) r.pairs[std::size_t(i)] = {pairsOut(i, 0), pairsOut(i, 1)};
    return r;
}

// Returns one value per query point, in the order of `points`. Bad input, including what the
// core's own argument check refuses, ends in InvalidArgument before any sum is computed.
std::vector<double> windingSums(const Mesh& mesh, const std::vector<std::array<double, 3>>& points, bool hierarchical) {
    checkMesh(mesh);
    for (std::size_t i = 0; i < points.size(); ++i)
        for (double c : points[i])
            if (!std::isfinite(c))
                invalid("points: point " + std::to_string(i) + " has a coordinate that is not finite");
    if (points.size() > std::size_t(INT32_MAX)) invalid("points: too many points");
    // the core reads the host's layout: columns, 1-based indices as doubles
    const zel::MatrixXd V = vertexMatrix(mesh.vertices);
    // Triangle {0, 1, 2} is stored as {1, 2, 3}. The index is converted before 1 is added, so the
    // largest int can't overflow, and a double holds each of these values exactly.
    zel::MatrixXd F(Eigen::Index(mesh.triangles.size()), 3);
    for (std::size_t i = 0; i < mesh.triangles.size(); ++i)
        for (int k = 0; k < 3; ++k) F(Eigen::Index(i), k) = double(mesh.triangles[i][std::size_t(k)]) + 1.0;
    const zel::MatrixXd O = vertexMatrix(points);
    // The views are made from raw data pointers with a row count and 3 columns, so V, F and O are
    // named locals that live until the sums are done.
    const zel::ArgView views[3] = {zel::double_view(V.data(), std::size_t(V.rows()), 3),
                                   zel::double_view(F.data(), std::size_t(F.rows()), 3),
                                   zel::double_view(O.data(), std::size_t(O.rows()), 3)};
    wrapcount::WrapcountArgs args;
    std::string err;
    if (!wrapcount::check_wrapcount_args(3, views, args, &err)) invalid(err);
    // Set after the check, which receives args to fill in, so that it can't overwrite the caller's
    // choice.
    args.hierarchical = hierarchical;
    std::vector<double> W(points.size());
    if (!W.empty()) wrapcount::wrapcount_sums(args, W.data());
    return W;
}

// Takes a graph in compressed form: indptr has one entry more than there are vertices and delimits
// each vertex's run in indices. For indptr {0, 1, 2} and indices {1, 0}, n is 2, the two vertices
// reach each other, and count is 1.
Components strongComponents(const std::vector<std::int64_t>& indptr, const std::vector<std::int64_t>& indices) {
    // Must come before the subtraction below: size() is unsigned, and 0 - 1 would wrap round to an
    // enormous n.
    if (indptr.empty()) invalid("indptr: needs n + 1 entries (at least one)");
    const std::size_t n = indptr.size() - 1;
    if (n > graphlabel::kMaxVertices) invalid("indptr: too many vertices");
    std::string err;
    if (!graphlabel::check_csc(n, indices.size(), indices.data(), indptr.data(), &err))
        invalid("indptr/indices: " + err);
    Components c;
    c.labels.resize(n);
    // An empty graph has count 0 and no labels; the labelling is then not called, as labels.data()
    // may be null.
    c.count = n ? graphlabel::label_strong_components(n, indices.data(), indptr.data(), c.labels.data()) : 0;
    return c;
}

std::vector<std::array<int, 3>> sliverMerge(const Mesh& mesh, double eps) {
    checkMesh(mesh);
    // Written as a negated condition so that NaN, which fails every comparison, is refused too. A
    // threshold of exactly 0 is accepted.
    if (!(eps >= 0 && std::isfinite(eps))) invalid("eps: must be a finite threshold of at least 0");
    zel::MatrixXi FF;
    slivermerge::merge_small_triangles(vertexMatrix(mesh.vertices), faceMatrix(mesh.triangles), eps, FF);
    return faceRows(FF);
}

}  // namespace trimend
