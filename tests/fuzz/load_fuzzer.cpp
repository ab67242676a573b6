// libFuzzer target for every reader behind `load`.
//
// The first byte picks the file name the input is written under, which picks
// the reader for the formats recognised by name (.stl, .obj, .tri); OFF, PLY,
// VRML and Inventor are recognised by their first bytes whatever the name.
// For ".tri" the input is split in two at the first '|': the ".ver" file and
// the ".tri" file. Fatal errors are turned into exceptions and caught, so the
// fuzzer only stops on crashes, hangs, sanitizer reports and memory blow-ups.

#include <cstdint>
#include <string>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "fuzz_support.h"

using namespace trimend::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trimend::initKernel(0.0001);
    trimend::quiet = true;
    trimend::setFatalHandler(raise);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string name = writeInput(data[0], data + 1, size - 1);
    try {
        trimend::Triangulation tin;
        trimend::load(tin, name.c_str(), true);
    } catch (const Fatal&) {
        closeScratchFiles();
    }
    return 0;
}
