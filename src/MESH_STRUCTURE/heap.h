#pragma once
// Fixed-capacity binary heaps used by remeshing.
//
// items is 1-based (items[1] is the top). An item rises while
// compare(item, parent) <= 0, so the top compares lowest and of two equal
// items the later one ends above.

#include <cstdint>
#include <memory>

namespace trimend {

class Edge;

class abstractHeap {
public:
    explicit abstractHeap(int capacity);
    virtual ~abstractHeap() = default;
    abstractHeap(const abstractHeap&) = delete;
    abstractHeap& operator=(const abstractHeap&) = delete;

    /// Negative, zero or positive as a sorts before, with, or after b.
    virtual int compare(const void* a, const void* b) const = 0;

    /// Final index of the item, or -1 (and no change) when the heap is full.
    int insert(void* item);
    /// Removes and returns the top item (null when the heap is empty).
    void* removeHead();
    /// Moves the item at index i up; returns its final index.
    int upheap(int i);
    /// Moves the item at index i down; returns its final index.
    int downheap(int i);
    /// Makes room for `newCapacity` items, keeping the heap; false if smaller
    /// than the current size.
    bool grow(int newCapacity);

    bool isEmpty() const { return top_ == 0; }
    int size() const { return top_; }
    int capacity() const { return capacity_; }
    /// Item at 1-based index k (1 <= k <= size()).
    void* itemAt(int k) const { return items_[k]; }

protected:
    /// Index of each item, by item value; items are then small integers.
    /// Owned by the heap; 0 marks an item not in the heap.
    std::unique_ptr<int[]> positions_;

private:
    void place(int k, void* item);

    std::unique_ptr<void*[]> items_;
    int capacity_;
    int top_ = 0;
};

/// Edge pointers, longest edge on top.
class edgeSQLheap : public abstractHeap {
public:
    explicit edgeSQLheap(int capacity) : abstractHeap(capacity) {}
    int compare(const void* a, const void* b) const override;
};

/// Edge numbers 0..n-1 ordered by cost, cheapest on top. edges[i]->info must
/// point to a record whose second double (bytes 8..15, as in
/// struct { int index; double cost; }) holds the cost of edge i.
class edgeHeap : public abstractHeap {
public:
    /// Room for n items; edges is an array of n edges, kept by the caller.
    edgeHeap(int n, Edge** edges);

    int compare(const void* a, const void* b) const override;

    int insertItem(int i) { return insert(reinterpret_cast<void*>(std::intptr_t(i))); }
    int removeHeadItem() { return int(reinterpret_cast<std::intptr_t>(removeHead())); }
    /// Index of item i in the heap, 0 when it is not there.
    int position(int i) const { return positions_[i]; }

private:
    double cost(const void* item) const;

    Edge** edges_;
};

}  // namespace trimend
