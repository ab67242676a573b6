/*
 * Keeps a binary heap in one array, with the item that compare puts first in slot 1. New items
 * enter at the end and rise through upheap; removeHead refills the root with the last item and
 * sinks it through downheap. Both move items through place, so positions_, where present, follows
 * them. The edge heaps compare live edge data, so when that data changes the caller must sift the
 * item again.
 */
#include "MESH_STRUCTURE/heap.h"

#include <cstring>
#include <utility>

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

abstractHeap::abstractHeap(int capacity)
    : items_(new void*[std::size_t(capacity > 0 ? capacity : 0) + 1]()), capacity_(capacity > 0 ? capacity : 0) {}

void abstractHeap::place(int k, void* item) {
    items_[k] = item;
    if (positions_) positions_[reinterpret_cast<std::intptr_t>(item)] = k;
}

int abstractHeap::insert(void* item) {
    if (top_ == capacity_) return -1;
    place(++top_, item);
    return upheap(top_);
}

void* abstractHeap::removeHead() {
    if (top_ == 0) return nullptr;
    void* head = items_[1];
    void* last = items_[top_--];
    if (positions_) positions_[reinterpret_cast<std::intptr_t>(head)] = 0;
    // If the head was the only item, last is that same item, and placing it again would undo the 0
    // just stored.
    if (top_ > 0) {
        place(1, last);
        downheap(1);
    }
    return head;
}

int abstractHeap::upheap(int i) {
    while (i > 1 && compare(items_[i], items_[i / 2]) <= 0) {
        void* parent = items_[i / 2];
        place(i / 2, items_[i]);
        place(i, parent);
        i /= 2;
    }
    return i;
}

int abstractHeap::downheap(int i) {
    while (i <= top_ / 2) {
        int c = 2 * i;
        // The left child exists here but the right may not: with top_ at 4, slot 2 has child 4
        // only. A tie takes the right child.
        if (c < top_ && compare(items_[c], items_[c + 1]) >= 0) ++c;
        if (compare(items_[i], items_[c]) < 0) break;
        void* child = items_[c];
        place(c, items_[i]);
        place(i, child);
        i = c;
    }
    return i;
}

bool abstractHeap::grow(int newCapacity) {
    if (newCapacity < top_) return false;
    std::unique_ptr<void*[]> bigger(new void*[std::size_t(newCapacity) + 1]());
    for (int k = 1; k <= top_; ++k) bigger[k] = items_[k];
    items_ = std::move(bigger);
    capacity_ = newCapacity;
    return true;
}

// The sign is reversed to bring long edges up: squared lengths 9 and 4 give -1.
int edgeSQLheap::compare(const void* a, const void* b) const {
    double la = static_cast<const Edge*>(a)->squaredLength();
    double lb = static_cast<const Edge*>(b)->squaredLength();
    if (lb < la) return -1;
    return lb > la ? 1 : 0;
}

edgeHeap::edgeHeap(int n, Edge** edges) : abstractHeap(n), edges_(edges) {
    positions_.reset(new int[std::size_t(n > 0 ? n : 0) + 1]());
}

double edgeHeap::cost(const void* item) const {
    const Edge* e = edges_[reinterpret_cast<std::intptr_t>(item)];
    double c;
    std::memcpy(&c, static_cast<const char*>(e->info) + sizeof(double), sizeof c);
    return c;
}

int edgeHeap::compare(const void* a, const void* b) const {
    double ca = cost(a), cb = cost(b);
    if (cb > ca) return -1;
    return cb < ca ? 1 : 0;
}

}  // namespace trimend
