// Memory a load faults in ahead (reserved pool regions, the pools' spare
// counts, header counts cut to what a file can hold) and the quick answer of
// duplicateNonManifoldVertices on meshes with one sound fan per vertex.

#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/bulk_memory.h"
#include "MESH_STRUCTURE/io/text_scanner.h"
#include "MESH_STRUCTURE/pool.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend::test {
namespace {

// Runs f on a thread of its own: pools and regions are per thread, so it
// starts from none.
template <class F>
void onFreshThread(F f) {
    std::thread t(f);
    t.join();
}

struct Slot40 {
    double payload[5];
};
using SparePool = bulk::Pool<Slot40, 16>;

TEST(LoadMemory, PoolSpareCountsFreeAndUncutSlots) {
#ifdef TRIMEND_PLAIN_POOLS
    GTEST_SKIP() << "sanitizer builds use the heap";
#endif
    onFreshThread([] {
        EXPECT_EQ(SparePool::spare(), 0u);
        std::vector<void*> taken;
        for (int i = 0; i < 20; ++i) taken.push_back(SparePool::take());
        EXPECT_EQ(SparePool::spare(), 12u);  // two blocks of 16
        for (int i = 0; i < 5; ++i) {
            SparePool::give(taken.back());
            taken.pop_back();
        }
        EXPECT_EQ(SparePool::spare(), 17u);
        for (int i = 0; i < 3; ++i) taken.push_back(SparePool::take());
        EXPECT_EQ(SparePool::spare(), 14u);
        // Given back on another thread: that thread can make them again.
        std::size_t there = 0;
        std::thread([&] {
            for (void* p : taken) SparePool::give(p);
            there = SparePool::spare();
        }).join();
        EXPECT_EQ(there, taken.size());
        EXPECT_EQ(SparePool::spare(), 32u - taken.size());
    });
}

TEST(LoadMemory, ReservedPoolBlocksFollowEachOtherInOneRegion) {
#ifdef TRIMEND_PLAIN_POOLS
    GTEST_SKIP() << "sanitizer builds use the heap";
#endif
    onFreshThread([] {
        const std::size_t MB = std::size_t(1) << 20;
        const std::size_t block = 48 * 1000 + 64;  // a multiple of 64, as blocks are cut
        bulk::setFaultThreads(2);
        bulk::reservePools(64 * MB);
        // Pool blocks are kept for the life of the process; so are these.
        static auto* const kept = new std::vector<unsigned char*>;
        std::size_t heapBytes = 0;
        while (heapBytes < 4 * MB) {
            kept->push_back(static_cast<unsigned char*>(bulk::poolBlock(block)));
            heapBytes += block;
        }
        std::vector<unsigned char*> reserved;
        for (std::size_t used = 0; used + block <= 60 * MB; used += block)
            reserved.push_back(static_cast<unsigned char*>(bulk::poolBlock(block)));
        kept->insert(kept->end(), reserved.begin(), reserved.end());
        // Whatever the mapping gave: the pages read as zeros and take writes.
        for (unsigned char* p : reserved) {
            EXPECT_EQ(p[0], 0);
            EXPECT_EQ(p[block - 1], 0);
            p[0] = p[block - 1] = 1;
        }
        std::size_t apart = 0;
        for (std::size_t i = 1; i < reserved.size(); ++i)
            if (reserved[i] != reserved[i - 1] + block) ++apart;
        // 8 MB regions would leave a gap every 170 blocks or so.
        EXPECT_EQ(apart, 0u);
        bulk::setFaultThreads(0);
    });
}

TEST(LoadMemory, HeaderCountsAreCutToWhatTheFileHolds) {
    struct Case {
        unsigned long long left;
        unsigned vertexBytes, faceBytes;
        long long vertices, faces;
        long long wantVertices, wantFaces;
    } cases[] = {
        {1000, 6, 8, 10, 20, 10, 20},          // honest counts stay
        {0, 6, 8, 10, 20, 0, 0},               // a pipe: nothing known
        {100, 6, 8, 1000000, 1000000, 16, 0},  // vertices take it all
        {100, 6, 8, 10, 1LL << 40, 10, 5},     // faces cut to the rest
        {100, 12, 13, -5, -7, 0, 0},           // negative counts
        {12 * 3 + 13, 12, 13, 3, 1, 3, 1},     // exactly full
        {12 * 3 + 12, 12, 13, 3, 1, 3, 0},     // one byte short of a face
    };
    for (const Case& c : cases) {
        long long v = c.vertices, f = c.faces;
        io::countsThatFit(c.left, c.vertexBytes, c.faceBytes, v, f);
        EXPECT_EQ(v, c.wantVertices) << c.left << " " << c.vertices << " " << c.faces;
        EXPECT_EQ(f, c.wantFaces) << c.left << " " << c.vertices << " " << c.faces;
    }
}

// A mesh built with the plain operators, without the loading repairs.
struct Built {
    Triangulation tin;
    std::vector<Vertex*> v;
    Edge* edge(int a, int b) {
        for (Edge* e : elementsOf<Edge>(tin.E))
            if ((e->v1 == v[a] && e->v2 == v[b]) || (e->v1 == v[b] && e->v2 == v[a])) return e;
        return tin.createEdge(v[a], v[b]);
    }
    // Runs a, b, c unless `reversed`, which gives the triangle a→c→b on
    // the same edge objects (as a loader does, whatever their direction).
    void tri(int a, int b, int c, bool reversed = false) {
        Edge* ab = edge(a, b);
        Edge* bc = edge(b, c);
        Edge* ca = edge(c, a);
        ASSERT_NE(reversed ? tin.createLoadTriangle(ca, bc, ab) : tin.createTriangle(ab, bc, ca), nullptr);
    }
};

std::vector<Vertex*> vertices(Triangulation& tin, int n) {
    std::vector<Vertex*> v;
    for (int i = 0; i < n; ++i) v.push_back(tin.newVertex(i, i * i % 7, i % 3));
    return v;
}

TEST(LoadMemory, NonManifoldVerticesAreFoundWhetherOrNotFansAreSound) {
    struct Case {
        const char* name;
        int vertices;
        std::vector<std::array<int, 4>> tris;  // a, b, c, reversed
        int duplicated;
    } cases[] = {
        {"tetrahedron", 4, {{0, 1, 2, 0}, {0, 2, 3, 0}, {0, 3, 1, 0}, {1, 3, 2, 0}}, 0},
        {"open fan", 5, {{0, 1, 2, 0}, {0, 2, 3, 0}, {0, 3, 4, 0}}, 0},
        {"bow tie", 5, {{0, 1, 2, 0}, {0, 3, 4, 0}}, 1},
        {"two tetrahedra on a vertex",
         7,
         {{0, 1, 2, 0},
          {0, 2, 3, 0},
          {0, 3, 1, 0},
          {1, 3, 2, 0},
          {0, 4, 5, 0},
          {0, 5, 6, 0},
          {0, 6, 4, 0},
          {4, 6, 5, 0}},
         1},
        {"closed fan with one triangle turned", 5, {{0, 1, 2, 0}, {0, 2, 3, 1}, {0, 3, 4, 0}, {0, 4, 1, 0}}, 0},
        {"open fan with one triangle turned", 5, {{0, 1, 2, 0}, {0, 2, 3, 1}, {0, 3, 4, 0}}, 0},
    };
    for (const Case& c : cases) {
        Built b;
        b.v = vertices(b.tin, c.vertices);
        for (const auto& t : c.tris) b.tri(t[0], t[1], t[2], t[3] != 0);
        const int before = b.tin.V.numels;
        const int n = b.tin.duplicateNonManifoldVertices();
        EXPECT_EQ(n, c.duplicated) << c.name;
        EXPECT_EQ(b.tin.V.numels, before + n) << c.name;
        // Info pointers are scratch only while the call runs.
        for (Vertex* v : elementsOf<Vertex>(b.tin.V)) EXPECT_EQ(v->info, nullptr) << c.name;
        for (Edge* e : elementsOf<Edge>(b.tin.E)) EXPECT_EQ(e->info, nullptr) << c.name;
    }
}

TEST(LoadMemory, AVertexWithoutItsEdgeGetsOne) {
    // duplicateNonManifoldVertices gives a vertex with edges but no e0 one
    // of them; the quick answer must not skip that.
    Built b;
    b.v = vertices(b.tin, 4);
    b.tri(0, 1, 2);
    b.tri(0, 2, 3);
    b.tri(0, 3, 1);
    b.tri(1, 3, 2);
    b.v[2]->e0 = nullptr;
    EXPECT_EQ(b.tin.duplicateNonManifoldVertices(), 0);
    ASSERT_NE(b.v[2]->e0, nullptr);
    EXPECT_TRUE(b.v[2]->e0->hasVertex(b.v[2]));
}

}  // namespace
}  // namespace trimend::test
