// libFuzzer targets for the whole program: a reader, the repair pipeline and
// a writer, as `trimend` runs them.
//
// Input layout: byte 0 picks the file name the rest is written under (as in
// load_fuzzer: .off, .stl, .obj, .tri, with '|' splitting .ver from .tri).
// Built with TRIMEND_FUZZ_OPTIONS, byte 1 then picks one of the option sets
// below (its high bit: a shrunken second copy of the mesh is appended, as a
// second input file would be) and the file starts at byte 2. The option set goes through the program's own
// option scan, so the settings are what the command line would give.
//
// Meshes above kMaxTriangles are skipped so that every run stays short.
// Fatal errors are turned into exceptions and caught; only crashes, hangs,
// sanitizer reports, leaks and memory blow-ups stop a run.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "cli/options.h"
#include "cli/pipeline.h"
#include "repair/repair_mesh.h"
#include "fuzz_support.h"

using namespace trimend::fuzz;

namespace {

constexpr int kMaxTriangles = 256;
constexpr double kDefaultTolerance = 0.0001;

/// Stops the run when a linked element points at an unlinked one or at
/// nothing where it must not: a reference some operation left behind. Reading
/// every pointer also lets the sanitizer see one to freed memory.
void checkLinks(const trimend::Triangulation& tin, const char* when) {
    using namespace trimend;
    auto fail = [when](const char* what) {
        std::fprintf(stderr, "stale link %s: %s\n", when, what);
        std::abort();
    };
    for (const Edge* e : elementsOf<Edge>(tin.E)) {
        if (e->isUnlinked()) continue;
        if (e->v1 == e->v2) fail("edge with equal ends");
        for (const Triangle* t : {e->t1, e->t2}) {
            if (!t) continue;
            if (t->isUnlinked()) fail("edge to unlinked triangle");
            if (t->e1 != e && t->e2 != e && t->e3 != e) fail("edge to triangle without it");
        }
    }
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (t->isUnlinked()) continue;
        for (const Edge* e : {t->e1, t->e2, t->e3}) {
            if (!e || e->isUnlinked()) fail("triangle to unlinked edge");
            if (e->t1 != t && e->t2 != t) fail("triangle to edge without it");
        }
    }
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
        if (!v->e0) continue;
        if (v->e0->isUnlinked()) fail("vertex to unlinked edge");
        if (!v->e0->hasVertex(v)) fail("vertex to edge without it");
    }
}

#ifdef TRIMEND_FUZZ_OPTIONS
// One entry per option set; the two-surface ones want a second shell.
// Groups: 0-10 repair steps, 11-14 writers, 15-22 two-surface steps, 23-25
// combinations.
const std::vector<std::vector<const char*>> kOptionSets = {
    {},
    {"-j"},
    {"-jc"},
    {"--remove-handles"},
    {"-u", "1"},
    {"-u", "2", "--vertices", "20"},
    {"--smooth", "2"},
    {"-a", "1"},
    {"--intersect"},
    {"--no-clean"},
    {"--shells", "2"},
    {"-w"},
    {"-s"},
    {"--msh"},
    {"--fsmesh", "--xshift", "1.5"},
    {"--shells", "2", "--cut-outer", "0.01"},
    {"--shells", "2", "--cut-inner", "0.01"},
    {"--shells", "2", "--decouple-outout", "0.01"},
    {"--shells", "2", "--decouple-outin", "0.01"},
    {"--shells", "2", "--decouple-inin", "0.01"},
    {"--shells", "2", "--dilate", "0.05"},
    {"--shells", "2", "--fineTuneIn", "0.01", "2"},
    {"--shells", "2", "--fineTuneOut", "0.01", "2"},
    {"-j", "-a", "0.5", "-s"},
    {"--no-weld", "--remove-handles", "-w"},
    {"--weld-tolerance", "0.01", "-jc", "--msh"},
};

/// The option sets one run may pick: all, or the range "first-last" (0-based,
/// inclusive) given in TRIMEND_FUZZ_OPTION_SETS, to spend a run on one group.
std::pair<std::size_t, std::size_t> optionSetRange() {
    std::size_t first = 0, last = kOptionSets.size() - 1;
    if (const char* env = std::getenv("TRIMEND_FUZZ_OPTION_SETS")) {
        unsigned a = 0, b = 0;
        if (std::sscanf(env, "%u-%u", &a, &b) == 2 && a <= b && b < kOptionSets.size()) first = a, last = b;
    }
    return {first, last};
}

/// Moves the vertices of `mesh` halfway to their mean, so that the copy sits
/// inside the first one for the two-surface operations.
void shrink(trimend::Triangulation& mesh) {
    trimend::Point c(0, 0, 0);
    int n = 0;
    for (trimend::Vertex* v : trimend::elementsOf<trimend::Vertex>(mesh.V)) c = c + *v, ++n;
    if (!n) return;
    c = c * (1.0 / n);
    for (trimend::Vertex* v : trimend::elementsOf<trimend::Vertex>(mesh.V)) v->setValue((*v + c) * 0.5);
}
#endif

void run(const std::uint8_t* data, std::size_t size) {
    using namespace trimend;
    const std::uint8_t reader = data[0];
    data++, size--;
#ifdef TRIMEND_FUZZ_OPTIONS
    if (size < 1) return;
    const std::uint8_t pick = data[0];
    data++, size--;
#endif
    const std::string name = writeInput(reader, data, size);
    std::vector<const char*> argv = {"trimend", name.c_str()};
    [[maybe_unused]] bool second = false;
#ifdef TRIMEND_FUZZ_OPTIONS
    second = (pick & 0x80) != 0;
    if (second) argv.push_back(name.c_str());
    static const std::pair<std::size_t, std::size_t> range = optionSetRange();
    const std::size_t set = range.first + (pick & 0x7f) % (range.second - range.first + 1);
    for (const char* a : kOptionSets[set]) argv.push_back(a);
    std::string out = scratchDir() + "/output";
#else
    std::string out = scratchDir() + "/output.off";
#endif
    argv.push_back("-o");
    argv.push_back(out.c_str());

    const RunSettings settings = scanOptions(int(argv.size()), argv.data());
    quiet = true;
    RepairMesh mesh;
    mesh.epsilonAngle = settings.epsilonAngle;
    LoadOptions loading;
    loading.format = settings.inputFormat;
    loading.weld = settings.weld;
    loading.weldTolerance = settings.weldTolerance;
    if (load(mesh, settings.inputName.c_str(), true, loading) != kLoaded) return;
    if (mesh.T.numels > kMaxTriangles) return;
    checkLinks(mesh, "after loading");
#ifdef TRIMEND_FUZZ_OPTIONS
    if (second) {
        RepairMesh copy;
        if (load(copy, settings.secondInputName.c_str(), true, loading) != kLoaded) return;
        shrink(copy);
        mesh.appendMesh(copy);
    }
#endif
    runPipeline(mesh, settings);
    checkLinks(mesh, "after the pipeline");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trimend::initKernel(kDefaultTolerance);
    trimend::quiet = true;
    trimend::setFatalHandler(raise);
    // the pipeline prints its steps and may append to a failure log in the
    // working folder: keep both out of the way
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    if (chdir(scratchDir().c_str()) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    try {
        run(data, size);
    } catch (const Fatal&) {
        closeScratchFiles();
    }
    trimend::acosTolerance = kDefaultTolerance;  // -a changes it for the run
    trimend::quiet = true;
    return 0;
}
