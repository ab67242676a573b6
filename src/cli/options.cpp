#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/point.h"

namespace trimend {

namespace {

constexpr const char* kIterationRange = "1 to 10000";

// Every option value is the whole argument, read in 64 bits and checked
// against the option's range: a value beyond it is refused, never wrapped or
// clamped.
enum class Parsed { Ok, NotANumber, TooBig };

Parsed parseWhole(const char* s, long long& v) {
    if (!*s || std::isspace(static_cast<unsigned char>(*s))) return Parsed::NotANumber;
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(s, &end, 10);
    if (*end) return Parsed::NotANumber;
    return errno == ERANGE ? Parsed::TooBig : Parsed::Ok;
}

bool parseReal(const char* s, double& v) {
    if (!*s || std::isspace(static_cast<unsigned char>(*s))) return false;
    char* end = nullptr;
    v = std::strtod(s, &end);
    return *end == 0;  // overflow gives an infinity, refused as not finite
}

[[noreturn]] void outOfRange(const char* option, const char* arg, const char* range) {
    error("%s %s is out of range (allowed: %s).\n", option, arg, range);
}

/// A whole number for `option`; below `lo` fails with `lowMessage` (the
/// option's own message), above `hi` with the range.
long long readWhole(const char* option, const char* arg, long long lo, long long hi,
                    const char* lowMessage, const char* range) {
    long long v = 0;
    switch (parseWhole(arg, v)) {
    case Parsed::NotANumber: error("%s needs a whole number, got '%s'.\n", option, arg);
    case Parsed::TooBig: outOfRange(option, arg, range);
    case Parsed::Ok: break;
    }
    if (v < lo) error("%s", lowMessage);
    if (v > hi) outOfRange(option, arg, range);
    return v;
}

/// A finite number for `option`.
double readFinite(const char* option, const char* arg) {
    double d = 0;
    if (!parseReal(arg, d)) error("%s needs a number, got '%s'.\n", option, arg);
    if (!std::isfinite(d)) error("%s needs a finite number, got '%s'.\n", option, arg);
    return d;
}

/// Single precision, as the setting is stored: beyond its range is refused.
float readFiniteFloat(const char* option, const char* arg) {
    double d = readFinite(option, arg);
    if (std::fabs(d) > double(FLT_MAX)) outOfRange(option, arg, "finite single-precision values");
    return float(d);
}

// Reads a non-negative finite two-surface distance. Without a following
// argument the option is ignored.
void readDistance(int argc, const char* const* argv, int& i, double& dist, const char* message) {
    if (i + 1 >= argc) return;
    const char* option = argv[i];
    double d = readFinite(option, argv[++i]);
    if (!(d >= 0)) error("%s", message);
    dist = d;
}

// -a reads its value from the next argument without taking it: only a value
// other than 0 is consumed. A following option ("-a -q") leaves the value 0.
float readAngle(const char* next) {
    double d = 0;
    if (!parseReal(next, d)) {
        if (next[0] == '-' && !std::isdigit(static_cast<unsigned char>(next[1])) && next[1] != '.')
            return 0.0f;
        error("-a needs a number, got '%s'.\n", next);
    }
    if (!std::isfinite(d)) error("-a needs a finite number, got '%s'.\n", next);
    // The range is checked by the caller on the single-precision value; this
    // only keeps the conversion defined.
    if (d < -4) error("Epsilon angle must be > 0.\n");
    if (d > 4) error("Epsilon angle must be < 2 degrees.\n");
    return float(d);
}

bool is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

}  // namespace

void usage() {
    std::printf("%s v%s - by %s.\n", appName, appVersion, appAuthors);
    std::printf("================================================================================\n");
    std::printf("USAGE: trimend <file1> [<file2>] [OPTIONS]\n");
    std::printf("  Processes file1 and saves the result to <file1>_fixed.off.\n");
    std::printf("  An optionally passed file2 is merged with the first one.\n");
    std::printf("OPTIONS:\n");
    std::printf(" -a <epsilon_angle>  Allowed range: 0 < epsilon_angle < 2, default: 0 (degrees).\n");
    std::printf(" -j                  Join 2 biggest components if they overlap, remove the rest.\n");
    std::printf(" -jc                 Join the closest pair of components.\n");
    std::printf(" -h, --help          Print this help and exit.\n");
    std::printf(" --shells <n>        Only the n biggest shells are kept.\n");
    std::printf(" -o <output>         Set the output filename (without extension).\n");
    std::printf(" -q                  Quiet mode, don't write much to stdout.\n");
    std::printf(" --remove-handles    Remove all handles of the mesh.\n");
    std::printf(" -u <steps>          Uniform remeshing of the whole mesh, steps > 0\n");
    std::printf("   --vertices <n>    Constrain number of vertices to n (only with -u)\n");
    std::printf(" --no-clean          Don't clean.\n");
    std::printf(" --no-weld           Don't merge coincident border vertices when loading.\n");
    std::printf(" --weld-tolerance <d> Also merge border vertices closer than d when loading.\n");
    std::printf(" --smooth <n>        Apply n laplacian smoothing steps.\n");
    std::printf(" -s, --stl           Result is saved in STL     format instead of OFF.\n");
    std::printf(" -w, --wrl           Result is saved in VRML1.0 format instead of OFF.\n");
    std::printf(" --fsmesh            Result is saved in FreeSurfer format instead of OFF.\n");
    std::printf(" --xshift <d>        Shift x-coordinates of vertices by d when saving output.\n");
    std::printf("                     Only works with --fsmesh; used to deal with small FreeSurfer glitch\n");
    std::printf(" --msh               Result is saved in gmsh format for debugging (including vertex and triangle masks)\n");
    std::printf(" == Cutting, decoupling, dilation ==\n");
    std::printf(" --cut-outer <d>     Remove triangles of 1st that are outside of the 2nd shell.\n");
    std::printf(" --cut-inner <d>     Remove triangles of 1st that are inside  of the 2nd shell.\n");
    std::printf("                     Dilate 2nd by d; Fill holes and keep only 1st afterwards.\n");
    std::printf(" --decouple-inin <d> Treat 1st file as inner, 2nd file as outer component.\n");
    std::printf("                     Resolve overlaps by moving inners triangles inwards.\n");
    std::printf(" --decouple-outin <d> Treat 1st file as outer, 2nd file as inner component.\n");
    std::printf("                     Resolve overlaps by moving outers triangles inwards.\n");
    std::printf(" --decouple-outout <d> Treat 1st file as outer, 2nd file as inner component.\n");
    std::printf("                     Resolve overlaps by moving outers triangles outwards.\n");
    std::printf("                     Constrain the min distance between the components > d.\n");
    std::printf(" --fineTuneIn <d> <n> Used to fine-tune the minimal distance between surfaces \n");
    std::printf("                     A minimal distance d is ensured, and reached in n substeps \n");
    std::printf("                     When using the surfaces for subsequent volume meshing by gmsh\n");
    std::printf("                     this step prevent too flat tetrahedra\n");
    std::printf(" --fineTuneOut <d> <n> Similar to --fineTuneIn, but ensures minimal distance in the other direction\n");
    std::printf(" --dilate <d>        Dilate the surface by d. d < 0 means shrinking.\n");
    std::printf(" --intersect         If the mesh contains intersections, return value = 1.\n");
    std::printf(" --intersect -o fname.msh  If the mesh contains intersections, return value = 1.\n");
    std::printf("                     In addtion, save mesh with highlighted intersections in Gmsh format\n");
    std::printf("Accepted input formats are OFF, PLY and STL.\nOther formats are supported only partially.\n");
    std::printf(" == Loading ==\n");
    std::printf(" --format <f>        Reader for input whose content does not say: off, ply, stl, obj, wrl.\n");
    std::printf(" --no-weld           Don't merge coincident vertices of boundary edges.\n");
    std::printf(" --weld-tolerance <d> Also merge vertices closer than d (d >= 0, default 0).\n");
    std::printf(" == Value ranges ==\n");
    std::printf(" A value is the whole argument (\"12abc\" is refused); values out of range are refused.\n");
    std::printf(" --shells <n>        1 to 2147483647; more than the mesh has keeps them all.\n");
    std::printf(" -u, --smooth, the <n> of --fineTuneIn/--fineTuneOut: 1 to %d.\n", kMaxIterations);
    std::printf(" --vertices <n>      0 to %lld times the number of input vertices.\n", kMaxVerticesPerInputVertex);
    std::printf(" --cut-*, --decouple-*, --weld-tolerance: finite, >= 0; --fineTune* <d>: finite, > 0.\n");
    std::printf(" --dilate, --xshift: finite (--xshift in single precision).\n");
    std::printf("\nThe README of %s describes every input and output format in detail.\n"
                "If %s v%s helps your published work, please mention it by name and version.\n",
                appName, appName, appVersion);
    std::exit(0);
}

RunSettings scanOptions(int argc, const char* const* argv) {
    RunSettings s;
    s.inputName = argv[1];
    if (argc > 2 && argv[2][0] != '-') s.secondInputName = argv[2];

    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        const bool hasNext = i + 1 < argc;
        if (is(arg, "-a")) {
            float angle = hasNext ? readAngle(argv[i + 1]) : 0.0f;
            if (!(angle >= 0)) error("Epsilon angle must be > 0.\n");
            if (angle > 2) error("Epsilon angle must be < 2 degrees.\n");
            s.epsilonAngle = angle;
            // A zero value leaves its argument to the scan.
            if (angle != 0) {
                ++i;
                acosTolerance = std::asin(double(angle) * kPi / 180.0);
                std::printf("Fixing asin tolerance to %e\n", acosTolerance);
            }
        } else if (is(arg, "-h") || is(arg, "--help")) {
            usage();
        } else if (is(arg, "--shells")) {
            if (hasNext) {
                s.shellsToKeep = unsigned(readWhole(arg, argv[++i], 1, INT_MAX,
                                                    "# components to keep must be >= 1.\n", "1 to 2147483647"));
            }
        } else if (is(arg, "-w") || is(arg, "--wrl")) {
            s.toVRML1 = true;
        } else if (is(arg, "-s") || is(arg, "--stl")) {
            s.toSTL = true;
        } else if (is(arg, "--msh")) {
            s.toMsh = true;
        } else if (is(arg, "--fsmesh")) {
            s.toFreeSurfer = true;
        } else if (is(arg, "-j")) {
            s.joinOverlapping = true;
        } else if (is(arg, "-u")) {
            const char* message = "# uniform remesh steps must be >= 1.\n";
            if (!hasNext) error("%s", message);
            s.remeshSteps = int(readWhole(arg, argv[++i], 1, kMaxIterations, message, kIterationRange));
        } else if (is(arg, "--xshift")) {
            if (!hasNext) error("error reading xshift\n");
            s.xShift = readFiniteFloat(arg, argv[++i]);
            info("xshift set to %f\n", double(s.xShift));
        } else if (is(arg, "--vertices")) {
            const char* message = "# of vertices must be >= 0.\n";
            if (!hasNext) error("%s", message);
            // The bound that depends on the input is checked once it is loaded.
            s.targetVertices = int(readWhole(arg, argv[++i], 0, INT_MAX, message, "0 to 2147483647"));
        } else if (is(arg, "--smooth")) {
            const char* message = "# smoothing steps must be >= 1.\n";
            if (!hasNext) error("%s", message);
            s.smoothingSteps = int(readWhole(arg, argv[++i], 1, kMaxIterations, message, kIterationRange));
        } else if (is(arg, "--cut-outer")) {
            readDistance(argc, argv, i, s.cutOuterDist, "cutOuterMinDist must be >= 0.\n");
        } else if (is(arg, "--cut-inner")) {
            readDistance(argc, argv, i, s.cutInnerDist, "cutInnerMinDist must be >= 0.\n");
        } else if (is(arg, "--decouple-outout")) {
            readDistance(argc, argv, i, s.decoupleOuterOutDist,
                         "decoupleOuterOutMinDist must be >= 0.\n");
        } else if (is(arg, "--decouple-outin")) {
            readDistance(argc, argv, i, s.decoupleOuterInDist,
                         "decoupleOuterInMinDist must be >= 0.\n");
        } else if (is(arg, "--decouple-inin")) {
            readDistance(argc, argv, i, s.decoupleInnerInDist,
                         "decoupleInnerInMinDist must be >= 0.\n");
        } else if (is(arg, "--dilate")) {
            if (hasNext) s.dilateDist = readFinite(arg, argv[++i]);
        } else if (is(arg, "--fineTuneIn") || is(arg, "--fineTuneOut")) {
            const bool inward = is(arg, "--fineTuneIn");
            const char* distMessage =
                inward ? "fineTuneIn MinDist must be > 0.\n" : "fineTuneOut MinDist must be > 0.\n";
            if (i + 1 >= argc) error("%s", distMessage);
            double d = readFinite(arg, argv[++i]);
            if (!(d > 0)) error("%s", distMessage);
            (inward ? s.fineTuneInDist : s.fineTuneOutDist) = d;
            const char* stepsMessage = "number of substeps must be > 0.\n";
            if (i + 1 >= argc) error("%s", stepsMessage);
            s.fineTuneSubsteps = int(readWhole(inward ? "--fineTuneIn substeps" : "--fineTuneOut substeps",
                                               argv[++i], 1, kMaxIterations, stepsMessage, kIterationRange));
        } else if (is(arg, "--remove-handles")) {
            s.removeHandles = true;
        } else if (is(arg, "--intersect")) {
            s.intersectionTest = true;
        } else if (is(arg, "--no-clean")) {
            s.clean = false;
        } else if (is(arg, "-jc")) {
            s.joinClosest = true;
        } else if (is(arg, "-o")) {
            if (hasNext) {
                s.outputNameGiven = true;
                s.outputName = argv[++i];
            }
        } else if (is(arg, "--format")) {
            const char* message = "--format needs one of off, ply, stl, obj, wrl.\n";
            if (!hasNext) error("%s", message);
            s.inputFormat = argv[++i];
            bool known = false;
            for (const char* f : {"off", "ply", "stl", "obj", "wrl"}) known = known || s.inputFormat == f;
            if (!known) error("%s", message);
        } else if (is(arg, "--no-weld")) {
            s.weld = false;
        } else if (is(arg, "--weld-tolerance")) {
            const char* message = "--weld-tolerance must be >= 0.\n";
            if (!hasNext) error("%s", message);
            double d = readFinite(arg, argv[++i]);
            if (!(d >= 0)) error("%s", message);
            s.weldTolerance = d;
        } else if (is(arg, "-q")) {
            quiet = true;
        } else if (arg[0] == '-') {
            warning("%s - Unknown operation.\n", arg);
        }
    }
    return s;
}

void checkTargetVertices(const RunSettings& s, int inputVertices) {
    const long long most = kMaxVerticesPerInputVertex * std::max(inputVertices, 0);
    if (s.targetVertices > most)
        error("--vertices %d is out of range (allowed: 0 to %lld, %lld times the %d input vertices).\n",
              s.targetVertices, most, kMaxVerticesPerInputVertex, inputVertices);
}

std::string outputFileName(const RunSettings& s) {
    const char* ext = s.toVRML1 ? ".wrl"
                      : s.toSTL ? ".stl"
                      : s.toMsh ? ".msh"
                      : s.toFreeSurfer ? ".fsmesh"
                                       : ".off";
    if (s.outputNameGiven) {
        const std::string& base = s.outputName;
        std::size_t n = std::strlen(ext);
        bool hasExt = base.size() >= n && base.compare(base.size() - n, n, ext) == 0;
        return hasExt ? base : base + ext;
    }
    // Only a dot in the file's own name starts its extension: one in a
    // directory ("../in", "v1.2/in") would send the output elsewhere. A dot
    // that begins the name (".in") is part of it.
    // Standard input has no name to derive one from.
    if (s.inputName == "-") return std::string("stdin_fixed") + ext;
    std::string base = s.inputName;
    std::size_t nameStart = base.find_last_of('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > nameStart) base.erase(dot);
    return base + "_fixed" + ext;
}

}  // namespace trimend
