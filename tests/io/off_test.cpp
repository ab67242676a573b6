// OFF reader and writer: accepted layouts, rejected headers, fatal data
// errors, the buffered number parsing and the round trip.

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "MESH_STRUCTURE/io/formats.h"
#include "connectivity_check.h"
#include "io_fixture.h"

namespace trimend::test {
namespace {

using ::testing::HasSubstr;

// Outcome of one runLoad. A returned code and a fatal text exclude each other: the fatal error is
// thrown before result can be assigned.
struct LoadRun {
    int result = -99;  ///< not set when loading was fatal
    std::string out, err, fatal;
};

// Loads with fatal errors turned into exceptions, so one test can go through many bad files. With
// `dispatch` the file goes through load, which has to recognise the format; otherwise straight to
// loadOFF. Both captures are collected after the catch, so they end on the fatal path too.
LoadRun runLoad(Triangulation& tin, const std::string& path, bool dispatch = false) {
    FatalToException guard;
    LoadRun r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        r.result = dispatch ? load(tin, path.c_str()) : loadOFF(tin, path.c_str());
    } catch (const FatalError& e) {
        r.fatal = e.what();
    }
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// Ends with a newline, so a test can append face lines directly. It supplies vertices 0 to 2.
const std::string kTriangle = "0 0 0\n1 0 0\n0 1 0\n";

TEST(LoadOff, TetrahedronLoadsAndReports) {
    Triangulation tin;
    // Goes through load because the shell and boundary counts are checked below.
    LoadRun r = runLoad(tin, std::string(TRIMEND_TEST_DATA) + "/tetrahedron.off", true);
    ASSERT_EQ(r.result, 0) << r.fatal;
    EXPECT_EQ(tin.V.numels, 4);
    EXPECT_EQ(tin.E.numels, 6);
    EXPECT_EQ(tin.T.numels, 4);
    EXPECT_THAT(r.out, HasSubstr("Loaded 4 vertices and 4 faces.\n"));
    EXPECT_EQ(tin.n_shells, 1);  // load ran updateCounts
    EXPECT_EQ(tin.n_boundaries, 0);
    EXPECT_TRUE(isConsistent(tin, false));
}

// One readable file and what it must become. `faces` has the form faceCycles returns, smallest
// index first and then sorted, so a file face "3 2 1 0" is expected as {0, 2, 1}.
struct Accepted {
    const char* name;
    std::string text;
    std::vector<Cycle> faces;
    const char* warning;  ///< expected on stderr, or null for a silent load
};

TEST(LoadOff, AcceptedLayouts) {
    // The tail of numbers is the trap: a reader that cut the line at a fixed length and took the
    // rest for a new line would read 7 7 7 as counts or coordinates.
    const std::string longComment = "#" + std::string(3000, 'x') + " 7 7 7\n";
    // Corners 0 to 3 go round the square, so a fan from corner 0 gives {0, 1, 2} and {0, 2, 3}.
    const std::string quad = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n";
    // Only connectivity and warnings are compared, not coordinates. In the integer stream case the
    // line breaks mean nothing: "3 0 1", "2 3 0", "2 3" is read as 3 0 1 2 and 3 0 2 3. Where a
    // face has colour values after it, they must not be taken for the next face's corner count.
    const std::vector<Accepted> cases = {
        {"counts on the OFF line", "OFF 3 1 0\n" + kTriangle + "3 0 1 2\n", {{0, 1, 2}}, nullptr},
        {"comment lines before the header word",
         "# written by a tool\n#\n\nOFF\n3 1 0\n" + kTriangle + "3 0 1 2\n",
         {{0, 1, 2}},
         nullptr},
        {"comments and blank lines between sections",
         "OFF\n# c\n\n   \n3 1 0\n# vertices\n\n" + kTriangle + "\n# faces\n\t\n3 0 1 2\n",
         {{0, 1, 2}},
         nullptr},
        {"comment lines longer than a line buffer",
         "OFF\n" + longComment + "3 1 0\n" + longComment + kTriangle + longComment + "3 0 1 2\n",
         {{0, 1, 2}},
         nullptr},
        {"CRLF line ends", "OFF\r\n3 1 0\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n3 0 1 2\r\n", {{0, 1, 2}}, nullptr},
        {"no newline at the end", "OFF\n3 1 0\n" + kTriangle + "3 2 1 0", {{0, 2, 1}}, nullptr},
        {"edge count ignored", "OFF\n3 1 -12\n" + kTriangle + "3 1 2 0\n", {{0, 1, 2}}, nullptr},
        {"faces are an integer stream", "OFF\n4 2 0\n" + quad + "3 0 1\n2 3 0\n2 3\n", {{0, 1, 2}, {0, 2, 3}}, nullptr},
        {"quad split into a fan",
         "OFF\n4 1 0\n" + quad + "4 0 1 2 3\n",
         {{0, 1, 2}, {0, 2, 3}},
         "Some polygonal faces needed to be triangulated.\n"},
        {"coincident indexes skipped",
         "OFF\n3 2 0\n" + kTriangle + "3 0 1 2\n3 0 0 1\n",
         {{0, 1, 2}},
         "loadOFF: Coincident indexes at triangle 1! Skipping.\n"},
        {"comment lines between vertices and between faces",
         "OFF\n4 2 0\n0 0 0\n# one\n1 0 0\n\n1 1 0\n0 1 0\n3 0 1 2\n# no\n\n3 0 2 3\n",
         {{0, 1, 2}, {0, 2, 3}},
         nullptr},
        {"colour values after the face indices",
         "OFF\n4 2 0\n" + quad + "3 0 1 2 255 0 0\n3 0 2 3 .7 0 0 1\n",
         {{0, 1, 2}, {0, 2, 3}},
         nullptr},
        {"comment after the coordinates", "OFF\n3 1 0\n0 0 0 # origin\n1 0 0\n0 1 0\n3 0 1 2\n", {{0, 1, 2}}, nullptr},
        {"colours and normals of the variants",
         "CNOFF\n3 1 0\n0 0 0 0 0 1 1 0 0 1\n1 0 0 0 0 1 0 1 0 1\n"
         "0 1 0 0 0 1 0 0 1 1\n3 0 1 2\n",
         {{0, 1, 2}},
         nullptr},
        {"homogeneous coordinates", "4OFF\n3 1 0\n0 0 0 2\n2 0 0 2\n0 2 0 2\n3 0 1 2\n", {{0, 1, 2}}, nullptr},
        {"dimension line", "nOFF\n3\n3 1 0\n" + kTriangle + "3 0 1 2\n", {{0, 1, 2}}, nullptr},
        {"comments after blanks and after the header word",
         "OFF # header\n  # indented\n3 1 0\n" + kTriangle + "3 0 1 2\n",
         {{0, 1, 2}},
         nullptr},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Triangulation tin;
        LoadRun r = runLoad(tin, dir.write("m.off", c.text), true);
        // A failed ASSERT ends the whole test, so the cases after it are not run; the trace names
        // the one that failed.
        ASSERT_EQ(r.result, 0) << r.fatal;
        EXPECT_EQ(faceCycles(tin), c.faces);
        // Null demands an empty standard error, so a new warning on a plain file fails here.
        if (c.warning) EXPECT_THAT(r.err, HasSubstr(c.warning));
        else EXPECT_EQ(r.err, "");
        EXPECT_TRUE(isConsistent(tin, false));
    }
}

TEST(LoadOff, FaceCountIncludesSkippedRecords) {
    ScratchDir dir;
    Triangulation tin;
    // The second record names vertex 2 three times and makes no triangle, yet the message counts
    // both records of the file.
    LoadRun r = runLoad(tin, dir.write("m.off", "OFF\n3 2 0\n" + kTriangle + "3 0 1 2\n3 2 2 2\n"));
    ASSERT_EQ(r.result, 0);
    EXPECT_THAT(r.out, HasSubstr("Loaded 3 vertices and 2 faces.\n"));
}

// A bad header is reported by return code, not by a fatal error, and must leave the mesh without
// vertices. A fatal error instead would leave the result at -99 and show its text.
TEST(LoadOff, RejectedHeadersReturn20) {
    struct Case {
        const char* name;
        std::string text;
        bool dispatch;
    };
    const std::vector<Case> cases = {
        {"two counts", "OFF\n3 1\n" + kTriangle + "3 0 1 2\n", false},
        {"counts line of words", "OFF\nthree 1 0\n" + kTriangle + "3 0 1 2\n", false},
        {"OFF glued to letters, found by its first bytes", "OFFX\n3 1 0\n" + kTriangle, true},
        {"first word is not OFF", "# made by hand\nOFFICE\n3 1 0\n" + kTriangle, false},
        {"prefixes out of order", "NCOFF\n3 1 0\n" + kTriangle + "3 0 1 2\n", false},
        {"OFF and nothing else", "OFF", false},
        {"empty file", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Triangulation tin;
        // The neutral extension gives load nothing to go by, so the dispatched case depends on the
        // file's first bytes.
        LoadRun r = runLoad(tin, dir.write("m.txt", c.text), c.dispatch);
        EXPECT_EQ(r.result, 20) << r.fatal;
        EXPECT_EQ(tin.V.numels, 0);
    }
}

// Once the header is accepted, bad data ends in a fatal error. Each case gives a part of the
// expected message, so wording around it can change without breaking the test.
TEST(LoadOff, MalformedDataIsFatal) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // Header and vertices are complete here, so a case adds just its faulty face line, and used
    // alone it is a file that ends before the first face.
    const std::string header = "OFF\n3 1 0\n" + kTriangle;
    const std::vector<Case> cases = {
        {"two vertices", "OFF\n2 1 0\n0 0 0\n1 0 0\n3 0 1 1\n",
         "loadOFF: Sorry. Can't load objects with less than 3 vertices.\n"},
        {"negative vertex count", "OFF\n-4 1 0\n", "less than 3 vertices"},
        {"no faces", "OFF\n3 0 0\n" + kTriangle, "loadOFF: Sorry. Can't load objects with no faces.\n"},
        {"truncated coordinates", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1",
         "loadOFF: Couldn't read coordinates for vertex # 2\n"},
        {"coordinate that is no number", "OFF\n3 1 0\n0 zero 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         "Couldn't read coordinates for vertex # 0\n"},
        {"a billion vertices announced", "OFF\n1000000000 1 0\n" + kTriangle + "3 0 1 2\n",
         "Couldn't read coordinates for vertex # 4\n"},
        {"two billion faces announced", "OFF\n3 2000000000 0\n" + kTriangle + "3 0 1 2\n",
         "loadOFF: Couldn't read indexes for face # 1\n"},
        {"ends after the vertices", header, "\nUnexpected end of file!\n"},
        {"OFF line only", "OFF\n", "\nUnexpected end of file!\n"},
        {"index equal to the vertex count", header + "3 0 1 3\n", "loadOFF: Invalid index at face 0!\n"},
        {"negative index", header + "3 -1 1 2\n", "Invalid index at face 0!"},
        {"index beyond int", header + "3 0 1 99999999999\n", "Invalid index at face 0!"},
        {"fewer than three corners", header + "2 0 1 2\n", "Invalid index at face 0!"},
        {"polygon index out of range", header + "4 0 1 2 3\n", "Invalid index at face 0!"},
        {"polygon cut short", header + "5 0 1 2 0", "Couldn't read indexes for face # 0\n"},
        {"polygon of two billion corners", header + "2000000000 0 1 2 1 2\n", "Couldn't read indexes for face # 0\n"},
        {"counts beyond int", "OFF\n# c\n99999999999 1 0\n" + kTriangle + "3 0 1 2\n",
         "loadOFF: count out of range at line 3!"},
        {"face count beyond int", "OFF 3 4294967297 0\n" + kTriangle + "3 0 1 2\n",
         "loadOFF: count out of range at line 1!"},
        {"index 2^32 + 2 does not wrap to 2", header + "3 0 1 4294967298\n", "Invalid index at face 0!"},
        {"coordinate beyond single precision", "OFF\n3 1 0\n0 0 0\n1 1e39 0\n0 1 0\n3 0 1 2\n",
         "loadOFF: non-finite coordinate at vertex 1 (line 4)!"},
        {"coordinate near the top of double", "OFF\n3 1 0\n0 0 0\n1 0 0\n\n0 -1e308 0\n3 0 1 2\n",
         "loadOFF: non-finite coordinate at vertex 2 (line 6)!"},
        {"NaN", "OFF\n3 1 0\nnan 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", "non-finite coordinate at vertex 0 (line 3)"},
        {"infinity", "OFF\n3 1 0\n0 0 0\n1 0 -inf\n0 1 0\n3 0 1 2\n", "non-finite coordinate at vertex 1"},
        {"homogeneous weight 0", "4OFF\n3 1 0\n0 0 0 1\n1 0 0 0\n0 1 0 1\n3 0 1 2\n",
         "non-finite coordinate at vertex 1"},
        {"dimension other than three", "nOFF 4\n3 1 0\n", "Only three-dimensional vertices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Triangulation tin;
        LoadRun r = runLoad(tin, dir.write("m.off", c.text));
        // Still the initial value, which shows that loadOFF threw and did not return some code.
        EXPECT_EQ(r.result, -99) << "loading went on";
        EXPECT_THAT(r.fatal, HasSubstr(c.message));
        // rfind from position 0 can match only at the start, so this tests for a prefix without
        // searching the rest.
        EXPECT_EQ(r.fatal.rfind("\nERROR- ", 0), 0u) << r.fatal;
    }
}

// Loads with the program's own fatal handler in an address space too small for
// anything sized by the counts of a lying header.
void loadInSmallAddressSpace(const std::string& path) {
#if !defined(__SANITIZE_ADDRESS__)
    // 512 MiB, while two billion vertices would need about 2 GB at just one byte each. Soft and
    // hard limit are both lowered, for the whole process, so this may run only in a death test's
    // child. Address Sanitizer reserves far more address space than this for itself, so the limit
    // is left out there.
    rlimit limit{rlim_t(512) << 20, rlim_t(512) << 20};
    setrlimit(RLIMIT_AS, &limit);
#endif
    Triangulation tin;
    // No FatalToException is alive here, so the fatal error takes the program's normal way out.
    loadOFF(tin, path.c_str());
    // Reached only if loadOFF returns; status 0 then fails the test, which expects 255.
    std::exit(0);
}

// The child must end by the reader's own error at the first vertex it can't read. Running out of
// memory would give another message or status. Vertex 4 is the first one missing, as the face line
// is taken for vertex 3.
TEST(LoadOffDeathTest, LyingCountsNeitherAllocateNorSucceed) {
    ScratchDir dir;
    std::string path = dir.write("m.off", "OFF\n2000000000 2000000000 0\n" + kTriangle + "3 0 1 2\n");
    EXPECT_EXIT(loadInSmallAddressSpace(path), ::testing::ExitedWithCode(255),
                "ERROR- \nloadOFF: Couldn't read coordinates for vertex # 4");
}

// Each spelling becomes the x of the first vertex and must give the float strtof gives, widened to
// double. Reading 1.0000001 as a double would keep 1.0000001, while the nearest float is about
// 1.00000012. 1e-50 is too small for a float and becomes 0; ±3.4e38 stays just within range.
TEST(LoadOff, CoordinatesReadAsSinglePrecision) {
    const std::string longNumber = "1." + std::string(3000, '0') + "1";
    const std::vector<std::string> spellings = {
        "1.0000001", "+1.5",   "-.25",    "5.",    "1e-3",     "-2E+2",
        "0x1p-2",    "3.4e38", "-3.4e38", "1e-50", longNumber, "0.1234567890123456789",
    };
    const std::string head = "OFF\n3 1 0\n";
    const std::string tail = " 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    // The same long number again, placed across the reader's second buffer end.
    const std::size_t straddle = (std::size_t(2) << 20) - 1000;
    // The comment line fills the gap exactly: the 2 taken off are its '#' and newline, so head and
    // pad together are `straddle` characters long.
    const std::string pad = "#" + std::string(straddle - head.size() - 2, 'c') + "\n";
    std::vector<std::string> texts;
    for (const std::string& s : spellings) texts.push_back(head + s + tail);
    texts.push_back(head + pad + longNumber + tail);
    // Checks that arithmetic: if head or pad changes length, the number might no longer cross the
    // boundary and the case would pass without testing it.
    ASSERT_EQ(texts.back().find(longNumber), straddle);

    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The extra text has no entry in spellings, as it repeats longNumber.
        const std::string& s = i < spellings.size() ? spellings[i] : longNumber;
        SCOPED_TRACE(s.substr(0, 40) + (i < spellings.size() ? "" : " across buffers"));
        ScratchDir dir;
        Triangulation tin;
        LoadRun r = runLoad(tin, dir.write("m.off", texts[i]));
        ASSERT_EQ(r.result, 0) << r.fatal;
        const Vertex* v = static_cast<const Vertex*>(tin.V.head->data);
        // Relies on the vertex list keeping file order, so its head is the first vertex.
        EXPECT_EQ(v->x, double(std::strtof(s.c_str(), nullptr)));
        // Had the parser stopped early, the remaining digits would have been read as y.
        EXPECT_EQ(v->y, 0.0);
    }
}

// Several megabytes, so numbers straddle the reader's buffer boundaries.
TEST(LoadOff, LargeFileMatchesStrtofEverywhere) {
    // Gives 90 000 vertices and 89 401 quads.
    const int n = 300;
    std::string text = "OFF\n" + std::to_string(n * n) + " " + std::to_string((n - 1) * (n - 1)) + " 0\n";
    std::vector<float> expected;
    char buf[64];
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double z = std::sin(i * 0.37 + j * 0.11) * 1e3 / (1 + (i * j) % 17);
            // The number of digits for x runs from 3 to 17 with i + j, so number lengths vary and
            // buffer ends fall at different places within them: 299.125 is written as 299 with
            // three digits and in full from six. y is put together from two integers, z has up to
            // nine digits.
            std::snprintf(buf, sizeof buf, "%.*g %d.%d %.9g\n", 3 + (i + j) % 15, double(i) + 0.125, j,
                          (i * 7919) % 1000, z);
            text += buf;
            char* p = buf;
            // Expected values come from the printed text, not from the doubles behind it, so
            // rounding by snprintf doesn't count as a reader error. strtof moves p on to the next
            // number.
            for (int k = 0; k < 3; ++k) expected.push_back(std::strtof(p, &p));
        }
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            // Lower corner of the quad; a + 1 is its neighbour in the row and a + n the one in the
            // next row. The reader splits each quad, hence twice as many triangles as quads below.
            int a = j * n + i;
            text += "4 " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + n + 1) + " " +
                    std::to_string(a + n) + "\n";
        }
    // Fails if someone shrinks n so far that the file no longer spans several buffers.
    ASSERT_GT(text.size(), std::size_t(3) << 20);

    ScratchDir dir;
    Triangulation tin;
    LoadRun r = runLoad(tin, dir.write("grid.off", text));
    ASSERT_EQ(r.result, 0) << r.fatal;
    ASSERT_EQ(tin.V.numels, n * n);
    EXPECT_EQ(tin.T.numels, 2 * (n - 1) * (n - 1));
    std::size_t k = 0, wrong = 0;
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
        // Mismatches are summed up, so a broken parser gives one failure and not up to 90 000. The
        // vertex count asserted above keeps k within `expected`.
        wrong += v->x != expected[k] || v->y != expected[k + 1] || v->z != expected[k + 2];
        k += 3;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(SaveOff, WritesSecondThirdFirstAndReadsBackTheSameTriangle) {
    ScratchDir dir;
    Triangulation tin;
    ASSERT_EQ(runLoad(tin, dir.write("in.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1.5 -2\n3 0 1 2\n")).result, 0);
    // Fills info before saving: a writer that numbers vertices through it has to put the old
    // pointers back.
    int sentinel = 0;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) v->info = &sentinel;

    std::string out = dir.file("out.off");
    ASSERT_EQ(saveOFF(tin, out.c_str()), 0);
    // Compares the whole file. The face 0 1 2 is written as 1 2 0, a rotation, so its orientation
    // is kept and the face cycles read back are equal.
    EXPECT_EQ(readFile(out),
              "OFF\n3 1 0\n0.000000 0.000000 0.000000\n1.000000 0.000000 0.000000\n"
              "0.000000 1.500000 -2.000000\n3 1 2 0\n");
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) EXPECT_EQ(v->info, &sentinel);

    Triangulation back;
    ASSERT_EQ(runLoad(back, out).result, 0);
    EXPECT_EQ(faceCycles(back), faceCycles(tin));
}

TEST(SaveOff, RoundTripKeepsMeshAndOrientation) {
    ScratchDir dir;
    Triangulation tin;
    ASSERT_EQ(runLoad(tin, std::string(TRIMEND_TEST_DATA) + "/tetrahedron.off").result, 0);
    std::string out = dir.file("tet.off");
    ASSERT_EQ(saveOFF(tin, out.c_str()), 0);
    Triangulation back;
    ASSERT_EQ(runLoad(back, out).result, 0);
    EXPECT_EQ(faceCycles(back), faceCycles(tin));
    Node* a = tin.V.head;
    // Compares vertices by value in list order. The walk ends with the shorter list, so it doesn't
    // itself notice a missing vertex.
    for (Node* b = back.V.head; a && b; a = a->next, b = b->next)
        EXPECT_EQ(*static_cast<Vertex*>(a->data), *static_cast<Vertex*>(b->data));
}

TEST(SaveOff, FailuresWarnAndReturnOne) {
    ScratchDir dir;
    Triangulation tin;
    ASSERT_EQ(runLoad(tin, dir.write("in.off", "OFF\n3 1 0\n" + kTriangle + "3 0 1 2\n")).result, 0);
    // The directory "missing" is not created, so opening the file fails.
    std::vector<std::string> targets = {dir.file("missing/out.off")};
    // Opening /dev/full works but writing fails, so the error may show up only when buffered data
    // is flushed. The device doesn't exist on all systems, so the case is added only if it opens.
    if (std::FILE* full = std::fopen("/dev/full", "w")) {  // a disk that is always full
        std::fclose(full);
        targets.push_back("/dev/full");
    }
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        testing::internal::CaptureStderr();
        int result = saveOFF(tin, target.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 1);
        EXPECT_THAT(err, HasSubstr(target));
    }
    // The exact wording is checked for the first target alone, since the full device opens and
    // fails later with another cause.
    testing::internal::CaptureStderr();
    saveOFF(tin, targets[0].c_str());
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("WARNING- Can't open '" + targets[0] + "' for output !\n"));
}

TEST(LoadOff, FileNamesOfAnyLength) {
    ScratchDir dir;
    std::filesystem::path deep = dir.path();
    // Six names of 120 characters make a path of over 720, while each name stays below the usual
    // limit of 255. This catches fixed-size buffers for file names in load and saveOFF.
    for (int i = 0; i < 6; ++i) deep /= std::string(120, char('a' + i));
    std::filesystem::create_directories(deep);
    std::string in = (deep / "mesh.off").string();
    ASSERT_GT(in.size(), 700u);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded.
    std::ofstream(in) << "OFF\n3 1 0\n" << kTriangle << "3 0 1 2\n";

    Triangulation tin;
    ASSERT_EQ(runLoad(tin, in, true).result, 0);
    std::string out = (deep / "copy.off").string();
    EXPECT_EQ(saveOFF(tin, out.c_str()), 0);
    EXPECT_EQ(readFile(out).rfind("OFF\n3 1 0\n", 0), 0u);
}

}  // namespace
}  // namespace trimend::test
