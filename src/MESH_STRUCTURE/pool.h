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
// the one that made it. Sanitizer builds use plain new/delete so that misuse
// is still caught.

#include <new>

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
#else
    static void* take() {
        State& s = state();
        if (Slot* f = s.free) {
            s.free = f->next;
            return f;
        }
        if (s.used == PerBlock) grow(s);
        return s.block->slots + s.used++;
    }
    static void give(void* p) {
        State& s = state();
        Slot* f = static_cast<Slot*>(p);
        f->next = s.free;
        s.free = f;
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
        Block* block = nullptr;
        int used = PerBlock;
    };
    static State& state() {
        static thread_local State s;
        return s;
    }
    static void grow(State& s) {
        Block* b = static_cast<Block*>(poolBlock(sizeof(Block)));
        b->older = s.block;
        s.block = b;
        s.used = 0;
    }
#endif
};

}  // namespace bulk
}  // namespace trimend
