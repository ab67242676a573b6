// Large blocks for the pools and the loaders: aligned, writable over their
// whole size, never overlapping, on either side of the sizes where they
// move from the heap to mappings.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/bulk_memory.h"
#include "MESH_STRUCTURE/pool.h"

namespace trimend::test {
namespace {

bool aligned64(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; }

// Fills each block with its own byte, then checks that every block still
// holds only that byte (an overlap would show as a foreign byte).
void expectDisjoint(const std::vector<std::pair<unsigned char*, std::size_t>>& blocks) {
    for (std::size_t i = 0; i < blocks.size(); ++i) std::memset(blocks[i].first, int(i % 251 + 1), blocks[i].second);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const unsigned char want = static_cast<unsigned char>(i % 251 + 1);
        const unsigned char* p = blocks[i].first;
        ASSERT_TRUE(std::all_of(p, p + blocks[i].second, [&](unsigned char c) { return c == want; }))
            << "block " << i << " of " << blocks[i].second << " bytes";
    }
}

TEST(BulkMemory, AcquiredBlocksAreAlignedWritableAndSeparate) {
    const std::size_t MB = std::size_t(1) << 20;
    const std::size_t sizes[] = {1, 64, 1000, MB, 4 * MB - 65, 4 * MB - 64, 4 * MB, 4 * MB + 1, 9 * MB + 12345};
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
    for (std::size_t n : sizes) {
        auto* p = static_cast<unsigned char*>(bulk::acquire(n));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(aligned64(p)) << n;
        blocks.emplace_back(p, n);
    }
    expectDisjoint(blocks);
    for (auto& [p, n] : blocks) bulk::release(p, n);
    bulk::release(nullptr, 100);
}

TEST(BulkMemory, PoolBlocksPastTheHeapShareNeverOverlap) {
    // Enough blocks of the pools' sizes to go well past what a thread takes
    // from the heap and across several regions, with the odd larger one.
    const std::size_t sizes[] = {48 * 1000 + 8, 40 * 1000 + 8, 24 * 4096 + 8, 700 * 1000, 3 << 20};
    // Pool blocks are kept for the life of the process; so is this list of
    // them, as a pool keeps its blocks (the leak checker then sees them in use).
    static auto* const kept = new std::vector<std::pair<unsigned char*, std::size_t>>;
    auto& blocks = *kept;
    std::size_t total = 0;
    for (int i = 0; total < (std::size_t(40) << 20); ++i) {
        std::size_t n = sizes[i % 3];
        if (i % 50 == 49) n = sizes[3 + (i / 50) % 2];
        auto* p = static_cast<unsigned char*>(bulk::poolBlock(n));
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t) == 0);
        blocks.emplace_back(p, n);
        total += n;
    }
    expectDisjoint(blocks);
}

struct Probe {
    double payload[3];
};
using ProbePool = bulk::Pool<Probe, 16>;

std::vector<void*> takeAll(std::size_t n) {
    std::vector<void*> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(ProbePool::take());
    return v;
}

// After a whole mesh went back, the next one is cut from the blocks in order
// again (not from a free list that runs backwards across memory); with a
// slot of another thread in the list, or one of its own still out, the free
// list is kept.
TEST(BulkMemory, PoolStartsAgainFromItsFirstBlockOnceEverythingIsBack) {
#ifdef TRIMEND_PLAIN_POOLS
    GTEST_SKIP() << "plain new/delete in sanitizer builds";
#else
    std::thread([] {
        const std::vector<void*> first = takeAll(100);
        for (void* p : first) ProbePool::give(p);
        const std::vector<void*> second = takeAll(100);
        EXPECT_EQ(first, second) << "cut in order from the first block";
        // one still out: the free list is kept (last given, first taken)
        for (std::size_t i = 0; i + 1 < second.size(); ++i) ProbePool::give(second[i]);
        EXPECT_EQ(second[98], ProbePool::take());
    }).join();

    void* foreign = nullptr;
    std::thread([&] { foreign = ProbePool::take(); }).join();
    std::thread([&] {
        const std::vector<void*> own = takeAll(20);
        ProbePool::give(foreign);  // made on another thread
        for (void* p : own) ProbePool::give(p);
        const std::vector<void*> next = takeAll(21);
        EXPECT_NE(std::vector<void*>(next.begin(), next.begin() + 20), own) << "a mixed list is never rewound";
        EXPECT_NE(next.end(), std::find(next.begin(), next.end(), foreign)) << "the foreign slot is used, not lost";
    }).join();
#endif
}

}  // namespace
}  // namespace trimend::test
