// Strongly connected components of a graph held as compressed columns.
//
// Usage:
//   // out-edges of j: j -> ir[p] for p = jc[j] .. jc[j+1]-1, as in a host sparse matrix
//   std::string err;
//   if (!graphlabel::check_csc(n, nnz_room, ir, jc, &err)) report(err);
//   std::vector<std::int32_t> comp(n);
//   std::int32_t K = graphlabel::label_strong_components(n, ir, jc, comp.data());
// Index is the host's index type (int32, int64 or size_t instantiations).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace graphlabel {

/// Largest vertex count the labels can number (32-bit component numbers).
constexpr std::size_t kMaxVertices = 2147483646;

/// Checks that jc holds n + 1 non-decreasing starts from 0 to at most `room`
/// stored entries and that every row index in ir lies in 0..n-1, so that a
/// search cannot leave the arrays. Messages: "Input is too large." and
/// "Input sparse matrix is malformed."
template <typename Index>
bool check_csc(std::size_t n, std::size_t room, const Index* ir, const Index* jc, std::string* err);

/// Tarjan's algorithm over a depth-first search in vertex order, with explicit
/// stacks. comp[v] gets 0-based component numbers in order of completion (for a
/// symmetric pattern: order of smallest vertex). Returns the number of
/// components. Needs n <= kMaxVertices and arrays that pass check_csc.
template <typename Index>
std::int32_t label_strong_components(std::size_t n, const Index* ir, const Index* jc, std::int32_t* comp);

}  // namespace graphlabel
