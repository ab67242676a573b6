// Repairs an open tetrahedron, captures the messages, and checks that a bad
// index comes back as an exception: exit status 0 when all holds.
//   consumer <mesh file>
#include <trimend/trimend.h>

#include <cstdio>
#include <string>

// Runs repair, index checking and winding sums in turn through the public header alone. A wrong
// argument count exits with 2 and a failed check with 1; only InvalidArgument from the bad mesh is
// caught, so other exceptions end the program.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    trimend::Mesh open;
    open.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    open.triangles = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}};  // one face missing
    std::string messages;
    trimend::Reporting reporting;
    reporting.onMessage = [&](trimend::MessageKind, const std::string& text) { messages += text; };
    const trimend::RepairResult r = trimend::repair(open, {}, reporting);
    // The counts belong to two moments: the message reports the three faces handed in, while the
    // result must hold four because the missing one was filled.
    if (r.status != 0 || r.mesh.triangles.size() != 4 || r.report.find("\"fill_holes\"") == std::string::npos ||
        messages.find("Loaded 4 vertices and 3 faces.") == std::string::npos) {
        std::fprintf(stderr, "repair: status %d, %zu triangles, messages:\n%s\n", r.status, r.mesh.triangles.size(),
                     messages.c_str());
        return 1;
    }
    try {
        trimend::Mesh bad = open;
        // Four vertices make 0 to 3 the valid indices, so 4 is the first one past the end.
        bad.triangles[1][2] = 4;
        trimend::repair(bad);
        std::fprintf(stderr, "an index out of range was accepted\n");
        return 1;
    } catch (const trimend::InvalidArgument& e) {
        std::printf("refused: %s\n", e.what());
    }
    const trimend::Mesh loaded = trimend::load(argv[1]);
    const std::vector<double> w = trimend::windingSums(loaded, {{0.1, 0.1, 0.1}, {5, 5, 5}});
    std::printf("%zu vertices, winding sums %.6f %.6f\n", loaded.vertices.size(), w[0], w[1]);
    return w.size() == 2 ? 0 : 1;
}
