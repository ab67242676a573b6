#include "MESH_STRUCTURE/bulk_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#ifdef _OPENMP
#include <omp.h>
#endif

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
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

// Clearing pages is bound by memory bandwidth: a few threads reach it.
constexpr int kMostFaultThreads = 4;
// Below this a mapping is left to fault in as it is written.
constexpr std::size_t kFaultAhead = std::size_t(16) << 20;
constexpr std::size_t kPage = 4096;

thread_local int faultLimit = 0;

int faultThreads(std::size_t bytes) {
#ifdef _OPENMP
    const int limit = faultLimit > 0 ? faultLimit : omp_get_num_procs();
    const std::size_t worth = bytes / kFaultAhead + 1;
    return int(std::min<std::size_t>({std::size_t(std::max(1, limit)), std::size_t(kMostFaultThreads), worth}));
#else
    (void)bytes;
    return 1;
#endif
}

// Writes a zero into every page of a fresh mapping of `bytes` (a multiple of
// kHuge): what the pages hold does not change, only when they are cleared.
void faultIn(void* p, std::size_t bytes) {
    const int threads = faultThreads(bytes);
    if (threads < 2) return;  // one thread gains nothing over faulting on first write
    char* base = static_cast<char*>(p);
    const long pieces = long(bytes / kHuge);
    // Pieces handed out one at a time: on a busy machine a thread that is
    // not scheduled holds up one piece, not a share.
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (long i = 0; i < pieces; ++i) {
        volatile char* q = base + std::size_t(i) * kHuge;
        for (std::size_t o = 0; o < kHuge; o += kPage) q[o] = 0;
    }
}

#if defined(__linux__) && defined(MADV_POPULATE_WRITE) && !defined(TRIMEND_PLAIN_BULK)
// Pages of a fresh mapping brought in by threads of their own while the
// caller goes on writing it: piece by piece from the start, the order the
// pools and the loader fill it in, so they keep ahead. Populating leaves
// what the pages hold as it is, so the caller may write them meanwhile.
// Pool regions are never unmapped, so their threads may outlive the load;
// release waits for those of a block.
struct Behind {
    char* base;
    std::size_t pieces;
    std::atomic<std::size_t> next{0};
    std::atomic<int> working{0};  // threads still in the mapping
    std::atomic<int> owners{0};   // those threads and the block's holder
};

void dropOwner(Behind* b) {
    if (b->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
}

void* populate(void* arg) {
    Behind* b = static_cast<Behind*>(arg);
    for (std::size_t i; (i = b->next.fetch_add(1, std::memory_order_relaxed)) < b->pieces;)
        if (madvise(b->base + i * kHuge, kHuge, MADV_POPULATE_WRITE) != 0) {
            b->next.store(b->pieces, std::memory_order_relaxed);  // not supported: the pages fault in as written
            break;
        }
    b->working.fetch_sub(1, std::memory_order_release);
    dropOwner(b);
    return nullptr;
}

constexpr std::size_t kPopulateStack = std::size_t(64) << 10;

// False when no thread could be started (then nothing was done). With
// `held`, the caller keeps a share (waitBehind ends it), or null.
bool faultInBehind(void* p, std::size_t bytes, Behind** held = nullptr) {
    if (held) *held = nullptr;
    const int threads = faultThreads(bytes);
    if (threads < 2) return true;  // one thread gains nothing over faulting on first write
    auto* b = new Behind{static_cast<char*>(p), bytes / kHuge};
    const int holder = held ? 1 : 0;
    b->working.store(threads, std::memory_order_relaxed);
    b->owners.store(threads + holder, std::memory_order_relaxed);
    // The threads only call madvise: a small stack keeps their address space small.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kPopulateStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int started = 0;
    for (int t = 0; t < threads; ++t) {
        pthread_t id;
        if (pthread_create(&id, &attr, populate, b) != 0) break;
        ++started;
    }
    pthread_attr_destroy(&attr);
    if (started < threads) {
        // The threads that did start end with the pieces; the shares of the
        // others are given back here.
        b->working.fetch_sub(threads - started, std::memory_order_release);
        if (b->owners.fetch_sub(threads - started, std::memory_order_acq_rel) == threads - started) {
            delete b;
            return false;
        }
    }
    if (held) *held = b;
    return started > 0;
}

// Waits until the threads have left the mapping, and ends the holder's share.
void waitBehind(Behind* b) {
    while (b->working.load(std::memory_order_acquire) > 0) sched_yield();
    dropOwner(b);
}
#else
struct Behind;
bool faultInBehind(void*, std::size_t, Behind** held = nullptr) {
    if (held) *held = nullptr;
    return false;
}
void waitBehind(Behind*) {}
#endif

// Blocks below kBigBlock, and every block when mapping fails, come from
// operator new; release tells them apart by the size alone, so a failed
// mapping is remembered in a header in front of the block.
struct alignas(64) Header {
    bool mapped;
    Behind* behind;  ///< the threads bringing the block's pages in, or null
};

}  // namespace

void* acquire(std::size_t bytes) {
    if (bytes + sizeof(Header) >= kBigBlock) {
        std::size_t total = roundUp(bytes + sizeof(Header), kHuge);
        if (void* p = mapHuge(total)) {
            Header* h = static_cast<Header*>(p);
            h->mapped = true;
            Behind* behind = nullptr;
            if (!faultInBehind(p, total, &behind)) faultIn(p, total);
            h->behind = behind;
            return h + 1;
        }
    }
    void* p = ::operator new(bytes + sizeof(Header), std::align_val_t(alignof(Header)));
    static_cast<Header*>(p)->mapped = false;
    static_cast<Header*>(p)->behind = nullptr;
    return static_cast<Header*>(p) + 1;
}

void release(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    Header* h = static_cast<Header*>(p) - 1;
    if (h->behind) waitBehind(h->behind);
    if (h->mapped) unmap(h, roundUp(bytes + sizeof(Header), kHuge));
    else ::operator delete(h, std::align_val_t(alignof(Header)));
}

namespace {

struct Region {
    char* next = nullptr;
    std::size_t left = 0;
    std::size_t small = 0;  // pool bytes taken from the heap so far
};
thread_local Region region;

}  // namespace

void setFaultThreads(int n) { faultLimit = std::max(0, n); }

void reservePools(std::size_t bytes) {
    Region& r = region;
    // The first pool bytes of a thread come from the heap whatever is reserved.
    const std::size_t fromHeap = r.small < kSmallPools ? kSmallPools - r.small : 0;
    if (bytes <= fromHeap + r.left) return;
    // Whole huge pages only, none beyond what will be cut.
    const std::size_t size = (bytes - fromHeap) / kHuge * kHuge;
    if (size < kFaultAhead || faultThreads(size) < 2) return;
    char* p = static_cast<char*>(mapHuge(size));
    if (!p) return;
    if (!faultInBehind(p, size)) faultIn(p, size);
    // The tail of the old region (never written, or in a page already in) stays unused.
    r.next = p;
    r.left = size;
}

void* poolBlock(std::size_t bytes) {
    Region& r = region;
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
