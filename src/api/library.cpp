// The library's load, save and repair: arrays in and out, messages to the
// caller's callbacks, fatal errors as exceptions.
#include "trimend/trimend.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "MESH_STRUCTURE/io/format_table.h"
#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/safe_file.h"
#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/point.h"
#include "api/call_scope.h"
#include "api/repair_run.h"
#include "api/report.h"
#include "repair/parallel.h"

namespace trimend {

namespace {

constexpr double kDefaultTolerance = 0.0001;  // the program's start-up value
constexpr int kMaxSteps = 10000;              // -u, --smooth, fine-tune substeps
constexpr long long kMaxVerticesPerVertex = 100;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // Text beyond 511 characters is cut by vsnprintf, which still terminates it. That matters for
    // messages that contain a caller's path.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

[[noreturn]] void invalid(const std::string& what) { throw InvalidArgument(what); }

// `name` tells the caller which argument is at fault: "mesh" for a single input, "first" or
// "second" for a pair.
void checkMesh(const Mesh& m, const char* name) {
    const std::size_t nv = m.vertices.size();
    if (nv > std::size_t(INT32_MAX)) invalid(format("%s: too many vertices (%zu)", name, nv));
    if (m.triangles.size() > std::size_t(INT32_MAX)) invalid(format("%s: too many triangles", name));
    for (std::size_t i = 0; i < nv; ++i)
        for (double c : m.vertices[i])
            if (!std::isfinite(c)) invalid(format("%s: vertex %zu has a coordinate that is not finite", name, i));
    for (std::size_t i = 0; i < m.triangles.size(); ++i)
        for (int c : m.triangles[i])
            if (c < 0 || std::size_t(c) >= nv)
                invalid(format("%s: triangle %zu has index %d, outside 0 .. %zu", name, i, c, nv ? nv - 1 : 0));
}

// Throws at the first option out of range. repairMeshes calls it twice: with the array sizes
// before any work, then with the vertex count after loading, which welding may have lowered. Going
// from 8 vertices to 6 lowers the targetVertices limit from 800 to 600.
void checkOptions(const RepairOptions& o, int vertices) {
    auto finite = [](double d, const char* name) {
        if (!std::isfinite(d)) invalid(format("%s must be finite", name));
    };
    // The negated range test also refuses NaN, so this option needs no separate finite check.
    if (!(o.epsilonAngle >= 0 && o.epsilonAngle <= 2)) invalid("epsilonAngle must be 0 or in (0, 2] degrees");
    if (o.shellsToKeep < 1) invalid("shellsToKeep must be >= 1");
    if (o.remeshSteps < 0 || o.remeshSteps > kMaxSteps) invalid(format("remeshSteps must be in 0 .. %d", kMaxSteps));
    if (o.smoothingSteps < 0 || o.smoothingSteps > kMaxSteps)
        invalid(format("smoothingSteps must be in 0 .. %d", kMaxSteps));
    // Computed in long long, since 100 times a large int vertex count would overflow int.
    const long long most = kMaxVerticesPerVertex * (long long)vertices;
    if (o.targetVertices < 0 || o.targetVertices > most)
        invalid(format("targetVertices must be in 0 .. %lld (%lld times the %d vertices)", most, kMaxVerticesPerVertex,
                       vertices));
    finite(o.weldTolerance, "weldTolerance");
    if (o.weldTolerance < 0) invalid("weldTolerance must be >= 0");
    finite(o.cutOuterDist, "cutOuterDist");
    finite(o.cutInnerDist, "cutInnerDist");
    finite(o.decoupleOuterOutDist, "decoupleOuterOutDist");
    finite(o.decoupleOuterInDist, "decoupleOuterInDist");
    finite(o.decoupleInnerInDist, "decoupleInnerInDist");
    finite(o.dilateDist, "dilateDist");
    finite(o.fineTuneInDist, "fineTuneInDist");
    finite(o.fineTuneOutDist, "fineTuneOutDist");
    // as on the command line: a distance given is > 0, and needs its substeps
    const bool fineTune = o.fineTuneInDist >= 0 || o.fineTuneOutDist >= 0;
    // A negative distance means off, so only exactly 0 fails here: it counts as given but isn't a
    // usable distance.
    if (o.fineTuneInDist >= 0 && !(o.fineTuneInDist > 0)) invalid("fineTuneInDist must be > 0 (or negative: off)");
    if (o.fineTuneOutDist >= 0 && !(o.fineTuneOutDist > 0)) invalid("fineTuneOutDist must be > 0 (or negative: off)");
    // The substeps matter only when at least one distance is on; otherwise any value passes.
    if (fineTune && (o.fineTuneSubsteps < 1 || o.fineTuneSubsteps > kMaxSteps))
        invalid(format("fineTuneSubsteps must be in 1 .. %d", kMaxSteps));
    if (o.threads < 0) invalid("threads must be >= 0");
}

/// The angle tolerance of a repair with this epsilon angle, as -a sets it.
double toleranceOf(double epsilonAngle) {
    // An angle of 1 degree gives asin(0.0174533), about 0.0174542; 0 selects the default 0.0001.
    // checkOptions has already limited the angle to 2 degrees, which keeps the argument of asin
    // far below 1.
    return epsilonAngle != 0 ? std::asin(epsilonAngle * kPi / 180.0) : kDefaultTolerance;
}

/// Vertices in V order, triangles in T order.
Mesh meshOf(Triangulation& tin) {
    Mesh m;
    m.vertices.reserve(std::size_t(tin.V.numels));
    // The info pointers are borrowed to hold each vertex's array index, so that a triangle's
    // corners become indices without a search. The old values are kept here and put back at the
    // end.
    std::vector<void*> saved;
    saved.reserve(std::size_t(tin.V.numels));
    for (Vertex* v : elementsOf<Vertex>(tin.V)) {
        saved.push_back(v->info);
        setIndex(v->info, std::intptr_t(m.vertices.size()));
        m.vertices.push_back({v->x, v->y, v->z});
    }
    m.triangles.reserve(std::size_t(tin.T.numels));
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        m.triangles.push_back({int(indexOf(t->v1()->info)), int(indexOf(t->v2()->info)), int(indexOf(t->v3()->info))});
    std::size_t i = 0;
    // Relies on V having the same order as in the first pass, because saved[i] belongs to the i-th
    // vertex of the list.
    for (Vertex* v : elementsOf<Vertex>(tin.V)) v->info = saved[i++];
    return m;
}

/// Builds `tin` from checked arrays as a reader does. New triangles go to the
/// head of T, so they are made last to first: T then runs in array order.
/// With `repairs`, the loading repairs run as after reading a file.
void build(Triangulation& tin, const Mesh& m, bool repairs, bool weld, double weldTolerance) {
    // finishLoading reads the weld setting from the mesh, so this scope must last until that call
    // at the end of the function.
    const LoadWeldScope welding(tin, weld, weldTolerance);
    tin.prepareLoad(long(m.vertices.size()), long(m.triangles.size()));
    for (const auto& p : m.vertices) tin.newVertex(p[0], p[1], p[2]);
    // Made only after all vertices exist: the array follows V, and newVertex appends at its tail,
    // so ext[i] stands for m.vertices[i].
    ExtVertex** ext = tin.makeExtVertices();
    // The test reads i before the decrement, so the body sees size - 1 down to 0 and an empty
    // array is skipped without unsigned wrap-around.
    for (std::size_t i = m.triangles.size(); i-- > 0;) {
        const auto& t = m.triangles[i];
        tin.createIndexedTriangle(ext, t[0], t[1], t[2]);
    }
    // Also releases ext, which must not be used afterwards. There is no file to close, and the
    // last argument is false because array faces have three corners already.
    tin.finishLoading(nullptr, repairs ? int(m.triangles.size()) : 0, ext, false);
}

std::string loadFailure(const std::string& name, int result) {
    const char* n = name.c_str();
    switch (result) {
        case kIsDirectory: return format("'%s' is a directory.", n);
        case kEmptyFile: return format("'%s': empty file.", n);
        case kNotRecognised: return format("'%s' is not a mesh file in a known format.", n);
        case kBadStructure: return format("'%s': the header or structure of the file can't be read.", n);
        default: return format("Can't open file '%s'.", n);
    }
}

// Shared body of both repair overloads; `second` is null for a single mesh. Validates, builds each
// input, joins them, runs the repair and then assembles report and arrays.
RepairResult repairMeshes(const Mesh& first, const Mesh* second, const RepairOptions& options,
                          const Reporting& reporting) {
    checkMesh(first, second ? "first" : "mesh");
    if (second) checkMesh(*second, "second");
    checkOptions(options, int(first.vertices.size() + (second ? second->vertices.size() : 0)));

    // Taken after the checks, so that invalid arguments fail without waiting for another call's
    // tolerance, and held until return because building and repairing both run under it.
    ToleranceLease tolerance(toleranceOf(options.epsilonAngle));
    CallScope scope(reporting);
    RunReport report("", -1);
    RepairMesh mesh;
    mesh.epsilonAngle = options.epsilonAngle;
    setRepairThreads(options.threads);  // the build may use threads too
    // addInput counts each mesh, as load() does after reading a file
    build(mesh, first, true, options.weld, options.weldTolerance);
    report.addInput(nullptr, mesh);
    // The second mesh gets its own loading repairs and its own report entry, which has to be made
    // before appendMesh joins it to the first.
    if (second) {
        RepairMesh other;
        build(other, *second, true, options.weld, options.weldTolerance);
        report.addInput(nullptr, other);
        mesh.appendMesh(other);
    }
    // the program checks --vertices against what was loaded
    checkOptions(options, mesh.V.numels);

    RepairResult r;
    r.status = runRepair(mesh, options, &report, &r.cleaned);
    // Outside an intersection test the status follows from the final checks alone, 0 when they
    // passed and 3 otherwise, replacing what runRepair returned.
    if (!options.intersectionTest) r.status = r.cleaned ? 0 : 3;
    Json& out = report.json();
    // the last steps leave the counts up to date: a whole-mesh pass saved
    out["final"] = RunReport::countsOf(mesh, true);
    // Null when cleaning was off, so that a reader of the report can tell "not requested" from a
    // failed check.
    out["final"]["checks_passed"] = options.clean ? Json(r.cleaned) : Json(nullptr);
    // Rendered last, once the status is settled and the "final" entries are in place.
    r.report = report.text(r.status);
    r.mesh = meshOf(mesh);
    return r;
}

}  // namespace

Mesh load(const std::string& path, const LoadSettings& settings, const Reporting& reporting) {
    // Settings are refused before the lease is taken and before the path is touched. An empty
    // format skips the name check.
    if (!settings.format.empty() && !io::selectableFormat(settings.format))
        invalid("format: '" + settings.format + "' is none of " + io::selectableFormatNames());
    if (!std::isfinite(settings.weldTolerance) || settings.weldTolerance < 0)
        invalid("weldTolerance must be finite and >= 0");
    ToleranceLease tolerance(kDefaultTolerance);
    CallScope scope(reporting);
    RepairMesh mesh;
    LoadOptions o;
    o.format = settings.format;
    o.weld = settings.weld;
    o.weldTolerance = settings.weldTolerance;
    const int result = trimend::load(mesh, path.c_str(), true, o);
    // The reader reports failure by a code; it becomes an Error here with a sentence for the path,
    // and no mesh is returned.
    if (result != kLoaded) throw Error(loadFailure(path, result));
    return meshOf(mesh);
}

void save(const std::string& path, const Mesh& mesh, const std::string& format, const Reporting& reporting) {
    checkMesh(mesh, "mesh");
    // An explicit format name wins and must have a writer. Without one the path's name decides,
    // and if that gives nothing the default output format is used.
    const io::MeshFormat* f = nullptr;
    if (!format.empty()) {
        f = io::findFormat(format);
        if (!f || !f->write) invalid("format: '" + format + "' is not a format that is written");
    } else {
        f = io::outputFormatOfName(path);
        if (!f) f = &io::defaultOutputFormat();
    }
    ToleranceLease tolerance(kDefaultTolerance);
    CallScope scope(reporting);
    Triangulation tin;
    // Welding is off and the face count is passed as 0, unlike in a repair, because saving is
    // meant to write the caller's arrays.
    build(tin, mesh, false, false, 0);
    // The reason is fetched right after the failed write, since lastOutputError describes the
    // latest failure.
    if (f->write(tin, path.c_str(), io::WriteOptions()) != 0)
        throw Error("Couldn't write '" + path + "': " + io::lastOutputError() + ".");
}

RepairResult repair(const Mesh& mesh, const RepairOptions& options, const Reporting& reporting) {
    return repairMeshes(mesh, nullptr, options, reporting);
}

RepairResult repair(const Mesh& first, const Mesh& second, const RepairOptions& options, const Reporting& reporting) {
    return repairMeshes(first, &second, options, reporting);
}

}  // namespace trimend
