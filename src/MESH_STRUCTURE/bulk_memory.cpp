#include "MESH_STRUCTURE/bulk_memory.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace trimend {
namespace bulk {

namespace {

constexpr std::size_t kHuge = std::size_t(2) << 20;
// Below this a block stays on the ordinary heap.
constexpr std::size_t kBigBlock = std::size_t(4) << 20;
// Pool memory a thread takes from the ordinary heap before using regions.
constexpr std::size_t kSmallPools = std::size_t(4) << 20;
constexpr std::size_t kRegion = std::size_t(8) << 20;

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Sanitizer builds keep every block on the checked heap.
#if defined(__SANITIZE_ADDRESS__)
#define TRIMEND_PLAIN_BULK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRIMEND_PLAIN_BULK 1
#endif
#endif

#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(TRIMEND_PLAIN_BULK)
// A mapping of `bytes` (a multiple of kHuge) on a kHuge boundary, or null.
void* mapHuge(std::size_t bytes) {
    std::size_t span = bytes + kHuge;
    void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    auto base = reinterpret_cast<std::uintptr_t>(m);
    std::uintptr_t start = roundUp(base, kHuge);
    if (start > base) munmap(m, start - base);
    std::uintptr_t end = start + bytes;
    if (base + span > end) munmap(reinterpret_cast<void*>(end), base + span - end);
    void* p = reinterpret_cast<void*>(start);
    madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without it the pages are small
    return p;
}
void unmap(void* p, std::size_t bytes) { munmap(p, bytes); }
#else
void* mapHuge(std::size_t) { return nullptr; }
void unmap(void*, std::size_t) {}
#endif

// Blocks below kBigBlock, and every block when mapping fails, come from
// operator new; release tells them apart by the size alone, so a failed
// mapping is remembered in a header in front of the block.
struct alignas(64) Header {
    bool mapped;
};

}  // namespace

void* acquire(std::size_t bytes) {
    if (bytes + sizeof(Header) >= kBigBlock) {
        std::size_t total = roundUp(bytes + sizeof(Header), kHuge);
        if (void* p = mapHuge(total)) {
            static_cast<Header*>(p)->mapped = true;
            return static_cast<Header*>(p) + 1;
        }
    }
    void* p = ::operator new(bytes + sizeof(Header), std::align_val_t(alignof(Header)));
    static_cast<Header*>(p)->mapped = false;
    return static_cast<Header*>(p) + 1;
}

void release(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    Header* h = static_cast<Header*>(p) - 1;
    if (h->mapped) unmap(h, roundUp(bytes + sizeof(Header), kHuge));
    else ::operator delete(h, std::align_val_t(alignof(Header)));
}

void* poolBlock(std::size_t bytes) {
    struct Region {
        char* next = nullptr;
        std::size_t left = 0;
        std::size_t small = 0;  // pool bytes taken from the heap so far
    };
    static thread_local Region r;
    bytes = roundUp(bytes, 64);
    if (r.small < kSmallPools || bytes > kRegion / 4) {
        r.small += bytes;
        return ::operator new(bytes);
    }
    if (r.left < bytes) {
        // The tail of the old region (less than one block) stays unused.
        char* p = static_cast<char*>(mapHuge(kRegion));
        if (!p) return ::operator new(bytes);
        r.next = p;
        r.left = kRegion;
    }
    void* p = r.next;
    r.next += bytes;
    r.left -= bytes;
    return p;
}

}  // namespace bulk
}  // namespace trimend
