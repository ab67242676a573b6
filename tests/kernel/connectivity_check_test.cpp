// The shared checker must notice each kind of broken link it promises to find.

#include <functional>
#include <utility>
#include <string>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/triangulation.h"
#include "connectivity_check.h"
#include "mesh_builders.h"

namespace trimend {
namespace {

// Checks the connectivity checker from both sides: sound meshes must pass, and a fresh tetrahedron
// damaged in one specific way must yield a report whose text fits that damage. The damage is done
// by small lambdas that mostly reach the first element of a mesh list through an unchecked cast,
// so the list must not be empty and the type asked for must be the one it stores. A last test
// separates unlinked leftovers, which the checker can tolerate, from real damage.
template <class X>
X* head(const List& l) {
    return static_cast<X*>(l.head->data);
}

TEST(ConnectivityCheck, SoundMeshesPass) {
    Triangulation tetra, torus, grid;
    test::buildTetrahedron(tetra);
    test::buildTorus(torus);
    test::buildGrid(grid, 3, 2);
    for (const Triangulation* m : {&tetra, &torus, &grid}) EXPECT_TRUE(test::isConsistent(*m, false));
}

TEST(ConnectivityCheck, FindsEachBrokenInvariant) {
    struct Case {
        const char* what;
        std::function<void(Triangulation&)> corrupt;
        const char* expected;  // part of one reported line
    } const cases[] = {
        {"t1 and t2 exchanged", [](Triangulation& t) { std::swap(head<Edge>(t.E)->t1, head<Edge>(t.E)->t2); },
         "does not run"},
        {"e0 not incident",
         [](Triangulation& t) {
             Vertex* v = head<Vertex>(t.V);
             // Three of a tetrahedron's six edges miss any given vertex, so a wrong edge is always
             // found; the last one met stays in e0.
             for (Edge* e : elementsOf<Edge>(t.E))
                 if (!e->hasVertex(v)) v->e0 = e;
         },
         "is not incident"},
        {"triangle reversed behind its edges' backs",
         [](Triangulation& t) { std::swap(head<Triangle>(t.T)->e1, head<Triangle>(t.T)->e2); }, "does not run"},
        {"edge slot points to an unlinked triangle",
         [](Triangulation& t) {
             Triangle* s = head<Triangle>(t.T);
             s->e1 = s->e2 = s->e3 = nullptr;
         },
         "unlinked"},
        {"numels wrong", [](Triangulation& t) { t.E.numels += 1; }, "numels"},
        {"edge lost a triangle it is in",
         [](Triangulation& t) {
             Triangle* s = head<Triangle>(t.T);
             // Only the edge forgets the triangle; s still names the edge, so the link now runs
             // one way.
             s->e1->replaceTriangle(s, nullptr);
         },
         "does not point back"},
        {"vertex with two fans",
         [](Triangulation& t) {
             // two tetrahedra glued at one vertex only
             Triangulation other;
             test::buildTetrahedron(other);
             Vertex* shared = head<Vertex>(t.V);
             Vertex* gone = head<Vertex>(other.V);
             // Must come before gone is freed, or three edges would keep a pointer to it.
             // Afterwards shared carries 3 + 3 edges in two separate fans.
             for (Edge* e : elementsOf<Edge>(other.E)) e->replaceVertex(gone, shared);
             other.V.freeData(gone, Triangulation::releaseVertex);
             t.appendMesh(other);
         },
         "more than one fan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Triangulation mesh;
        test::buildTetrahedron(mesh);
        c.corrupt(mesh);
        const auto problems = test::connectivityProblems(mesh);
        // Stops the case here because problems.front() below needs at least one entry.
        ASSERT_FALSE(problems.empty());
        bool found = false;
        for (const auto& p : problems) found |= p.find(c.expected) != std::string::npos;
        EXPECT_TRUE(found) << problems.front();
    }
}

TEST(ConnectivityCheck, UnlinkedLeftoversOnlyWhenNotAllowed) {
    Triangulation mesh;
    test::buildTetrahedron(mesh);
    mesh.unlinkTriangle(head<Triangle>(mesh.T));
    EXPECT_TRUE(test::isConsistent(mesh));
    EXPECT_FALSE(test::isConsistent(mesh, false));
}

}  // namespace
}  // namespace trimend
