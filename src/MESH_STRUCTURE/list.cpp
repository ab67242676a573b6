/*
 * Implements a doubly linked list of untyped pointers whose nodes come from a pool. Insertions,
 * removals and joins keep head, tail and numels in step, so an empty list has null ends and a zero
 * count. The list manages its nodes but not the data they point to, which is released only through
 * the callbacks given to freeNodes and freeData. Sorting moves data between nodes through a
 * temporary array and leaves the links alone.
 */
#include "MESH_STRUCTURE/list.h"

#include "MESH_STRUCTURE/pool.h"

#include <new>
#include <utility>

namespace trimend {

namespace {

// Nodes are small and made by the million while a mesh loads. A list may
// only be shared between threads that hand it over completely.
using NodePool = bulk::Pool<Node, 4096>;

// Construction must leave prev and next null: appendHead does not set prev, nor appendTail next,
// and removeNode tests both.
Node* newNode() { return new (NodePool::take()) Node; }
void deleteNode(Node* n) { NodePool::give(n); }

}  // namespace

std::size_t bulk::spareListNodes() { return NodePool::spare(); }

List::List(List&& o) noexcept : head(o.head), tail(o.tail), numels(o.numels) {
    o.head = o.tail = nullptr;
    o.numels = 0;
}

List& List::operator=(List&& o) noexcept {
    // Without this test, self-assignment would free the very nodes it is about to keep.
    if (this != &o) {
        removeNodes();
        head = o.head;
        tail = o.tail;
        numels = o.numels;
        o.head = o.tail = nullptr;
        o.numels = 0;
    }
    return *this;
}

void List::appendHead(void* d) {
    Node* n = newNode();
    n->data = d;
    n->next = head;
    if (head) head->prev = n;
    else tail = n;
    head = n;
    ++numels;
}

void List::appendTail(void* d) {
    Node* n = newNode();
    n->data = d;
    n->prev = tail;
    if (tail) tail->next = n;
    else head = n;
    tail = n;
    ++numels;
}

void List::prependCopy(const List& L) {
    // Count first: when L is this list, head insertions must not be revisited.
    int k = L.numels;
    // Walking backwards while inserting at the head keeps the order: [1, 2] before [3] inserts 2,
    // then 1, giving [1, 2, 3].
    Node* n = L.tail;
    for (int i = 0; i < k && n; ++i) {
        Node* p = n->prev;
        appendHead(n->data);
        n = p;
    }
}

void List::joinTail(List& L) {
    // Joining a list to itself would link it into a ring, so that is a no-op. Otherwise the nodes
    // move without copying and L ends up empty.
    if (&L == this || L.head == nullptr) return;
    if (tail) {
        tail->next = L.head;
        L.head->prev = tail;
    } else {
        head = L.head;
    }
    tail = L.tail;
    numels += L.numels;
    L.head = L.tail = nullptr;
    L.numels = 0;
}

void List::joinHead(List& L) {
    if (&L == this || L.head == nullptr) return;
    if (head) {
        L.tail->next = head;
        head->prev = L.tail;
    } else {
        tail = L.tail;
    }
    head = L.head;
    numels += L.numels;
    L.head = L.tail = nullptr;
    L.numels = 0;
}

Node* List::findNode(const void* d) const {
    for (Node* n = head; n; n = n->next)
        if (n->data == d) return n;
    return nullptr;
}

// Null means either an empty list or a failed allocation; numels tells them apart. The caller
// frees the array with delete[].
void** List::toArray() const {
    if (numels == 0) return nullptr;
    void** a = new (std::nothrow) void*[static_cast<size_t>(numels)];
    if (!a) return nullptr;
    int i = 0;
    for (Node* n = head; n; n = n->next) a[i++] = n->data;
    return a;
}

// The node must belong to this list, whose ends and count are adjusted, and is invalid afterwards.
void List::removeNode(Node* n) {
    if (n->prev) n->prev->next = n->next;
    else head = n->next;
    if (n->next) n->next->prev = n->prev;
    else tail = n->prev;
    deleteNode(n);
    --numels;
}

// Removes the first match only and returns its 1-based position, 0 if absent: removing 9 from [7,
// 9, 9] returns 2.
int List::removeData(const void* d) {
    int pos = 1;
    for (Node* n = head; n; n = n->next, ++pos) {
        if (n->data == d) {
            removeNode(n);
            return pos;
        }
    }
    return 0;
}

void* List::popHead() {
    if (!head) return nullptr;
    void* d = head->data;
    removeNode(head);
    return d;
}

void List::removeNodes() {
    Node* n = head;
    while (n) {
        Node* next = n->next;
        deleteNode(n);
        n = next;
    }
    head = tail = nullptr;
    numels = 0;
}

// The callback must not rely on the list, as tail and numels are stale until the loop ends.
void List::freeNodes(void (*release)(void*)) {
    while (head) {
        Node* n = head;
        head = n->next;
        release(n->data);
        deleteNode(n);
    }
    tail = nullptr;
    numels = 0;
}

void List::freeData(void* d, void (*release)(void*)) {
    Node* n = findNode(d);
    // Runs even when d is not in the list.
    release(d);
    if (n) removeNode(n);
}

namespace {

// The middle element becomes the pivot, parked at lo; a[lo+1..j] holds the smaller ones. The left
// part recurses and the right part loops. Equal elements may change order.
void quickSort(void** a, int lo, int hi, int (*cmp)(const void*, const void*)) {
    while (lo < hi) {
        std::swap(a[lo], a[(lo + hi) / 2]);
        int j = lo;
        for (int i = lo + 1; i <= hi; ++i)
            if (cmp(a[i], a[lo]) < 0) std::swap(a[++j], a[i]);
        std::swap(a[lo], a[j]);
        quickSort(a, lo, j - 1, cmp);
        lo = j + 1;
    }
}

}  // namespace

// Returns 1 if the array cannot be allocated, leaving the order unchanged. Node pointers held by
// callers stay valid but may carry other data.
int List::sort(int (*cmp)(const void*, const void*)) {
    if (numels < 2) return 0;
    void** a = toArray();
    if (!a) return 1;
    int n = numels;
    quickSort(a, 0, n - 1, cmp);
    // Reuse the nodes in place: same effect as rebuilding them, no allocation.
    int i = 0;
    for (Node* nd = head; nd; nd = nd->next) nd->data = a[i++];
    delete[] a;
    return 0;
}

}  // namespace trimend
