/*
 * Collects the facts of a run in one JSON object and delivers it as text to a file or a kept
 * descriptor. The constructor lays down the program's identity and two empty arrays, which
 * addInput and addStep then fill in call order. Both read the same step clock, so each entry's
 * time runs from the previous lap. write() has text() add the outcome and serialise everything.
 */
#include "api/report.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

#include "MESH_STRUCTURE/io/safe_file.h"

namespace trimend {

RunReport::RunReport(std::string target, int stdoutFd) : target_(std::move(target)), stdoutFd_(stdoutFd) {
    json_ = {
        {"program", kProgramName},
        {"version", kProgramVersion},
        {"inputs", Json::array()},
        {"steps", Json::array()},
    };
}

Json RunReport::countsOf(Triangulation& mesh, bool whenStale) {
    if (!whenStale || mesh.d_boundaries || mesh.d_handles || mesh.d_shells) mesh.updateCounts();
    return {
        {"vertices", mesh.V.numels},           {"edges", mesh.E.numels},    {"triangles", mesh.T.numels},
        {"boundary_loops", mesh.n_boundaries}, {"handles", mesh.n_handles}, {"shells", mesh.n_shells},
    };
}

void RunReport::addInput(const Json& name, Triangulation& mesh) {
    // Taken before the counting below, so a recount is not charged to loading but falls into the
    // next lap.
    const double seconds = step_.lap();
    const Triangulation::LoadFigures& f = mesh.loadFigures;
    Json loaded = countsOf(mesh, true);
    loaded["vertices_welded"] = f.verticesWelded;
    loaded["triangles_dropped_by_welding"] = f.weldDroppedTriangles;
    loaded["isolated_vertices_removed"] = f.isolatedVerticesRemoved;
    loaded["non_manifold_edges_cut"] = f.nonManifoldEdgesCut;
    loaded["non_manifold_vertices_duplicated"] = f.nonManifoldVerticesDuplicated;
    loaded["vertices_added_to_split_double_triangles"] = f.doubleTriangleVerticesAdded;
    loaded["polygons_split"] = f.polygonsSplit;
    loaded["triangles_reversed"] = f.trianglesReversed;
    json_["inputs"].push_back({
        {"file", name},
        {"format", f.format ? Json(f.format) : Json(nullptr)},
        {"loaded", std::move(loaded)},
        {"seconds", seconds},
    });
}

void RunReport::addStep(const char* name, Json figures) {
    Json entry = {{"step", name}};
    // The figures go between the name and the time, as keys keep insertion order; a figure called
    // "step" would replace the name.
    for (auto& [key, value] : figures.items()) entry[key] = std::move(value);
    entry["seconds"] = step_.lap();
    json_["steps"].push_back(std::move(entry));
}

std::string RunReport::text(int exitStatus) {
    json_["exit_status"] = exitStatus;
    // Only status 0 counts as success: 3, a saved mesh whose cleaning failed, gives false.
    json_["success"] = exitStatus == 0;
    // Reading this clock restarts it, so a second call would report only the time since the first.
    json_["seconds"] = total_.lap();
    // Names and messages may hold bytes that are not UTF-8; they go out
    // replaced rather than ending the run.
    return json_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool RunReport::write(int exitStatus) {
    const std::string text = this->text(exitStatus);
    if (target_ == "-") {
        if (io::writeFully(stdoutFd_, text)) return true;
        // Read at once, before another call can change errno.
        writeError_ = std::strerror(errno);
        return false;
    }
    io::OutputFile out(target_.c_str());
    if (out.isOpen()) {
        out.write(text.data(), text.size());
        // A failed open and a failed commit both end at the shared error below.
        if (out.commit()) return true;
    }
    writeError_ = io::lastOutputError();
    return false;
}

}  // namespace trimend
