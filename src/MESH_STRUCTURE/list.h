#pragma once
// Intrusive doubly linked list of untyped pointers holding every mesh collection.
//
// The list owns its nodes, not its data. It is movable, not copyable; its
// destructor frees the nodes only. `freeNodes` and `freeData` also release the
// data, through the deleter given to them (elements are released with the
// matching delete of their type).

#include <cstddef>

namespace trimend {

struct Node {
    void* data = nullptr;
    Node* prev = nullptr;
    Node* next = nullptr;
};

class List {
public:
    Node* head = nullptr;
    Node* tail = nullptr;
    int numels = 0;

    List() = default;
    List(const List&) = delete;
    List& operator=(const List&) = delete;
    List(List&& o) noexcept;
    List& operator=(List&& o) noexcept;
    ~List() { removeNodes(); }

    void appendHead(void* d);
    void appendTail(void* d);
    /// Puts copies of L's data ahead of this list's nodes, in L's order.
    void prependCopy(const List& L);
    /// Moves all of L's nodes to the tail; L becomes empty.
    void joinTail(List& L);
    /// Moves all of L's nodes to the head (in L's order); L becomes empty.
    void joinHead(List& L);
    Node* findNode(const void* d) const;
    /// Array of the data pointers in list order (delete[] it); null if empty.
    void** toArray() const;
    void removeNode(Node* n);
    /// 1-based position of the removed node, 0 when d is absent.
    int removeData(const void* d);
    void* popHead();
    void removeNodes();
    /// Releases every data object with `release`, then frees the nodes.
    void freeNodes(void (*release)(void*));
    /// Releases d with `release` and removes its node.
    void freeData(void* d, void (*release)(void*));
    /// Quicksort by cmp; 0 on success, 1 when the temporary array cannot be allocated.
    int sort(int (*cmp)(const void*, const void*));

    bool empty() const { return numels == 0; }
};

/// Typed range over a list: `for (Vertex* v : elementsOf<Vertex>(tin.V))`.
/// The next node is taken before the body runs, so the body may remove the
/// current node (but not the next one).
template <class T>
class ElementRange {
public:
    class iterator {
    public:
        explicit iterator(Node* n) : n_(n), next_(n ? n->next : nullptr) {}
        T* operator*() const { return static_cast<T*>(n_->data); }
        iterator& operator++() {
            n_ = next_;
            next_ = n_ ? n_->next : nullptr;
            return *this;
        }
        bool operator!=(const iterator& o) const { return n_ != o.n_; }
        Node* node() const { return n_; }

    private:
        Node* n_;
        Node* next_;
    };
    explicit ElementRange(const List& l) : head_(l.head) {}
    iterator begin() const { return iterator(head_); }
    iterator end() const { return iterator(nullptr); }

private:
    Node* head_;
};

template <class T>
ElementRange<T> elementsOf(const List& l) {
    return ElementRange<T>(l);
}

}  // namespace trimend
