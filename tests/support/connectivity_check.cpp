/*
 * Walks the three lists of a triangulation and turns broken links into lines of text, going on
 * after a problem so that one run can list several. The lists are numbered first, and the
 * resulting maps serve both as the membership test for this mesh and as the source of names in
 * messages, so the later checks depend on them. Edges are checked next, then triangles, and last
 * the fans of edges around the vertices. The snapshot uses the same numbering to write links as
 * list positions, which lets two states of a mesh be compared as plain text.
 */
#include "connectivity_check.h"

#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace trimend::test {
namespace {

// Position of every element in its list, so messages can name it.
using Index = std::unordered_map<const void*, int>;

// Keeps only a reference to the mesh, so the mesh must outlive it. It is an aggregate that
// connectivityProblems fills by position, so a change in the order of the fields must be made
// there too.
struct Checker {
    const Triangulation& tin;
    bool allowUnlinked;
    std::vector<std::string> problems;
    // Keyed by address, so a pointer can be looked up without being dereferenced, even when it
    // leads outside the mesh.
    Index vi, ei, ti;

    template <class... Args>
    void report(Args&&... args) {
        std::ostringstream s;
        (s << ... << args);
        problems.push_back(s.str());
    }

    // Walks the nodes with a step limit so a cycle or a wrong count cannot hang the test.
    void indexList(const List& l, const char* name, Index& idx) {
        int n = 0;
        const Node* prev = nullptr;
        // The bound lets the walk go one node past numels, enough to notice a list that is too
        // long. With numels 3 and five nodes, nodes 0 to 3 are visited and n ends at 4, so the
        // count reported for such a list is a lower bound.
        for (const Node* nd = l.head; nd && n <= l.numels; nd = nd->next, ++n) {
            if (nd->prev != prev) report(name, " node ", n, ": prev link broken");
            // Null data is not indexed, so a later lookup of a null pointer fails. For a
            // duplicate, emplace keeps the first position, which is the one the message gives.
            if (!nd->data) report(name, " node ", n, ": null data");
            else if (!idx.emplace(nd->data, n).second)
                report(name, " node ", n, ": element already at node ", idx[nd->data]);
            prev = nd;
        }
        if (n != l.numels) report(name, ": numels is ", l.numels, " but ", n, " nodes are reachable");
        // In an empty list prev is still null, so tail must be null as well.
        if (l.tail != prev) report(name, ": tail is not the last reachable node");
    }

    // The lookup comes first in all three overloads, so no field is read through a null pointer or
    // one from outside the lists.
    bool linked(const Vertex* v) const { return vi.count(v) && v->e0; }
    bool linked(const Edge* e) const { return ei.count(e) && !e->isUnlinked(); }
    bool linked(const Triangle* t) const { return ti.count(t) && !t->isUnlinked(); }

    // The count test matters because operator[] would insert a missing vertex as number 0 and make
    // it look like a member from then on.
    std::string name(const Vertex* v) {
        return vi.count(v) ? "v" + std::to_string(vi[v]) : std::string("a foreign vertex");
    }
    std::string name(const Edge* e) {
        if (!ei.count(e)) return "a foreign edge";
        std::string s = "e" + std::to_string(ei[e]);
        // End points are added only for a linked edge, giving names such as e7(v2,v5).
        if (!e->isUnlinked()) s += "(" + name(e->v1) + "," + name(e->v2) + ")";
        return s;
    }
    std::string name(const Triangle* t) {
        return ti.count(t) ? "t" + std::to_string(ti[t]) : std::string("a foreign triangle");
    }

    // The vertex where `e` ends when walked inside `t` (shared with t's next edge).
    static const Vertex* endIn(const Triangle* t, const Edge* e) {
        // Takes the edge that follows e in the cycle e1, e2, e3, e1. In a triangle a, b, c the
        // edge from a to b is followed by (b,c), so the walk along it ends at b. An edge that t
        // does not hold would be treated as e3, so the caller must rule that out first.
        const Edge* n = t->e1 == e ? t->e2 : (t->e2 == e ? t->e3 : t->e1);
        if (n->hasVertex(e->v2)) return e->v2;
        return n->hasVertex(e->v1) ? e->v1 : nullptr;
    }

    void checkEdge(const Edge* e) {
        // The checks below read fields of both end points, so an edge with a foreign one is left
        // here.
        if (!vi.count(e->v1) || !vi.count(e->v2)) {
            report(name(e), ": end point outside the mesh");
            return;
        }
        if (e->v1 == e->v2) report(name(e), ": both end points are the same vertex");
        if (!e->v1->e0 || !e->v2->e0) report(name(e), ": end point is unlinked (e0 null)");
        if (!e->t1 && !e->t2) report(name(e), ": no triangle");
        if (e->t1 && e->t1 == e->t2) report(name(e), ": t1 and t2 are the same triangle");
        const Triangle* slots[2] = {e->t1, e->t2};
        for (int k = 0; k < 2; ++k) {
            const Triangle* t = slots[k];
            if (!t) continue;
            const char* slot = k == 0 ? "t1" : "t2";
            if (!linked(t)) {
                report(name(e), ": ", slot, " is ", ti.count(t) ? "unlinked" : "outside the mesh");
                continue;
            }
            if (t->e1 != e && t->e2 != e && t->e3 != e) {
                report(name(e), ": ", slot, " ", name(t), " does not hold the edge");
                continue;
            }
            // The slot fixes the direction. For an edge (v3,v7), the triangle in t1 must continue
            // from v7 and the one in t2 from v3. A null from endIn matches neither and is reported
            // too.
            const Vertex* want = k == 0 ? e->v2 : e->v1;
            if (endIn(t, e) != want)
                report(name(e), ": ", slot, " ", name(t), " does not run ", k == 0 ? "v1->v2" : "v2->v1");
        }
    }

    void checkTriangle(const Triangle* t) {
        const Edge* es[3] = {t->e1, t->e2, t->e3};
        for (const Edge* e : es) {
            // The caller passes triangles with at least one edge set, so a null here means that
            // only part of the links was cleared.
            if (!e) {
                report(name(t), ": partly unlinked (some edges null)");
                return;
            }
            if (!linked(e)) {
                report(name(t), ": edge ", name(e), " is ", ei.count(e) ? "unlinked" : "outside the mesh");
                return;
            }
        }
        // A repeated edge shares both end points with itself, which would make the corners below
        // meaningless.
        if (es[0] == es[1] || es[1] == es[2] || es[0] == es[2]) {
            report(name(t), ": an edge appears twice");
            return;
        }
        // corner[k] lies between edge k and the next one. Pairwise shared vertices are not enough:
        // edges (a,b), (a,c) and (a,d) give corner a three times, a star and not a triangle, hence
        // the comparison of the corners.
        const Vertex* corner[3];
        for (int k = 0; k < 3; ++k) {
            corner[k] = es[k]->commonVertex(es[(k + 1) % 3]);
            if (!corner[k]) report(name(t), ": ", name(es[k]), " and ", name(es[(k + 1) % 3]), " share no vertex");
        }
        if (corner[0] && corner[1] && corner[2] &&
            (corner[0] == corner[1] || corner[1] == corner[2] || corner[0] == corner[2]))
            report(name(t), ": edges do not form a cycle over three vertices");
        // This is the other half of the test in checkEdge that a slot's triangle holds the edge.
        // Together they make the links agree in both directions.
        for (const Edge* e : es)
            if (e->t1 != t && e->t2 != t) report(name(t), ": ", name(e), " does not point back to it");
    }

    // One fan per vertex: the walk from e0 must meet every incident edge.
    void checkFans() {
        // Collected from the edge list and not from e0, so it gives an independent answer to
        // compare the walk with.
        std::unordered_map<const Vertex*, std::vector<const Edge*>> incident;
        for (const Edge* e : elementsOf<Edge>(tin.E)) {
            if (!linked(e) || !vi.count(e->v1) || !vi.count(e->v2)) continue;
            incident[e->v1].push_back(e);
            incident[e->v2].push_back(e);
        }
        for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
            if (!v->e0) continue;
            if (!linked(v->e0)) {
                report(name(v), ": e0 is ", ei.count(v->e0) ? "unlinked" : "outside the mesh");
                continue;
            }
            if (!v->e0->hasVertex(v)) {
                report(name(v), ": e0 ", name(v->e0), " is not incident");
                continue;
            }
            const auto& all = incident[v];
            std::unordered_set<const Edge*> fan{v->e0};
            // Two passes turn around v in opposite directions. On a boundary e0 may lie in the
            // middle of the fan, and one pass would reach only the edges on one side of it. In a
            // closed fan the first pass already meets them all and stops on its return to e0.
            for (int dir = 0; dir < 2; ++dir) {
                const Edge* e = v->e0;
                // The limit ends the walk when broken links lead into a loop that never returns to
                // e0.
                for (std::size_t step = 0; step <= all.size(); ++step) {
                    // In pass 0 this picks the triangle that leaves v along e: t1 if v is v1, t2
                    // if v is v2. Pass 1 picks the opposite slot.
                    bool forward = (e->v1 == v) == (dir == 0);
                    const Triangle* t = forward ? e->t1 : e->t2;
                    // A null slot also counts as not linked, so this is where the walk stops at a
                    // boundary.
                    if (!linked(t)) break;
                    const Edge* n = nullptr;
                    for (const Edge* f : {t->e1, t->e2, t->e3})
                        if (f != e && f->hasVertex(v)) n = f;
                    if (!n || n == v->e0) break;
                    fan.insert(n);
                    e = n;
                }
            }
            // Two triangles that touch only at v give four incident edges but a fan of two, so one
            // of the others is reported. One message per vertex is enough.
            for (const Edge* e : all)
                if (!fan.count(e)) {
                    report(name(v), ": ", name(e), " is not in the fan of e0 (vertex has more than one fan)");
                    break;
                }
        }
    }

    void run() {
        // The maps must be complete before any other check, or sound links would be reported as
        // foreign.
        indexList(tin.V, "V", vi);
        indexList(tin.E, "E", ei);
        indexList(tin.T, "T", ti);
        for (const Vertex* v : elementsOf<Vertex>(tin.V))
            if (!v->e0 && !allowUnlinked) report(name(v), ": unlinked vertex left in V");
        // An edge that counts as unlinked but still has one end point is reported even when
        // unlinked elements are allowed.
        for (const Edge* e : elementsOf<Edge>(tin.E)) {
            if (!e->isUnlinked()) checkEdge(e);
            else if (e->v1 || e->v2) report(name(e), ": partly unlinked (one end point null)");
            else if (!allowUnlinked) report(name(e), ": unlinked edge left in E");
        }
        for (const Triangle* t : elementsOf<Triangle>(tin.T)) {
            // One remaining edge is enough to send the triangle to checkTriangle, so a partly
            // cleared one is reported whatever allowUnlinked says.
            if (t->e1 || t->e2 || t->e3) checkTriangle(t);
            else if (!allowUnlinked) report(name(t), ": unlinked triangle left in T");
        }
        checkFans();
    }
};

}  // namespace

std::vector<std::string> connectivityProblems(const Triangulation& tin, bool allowUnlinked) {
    Checker c{tin, allowUnlinked, {}, {}, {}, {}};
    c.run();
    return c.problems;
}

::testing::AssertionResult isConsistent(const Triangulation& tin, bool allowUnlinked) {
    auto problems = connectivityProblems(tin, allowUnlinked);
    if (problems.empty()) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure();
    r << problems.size() << " connectivity problem(s):";
    for (const auto& p : problems) r << "\n  " << p;
    return r;
}

void expectConsistent(const Triangulation& tin, bool allowUnlinked) { EXPECT_TRUE(isConsistent(tin, allowUnlinked)); }

std::string meshSnapshot(const Triangulation& tin, bool withE0) {
    // All three lists are numbered before anything is written, because links run between the lists
    // in both directions.
    Index vi, ei, ti;
    int k = 0;
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) vi[v] = k++;
    k = 0;
    for (const Edge* e : elementsOf<Edge>(tin.E)) ei[e] = k++;
    k = 0;
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) ti[t] = k++;
    // A null link is written as "-" and a target missing from its list as "?", so a stray pointer
    // shows up in the text without being followed.
    auto at = [](const Index& idx, const void* p) {
        if (!p) return std::string("-");
        auto it = idx.find(p);
        return it == idx.end() ? std::string("?") : std::to_string(it->second);
    };
    std::ostringstream s;
    // Seventeen significant digits tell any two different finite doubles apart, so even a change
    // in the last bit alters the text.
    s.precision(17);
    // Without withE0 a fixed "*" stands in for the link. The cast makes the mask print as a number
    // even if its type is a character type.
    for (const Vertex* v : elementsOf<Vertex>(tin.V))
        s << "v " << v->x << ' ' << v->y << ' ' << v->z << " e0 " << (withE0 ? at(ei, v->e0) : "*") << " m "
          << int(v->mask) << '\n';
    for (const Edge* e : elementsOf<Edge>(tin.E))
        s << "e " << at(vi, e->v1) << ' ' << at(vi, e->v2) << " t " << at(ti, e->t1) << ' ' << at(ti, e->t2) << " m "
          << int(e->mask) << '\n';
    for (const Triangle* t : elementsOf<Triangle>(tin.T))
        s << "t " << at(ei, t->e1) << ' ' << at(ei, t->e2) << ' ' << at(ei, t->e3) << " m " << int(t->mask) << '\n';
    return s.str();
}

}  // namespace trimend::test
