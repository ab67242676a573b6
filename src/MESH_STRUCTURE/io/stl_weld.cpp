// The STL reader's welded route: corners with equal coordinates joined into
// vertices, the facets checked for a clean surface and the mesh built in one
// pass, without the soup and its zipping.

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/io/stl_internal.h"

namespace trimend::stl {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

/// Bit pattern of a coordinate with -0 and +0 made one (they compare equal,
/// so the soup route zips them together). Coordinates are never NaN here.
std::uint32_t keyBits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u == 0x80000000u ? 0u : u;
}

/// Open-addressing table from corner coordinates to vertex numbers.
class CornerTable {
public:
    explicit CornerTable(std::size_t expected) {
        std::size_t cap = 1024;
        while (cap < 2 * expected) cap *= 2;
        slots_.assign(cap, Slot{});
        mask_ = cap - 1;
    }

    /// The slot where the search for c starts (to prefetch it: lookups are
    /// bound by memory latency).
    const void* home(const float* c) const {
        const Slot key{keyBits(c[0]), keyBits(c[1]), keyBits(c[2]), 0};
        return &slots_[hash(key) & mask_];
    }

    /// The number of the vertex at c[0..2], `next` when it is new.
    std::uint32_t find(const float* c, std::uint32_t next) {
        Slot key{keyBits(c[0]), keyBits(c[1]), keyBits(c[2]), next + 1};
        std::size_t i = hash(key) & mask_;
        for (;;) {
            Slot& s = slots_[i];
            if (s.id == 0) {
                s = key;
                if (++used_ * 2 > slots_.size()) grow();
                return next;
            }
            if (s.x == key.x && s.y == key.y && s.z == key.z) return s.id - 1;
            i = (i + 1) & mask_;
        }
    }

private:
    struct Slot {
        std::uint32_t x = 0, y = 0, z = 0;
        std::uint32_t id = 0;  ///< vertex number + 1; 0 for an empty slot
    };

    static std::size_t hash(const Slot& s) {
        std::uint64_t h = (std::uint64_t(s.x) * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t(s.y) * 0xC2B2AE3D27D4EB4Full) ^
                          (std::uint64_t(s.z) * 0x165667B19E3779F9ull);
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ull;
        return std::size_t(h ^ (h >> 32));
    }

    void grow() {
        std::vector<Slot> old(2 * slots_.size(), Slot{});
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.id == 0) continue;
            std::size_t i = hash(s) & mask_;
            while (slots_[i].id != 0) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
};

/// Half-edge h = 3 f + j runs from corner j to corner j + 1 of facet f, in
/// the facet's orientation.
inline std::uint32_t prevHalf(std::uint32_t h) { return h % 3 == 0 ? h + 2 : h - 1; }
inline std::uint32_t nextHalf(std::uint32_t h) { return h % 3 == 2 ? h - 2 : h + 1; }

/// The welded facets with their half-edges paired; empty when not clean.
struct Welded {
    std::vector<float> xyz;             ///< per vertex
    std::vector<std::uint32_t> corner;  ///< per half-edge: the vertex it leaves
    std::vector<std::uint32_t> twin;    ///< per half-edge: the opposite one, or kNone
    /// Per half-edge; while pairing, the half-edges grouped by the vertex they
    /// leave, as (vertex they reach << 32 | half-edge); then free for the
    /// builder (one edge pointer per half-edge), which saves fresh memory.
    std::vector<std::uint64_t> scratch;
};

inline std::uint32_t reach(std::uint64_t out) { return std::uint32_t(out >> 32); }
inline std::uint32_t half(std::uint64_t out) { return std::uint32_t(out); }

bool weldAndPair(const Facets& facets, Welded& w) {
    const std::size_t nf = facets.size();
    const std::size_t nh = 3 * nf;
    if (nh >= kNone) return false;

    // Vertex numbers in the order of the corners from the last one.
    std::vector<std::uint32_t>& corner = w.corner;
    corner.resize(nh);
    std::uint32_t nv = 0;
    {
        CornerTable table(nf / 2 + 1);
        w.xyz.reserve(3 * (nf / 2 + 1));
        constexpr std::size_t kAhead = 16;
        for (std::size_t k = nh; k-- > 0;) {
            if (k >= kAhead) __builtin_prefetch(table.home(&facets.xyz[3 * (k - kAhead)]));
            const float* c = &facets.xyz[3 * k];
            const std::uint32_t id = table.find(c, nv);
            if (id == nv) {
                ++nv;
                w.xyz.insert(w.xyz.end(), c, c + 3);
            }
            corner[k] = id;
        }
    }
    // In the facet's orientation: a reversed facet runs q, p, r.
    for (std::size_t f = 0; f < nf; ++f) {
        std::uint32_t* c = &corner[3 * f];
        if (facets.flip[f]) std::swap(c[0], c[1]);
        if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) return false;
    }

    // Half-edges grouped by the vertex they leave.
    std::vector<std::uint32_t> first(std::size_t(nv) + 1, 0);
    for (std::uint32_t v : corner) ++first[v + 1];
    for (std::uint32_t v = 0; v < nv; ++v) first[v + 1] += first[v];
    std::vector<std::uint64_t>& out = w.scratch;
    out.resize(nh);
    {
        std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
        for (std::uint32_t h = 0; h < nh; ++h) out[fill[corner[h]]++] = std::uint64_t(corner[nextHalf(h)]) << 32 | h;
    }

    std::vector<std::uint32_t>& twin = w.twin;
    twin.assign(nh, kNone);
    for (std::uint32_t v = 0; v < nv; ++v) {
        const std::uint64_t* b = &out[first[v]];
        const std::uint64_t* e = &out[first[v + 1]];
        for (const std::uint64_t* a = b; a != e; ++a) {
            const std::uint32_t to = reach(*a);
            for (const std::uint64_t* c = a + 1; c != e; ++c)
                if (reach(*c) == to) return false;  // a directed edge used twice
            const std::uint64_t* oe = &out[first[to + 1]];
            for (const std::uint64_t* o = &out[first[to]]; o != oe; ++o)
                if (reach(*o) == v) {
                    twin[half(*a)] = half(*o);
                    break;
                }
        }
    }
    // Two facets across two edges share all three vertices.
    for (std::uint32_t h = 0; h < nh; h += 3) {
        const std::uint32_t a = twin[h], b = twin[h + 1], c = twin[h + 2];
        if ((a != kNone && ((b != kNone && a / 3 == b / 3) || (c != kNone && a / 3 == c / 3))) ||
            (b != kNone && c != kNone && b / 3 == c / 3))
            return false;
    }

    // One fan per vertex: following h to the facet across its preceding
    // edge visits the whole fan, from the one half-edge without a twin for a
    // boundary vertex.
    for (std::uint32_t v = 0; v < nv; ++v) {
        const std::uint32_t degree = first[v + 1] - first[v];
        std::uint32_t start = half(out[first[v]]);
        int open = 0;
        for (std::uint32_t i = first[v]; i < first[v + 1]; ++i)
            if (twin[half(out[i])] == kNone) {
                start = half(out[i]);
                if (++open > 1) return false;
            }
        std::uint32_t steps = 1;
        for (std::uint32_t h = twin[prevHalf(start)]; h != kNone && h != start; h = twin[prevHalf(h)])
            if (++steps > degree) return false;
        if (steps != degree) return false;
    }
    return true;
}

}  // namespace

bool buildWelded(Triangulation& tin, const Facets& facets) {
    Welded w;
    if (!weldAndPair(facets, w)) return false;

    const std::size_t nv = w.xyz.size() / 3;
    tin.prepareLoad(long(nv), long(facets.size()));
    std::vector<Vertex*> vertex(nv);
    for (std::size_t i = 0; i < nv; ++i) {
        vertex[i] = new Vertex(w.xyz[3 * i], w.xyz[3 * i + 1], w.xyz[3 * i + 2]);
        tin.V.appendTail(vertex[i]);
    }
    std::vector<float>().swap(w.xyz);

    // The facets from the last; inside a facet the file's corner pairs
    // (r,p), (q,r), (p,q), which are half-edges 2, 1, 0 of a facet kept in
    // file order and 1, 2, 0 of a reversed one.
    static_assert(sizeof(std::uint64_t) >= sizeof(std::uintptr_t), "an edge pointer per scratch entry");
    std::vector<std::uint64_t>& edge = w.scratch;
    for (std::size_t f = facets.size(); f-- > 0;) {
        const std::uint32_t h0 = std::uint32_t(3 * f);
        const bool flip = facets.flip[f] != 0;
        Triangle* t = new Triangle();
        for (std::uint32_t h : {flip ? h0 + 1 : h0 + 2, flip ? h0 + 2 : h0 + 1, h0}) {
            Vertex* from = vertex[w.corner[h]];
            Vertex* to = vertex[w.corner[nextHalf(h)]];
            const std::uint32_t o = w.twin[h];
            Edge* e;
            if (o != kNone && o / 3 > f) {
                e = reinterpret_cast<Edge*>(std::uintptr_t(edge[o]));
            } else {
                // The edge runs as the file lists the facet's corners.
                e = flip ? new Edge(to, from) : new Edge(from, to);
                if (!e->v1->e0) e->v1->e0 = e;
                if (!e->v2->e0) e->v2->e0 = e;
                tin.E.appendTail(e);
            }
            if (e->v1 == from) e->t1 = t;
            else e->t2 = t;
            edge[h] = reinterpret_cast<std::uintptr_t>(e);
        }
        t->e1 = reinterpret_cast<Edge*>(std::uintptr_t(edge[h0]));
        t->e2 = reinterpret_cast<Edge*>(std::uintptr_t(edge[h0 + 1]));
        t->e3 = reinterpret_cast<Edge*>(std::uintptr_t(edge[h0 + 2]));
        tin.T.appendTail(t);
    }
    return true;
}

}  // namespace trimend::stl
