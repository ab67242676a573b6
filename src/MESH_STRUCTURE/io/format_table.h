#pragma once
// The mesh file formats in one table: how an input is recognised and read,
// how an output is written and named, and which program options ask for it.
// load() and the trimend program both go through it. A new format is its
// reader or writer (a file in io/, listed in formats.cmake and declared in
// formats.h) and one row of the table in format_table.cpp: the program's
// option scan, usage text, output naming and writer choice follow from it.

#include <cstddef>
#include <cstdio>
#include <string>

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {
namespace io {

/// What a writer takes beyond the mesh and the file name.
struct WriteOptions {
    float xShift = 0;    ///< added to every x coordinate (FreeSurfer only)
    bool ascii = false;  ///< text instead of binary (PLY only)
};

/// True when the first `n` bytes of a file of `size` bytes are in the format.
using Signature = bool (*)(const unsigned char* head, std::size_t n, unsigned long long size);
/// Reads from a stream open for binary reading at its start (see load()).
using StreamReader = int (*)(Triangulation&, std::FILE*);
/// Reads by the file's name, for formats spread over several files.
using NamedReader = int (*)(Triangulation&, const char* fileName);
/// Writes a whole file; 0, or 1 when it cannot be written.
using Writer = int (*)(Triangulation&, const char* fileName, const WriteOptions&);

struct MeshFormat {
    const char* name;  ///< short name; the --format value when selectable
    /// May be chosen with --format for input whose content does not say.
    bool selectable;
    /// The first bytes say the file is in this format; tried first, on every
    /// format (no two signatures accept the same bytes).
    Signature signature;
    /// The signature may also stand behind '#' comment lines and blank lines
    /// (tried when no format's own signature matched).
    bool signatureAfterComments;
    /// An input whose name ends so (ignoring case) is read as this format
    /// when neither its content nor --format decides.
    const char* nameEnding;
    /// Last resort: the bytes are laid out as this format.
    Signature layout;
    StreamReader read;      ///< null when only read by name, or write-only
    NamedReader readNamed;  ///< formats read by their file name(s)
    Writer write;           ///< null for read-only formats
    const char* extension;  ///< of output files
    /// Program options that ask for this output format (null when unused).
    const char* options[2];
    /// Usage lines of those options (and of the writer's own options).
    const char* optionHelp;
    /// When several output formats are asked for, the lowest value wins.
    int precedence;
};

/// Every format, in the order their option help and --format names are listed.
const MeshFormat* formatsBegin();
const MeshFormat* formatsEnd();

struct FormatRange {
    const MeshFormat* begin() const { return formatsBegin(); }
    const MeshFormat* end() const { return formatsEnd(); }
};
inline FormatRange meshFormats() { return {}; }

/// The format of this name, or null.
const MeshFormat* findFormat(const std::string& name);
/// The --format choice of this name, or null when it is none.
const MeshFormat* selectableFormat(const std::string& name);
/// The selectable names, "off, ply, ...", in table order.
std::string selectableFormatNames();

/// The output format when no option asks for one (OFF).
const MeshFormat& defaultOutputFormat();
/// The output format asked for by a program option such as "-s", or null.
const MeshFormat* outputFormatOfOption(const char* option);
/// The writable format whose output extension `fileName` ends with
/// (ignoring case), or null.
const MeshFormat* outputFormatOfName(const std::string& fileName);
/// The readable-only format `fileName`'s extension names (".tri", ".vrml2"),
/// or null: such a name cannot say which writer to use.
const MeshFormat* readOnlyFormatOfName(const std::string& fileName);

/// The reader load() uses for a file whose first `n` bytes are `head`, read
/// from `in` (at its start; left there), of `size` bytes, named `fileName`;
/// `format` is the --format value ("" for none). Null when none fits.
const MeshFormat* chooseReader(const unsigned char* head, std::size_t n, unsigned long long size, std::FILE* in,
                               const char* fileName, const std::string& format);

}  // namespace io
}  // namespace trimend
