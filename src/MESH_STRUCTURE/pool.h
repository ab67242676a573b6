#pragma once
// Free-list pools for the kernel's small objects: list nodes and mesh
// elements (not part of the public API).
//
// Meshes are made of millions of small objects that are created and released
// in bulk. Each type takes them from blocks handed out in order (small enough
// to come from the ordinary heap rather than from mappings of their own) and
// returns them to a free list, without the allocator's per-object header.
// State is per thread; blocks are kept for the life of the thread, chained so
// they stay reachable, so an object may be released on another thread than
// the one that made it. Once everything a thread took is back, it cuts its
// objects from its first block again. Sanitizer builds use plain new/delete
// so that misuse is still caught.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/bulk_memory.h"

#if defined(__SANITIZE_ADDRESS__)
#define TRIMEND_PLAIN_POOLS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRIMEND_PLAIN_POOLS 1
#endif
#endif

namespace trimend {
namespace bulk {

/// Raw storage for objects of type T, PerBlock of them to a block.
template <class T, int PerBlock>
class Pool {
public:
#ifdef TRIMEND_PLAIN_POOLS
    static void* take() { return ::operator new(sizeof(T)); }
    static void give(void* p) { ::operator delete(p); }
    static std::size_t spare() { return 0; }
#else
    static void* take() {
        State& s = state();
        ++s.live;
        if (Slot* f = s.free) {
            s.free = f->next;
            return f;
        }
        if (s.used == PerBlock) grow(s);
        return s.blocks[s.current]->slots + s.used++;
    }
    static void give(void* p) {
        State& s = state();
        Slot* f = static_cast<Slot*>(p);
        if (!s.mixed && !owns(s, f)) s.mixed = true;
        f->next = s.free;
        s.free = f;
        if (--s.live == 0) rewind(s);
    }
    /// Objects the calling thread can make without a new block: its free
    /// list, the rest of its current block and the kept blocks after it
    /// (objects given back by another thread count where they went).
    static std::size_t spare() {
        const State& s = state();
        const long room = long(s.blocks.size()) * PerBlock - s.live;
        return room > 0 ? std::size_t(room) : 0;
    }

private:
    union Slot {
        Slot* next;
        alignas(T) unsigned char bytes[sizeof(T)];
    };
    struct Block {
        Block* older;
        Slot slots[PerBlock];
    };
    struct State {
        Slot* free = nullptr;
        std::vector<Block*> blocks;       // oldest first
        std::vector<const Slot*> starts;  // of the blocks, by address
        std::size_t current = 0;          // the block slots are cut from
        int used = PerBlock;              // slots cut from it
        long live = 0;                    // taken minus given on this thread
        bool mixed = false;               // a slot of another thread came in: never rewind
    };
    static State& state() {
        static thread_local State s;
        return s;
    }
    static void grow(State& s) {
        s.used = 0;
        if (s.current + 1 < s.blocks.size()) {
            ++s.current;
            return;
        }
        Block* b = static_cast<Block*>(poolBlock(sizeof(Block)));
        b->older = s.blocks.empty() ? nullptr : s.blocks.back();
        s.blocks.push_back(b);
        const Slot* first = b->slots;
        s.starts.insert(std::upper_bound(s.starts.begin(), s.starts.end(), first, std::less<const Slot*>()), first);
        s.current = s.blocks.size() - 1;
    }
    /// Whether f lies in one of this thread's blocks.
    static bool owns(const State& s, const Slot* f) {
        const std::less<const Slot*> before;
        // most objects go back soon after they were made: the current block first
        if (!s.blocks.empty()) {
            const Slot* c = s.blocks[s.current]->slots;
            if (!before(f, c) && before(f, c + PerBlock)) return true;
        }
        auto it = std::upper_bound(s.starts.begin(), s.starts.end(), static_cast<const Slot*>(f),
                                   std::less<const Slot*>());
        return it != s.starts.begin() && before(f, *(it - 1) + PerBlock);
    }
    // When every slot this thread cut is back in its free list (nothing of
    // the thread is alive, nothing of another thread is in the list), the
    // next objects are cut from the first block again, in order. A free
    // list left by a whole mesh runs across memory; a mesh made from it
    // again is slower to walk with every repair a thread runs. Slots of
    // another thread are told as they come in: with none, a live count of
    // zero means the list holds every slot cut, and it need not be walked.
    static void rewind(State& s) {
        if (s.mixed || s.blocks.empty()) return;
        s.free = nullptr;
        s.current = 0;
        s.used = 0;
    }
#endif
};

/// Pool<Node>::spare() of the list nodes' pool (defined with the lists).
std::size_t spareListNodes();

}  // namespace bulk
}  // namespace trimend
