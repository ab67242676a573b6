// gmsh 2.0 ASCII writer: nodes, triangles grouped by shell, and the vertex
// and triangle masks as data blocks so that markings can be inspected.

#include <vector>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"

namespace trimend {
namespace {

/// Takes the shells of `copy` apart in detachFirstShell order and calls
/// `each` for every triangle of every shell with its 1-based shell number.
template <class F>
void forEachTriangleByShell(Triangulation& copy, F each) {
    if (copy.d_shells) copy.updateCounts();
    const int shells = copy.n_shells;
    for (int s = 1; s <= shells && copy.T.numels > 0; s++) {
        std::unique_ptr<Triangulation> shell = copy.detachFirstShell(true);
        info("extractedShell: %d vertices and %d faces.\n", shell->V.numels, shell->T.numels);
        for (Triangle* t : elementsOf<Triangle>(shell->T)) each(t, s);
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
    int element = 0;
    {
        Triangulation copy(tin, true);  // copies carry the node numbers
        forEachTriangleByShell(copy, [&](Triangle* t, int shell) {
            char* p = out.room(io::kTriangleTextSize + 72);
            p = io::putText(io::putInt(p, ++element), " 2 2 ");
            p = io::putText(io::putInt(p, shell), " ");
            p = io::putText(io::putInt(p, shell), " ");
            p = io::putTriangle(p, t, 1, " ");
            *p++ = '\n';
            out.wrote(p);
        });
    }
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
    {
        Triangulation copy(tin, true);
        Node* src = tin.T.head;
        for (Triangle* t : elementsOf<Triangle>(copy.T)) {
            t->mask = static_cast<Triangle*>(src->data)->mask;
            src = src->next;
        }
        element = 0;
        forEachTriangleByShell(copy, [&](Triangle* t, int) {
            char* p = out.room(50);
            p = io::putText(io::putInt(p, ++element), " ");
            p = io::putInt(p, int(t->mask));
            *p++ = '\n';
            out.wrote(p);
        });
    }
    out.put("$EndElementData\n");
    return io::finishOutput(out, fileName);
}

}  // namespace trimend
