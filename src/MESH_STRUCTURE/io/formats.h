#pragma once
// Mesh file readers and writers, the reader dispatch and the text helpers the
// readers share.
//
// Readers return one of the LoadResult codes; malformed data inside a file
// that a reader accepted is fatal through `error`. Writers return 0, or 1
// (with a warning, io::lastOutputError() says why) when the file cannot be
// written; they write a new file and put it in the target's place only when
// it is complete, so a failed write leaves the target as it was. Text
// writers print coordinates as io::formatCoordinate does. Writers number the
// vertices through their info pointers and put those back before they
// return: a mesh being written must not be used on another thread.

#include <cstdio>
#include <string>

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

enum LoadResult : int {
    kLoaded = 0,
    kCannotOpen = 10,
    kIsDirectory = 11,  ///< a directory where a file was expected
    kBadStructure = 20,
    kNotRecognised = 30,
    kEmptyFile = 31,  ///< nothing to read
};

/// How load() reads a file beyond what the file itself says.
struct LoadOptions {
    /// Reader for content that does not name its format: "off", "ply", "stl",
    /// "obj" or "wrl"; empty: by content, then by the name's extension.
    std::string format;
    /// Merge exactly coincident vertices where that joins boundary edges.
    bool weld = true;
    /// Greater than 0: vertices closer than this are merged before zipping.
    double weldTolerance = 0;
};

/// Opens the file once ("-" is standard input) and picks a reader by its
/// first bytes (VRML 1.0, VRML 2.0, OFF and its variants, PLY, Inventor),
/// else by options.format, else by the name's last four characters, ignoring
/// case (.obj, .tri, .stl), else by an STL layout (the rules are the format
/// table's, see format_table.h); then runs it on `tin`.
/// Pipes and devices are read into memory first. After a successful read
/// with doUpdate, runs updateCounts.
int load(Triangulation& tin, const char* fileName, bool doUpdate = true, const LoadOptions& options = LoadOptions());

/// OFF and its prefixed forms (ST, C, N, 4, n): counts line, coordinates,
/// then faces; values after a face's indices on its line are ignored, a face
/// running over several lines is read as an integer stream. Polygons are
/// split by splitPolygon.
int loadOFF(Triangulation& tin, const char* fileName);
int loadPLY(Triangulation& tin, const char* fileName);
int loadSTL(Triangulation& tin, const char* fileName);
/// VRML 1.0 and Open Inventor 2.1 indexed face sets.
int loadVRML1(Triangulation& tin, const char* fileName);
int loadVRML2(Triangulation& tin, const char* fileName);
int loadOBJ(Triangulation& tin, const char* fileName);
/// The ".tri" file of a vertex/triangle pair; the ".ver" file sits next to it.
int loadVerTri(Triangulation& tin, const char* fileName);

/// The readers on a stream open for binary reading at its start; it must be
/// able to seek (a file or a memory stream) and stays open.
int loadOFF(Triangulation& tin, std::FILE* in);
int loadPLY(Triangulation& tin, std::FILE* in);
int loadSTL(Triangulation& tin, std::FILE* in);
int loadVRML1(Triangulation& tin, std::FILE* in);
int loadVRML2(Triangulation& tin, std::FILE* in);
int loadOBJ(Triangulation& tin, std::FILE* in);

/// Writes "OFF", the counts, one "x y z" line per vertex in V order and one
/// "3 b c a" line per triangle in T order (second, third, first vertex).
int saveOFF(const Triangulation& tin, const char* fileName);
/// ASCII STL, solid name "VIMBRA_STL", corners in second, third, first order.
int saveSTL(const Triangulation& tin, const char* fileName);
/// VRML 1.0 indexed face set with the comment header of writeFileHeader.
int saveVRML1(const Triangulation& tin, const char* fileName);
/// FreeSurfer binary surface (big-endian) of `tin` with its coincident edges
/// merged (in a copy: `tin` stays as it is). `shift` is added to every x
/// coordinate written.
int saveFSMESH(const Triangulation& tin, const char* fileName, float shift = 0.0f);
/// gmsh 2.0 ASCII file, triangles grouped by shell, with vertex and triangle
/// masks as data blocks. Only scratch pointers of the mesh are touched.
int saveMSH(Triangulation& tin, const char* fileName);
/// PLY with float x, y, z vertices and "uchar int vertex_indices" faces,
/// binary little-endian (coordinates rounded to float, exactly as read back)
/// or ASCII; corners in second, third, first order.
int savePLY(const Triangulation& tin, const char* fileName, bool ascii = false);
/// Wavefront OBJ: "v x y z" lines in V order, "f b c a" lines (1-based) in
/// T order.
int saveOBJ(const Triangulation& tin, const char* fileName);

/// Next line without its newline and carriage returns, at most 1023
/// characters (a longer line is truncated with one warning and its rest is
/// dropped). At end of file: fatal with exitOnEnd, else null. The text stays
/// valid until the next call.
char* readLineFromFile(std::FILE* in, bool exitOnEnd = true);

/// Reads words until one equals `keyword`; false when the file ended first.
bool skipToKeyword(std::FILE* in, const char* keyword);

/// Leaves `in` at the start of the next line that is neither empty, blank nor
/// starts with '#'. Fatal at end of file.
void skipCommentLines(std::FILE* in);

/// Equality ignoring letter case.
bool sameString(const char* a, const char* b);

/// "# File created by <appName> v<appVersion> (<appYear>)" and an empty line,
/// leaving out the parts that are not set.
void writeFileHeader(std::FILE* out);

}  // namespace trimend
