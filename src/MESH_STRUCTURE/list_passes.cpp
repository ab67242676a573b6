// Whole-mesh passes over the element lists on several threads.

#include "MESH_STRUCTURE/list_passes.h"

#include <algorithm>
#include <cstdint>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace trimend {
namespace {

thread_local int limit = 0;
thread_local std::size_t grain = 4096;
// Without a limit: the passes wait for memory, which more threads than
// this do not reach faster.
constexpr int kMostThreads = 8;
// Runs per thread: a thread the machine holds back delays one short run.
constexpr int kRunsPerThread = 4;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

Triangle* parentOf(Triangle* t) { return static_cast<Triangle*>(__atomic_load_n(&t->info, __ATOMIC_RELAXED)); }

// Roots only ever get a parent at a lower address, so the links never form
// a cycle and every root is its set's lowest triangle, whatever the order
// the threads join them in.
Triangle* findRoot(Triangle* t) {
    for (;;) {
        Triangle* p = parentOf(t);
        if (p == t) return t;
        Triangle* g = parentOf(p);
        if (g != p) {
            void* expected = p;
            __atomic_compare_exchange_n(&t->info, &expected, static_cast<void*>(g), false, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED);
        }
        t = g;
    }
}

void join(Triangle* a, Triangle* b) {
    for (;;) {
        a = findRoot(a);
        b = findRoot(b);
        if (a == b) return;
        if (address(a) > address(b)) std::swap(a, b);
        void* expected = b;
        if (__atomic_compare_exchange_n(&b->info, &expected, static_cast<void*>(a), false, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED))
            return;
    }
}

}  // namespace

void setKernelThreads(int n) { limit = std::max(0, n); }
void setKernelGrain(std::size_t items) { grain = std::max<std::size_t>(1, items); }

int kernelThreadsFor(std::size_t items, std::size_t perThread) {
#ifdef _OPENMP
    const int cores = limit > 0 ? limit : std::min(kMostThreads, std::max(1, omp_get_num_procs()));
    return int(std::max<std::size_t>(1, std::min<std::size_t>(items / perThread, std::size_t(cores))));
#else
    (void)items;
    (void)perThread;
    return 1;
#endif
}

namespace passes {

int threadsFor(std::size_t items) { return kernelThreadsFor(items, grain); }

std::vector<Node*> runsOf(const List& l, int threads) {
    const std::size_t n = std::size_t(std::max(0, l.numels));
    const std::size_t runs = threads > 1 ? std::min<std::size_t>(n, std::size_t(threads) * kRunsPerThread) : 1;
    std::vector<Node*> heads;
    heads.reserve(runs + 1);
    if (n == 0) {
        heads.push_back(nullptr);
        return heads;
    }
    // Run r starts at node r*n/runs.
    std::size_t i = 0, r = 0;
    for (Node* p = l.head; p && r < runs; p = p->next, ++i)
        if (i == r * n / runs) {
            heads.push_back(p);
            ++r;
        }
    heads.push_back(nullptr);
    return heads;
}

MeshRuns meshRuns(const Triangulation& tin, int threads) {
    MeshRuns runs;
    runs.threads = threads > 0 ? threads : threadsFor(std::size_t(tin.E.numels));
    if (!runs.parallel()) return runs;
        // The walks wait on memory, each on its own thread.
#pragma omp parallel sections num_threads(std::min(3, runs.threads))
    {
#pragma omp section
        runs.v = runsOf(tin.V, runs.threads);
#pragma omp section
        runs.e = runsOf(tin.E, runs.threads);
#pragma omp section
        runs.t = runsOf(tin.T, runs.threads);
    }
    return runs;
}

bool labelShells(const std::vector<Node*>& heads, int threads) {
    if (!noneOf<Triangle>(heads, threads, [](const Triangle* t) { return t->info != nullptr; })) return false;
    forRuns(heads, threads, [](std::size_t, Node* n, Node* end) {
        for (; n != end; n = n->next) {
            Triangle* t = static_cast<Triangle*>(n->data);
            if (!t->isUnlinked()) t->info = t;
        }
    });
    forRuns(heads, threads, [](std::size_t, Node* n, Node* end) {
        for (; n != end; n = n->next) {
            Triangle* t = static_cast<Triangle*>(n->data);
            if (t->isUnlinked()) continue;
            for (const Edge* e : {t->e1, t->e2, t->e3}) {
                Triangle* o = e->oppositeTriangle(t);
                // each pair once; an unlinked neighbour joins nothing
                if (o && address(o) > address(t) && !o->isUnlinked()) join(t, o);
            }
        }
    });
    // Every triangle points at its root from here on.
    forRuns(heads, threads, [](std::size_t, Node* n, Node* end) {
        for (; n != end; n = n->next) {
            Triangle* t = static_cast<Triangle*>(n->data);
            if (parentOf(t)) __atomic_store_n(&t->info, static_cast<void*>(findRoot(t)), __ATOMIC_RELAXED);
        }
    });
    return true;
}

int countLabelledShells(const std::vector<Node*>& heads, int threads) {
    std::vector<int> roots(heads.size(), 0);
    forRuns(heads, threads, [&](std::size_t r, Node* n, Node* end) {
        int k = 0;
        for (; n != end; n = n->next) {
            const Triangle* t = static_cast<const Triangle*>(n->data);
            k += rootOf(t) == t;
        }
        roots[r] = k;
    });
    int shells = 0;
    for (int k : roots) shells += k;
    return shells;
}

void clearShellLabels(const std::vector<Node*>& heads, int threads, int bit) {
    forRuns(heads, threads, [bit](std::size_t, Node* n, Node* end) {
        for (; n != end; n = n->next) {
            Triangle* t = static_cast<Triangle*>(n->data);
            t->info = nullptr;
            if (bit >= 0) t->unmark(bit);
        }
    });
}

}  // namespace passes
}  // namespace trimend
