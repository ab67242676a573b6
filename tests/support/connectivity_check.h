#pragma once
// One checker for every invariant of the pointer-linked mesh, for tests only.
//
// Unlinked elements still waiting for a purge are allowed in the lists, but no
// linked element may point at one. Checked:
// - list integrity: numels equals the reachable nodes, prev/next/tail agree,
//   no element appears twice;
// - edges: distinct end points that are linked vertices of this mesh; t1 runs
//   v1 → v2 and t2 runs v2 → v1; at least one triangle; t1 != t2;
// - triangles: three distinct linked edges of this mesh that form a cycle over
//   three distinct vertices, each holding the triangle in one of its slots;
// - vertices: e0 is a linked edge of this mesh incident to the vertex, and the
//   fan walked from e0 reaches every edge incident to the vertex (one fan).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend::test {

/// Every broken invariant found, one line each; empty for a sound mesh.
/// Without allowUnlinked, unlinked elements left in the lists count as problems
/// too (use it after an operation that purges).
std::vector<std::string> connectivityProblems(const Triangulation& tin, bool allowUnlinked = true);

/// gtest assertion form: EXPECT_TRUE(isConsistent(tin)).
::testing::AssertionResult isConsistent(const Triangulation& tin, bool allowUnlinked = true);

/// Adds one non-fatal failure listing every problem of tin.
void expectConsistent(const Triangulation& tin, bool allowUnlinked = true);

/// Text of every element's coordinates, links (as list positions) and mask, in
/// list order; equal snapshots mean an operation left the mesh unchanged.
/// Without withE0 the vertices' e0 choices are left out.
std::string meshSnapshot(const Triangulation& tin, bool withE0 = true);

}  // namespace trimend::test
