#pragma once
// Trimend as a library: mesh repair and the four analysis kernels on arrays.
//
//   trimend::Mesh m = trimend::load("in.off");
//   trimend::RepairResult r = trimend::repair(m);
//   if (r.cleaned) trimend::save("out.off", r.mesh);
//
// Indices are 0-based. A fatal problem (a file that cannot be read, an index
// out of range, an option out of its range) throws trimend::Error; nothing
// ends the host process, and after a throw the library is as before the call.
//
// Out of memory throws std::bad_alloc.
//
// Threads: calls on different threads do not share their messages, options
// or results. They share one setting, the angle tolerance, which is
// process-wide (a repair's worker threads read it): calls that need another
// tolerance take turns, the later one waiting (a repair with epsilonAngle e
// != 0 needs asin(e * pi / 180); the other repairs, load and save need the
// default 0.0001). Element memory a call frees stays with its thread, for
// the next call on that thread.

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace trimend {

/// A triangle mesh as arrays: corners index `vertices` from 0.
struct Mesh {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<int, 3>> triangles;
};

/// Every fatal problem of the library; what() is the message without the
/// program's "ERROR- " prefix and final newline.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// An argument the library refuses before any work: an array of the wrong
/// size, a coordinate that is not finite, an index out of range, an option
/// out of its range. what() names the argument.
class InvalidArgument : public Error {
public:
    using Error::Error;
};

/// The repair settings of the program, with its defaults (option in brackets).
struct RepairOptions {
    double epsilonAngle = 0;       ///< [-a] degrees, 0 or in (0, 2]; 0: exact collinearity test
    int shellsToKeep = 1;          ///< [--shells] the largest shells kept, >= 1
    bool joinOverlapping = false;  ///< [-j] join the two largest shells when they overlap
    bool joinClosest = false;      ///< [-jc] join the closest pairs of shells
    bool removeHandles = false;    ///< [--remove-handles]
    int remeshSteps = 0;           ///< [-u] uniform remeshing steps, 0: none
    int targetVertices = 0;        ///< [--vertices] with remeshSteps; 0: no constraint
    int smoothingSteps = 0;        ///< [--smooth] Laplacian smoothing steps
    bool clean = true;             ///< [--no-clean clears it] the cleaning loop
    /// [--intersect] only test for self-intersections: status 0 when there
    /// are any, 1 when none (the triangles found stay in the result).
    bool intersectionTest = false;
    bool weld = true;          ///< [--no-weld clears it] merge coincident boundary vertices
    double weldTolerance = 0;  ///< [--weld-tolerance] > 0: also vertices closer than this

    // Two surfaces (a mesh of two shells); negative: off (dilation: 0 is off).
    double cutOuterDist = -1;          ///< [--cut-outer]
    double cutInnerDist = -1;          ///< [--cut-inner]
    double decoupleOuterOutDist = -1;  ///< [--decouple-outout]
    double decoupleOuterInDist = -1;   ///< [--decouple-outin]
    double decoupleInnerInDist = -1;   ///< [--decouple-inin]
    double dilateDist = 0;             ///< [--dilate]
    double fineTuneInDist = -1;        ///< [--fineTuneIn] with fineTuneSubsteps
    double fineTuneOutDist = -1;       ///< [--fineTuneOut] with fineTuneSubsteps
    int fineTuneSubsteps = -1;

    int threads = 0;  ///< [--threads] most threads a parallel stage may use; 0: all cores
};

enum class MessageKind { Warning, Info, Step };

/// Where a call's messages go. Each callback runs on the calling thread; one
/// that throws abandons the call like an Error.
struct Reporting {
    /// Warnings ("WARNING- ..."), information ("INFO- ...") and step lines, each
    /// with its newline. Empty: the program's streams (warnings to standard
    /// error, the rest to standard output).
    std::function<void(MessageKind, const std::string&)> onMessage;
    /// The current progress line ("45% done", or one spinner character), at
    /// most about ten times a second. Empty: no progress.
    std::function<void(const std::string&)> onProgress;
    bool quiet = false;  ///< drops every message and the progress
};

struct RepairResult {
    Mesh mesh;  ///< the repaired mesh (vertex and triangle order as the program writes them)
    /// The report the program writes with --json (without its "output" part),
    /// as JSON text.
    std::string report;
    /// As the program's: 0 clean, 3 cleaning failed (the mesh is still the
    /// result); with intersectionTest 0 when intersections were found, else 1.
    int status = 0;
    bool cleaned = true;  ///< the cleaning passed (true when it was not asked for)
};

/// How load() reads a file beyond what the file says (the program's defaults).
struct LoadSettings {
    /// [--format] "off", "ply", "stl", "obj" or "wrl" for content that does
    /// not name its format; empty: by content, then by the name's extension.
    std::string format;
    bool weld = true;          ///< [--no-weld clears it]
    double weldTolerance = 0;  ///< [--weld-tolerance]
};

/// Loads the mesh the program would load, after the loading repairs
/// (welding, non-manifold cuts, orientation). Triangles come in the order
/// repair() keeps, so repair(load(p)) does what the program does with p.
Mesh load(const std::string& path, const LoadSettings& settings = {}, const Reporting& reporting = {});

/// Writes `mesh` as the program writes its output; `format` is one of "off",
/// "ply", "stl", "obj", "wrl", "fsmesh", "msh", or empty for the one the
/// name's extension says (OFF when none). The mesh passes the checks of repair.
void save(const std::string& path, const Mesh& mesh, const std::string& format = "", const Reporting& reporting = {});

/// The program's repair on `mesh`: loading repairs, shells, holes, the
/// optional steps the options ask for, cleaning, orientation.
/// Throws Error for coordinates that are not finite, indices out of range and
/// options out of the program's ranges.
RepairResult repair(const Mesh& mesh, const RepairOptions& options = {}, const Reporting& reporting = {});
/// The same with a second surface placed behind the first (two input files of
/// the program), as the two-surface options expect.
RepairResult repair(const Mesh& first, const Mesh& second, const RepairOptions& options,
                    const Reporting& reporting = {});

// ---- kernels (the Octave plug-ins' cores) ----

struct CrossingResult {
    Mesh mesh;                              ///< re-triangulated (empty with detectOnly)
    std::vector<std::array<int, 2>> pairs;  ///< intersecting triangle pairs, 0-based
};
/// Exact self-intersections of `mesh`, and unless detectOnly the mesh
/// re-triangulated so that every intersection runs along edges (first the
/// untouched triangles in input order, then the new ones). firstOnly stops at
/// the first pair. Triangles with repeated or collinear corners are left out
/// (one line on standard error says how many).
CrossingResult tricross(const Mesh& mesh, bool detectOnly = false, bool firstOnly = false);

/// Raw angle sums of `mesh` at each query point (4*pi inside a closed
/// outward surface, 0 outside), through the bounding tree when
/// hierarchical, else directly; on several threads for many points.
std::vector<double> windingSums(const Mesh& mesh, const std::vector<std::array<double, 3>>& points,
                                bool hierarchical = true);

/// Strongly connected components of the graph with edges j -> indices[p] for
/// p in indptr[j] .. indptr[j+1]-1 (compressed columns, n = indptr.size()-1).
/// labels[v] is the 0-based component of v, in order of completion; `count`
/// how many there are.
struct Components {
    std::vector<std::int32_t> labels;
    std::int32_t count = 0;
};
Components strongComponents(const std::vector<std::int64_t>& indptr, const std::vector<std::int64_t>& indices);

/// The triangles left after collapsing every triangle whose area is below
/// eps times the squared bounding-box diagonal, repeatedly (vertices unchanged).
std::vector<std::array<int, 3>> sliverMerge(const Mesh& mesh, double eps = double(1e-7f));

}  // namespace trimend
