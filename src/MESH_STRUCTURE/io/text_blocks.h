#pragma once
// The writers' element sections: each element's bytes put straight into the
// output's buffer, and for large meshes formatted in pieces on several
// threads and written in order, the same bytes as a serial run (not part of
// the public API).

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "MESH_STRUCTURE/io/safe_file.h"
#include "MESH_STRUCTURE/list.h"

namespace trimend {
namespace io {

/// Threads worth starting to format `items` elements (1 for small meshes),
/// within the kernel's thread limit (setKernelThreads).
int writerThreadsFor(std::size_t items);

/// Bytes that grow without being cleared first. One cache line each, so that
/// threads filling neighbouring blocks do not share one.
class alignas(64) TextBlock {
public:
    /// As OutputFile::room.
    char* room(std::size_t n) {
        if (size_ + n > capacity_) grow(size_ + n);
        return data_.get() + size_;
    }
    /// The end of the space room() gave.
    char* roomEnd() const { return data_.get() + capacity_; }
    void wrote(const char* end) { size_ = std::size_t(end - data_.get()); }
    void clear() { size_ = 0; }
    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    void grow(std::size_t n);
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

/// Elements formatted by one task of a parallel section.
constexpr std::size_t kElementsPerPiece = 4096;

/// Fills pieces 0..count-1 with fill(i, block) on `threads` threads (fill
/// must be safe to run concurrently) and writes them to `out` in order.
void writePieces(OutputFile& out, std::size_t count, int threads,
                 const std::function<void(std::size_t, TextBlock&)>& fill);

/// format(e, p) for `count` elements from node n on (fewer at the list's
/// end), into the room of `sink` (an OutputFile or a TextBlock). The cursor
/// stays in a local: stores of text could alias the sink's own fields.
template <class T, class Sink, class Format>
void formatElements(Sink& sink, Node* n, std::size_t count, std::size_t maxBytes, const Format& format) {
    char* p = sink.room(maxBytes);
    char* end = sink.roomEnd();
    for (std::size_t j = 0; j < count && n; ++j, n = n->next) {
        if (std::size_t(end - p) < maxBytes) {
            sink.wrote(p);
            p = sink.room(maxBytes);
            end = sink.roomEnd();
        }
        p = format(static_cast<const T*>(n->data), p);
    }
    sink.wrote(p);
}

/// Writes format(e, p) for every element e of `list` in list order: format
/// puts at most maxBytes at p, returns the end, and may run on several
/// threads at once (it must only read the mesh).
template <class T, class Format>
void writeElements(OutputFile& out, const List& list, std::size_t maxBytes, Format format) {
    const int threads = writerThreadsFor(std::size_t(list.numels));
    if (threads <= 1) {
        formatElements<T>(out, list.head, std::size_t(list.numels), maxBytes, format);
        return;
    }
    std::vector<Node*> starts;
    starts.reserve(std::size_t(list.numels) / kElementsPerPiece + 1);
    std::size_t k = 0;
    for (Node* n = list.head; n; n = n->next, ++k)
        if (k % kElementsPerPiece == 0) starts.push_back(n);
    writePieces(out, starts.size(), threads, [&](std::size_t i, TextBlock& block) {
        formatElements<T>(block, starts[i], kElementsPerPiece, maxBytes, format);
    });
}

}  // namespace io
}  // namespace trimend
