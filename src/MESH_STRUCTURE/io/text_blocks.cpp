#include "MESH_STRUCTURE/io/text_blocks.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "MESH_STRUCTURE/kernel_threads.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace trimend {
namespace io {

namespace {

// Below this many elements per thread the text is formatted on one thread.
constexpr std::size_t kItemsPerThread = 16384;
// Blocks per thread: enough that the writing thread seldom holds the others
// up, few enough that they stay small.
constexpr std::size_t kPiecesPerThread = 4;
constexpr std::size_t kFirstCapacity = std::size_t(1) << 16;

}  // namespace

int writerThreadsFor(std::size_t items) { return kernelThreadsFor(items, kItemsPerThread); }

void TextBlock::grow(std::size_t n) {
    const std::size_t capacity = std::max({n, 2 * capacity_, kFirstCapacity});
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
}

void writePieces(OutputFile& out, std::size_t count, int threads,
                 const std::function<void(std::size_t, TextBlock&)>& fill) {
    // Pieces are taken in order by whichever thread is free and kept in a
    // ring of blocks; the thread that finds the next piece to write done
    // writes it and the done ones after it. No thread waits for a round or
    // for one particular thread, so a thread the machine holds back delays
    // only its own piece.
    const std::size_t ring = std::min(count, std::size_t(threads) * kPiecesPerThread);
    std::vector<TextBlock> blocks(ring);
    std::unique_ptr<std::atomic<std::size_t>[]> done(new std::atomic<std::size_t>[ring]);
    for (std::size_t s = 0; s < ring; ++s) done[s].store(0);  // piece + 1 once filled
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> written{0};
    std::mutex writing;
    auto isDone = [&](std::size_t w) { return w < count && done[w % ring].load() == w + 1; };
    auto writeDone = [&] {
        while (writing.try_lock()) {
            std::size_t w = written.load();
            for (; isDone(w); written.store(++w)) out.write(blocks[w % ring].data(), blocks[w % ring].size());
            writing.unlock();
            // a piece finished while the lock was held is written now
            if (!isDone(w)) break;
        }
    };
#pragma omp parallel num_threads(threads)
    for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= count) break;
        // the slot is free once the piece a ring before is written
        while (i >= written.load() + ring) {
            writeDone();
            std::this_thread::yield();
        }
        TextBlock& b = blocks[i % ring];
        b.clear();
        fill(i, b);
        done[i % ring].store(i + 1);
        writeDone();
    }
    for (std::size_t w = written.load(); w < count; ++w) out.write(blocks[w % ring].data(), blocks[w % ring].size());
}

}  // namespace io
}  // namespace trimend
