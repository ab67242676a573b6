// The format table: which reader a file gets, the table's own consistency,
// and that writing FreeSurfer leaves the caller's mesh alone.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/io/format_table.h"
#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "io_fixture.h"
#include "mesh_builders.h"

namespace trimend {
namespace {

std::string binaryStl(std::uint32_t announced, int facets) {
    std::string b(80, ' ');
    for (int k = 0; k < 4; ++k) b += char((announced >> (8 * k)) & 0xff);
    b += std::string(std::size_t(50) * std::size_t(facets), '\0');
    return b;
}

/// The name of the format chooseReader picks, "" for none.
std::string chosen(const std::string& bytes, const char* name, const std::string& format) {
    std::string copy = bytes;
    std::FILE* in = fmemopen(&copy[0], copy.size(), "rb");
    const auto* head = reinterpret_cast<const unsigned char*>(copy.data());
    const io::MeshFormat* f = io::chooseReader(head, copy.size(), copy.size(), in, name, format);
    std::fclose(in);
    return f ? f->name : "";
}

TEST(FormatTable, ReaderChoice) {
    struct Case {
        std::string bytes;
        const char* name;
        const char* format;
        const char* reader;
    };
    const std::vector<Case> cases = {
        // the first bytes decide, before --format and the name
        {"#VRML V1.0 ascii\n", "a.stl", "", "wrl"},
        {"#Inventor V2.1 ascii\n", "a", "", "wrl"},
        {"#VRML V2.0 utf8\n", "a.obj", "", "vrml2"},
        {"OFF\n", "a.obj", "stl", "off"},
        {"STCNOFF\n", "a", "", "off"},
        {"4OFF\n", "a", "", "off"},
        {"OFFx\n", "a", "", "off"},
        {"ply\n", "a.stl", "", "ply"},
        // only OFF may stand behind comment lines
        {"# made elsewhere\n\n  # more\n  COFF\n", "a.txt", "", "off"},
        {"# made elsewhere\nply\n", "a.txt", "", ""},
        {"# made elsewhere\nply\n", "a.obj", "", "obj"},
        // then --format, which only names readers of streams
        {"hello\n", "x.stl", "off", "off"},
        {"hello\n", "x", "wrl", "wrl"},
        {"hello\n", "x.obj", "vrml2", ""},
        {"hello\n", "x.tri", "tri", ""},
        {"hello\n", "x", "msh", ""},
        {"hello\n", "x.stl", "bogus", ""},
        // then the name's ending, ignoring case
        {"v 0 0 0\n", "A.OBJ", "", "obj"},
        {"1 2 3\n", "pair.tri", "", "tri"},
        {"solid x\n", "x.StL", "", "stl"},
        {"solid x\n", "stl", "", ""},
        // last, the STL layout
        {"solid x\n facet normal 0 0 1\n", "noext", "", "stl"},
        {"solid x\n", "noext", "", ""},
        {binaryStl(1, 1), "b.dat", "", "stl"},
        {binaryStl(2, 1), "b.dat", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " [" + c.format + "] " + c.bytes.substr(0, 20));
        EXPECT_EQ(c.reader, chosen(c.bytes, c.name, c.format));
        // no two formats claim the same first bytes
        const auto* head = reinterpret_cast<const unsigned char*>(c.bytes.data());
        int claims = 0;
        for (const io::MeshFormat& f : io::meshFormats())
            claims += f.signature && f.signature(head, c.bytes.size(), c.bytes.size());
        EXPECT_LE(claims, 1);
    }
}

// What the program and load() take from the table must be there, once.
TEST(FormatTable, EntriesAreComplete) {
    std::set<std::string> names, options;
    std::set<int> precedences;
    for (const io::MeshFormat& f : io::meshFormats()) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(names.insert(f.name).second) << "name used twice";
        EXPECT_TRUE(f.read || f.readNamed || f.write);
        EXPECT_FALSE(f.read && f.readNamed);
        EXPECT_TRUE(!f.selectable || f.read) << "--format needs a stream reader";
        EXPECT_TRUE(!f.signatureAfterComments || f.signature);
        if (f.write) {
            ASSERT_NE(f.extension, nullptr);
            EXPECT_EQ(f.extension[0], '.');
        }
        for (const char* o : f.options) {
            if (!o) continue;
            EXPECT_TRUE(f.write) << o;
            EXPECT_TRUE(options.insert(o).second) << o << " used twice";
            EXPECT_EQ(io::outputFormatOfOption(o), &f) << o;
        }
        if (f.options[0]) {
            EXPECT_NE(f.optionHelp, nullptr);
            EXPECT_TRUE(precedences.insert(f.precedence).second) << "precedence shared";
        }
    }
    const io::MeshFormat& off = io::defaultOutputFormat();
    EXPECT_STREQ(off.extension, ".off");
    EXPECT_EQ(off.options[0], nullptr);
    EXPECT_EQ(io::outputFormatOfOption("-x"), nullptr);
    EXPECT_EQ(io::selectableFormatNames(), "off, ply, stl, obj, wrl");
    EXPECT_EQ(io::selectableFormat("stl"), io::findFormat("stl"));
    EXPECT_EQ(io::selectableFormat("vrml2"), nullptr);
    EXPECT_EQ(io::findFormat("none"), nullptr);
}

/// Everything of a mesh that a writer could change: coordinates, faces,
/// element counts and the vertices' scratch pointers.
struct State {
    std::vector<double> coordinates;
    std::vector<test::Cycle> faces;
    std::vector<void*> infos;
    int nv, ne, nt;
    bool operator==(const State& o) const {
        return coordinates == o.coordinates && faces == o.faces && infos == o.infos && nv == o.nv && ne == o.ne &&
               nt == o.nt;
    }
};

State stateOf(const Triangulation& tin) {
    State s{{}, test::faceCycles(tin), {}, tin.V.numels, tin.E.numels, tin.T.numels};
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
        s.coordinates.insert(s.coordinates.end(), {v->x, v->y, v->z});
        s.infos.push_back(v->info);
    }
    return s;
}

// Two triangles that meet along an edge without sharing its vertices: the
// file gets them merged, the mesh keeps them apart.
TEST(FormatTable, FreeSurferWriterLeavesTheMeshAlone) {
    QuietScope silent(true);
    Triangulation tin;
    test::buildFromFaces(tin, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                         {{0, 1, 2}, {3, 5, 4}});
    ASSERT_EQ(tin.V.numels, 6);
    std::intptr_t k = 0;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) v->info = reinterpret_cast<void*>(++k);
    const State before = stateOf(tin);

    test::ScratchDir dir;
    const Triangulation& constant = tin;
    ASSERT_EQ(0, saveFSMESH(constant, dir.file("two.fs").c_str()));
    EXPECT_TRUE(before == stateOf(tin));

    // magic, the text line and an empty one, then the big-endian counts
    const std::string bytes = test::readFile(dir.file("two.fs"));
    const std::size_t counts = 3 + std::strlen("created by Trimend\n\n");
    ASSERT_GE(bytes.size(), counts + 8);
    EXPECT_EQ(bytes.substr(counts, 8), std::string("\0\0\0\4\0\0\0\2", 8));
}

}  // namespace
}  // namespace trimend
