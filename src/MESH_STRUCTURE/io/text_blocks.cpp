#include "MESH_STRUCTURE/io/text_blocks.h"

#include <algorithm>
#include <cstring>
#include <utility>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace trimend {
namespace io {

namespace {

thread_local int limit = 0;
// Below this many elements per thread the text is formatted on one thread.
constexpr std::size_t kItemsPerThread = 16384;
// Pieces per thread in one round of formatting: enough to even out their
// lengths, few enough that the blocks stay small.
constexpr std::size_t kPiecesPerThread = 2;

}  // namespace

void setWriterThreads(int n) { limit = std::max(0, n); }

int writerThreadsFor(std::size_t items) {
#ifdef _OPENMP
    const int cores = limit > 0 ? limit : std::max(1, omp_get_num_procs());
    return int(std::max<std::size_t>(1, std::min<std::size_t>(items / kItemsPerThread, std::size_t(cores))));
#else
    (void)items;
    return 1;
#endif
}

void TextBlock::grow(std::size_t n) {
    const std::size_t capacity = std::max(n, 2 * capacity_);
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
}

void writePieces(OutputFile& out, std::size_t count, int threads,
                 const std::function<void(std::size_t, TextBlock&)>& fill) {
    const std::size_t round = std::size_t(threads) * kPiecesPerThread;
    std::vector<TextBlock> blocks(std::min(round, count));
    for (std::size_t first = 0; first < count && out.good(); first += round) {
        const long n = long(std::min(round, count - first));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (long i = 0; i < n; ++i) {
            blocks[std::size_t(i)].clear();
            fill(first + std::size_t(i), blocks[std::size_t(i)]);
        }
        for (long i = 0; i < n; ++i) out.write(blocks[std::size_t(i)].data(), blocks[std::size_t(i)].size());
    }
}

}  // namespace io
}  // namespace trimend
