#pragma once
// Command line of trimend: usage text, option scan and output naming.

#include <string>

#include "MESH_STRUCTURE/io/format_table.h"
#include "trimend/trimend.h"

namespace trimend {

/// Largest value of -u, --smooth and the fine-tune substeps.
constexpr int kMaxIterations = 10000;
/// --vertices asks for at most this many times the loaded vertex count.
constexpr long long kMaxVerticesPerInputVertex = 100;

/// Everything one run is asked to do; filled once by scanOptions. The
/// repair settings are the library's; the rest is about files and output.
struct RunSettings : RepairOptions {
    std::string inputName;        ///< first argument
    std::string secondInputName;  ///< second argument when it is not an option, else empty

    std::string jsonName;  ///< --json: where the run's report goes ("-": standard output); empty: none

    // Loading
    std::string inputFormat;  ///< --format: reader for input whose content does not say ("" = by content/name)

    /// Output format asked for (-w, -s, --msh, --fsmesh, --ply, --obj; of
    /// several, the one of highest precedence in the format table), else the
    /// one the -o name's extension names; null: OFF.
    const io::MeshFormat* outputFormat = nullptr;
    float xShift = 0;
    bool asciiOutput = false;  ///< --ascii: PLY as text
    bool outputNameGiven = false;
    std::string outputName;
};

/// Largest --threads value: this many times the number of cores.
constexpr int kMaxThreadsPerCore = 4;

/// Prints the banner and the usage text to standard output and exits with 0.
[[noreturn]] void usage();

/// Scans argv[2..] in order. Side effects happen as options are met: `-q`
/// sets quiet, `--progress` sets showProgress (which starts as whether
/// standard output is a terminal), `-a` sets acosTolerance, `-h` prints the usage and exits,
/// invalid values are fatal, unknown options warn. An -o name whose
/// extension names a format that is read but not written is fatal. Needs
/// argc >= 2.
RunSettings scanOptions(int argc, const char* const* argv);

/// Refuses a --vertices target beyond kMaxVerticesPerInputVertex times the
/// loaded mesh's vertex count (fatal).
void checkTargetVertices(const RunSettings& settings, int inputVertices);

/// The format the result is written in.
const io::MeshFormat& outputFormat(const RunSettings& settings);

/// Output file: `-o` name (kept as it is when it ends with the output
/// format's extension, ignoring case), else the input name without its extension plus
/// "_fixed" ("stdin_fixed" in the current folder for `-`); the extension is
/// outputFormat's (.wrl, .stl, .msh, .fsmesh, else .off).
std::string outputFileName(const RunSettings& settings);

}  // namespace trimend
