// gmsh 2.0 ASCII writer: nodes, triangles grouped by shell, and the vertex
// and triangle masks as data blocks so that markings can be inspected.

#include <vector>

#include "MESH_STRUCTURE/editing_helpers.h"
#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"

namespace trimend {
namespace {

/// The triangles of a mesh by shell, in the order that taking the shells of
/// a copy apart one by one (detachFirstShell) lists them: each shell from
/// the first triangle of T not yet listed, in flood order. Needs the
/// vertices numbered (VertexNumbering).
struct ShellOrder {
    std::vector<Triangle*> triangles;
    std::vector<std::size_t> ends;  ///< one past each shell's last triangle
    std::vector<int> vertices;      ///< each shell's vertex count
};

ShellOrder shellOrder(const Triangulation& tin) {
    ShellOrder order;
    order.triangles.reserve(std::size_t(tin.T.numels));
    // the flood needs the bit clear; a stray one is put back afterwards
    std::vector<Triangle*> stray;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(TriangleBit::kVisited)) {
            stray.push_back(t);
            t->unmark(TriangleBit::kVisited);
        }
    {
        ScratchBits<Triangle> seen(TriangleBit::kVisited);
        std::vector<int> lastShell(std::size_t(tin.V.numels), 0);
        for (Triangle* t : elementsOf<Triangle>(tin.T)) {
            if (t->isUnlinked() || seen.isMarked(t)) continue;
            const std::size_t first = order.triangles.size();
            floodTriangles(t, seen, anyTriangle, [&](Triangle* s) { order.triangles.push_back(s); });
            const int shell = int(order.ends.size()) + 1;
            int vertices = 0;
            for (std::size_t i = first; i < order.triangles.size(); ++i)
                for (const Vertex* v : {order.triangles[i]->v1(), order.triangles[i]->v2(), order.triangles[i]->v3()}) {
                    // a corner outside V (a broken mesh) has no number to mark
                    const std::size_t k = std::size_t(io::VertexNumbering::of(v));
                    if (k >= lastShell.size()) continue;
                    int& last = lastShell[k];
                    if (last != shell) {
                        last = shell;
                        ++vertices;
                    }
                }
            order.ends.push_back(order.triangles.size());
            order.vertices.push_back(vertices);
        }
    }
    for (Triangle* t : stray) t->mark(TriangleBit::kVisited);
    return order;
}

/// Calls each(t, shell) for every triangle in shell order, with the message
/// of every shell first.
template <class F>
void forEachTriangleByShell(const ShellOrder& order, F each) {
    std::size_t i = 0;
    for (std::size_t s = 0; s < order.ends.size(); ++s) {
        info("extractedShell: %d vertices and %d faces.\n", order.vertices[s], int(order.ends[s] - i));
        for (; i < order.ends[s]; ++i) each(order.triangles[i], int(s) + 1);
    }
}

}  // namespace

int saveMSH(Triangulation& tin, const char* fileName) {
    io::OutputFile out(fileName);
    if (!io::openForOutput(out, fileName)) return 1;
    info("Writing %s ...\n", fileName);
    int nonZero = 0;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->mask != 0) nonZero++;
    info("N non-zero masks %d\n", nonZero);

    out.print("$MeshFormat\n2.0 0 8\n$EndMeshFormat\n$Nodes\n%d\n", tin.V.numels);
    io::VertexNumbering numbers(tin);  // node number = index + 1
    io::writeElements<Vertex>(out, tin.V, io::kPointTextSize + 26, [](const Vertex* v, char* p) {
        p = io::putInt(p, io::VertexNumbering::of(v) + 1);
        *p++ = ' ';
        p = io::putPoint(p, *v);
        *p++ = '\n';
        return p;
    });

    out.print("$EndNodes\n$Elements\n%d\n", tin.T.numels);
    info("OrgShell: %d vertices and %d faces.\n", tin.V.numels, tin.T.numels);
    const ShellOrder order = shellOrder(tin);
    int element = 0;
    forEachTriangleByShell(order, [&](const Triangle* t, int shell) {
        char* p = out.room(io::kTriangleTextSize + 72);
        p = io::putText(io::putInt(p, ++element), " 2 2 ");
        p = io::putText(io::putInt(p, shell), " ");
        p = io::putText(io::putInt(p, shell), " ");
        p = io::putTriangle(p, t, 1, " ");
        *p++ = '\n';
        out.wrote(p);
    });
    out.put("$EndElements\n");

    out.print("$NodeData\n1\n\"VertexMasks\"\n1\n0.0\n3\n0\n%d\n%d\n", 1, tin.V.numels);
    io::writeElements<Vertex>(out, tin.V, 50, [](const Vertex* v, char* p) {
        p = io::putText(io::putInt(p, io::VertexNumbering::of(v) + 1), " ");
        p = io::putInt(p, int(v->mask));
        *p++ = '\n';
        return p;
    });
    out.put("$EndNodeData\n");

    out.print("$ElementData\n1\n\"TriangleMasks\"\n1\n0.0\n3\n0\n%d\n%d\n", 1, tin.T.numels);
    element = 0;
    forEachTriangleByShell(order, [&](const Triangle* t, int) {
        char* p = out.room(50);
        p = io::putText(io::putInt(p, ++element), " ");
        p = io::putInt(p, int(t->mask));
        *p++ = '\n';
        out.wrote(p);
    });
    out.put("$EndElementData\n");
    return io::finishOutput(out, fileName);
}

}  // namespace trimend
