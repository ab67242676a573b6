// The FILE-based reading helpers the readers share, the reader dispatch and
// the VRML comment header.

#include <cstdio>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "MESH_STRUCTURE/io/formats.h"
#include "io_fixture.h"

namespace trimend::test {
namespace {

using ::testing::HasSubstr;

// Feeds short texts to the line, keyword and dispatch helpers of the readers and compares what
// comes back with literal expectations. Most texts go through an unnamed temporary file that is
// rewound before use and closed by its owning pointer; the dispatch cases need real file names and
// use a scratch folder instead. Calls on one FILE depend on their order, because each goes on from
// the position the one before left. Errors that would end the program are turned into exceptions,
// so that their messages can be compared.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The rewind does two jobs: it goes back to the first byte, and C requires a positioning call
// between writing to a stream and reading from it. The length is passed on its own, so zero bytes
// in the text would be written too.
FilePtr fileWith(const std::string& text) {
    FilePtr f(std::tmpfile());
    std::fwrite(text.data(), 1, text.size(), f.get());
    std::rewind(f.get());
    return f;
}

// Returns the message of the fatal error that body raises, or an empty string if body returns
// normally, which then fails the caller's HasSubstr check. A plain function pointer is taken, so a
// lambda passed here can capture nothing and gets its file through the parameter.
std::string fatalOf(void (*body)(std::FILE*), std::FILE* f) {
    FatalToException guard;
    try {
        body(f);
    } catch (const FatalError& e) {
        return e.what();
    }
    return "";
}

TEST(ReadLineFromFile, SplitsDropsCarriageReturnsAndTruncates) {
    // 1023 characters is the longest line that comes back whole: the 5000 x's are cut to that
    // length with a warning, the 1023 e's are not.
    const std::string exact(1023, 'e');
    FilePtr f = fileWith("ab\r\ncd\n" + std::string(5000, 'x') + "\n" + exact + "\n\nlast");
    EXPECT_STREQ(readLineFromFile(f.get(), false), "ab");
    EXPECT_STREQ(readLineFromFile(f.get(), false), "cd");

    // One warning for the whole line, and its rest is gone with it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(std::string(readLineFromFile(f.get(), false)), std::string(1023, 'x'));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING- readLineFromFile: Line is too long. Truncated !\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(std::string(readLineFromFile(f.get(), false)), exact);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // exactly full is not too long
    // An empty line gives an empty string, while the end of the file gives a null pointer. The
    // last line counts although no newline ends it.
    EXPECT_STREQ(readLineFromFile(f.get(), false), "");
    EXPECT_STREQ(readLineFromFile(f.get(), false), "last");
    EXPECT_EQ(readLineFromFile(f.get(), false), nullptr);
    // The file is already at its end here. With true as second argument the same condition that
    // gave null above becomes a fatal error.
    EXPECT_THAT(fatalOf([](std::FILE* g) { readLineFromFile(g, true); }, f.get()),
                HasSubstr("\nUnexpected end of file!\n"));
}

TEST(SkipCommentLines, StopsAtTheFirstDataLine) {
    struct Case {
        const char* name;
        std::string text;
        const char* next;
    };
    // The 3000 y's do not fit in one 1023 character piece. If only the first piece were skipped,
    // the rest of the comment would no longer start with a hash and would pass for data.
    const std::vector<Case> cases = {
        {"comments, empty and blank lines", "# c\n\n \t \r\n#\ndata 1\nmore\n", "data 1"},
        {"a comment longer than the line buffer", "#" + std::string(3000, 'y') + "\n7 8\n", "7 8"},
        {"a hash after blanks is data", "  # not a comment\n", "  # not a comment"},
        {"already at data", "1 2 3\n", "1 2 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilePtr f = fileWith(c.text);
        skipCommentLines(f.get());
        // Reading the line back in full shows that the skip consumed nothing of it, leading blanks
        // included.
        EXPECT_STREQ(readLineFromFile(f.get(), false), c.next);
    }
    // With no data line at all the skip ends in a fatal error instead of returning at the end of
    // the file.
    FilePtr f = fileWith("# only\n\n");
    EXPECT_THAT(fatalOf(skipCommentLines, f.get()), HasSubstr("Unexpected end of file!"));
}

TEST(SkipToKeyword, FindsWholeWordsOnly) {
    // coordIndexes starts with the keyword but must not match. The next word read after the search
    // is the bracket only if the search stopped behind the second candidate.
    FilePtr f = fileWith("point [ 1 2 ]\ncoordIndexes coordIndex [ 0 1 2 -1 ]");
    EXPECT_TRUE(skipToKeyword(f.get(), "coordIndex"));
    char word[16];
    ASSERT_EQ(std::fscanf(f.get(), "%15s", word), 1);
    EXPECT_STREQ(word, "[");
    // The keyword does not occur again, so the search runs to the end of the file and reports
    // false.
    EXPECT_FALSE(skipToKeyword(f.get(), "coordIndex"));
}

TEST(SameString, IgnoresCaseOnly) {
    EXPECT_TRUE(sameString(".STL", ".stl"));
    EXPECT_TRUE(sameString("ObJ", "oBj"));
    EXPECT_TRUE(sameString("", ""));
    // A common start is not enough: strings of different length differ, whichever characters they
    // share.
    EXPECT_FALSE(sameString(".stl", ".st"));
    EXPECT_FALSE(sameString(".stl", ".stm"));
}

TEST(WriteFileHeader, LeavesOutWhatIsNotSet) {
    struct Case {
        const char *name, *version, *year, *expected;
    };
    // The year depends on the version: with a null version the third row loses its year as well.
    // Without a name only the empty line remains.
    const Case cases[] = {
        {"Trimend", "1.2-alpha", "2011", "# File created by Trimend v1.2-alpha (2011)\n\n"},
        {"Trimend", "1.2-alpha", nullptr, "# File created by Trimend v1.2-alpha\n\n"},
        {"Trimend", nullptr, "2011", "# File created by Trimend\n\n"},
        {nullptr, nullptr, nullptr, "\n"},
    };
    // These are globals, so the values found here are put back at the end for the tests that run
    // later in the same process.
    const char *name = appName, *version = appVersion, *year = appYear;
    for (const Case& c : cases) {
        appName = c.name;
        appVersion = c.version;
        appYear = c.year;
        FilePtr f(std::tmpfile());
        writeFileHeader(f.get());
        std::string text(256, '\0');
        std::rewind(f.get());
        // The buffer is longer than each expected text; cutting it to the number of bytes read
        // makes the comparison cover the whole file.
        text.resize(std::fread(text.data(), 1, text.size(), f.get()));
        EXPECT_EQ(text, c.expected);
    }
    appName = name;
    appVersion = version;
    appYear = year;
}

// Only what does not depend on the other readers: OFF wins by its first bytes,
// prefixes need all their bytes, names shorter than an extension match nothing.
TEST(Load, DispatchByContentThenName) {
    struct Case {
        const char* name;
        const char* file;
        std::string text;
        int result;
    };
    const std::string tri = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    // In the binary case the header takes 12 + 68 = 80 bytes, the count 4 and the one triangle 12
    // + 38 = 50, so the size is 84 + 50 * 1 = 134. The explicit lengths are needed because a
    // string built from a bare literal ends at its first zero byte.
    const std::vector<Case> cases = {
        {"OFF content, any name", "mesh.txt", tri, 0},
        {"OFF content beats the .stl name", "mesh.stl", "OFFX\n", 20},
        {"unknown content and name", "mesh.txt", "solid? no\n", 30},
        {"two bytes of a three-byte magic", "mesh.txt", "OF", 30},
        {"name shorter than an extension", "obj", "nothing\n", 30},
        {"comments before the OFF word", "cube.txt", "# header\n\n# more\n" + tri, 0},
        {"comments before something else", "cube.txt", "# header\nNOFX\n", 30},
        {"OFF variant word", "mesh.txt", "C" + tri, 0},
        {"OFF variant word after comments", "mesh.txt",
         "# c\nSTNOFF\n3 1 0\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n"
         "0 1 0 0 0 1 0 1\n3 0 1 2\n",
         0},
        {"ASCII STL content, any name", "mesh.txt",
         "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
         "vertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid\n",
         0},
        {"binary STL by its size, header saying solid", "mesh.bin",
         "solid binary" + std::string(68, ' ') + std::string("\1\0\0\0", 4) + std::string(12, '\0') +
             std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x80\x3f\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x80\x3f"
                         "\0\0\0\0\0\0",
                         38),
         0},
        {"empty file", "mesh.off", "", kEmptyFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new folder and an empty mesh, so a file or element of an earlier case
        // cannot affect the result.
        ScratchDir dir;
        Triangulation tin;
        testing::internal::CaptureStdout();
        int result = load(tin, dir.write(c.file, c.text).c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
    }
    Triangulation tin;
    ScratchDir dir;
    EXPECT_EQ(load(tin, dir.file("absent.off").c_str()), 10);
    std::filesystem::create_directory(dir.file("folder.off"));
    EXPECT_EQ(load(tin, dir.file("folder.off").c_str()), kIsDirectory);
    // The null device is no regular file, yet it must give the same code as a file of length zero.
    EXPECT_EQ(load(tin, "/dev/null"), kEmptyFile);
    // The OFF reader called directly reports a missing file with the same 10 as the dispatcher
    // above.
    EXPECT_EQ(loadOFF(tin, dir.file("absent.off").c_str()), 10);
}

}  // namespace
}  // namespace trimend::test
