#include "cli/options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/point.h"

namespace trimend {

namespace {

// Option values are read from the leading numeric part of the argument, as
// atoi/atof would, but without their undefined behaviour on overflow.
int toInt(const char* s) {
    long v = std::strtol(s, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}
float toFloat(const char* s) { return std::strtof(s, nullptr); }
double toDouble(const char* s) { return std::strtod(s, nullptr); }

// Reads a non-negative two-surface distance; NaN fails the check as well.
// Without a following argument the option is ignored.
void readDistance(int argc, const char* const* argv, int& i, double& dist, const char* message) {
    if (i + 1 >= argc) return;
    double d = toDouble(argv[++i]);
    if (!(d >= 0)) error("%s", message);
    dist = d;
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
            float angle = hasNext ? toFloat(argv[i + 1]) : 0.0f;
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
                int n = toInt(argv[++i]);
                if (n < 1) error("# components to keep must be >= 1.\n");
                s.shellsToKeep = unsigned(n);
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
            int steps = hasNext ? toInt(argv[++i]) : 0;
            if (steps < 1) error("# uniform remesh steps must be >= 1.\n");
            s.remeshSteps = steps;
        } else if (is(arg, "--xshift")) {
            if (!hasNext) error("error reading xshift\n");
            s.xShift = toFloat(argv[++i]);
            info("xshift set to %f\n", double(s.xShift));
        } else if (is(arg, "--vertices")) {
            int n = hasNext ? toInt(argv[++i]) : -1;
            if (n < 0) error("# of vertices must be >= 0.\n");
            s.targetVertices = n;
        } else if (is(arg, "--smooth")) {
            int n = hasNext ? toInt(argv[++i]) : 0;
            if (n < 1) error("# smoothing steps must be >= 1.\n");
            s.smoothingSteps = n;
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
            if (hasNext) s.dilateDist = toDouble(argv[++i]);
        } else if (is(arg, "--fineTuneIn") || is(arg, "--fineTuneOut")) {
            const bool inward = is(arg, "--fineTuneIn");
            double d = i + 1 < argc ? toDouble(argv[++i]) : 0.0;
            if (!(d > 0))
                error(inward ? "fineTuneIn MinDist must be > 0.\n" : "fineTuneOut MinDist must be > 0.\n");
            (inward ? s.fineTuneInDist : s.fineTuneOutDist) = d;
            int n = i + 1 < argc ? toInt(argv[++i]) : 0;
            if (n <= 0) error("number of substeps must be > 0.\n");
            s.fineTuneSubsteps = n;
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
            if (!hasNext) error("--format needs one of off, ply, stl, obj, wrl.\n");
            s.inputFormat = argv[++i];
        } else if (is(arg, "--no-weld")) {
            s.weld = false;
        } else if (is(arg, "--weld-tolerance")) {
            double d = hasNext ? toDouble(argv[++i]) : -1.0;
            if (!(d >= 0)) error("--weld-tolerance must be >= 0.\n");
            s.weldTolerance = d;
        } else if (is(arg, "-q")) {
            quiet = true;
        } else if (arg[0] == '-') {
            warning("%s - Unknown operation.\n", arg);
        }
    }
    return s;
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
    std::string base = s.inputName;
    std::size_t nameStart = base.find_last_of('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > nameStart) base.erase(dot);
    return base + "_fixed" + ext;
}

}  // namespace trimend
