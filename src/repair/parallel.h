#pragma once
// Thread counts for the repair's whole-mesh loops; the program sets the limit.
//
// Loops that are independent per element or per cell run on several threads
// when the mesh is large enough. Every such loop gives the same result as a
// serial run: work is split into fixed pieces and their results are combined
// in order. Messages are never written from inside a parallel loop.

#include <cstddef>
#include <vector>

#include "MESH_STRUCTURE/list.h"

namespace trimend {

/// Most threads a parallel step may use; 0 (the default) means all cores.
void setRepairThreads(int n);
int repairThreadLimit();

/// Threads worth starting for a loop over `items` elements: 1 below a few
/// thousand, where starting threads costs more than the loop.
int threadsFor(std::size_t items);

/// The elements of a list in list order, for loops that index them.
template <class T>
std::vector<T*> arrayOf(const List& l) {
    std::vector<T*> a;
    a.reserve(std::size_t(l.numels));
    for (Node* n = l.head; n; n = n->next) a.push_back(static_cast<T*>(n->data));
    return a;
}

}  // namespace trimend
