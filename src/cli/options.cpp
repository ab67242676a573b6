/*
 * Turns the command line into a RunSettings and derives the output format and file name from it.
 * One table of options drives both the scan and the help: each row holds its names, the rules for
 * reading its values, a setter and its usage text. scanOptions looks up each argument in that
 * table, readValue reads what the row asks for, and the setter stores it. Bad values end the run
 * through error(), so setters receive checked input. Some setters change program-wide state such
 * as quiet, showProgress or acosTolerance instead of the settings. checkTargetVertices needs the
 * vertex count of the input, so it has to wait until loading is done.
 */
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
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/point.h"

namespace trimend {

namespace {

// Both angle messages are used twice: by readAngle for values far outside the range and by
// readValue for the exact check.
constexpr const char* kAngleTooSmall = "Epsilon angle must be > 0.\n";
constexpr const char* kAngleTooBig = "Epsilon angle must be < 2 degrees.\n";

// Every option value is the whole argument, read in 64 bits and checked
// against the option's range: a value beyond it is refused, never wrapped or
// clamped.
enum class Parsed { Ok, NotANumber, TooBig };

// strtoll skips leading blanks by itself, so they are refused first to keep the rule that the
// value is the whole argument. The cast to unsigned char is needed because isspace is undefined
// for negative char values.
Parsed parseWhole(const char* s, long long& v) {
    if (!*s || std::isspace(static_cast<unsigned char>(*s))) return Parsed::NotANumber;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // make a good number look too big.
    errno = 0;
    v = std::strtoll(s, &end, 10);
    // Checked before the overflow: "12abc" stops at 'a' and is no number, and so is a long run of
    // digits followed by a letter. With nothing converted, as for "-", end stays at the start and
    // the same test catches it.
    if (*end) return Parsed::NotANumber;
    // ERANGE covers both ends, so a hugely negative number also comes back as TooBig and is
    // reported with the range instead of the option's low message.
    return errno == ERANGE ? Parsed::TooBig : Parsed::Ok;
}

// strtod also accepts "inf", "nan" and hexadecimal such as "0x10" (16). True therefore means only
// that the whole text was read; callers must still test for a finite value.
bool parseReal(const char* s, double& v) {
    if (!*s || std::isspace(static_cast<unsigned char>(*s))) return false;
    char* end = nullptr;
    v = std::strtod(s, &end);
    return *end == 0;  // overflow gives an infinity, refused as not finite
}

// Marked noreturn, which holds because error() ends the run. readWhole relies on this for both of
// its calls.
[[noreturn]] void outOfRange(const char* option, const char* arg, const char* range) {
    error("%s %s is out of range (allowed: %s).\n", option, arg, range);
}

/// A whole number for `option`; below `lo` fails with `lowMessage` (the
/// option's own message), above `hi` with the range.
long long readWhole(const char* option, const char* arg, long long lo, long long hi, const char* lowMessage,
                    const char* range) {
    long long v = 0;
    // The first two cases have no break: error() and outOfRange() do not return, so control cannot
    // fall through to Ok with an unusable v.
    switch (parseWhole(arg, v)) {
        case Parsed::NotANumber: error("%s needs a whole number, got '%s'.\n", option, arg);
        case Parsed::TooBig: outOfRange(option, arg, range);
        case Parsed::Ok: break;
    }
    // For --shells, whose range is 1 to 2147483647, 0 fails here with the option's own message,
    // while 3000000000 fits in 64 bits and fails on the next line with the range.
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
    // Converting a double beyond the float range is undefined, so this must come before the cast.
    // 1e39 is a finite double but exceeds FLT_MAX (about 3.4e38) and is refused; a tiny value such
    // as 1e-50 passes and becomes 0.
    if (std::fabs(d) > double(FLT_MAX)) outOfRange(option, arg, "finite single-precision values");
    return float(d);
}

// -a reads its value from the next argument without taking it: only a value
// other than 0 is consumed. A following option ("-a -q") leaves the value 0.
float readAngle(const char* next) {
    double d = 0;
    if (!parseReal(next, d)) {
        // Text that is no number counts as the next option if it starts with '-' and no digit or
        // dot follows: "-q" gives 0, while "-5x" and "-.x" are treated as mistyped numbers and
        // fail. A lone "-" also gives 0.
        if (next[0] == '-' && !std::isdigit(static_cast<unsigned char>(next[1])) && next[1] != '.') return 0.0f;
        error("-a needs a number, got '%s'.\n", next);
    }
    // Must precede the two comparisons below, because a NaN is neither less than -4 nor greater
    // than 4 and would slip past both.
    if (!std::isfinite(d)) error("-a needs a finite number, got '%s'.\n", next);
    // The range is checked by the caller on the single-precision value; this
    // only keeps the conversion defined.
    if (d < -4) error("%s", kAngleTooSmall);
    if (d > 4) error("%s", kAngleTooBig);
    // A nonzero value too small for a float, such as 1e-50, becomes 0 here, and readValue then
    // treats it like a typed 0 and does not consume it.
    return float(d);
}

/// What an option's value is read as.
enum class Read {
    Whole,       ///< whole number in [lo, hi]
    Real,        ///< finite, within `bound`
    Single,      ///< finite in single precision
    Text,        ///< any text
    FormatName,  ///< a --format choice of the format table
    Angle,       ///< -a: taken only when it is not 0 (so never absent)
};
// Consulted for Read::Real alone; the other kinds carry their limits in lo and hi or have their
// own checks.
enum class Bound { Any, NotNegative, Positive };

// How one value is read and checked. The helpers below fill the first three members by position,
// so those must keep their order; the rest have defaults and are set by name.
struct ValueRule {
    Read read;
    /// Absent (the option was the last argument): fatal with `message` when
    /// required, else the whole option is ignored.
    bool required;
    /// Also the message of a value below `lo` or out of `bound`.
    std::string message;
    // Both ends are allowed values. They are used by Read::Whole alone and also supply the range
    // text of its error message.
    long long lo = 0, hi = 0;
    Bound bound = Bound::Any;
    const char* label = nullptr;  ///< the value's name in messages; null: the option
};

// The label matters for an option with several values: the second value of --fineTuneIn is
// reported as "--fineTuneIn substeps", so the user can tell which one was wrong.
ValueRule whole(long long lo, long long hi, std::string message, bool required, const char* label = nullptr) {
    ValueRule v{Read::Whole, required, std::move(message)};
    v.lo = lo;
    v.hi = hi;
    v.label = label;
    return v;
}
ValueRule real(Bound bound, std::string message, bool required) {
    ValueRule v{Read::Real, required, std::move(message)};
    v.bound = bound;
    return v;
}
ValueRule single(std::string message) { return {Read::Single, true, std::move(message)}; }
// Not required and without a range, so its message is not used: the option is ignored when it
// comes last, and any following argument is accepted.
ValueRule text() { return {Read::Text, false, ""}; }
ValueRule formatName(std::string message) { return {Read::FormatName, true, std::move(message)}; }
ValueRule angle() { return {Read::Angle, false, ""}; }

/// A value as read: whole, real or text as its rule says.
struct Value {
    long long whole = 0;
    double real = 0;
    // Points into argv, so it is valid as long as the argument array is.
    const char* text = nullptr;
};

using Setter = void (*)(RunSettings&, const Value*);

/// One row of the option table: its names, the values it reads, what it sets
/// and its lines in the usage text. A row without names is text only.
struct Option {
    // The strings are not owned: they are literals or belong to the format table, and must outlive
    // the option table.
    std::vector<const char*> names;
    std::vector<ValueRule> values;
    // A plain function pointer, so setters must be lambdas without captures. It stays null for
    // notes, which have no name to match, and for output format rows, which scanOptions handles
    // before it would call a setter.
    Setter set = nullptr;
    // Points into the table returned by io::meshFormats(), so that table must stay in place as
    // long as the option table exists.
    const io::MeshFormat* output = nullptr;  ///< rows that ask for an output format
    std::string usage;
};

// A row without value rules: the read loop in scanOptions does not run, and the setter gets values
// left at their defaults, which it should ignore.
Option flag(std::vector<const char*> names, Setter set, std::string usage) {
    return {std::move(names), {}, set, nullptr, std::move(usage)};
}
Option valued(std::vector<const char*> names, std::vector<ValueRule> values, Setter set, std::string usage) {
    return {std::move(names), std::move(values), set, nullptr, std::move(usage)};
}
Option note(std::string usage) { return {{}, {}, nullptr, nullptr, std::move(usage)}; }

// Expects a format with exactly one %lld. Results longer than 255 characters are cut off, so long
// usage texts should pass only the part with the number through here.
std::string format(const char* fmt, long long value) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

long long maxThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown. Counting that as one core keeps
    // the upper limit from becoming 0, which would refuse every --threads value.
    return (long long)kMaxThreadsPerCore * (cores ? cores : 1);
}

/// With no format option, the -o name's extension chooses the writer; one
/// that names a read-only format is refused before anything is loaded.
void chooseOutputByName(RunSettings& s) {
    // --intersect writes its gmsh file under the name as given.
    if (!s.outputNameGiven || s.outputFormat || s.intersectionTest) return;
    if (const io::MeshFormat* f = io::readOnlyFormatOfName(s.outputName)) {
        std::string written;
        // Collects the extensions of the formats that have a writer, separated by commas, so that
        // the message follows the format table when a writer is added.
        for (const io::MeshFormat& w : io::meshFormats()) {
            if (!w.write) continue;
            if (!written.empty()) written += ", ";
            written += w.extension;
        }
        error("Can't write '%s': %s files are read, not written (written: %s).\n", s.outputName.c_str(), f->name,
              written.c_str());
    }
    // A null result is acceptable here: outputFormat() then takes the default, and
    // outputFileName() appends that format's extension.
    s.outputFormat = io::outputFormatOfName(s.outputName);
}

// Builds the table in three parts, because the rows of the output formats come from the format
// table and have to appear in the middle of the help. The order of the rows is the order of the
// usage text.
std::vector<Option> makeOptionTable() {
    const std::string formats = io::selectableFormatNames();
    std::vector<Option> rows = {
        valued(
            {"-a"}, {angle()},
            [](RunSettings& s, const Value* v) {
                s.epsilonAngle = float(v[0].real);
                // An angle of 0 leaves acosTolerance at its current value. Otherwise the degrees
                // become radians and then an arcsine: 1 degree gives about 0.01745. The limit
                // checked in readValue keeps the argument near 0.035 at most, well inside the
                // domain of asin.
                if (s.epsilonAngle != 0) {
                    acosTolerance = std::asin(double(s.epsilonAngle) * kPi / 180.0);
                    std::printf("Fixing asin tolerance to %e\n", acosTolerance);
                }
            },
            " -a <epsilon_angle>  Allowed range: 0 < epsilon_angle < 2, default: 0 (degrees).\n"),
        flag(
            {"-j"}, [](RunSettings& s, const Value*) { s.joinOverlapping = true; },
            " -j                  Join 2 biggest components if they overlap, remove the rest.\n"),
        flag(
            {"-jc"}, [](RunSettings& s, const Value*) { s.joinClosest = true; },
            " -jc                 Join the closest pair of components.\n"),
        flag(
            {"-h", "--help"}, [](RunSettings&, const Value*) { usage(); },
            " -h, --help          Print this help and exit.\n"),
        valued(
            {"--shells"}, {whole(1, INT_MAX, "# components to keep must be >= 1.\n", false)},
            [](RunSettings& s, const Value* v) { s.shellsToKeep = int(v[0].whole); },
            " --shells <n>        Only the n biggest shells are kept.\n"),
        valued(
            {"-o"}, {text()},
            [](RunSettings& s, const Value* v) {
                // Kept apart from the name itself, because later steps behave differently when -o
                // was given: the name may choose the writer, and no "_fixed" is added.
                s.outputNameGiven = true;
                s.outputName = v[0].text;
            },
            " -o <output>         Set the output filename. A name ending in the extension of a\n"
            "                     written format (.off, .ply, .stl, .obj, .wrl, .fsmesh, .msh;\n"
            "                     any case) is written in that format unless a format option\n"
            "                     says otherwise; any other name gets the format's extension.\n"),
        flag(
            {"-q"}, [](RunSettings&, const Value*) { quiet = true; },
            " -q                  Quiet mode, don't write much to stdout.\n"),
        flag(
            {"--progress"}, [](RunSettings&, const Value*) { showProgress = true; },
            " --progress          Show progress lines also when stdout is not a terminal.\n"),
        valued(
            {"--threads"}, {whole(1, maxThreads(), "--threads must be >= 1.\n", true)},
            [](RunSettings& s, const Value* v) { s.threads = int(v[0].whole); },
            format(" --threads <n>       Most threads a parallel step may use (1 to %lld x the cores,\n"
                   "                     default: all cores).\n",
                   kMaxThreadsPerCore)),
        flag(
            {"--remove-handles"}, [](RunSettings& s, const Value*) { s.removeHandles = true; },
            " --remove-handles    Remove all handles of the mesh.\n"),
        valued(
            {"-u"}, {whole(1, kMaxIterations, "# uniform remesh steps must be >= 1.\n", true)},
            [](RunSettings& s, const Value* v) { s.remeshSteps = int(v[0].whole); },
            " -u <steps>          Uniform remeshing of the whole mesh, steps > 0\n"),
        // The bound that depends on the input is checked once it is loaded.
        valued(
            {"--vertices"}, {whole(0, INT_MAX, "# of vertices must be >= 0.\n", true)},
            [](RunSettings& s, const Value* v) { s.targetVertices = int(v[0].whole); },
            "   --vertices <n>    Constrain number of vertices to n (only with -u)\n"),
        flag(
            {"--no-clean"}, [](RunSettings& s, const Value*) { s.clean = false; },
            " --no-clean          Don't clean.\n"),
        valued(
            {"--smooth"}, {whole(1, kMaxIterations, "# smoothing steps must be >= 1.\n", true)},
            [](RunSettings& s, const Value* v) { s.smoothingSteps = int(v[0].whole); },
            " --smooth <n>        Apply n laplacian smoothing steps.\n"),
        valued(
            {"--json"}, {text()}, [](RunSettings& s, const Value* v) { s.jsonName = v[0].text; },
            " --json <file>       Also write a report of the run in JSON to file (- : standard\n"
            "                     output; the messages then go to standard error).\n"),
    };
    // The output formats' options, with their help, in the format table's
    // order; the rows after them follow.
    for (const io::MeshFormat& f : io::meshFormats()) {
        // A format whose first option slot is null gets no row. Later slots may be null and are
        // skipped below, so a format with any option must fill the first one.
        if (!f.options[0]) continue;
        Option o;
        for (const char* name : f.options)
            if (name) o.names.push_back(name);
        // This pointer is what makes scanOptions treat the row as a format choice; no setter is
        // given.
        o.output = &f;
        // The help may be null, and constructing a std::string from a null pointer is undefined.
        o.usage = f.optionHelp ? f.optionHelp : "";
        rows.push_back(std::move(o));
    }
    std::vector<Option> rest = {
        // listed with --fsmesh, the only writer that uses it
        valued(
            {"--xshift"}, {single("error reading xshift\n")},
            [](RunSettings& s, const Value* v) {
                // readFiniteFloat has already brought the value into float range, so this
                // conversion loses nothing.
                s.xShift = float(v[0].real);
                info("xshift set to %f\n", double(s.xShift));
            },
            ""),
        // listed with --ply, the only writer that uses it
        flag(
            {"--ascii"}, [](RunSettings& s, const Value*) { s.asciiOutput = true; }, ""),
        note(" == Cutting, decoupling, dilation ==\n"),
        valued(
            {"--cut-outer"}, {real(Bound::NotNegative, "cutOuterMinDist must be >= 0.\n", false)},
            [](RunSettings& s, const Value* v) { s.cutOuterDist = v[0].real; },
            " --cut-outer <d>     Remove triangles of 1st that are outside of the 2nd shell.\n"),
        valued(
            {"--cut-inner"}, {real(Bound::NotNegative, "cutInnerMinDist must be >= 0.\n", false)},
            [](RunSettings& s, const Value* v) { s.cutInnerDist = v[0].real; },
            " --cut-inner <d>     Remove triangles of 1st that are inside  of the 2nd shell.\n"
            "                     Dilate 2nd by d; Fill holes and keep only 1st afterwards.\n"),
        valued(
            {"--decouple-inin"}, {real(Bound::NotNegative, "decoupleInnerInMinDist must be >= 0.\n", false)},
            [](RunSettings& s, const Value* v) { s.decoupleInnerInDist = v[0].real; },
            " --decouple-inin <d> Treat 1st file as inner, 2nd file as outer component.\n"
            "                     Resolve overlaps by moving inners triangles inwards.\n"),
        valued(
            {"--decouple-outin"}, {real(Bound::NotNegative, "decoupleOuterInMinDist must be >= 0.\n", false)},
            [](RunSettings& s, const Value* v) { s.decoupleOuterInDist = v[0].real; },
            " --decouple-outin <d> Treat 1st file as outer, 2nd file as inner component.\n"
            "                     Resolve overlaps by moving outers triangles inwards.\n"),
        valued(
            {"--decouple-outout"}, {real(Bound::NotNegative, "decoupleOuterOutMinDist must be >= 0.\n", false)},
            [](RunSettings& s, const Value* v) { s.decoupleOuterOutDist = v[0].real; },
            " --decouple-outout <d> Treat 1st file as outer, 2nd file as inner component.\n"
            "                     Resolve overlaps by moving outers triangles outwards.\n"
            "                     Constrain the min distance between the components > d.\n"),
        valued(
            {"--fineTuneIn"},
            {real(Bound::Positive, "fineTuneIn MinDist must be > 0.\n", true),
             whole(1, kMaxIterations, "number of substeps must be > 0.\n", true, "--fineTuneIn substeps")},
            [](RunSettings& s, const Value* v) {
                s.fineTuneInDist = v[0].real;
                // The number of substeps is shared with --fineTuneOut, while the distances are
                // separate. If both options are given, the later one decides the count for both.
                s.fineTuneSubsteps = int(v[1].whole);
            },
            " --fineTuneIn <d> <n> Used to fine-tune the minimal distance between surfaces \n"
            "                     A minimal distance d is ensured, and reached in n substeps \n"
            "                     When using the surfaces for subsequent volume meshing by gmsh\n"
            "                     this step prevent too flat tetrahedra\n"),
        valued(
            {"--fineTuneOut"},
            {real(Bound::Positive, "fineTuneOut MinDist must be > 0.\n", true),
             whole(1, kMaxIterations, "number of substeps must be > 0.\n", true, "--fineTuneOut substeps")},
            [](RunSettings& s, const Value* v) {
                s.fineTuneOutDist = v[0].real;
                s.fineTuneSubsteps = int(v[1].whole);
            },
            " --fineTuneOut <d> <n> Similar to --fineTuneIn, but ensures minimal distance in the other "
            "direction\n"),
        valued(
            {"--dilate"}, {real(Bound::Any, "", false)},
            [](RunSettings& s, const Value* v) { s.dilateDist = v[0].real; },
            " --dilate <d>        Dilate the surface by d. d < 0 means shrinking.\n"),
        flag(
            {"--intersect"}, [](RunSettings& s, const Value*) { s.intersectionTest = true; },
            " --intersect         If the mesh contains intersections, return value = 1.\n"
            " --intersect -o fname.msh  If the mesh contains intersections, return value = 1.\n"
            "                     In addtion, save mesh with highlighted intersections in Gmsh format\n"),
        note("Accepted input formats are OFF, PLY and STL.\nOther formats are supported only partially.\n"),
        note(" == Loading ==\n"),
        valued(
            {"--format"}, {formatName("--format needs one of " + formats + ".\n")},
            [](RunSettings& s, const Value* v) { s.inputFormat = v[0].text; },
            " --format <f>        Reader for input whose content does not say: " + formats + ".\n"),
        flag(
            {"--no-weld"}, [](RunSettings& s, const Value*) { s.weld = false; },
            " --no-weld           Don't merge coincident vertices of boundary edges.\n"),
        valued(
            {"--weld-tolerance"}, {real(Bound::NotNegative, "--weld-tolerance must be >= 0.\n", true)},
            [](RunSettings& s, const Value* v) { s.weldTolerance = v[0].real; },
            " --weld-tolerance <d> Also merge vertices closer than d (d >= 0, default 0).\n"),
        note(
            " == Value ranges ==\n"
            " A value is the whole argument (\"12abc\" is refused); values out of range are refused.\n"
            " --shells <n>        1 to 2147483647; more than the mesh has keeps them all.\n" +
            format(" -u, --smooth, the <n> of --fineTuneIn/--fineTuneOut: 1 to %lld.\n", kMaxIterations) +
            format(" --vertices <n>      0 to %lld times the number of input vertices.\n", kMaxVerticesPerInputVertex) +
            " --cut-*, --decouple-*, --weld-tolerance: finite, >= 0; --fineTune* <d>: finite, > 0.\n"
            " --dilate, --xshift: finite (--xshift in single precision).\n"),
        note(" == Exit status ==\n"
             " 0: the output is clean; 3: the output was written but cleaning failed;\n"
             " 255: fatal error, also an output that could not be saved (no output is written).\n"
             " --intersect: 0 when the mesh has intersections, 1 when it has none.\n"),
    };
    // Appended after the format rows to keep the help in order; rest is not used again, so its
    // strings and rules can be moved out.
    for (Option& o : rest) rows.push_back(std::move(o));
    return rows;
}

/// The options in usage order; the scan takes the row whose name matches.
const std::vector<Option>& optionTable() {
    // Built once, on the first call, and not changed afterwards. The pointers that findOption
    // returns into it therefore stay valid until the program ends.
    static const std::vector<Option> rows = makeOptionTable();
    return rows;
}

// Matches the whole argument and its case exactly, so forms like "--shells=3" find nothing. If two
// rows shared a name, the earlier one would win. Returns null when no row matches.
const Option* findOption(const char* arg) {
    for (const Option& o : optionTable())
        for (const char* name : o.names)
            if (std::strcmp(arg, name) == 0) return &o;
    return nullptr;
}

/// Reads the value `rule` describes for `option` (argv[i]), advancing i over
/// what it takes. False when it is absent and the option is to be ignored.
bool readValue(const ValueRule& rule, const char* option, int argc, const char* const* argv, int& i, Value& value) {
    const char* label = rule.label ? rule.label : option;
    // Handled before the check for a missing argument, because -a is valid without a value: as the
    // last argument it yields 0 and still counts as present, so its setter runs.
    if (rule.read == Read::Angle) {
        float a = i + 1 < argc ? readAngle(argv[i + 1]) : 0.0f;
        // Written as a negation so that a NaN would fail too. A value like -1 gets through
        // readAngle, which stops only what lies below -4, and is refused here.
        if (!(a >= 0)) error("%s", kAngleTooSmall);
        // readAngle lets values up to 4 through, so "-a 3" is stopped by this line.
        if (a > 2) error("%s", kAngleTooBig);
        // A zero value leaves its argument to the scan.
        if (a != 0) ++i;
        value.real = a;
        return true;
    }
    // Reached when the option is the last argument. "--threads" then ends the run with its
    // message, while "--shells" is dropped without one.
    if (i + 1 >= argc) {
        if (rule.required) error("%s", rule.message.c_str());
        return false;
    }
    // The next argument is taken whatever it looks like: "-o -q" names the output "-q" and does
    // not turn on quiet mode. Advancing i keeps the scan from reading the value as an option.
    const char* arg = argv[++i];
    switch (rule.read) {
        case Read::Whole: {
            const std::string range = std::to_string(rule.lo) + " to " + std::to_string(rule.hi);
            value.whole = readWhole(label, arg, rule.lo, rule.hi, rule.message.c_str(), range.c_str());
            break;
        }
        case Read::Real:
            value.real = readFinite(label, arg);
            // 0 passes NotNegative but not Positive. With Bound::Any neither test applies, which
            // is how --dilate accepts negative distances.
            if ((rule.bound == Bound::NotNegative && !(value.real >= 0)) ||
                (rule.bound == Bound::Positive && !(value.real > 0)))
                error("%s", rule.message.c_str());
            break;
        case Read::Single: value.real = readFiniteFloat(label, arg); break;
        case Read::FormatName:
            // The name is checked during the scan, so an unknown format ends the run before any
            // input is read.
            if (!io::selectableFormat(arg)) error("%s", rule.message.c_str());
            value.text = arg;
            break;
        case Read::Text:
        // Angle has returned above; it is listed so that the switch names every kind.
        case Read::Angle: value.text = arg; break;
    }
    return true;
}

}  // namespace

// Ends the process with status 0 and does not return. As the setter of -h it runs in the middle of
// the scan, so arguments after -h are not looked at, while an error in an earlier one is reported
// instead of the help.
void usage() {
    std::printf("%s v%s - by %s.\n", appName, appVersion, appAuthors);
    std::printf("================================================================================\n");
    std::printf("USAGE: trimend <file1> [<file2>] [OPTIONS]\n");
    std::printf("  Processes file1 and saves the result to <file1>_fixed.off.\n");
    std::printf("  An optionally passed file2 is merged with the first one.\n");
    std::printf("OPTIONS:\n");
    // fputs prints the texts as they are, so a '%' in a help line is not taken as a conversion.
    for (const Option& o : optionTable()) std::fputs(o.usage.c_str(), stdout);
    std::printf(
        "\nThe README of %s describes every input and output format in detail.\n"
        "If %s v%s helps your published work, please mention it by name and version.\n",
        appName, appName, appVersion);
    std::exit(0);
}

// The caller must make sure that argv[1] exists, since it is taken as the input name without a
// check. When an option is repeated, its setter runs again and the last value stays, except for
// the output formats, which go by precedence.
RunSettings scanOptions(int argc, const char* const* argv) {
    RunSettings s;
    s.inputName = argv[1];
    // Set before the loop so that --progress can still turn it on when standard output is not a
    // terminal.
    showProgress = isatty(STDOUT_FILENO) != 0;
    // A second file is recognised only directly after the first. The loop below sees it again at
    // index 2, finds no option of that name and skips it silently.
    if (argc > 2 && argv[2][0] != '-') s.secondInputName = argv[2];

    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        const Option* o = findOption(arg);
        if (!o) {
            // Unknown options give a warning and the scan goes on; other stray arguments are
            // skipped without one. That also covers the 0 of "-a 0", which readValue leaves in
            // place.
            if (arg[0] == '-') warning("%s - Unknown operation.\n", arg);
            continue;
        }
        if (o->output) {
            // With several format options the lowest precedence number wins, whatever their order
            // on the command line. On a tie the first one given stays.
            if (!s.outputFormat || o->output->precedence < s.outputFormat->precedence) s.outputFormat = o->output;
            continue;
        }
        // Room for two values, the most a row has now. A row with three rules needs a larger
        // array, because the loop below does not check its size.
        Value values[2];
        bool present = true;
        // Stops at the first absent value. The setter is called only when all of them were read,
        // so an ignored option changes no setting.
        for (std::size_t k = 0; k < o->values.size() && present; ++k)
            present = readValue(o->values[k], arg, argc, argv, i, values[k]);
        if (present) o->set(s, values);
    }
    // Has to follow the whole scan: a format option or --intersect may come after -o, and either
    // one keeps the name from choosing the writer.
    chooseOutputByName(s);
    return s;
}

void checkTargetVertices(const RunSettings& s, int inputVertices) {
    // A count below 0 is treated as 0, which makes the limit 0 and refuses any positive target.
    const long long most = kMaxVerticesPerInputVertex * std::max(inputVertices, 0);
    if (s.targetVertices > most)
        error("--vertices %d is out of range (allowed: 0 to %lld, %lld times the %d input vertices).\n",
              s.targetVertices, most, kMaxVerticesPerInputVertex, inputVertices);
}

// The place where a missing choice becomes the default format. A null outputFormat is a normal
// state after the scan, so code that needs the format should ask here instead of reading the
// pointer.
const io::MeshFormat& outputFormat(const RunSettings& s) {
    return s.outputFormat ? *s.outputFormat : io::defaultOutputFormat();
}

std::string outputFileName(const RunSettings& s) {
    const char* ext = outputFormat(s).extension;
    if (s.outputNameGiven) {
        const std::string& base = s.outputName;
        std::size_t n = std::strlen(ext);
        // The length test comes first because the subtraction would wrap around for a name shorter
        // than the extension. With ".stl", "out.stl" is kept, while "out.ply" becomes
        // "out.ply.stl", since a foreign extension is not replaced.
        bool hasExt = base.size() >= n && sameString(base.c_str() + base.size() - n, ext);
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
    // In "v1.2/in" the name starts at 5 and the last dot is at 2, so nothing is cut and the result
    // begins with "v1.2/in_fixed". In "a.tar.off" the dot at 5 is past the start 0, which leaves
    // "a.tar". For "dir/.in" both are 4, and the name stays whole.
    if (dot != std::string::npos && dot > nameStart) base.erase(dot);
    return base + "_fixed" + ext;
}

}  // namespace trimend
