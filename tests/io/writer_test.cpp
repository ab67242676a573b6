// The writers' output file (replace only when complete) and their coordinate
// text (six decimals where they suffice, else the float's shortest text).

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MESH_STRUCTURE/io/coordinate_text.h"
#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/safe_file.h"
#include "MESH_STRUCTURE/io/text_blocks.h"
#include "MESH_STRUCTURE/kernel_threads.h"
#include "MESH_STRUCTURE/messages.h"
#include "io_fixture.h"
#include "mesh_builders.h"

namespace trimend {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScratchDir;
using ::testing::HasSubstr;

// Checks the way from a coordinate to the bytes on disk: the text of single numbers, the buffered
// output file that takes its target's place only on commit, and whole meshes saved in each format.
// Number texts are compared with the C and C++ library conversions, files with expected contents,
// and folders with exact listings that would show a leftover file. Meshes are reloaded, saved
// again with another thread count, or compared with a reference put together in the test. Results
// whose order is not fixed, such as folder entries, are sorted first, and the random generators
// have fixed seeds, so each run sees the same values.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- OutputFile ----

TEST(OutputFile, ReplacesOnlyWhenCommitted) {
    ScratchDir dir;
    // The target exists beforehand, so an early write, a truncation at opening and a lost original
    // would all show in its contents.
    const std::string target = dir.write("t.txt", "old contents\n");
    {
        io::OutputFile out(target.c_str());
        ASSERT_TRUE(out.isOpen());
        out.put("new ");
        EXPECT_EQ(readFile(target), "old contents\n") << "nothing reaches the target before commit";
        // destroyed without commit: as if never written
    }
    EXPECT_EQ(readFile(target), "old contents\n");
    // The exact listing also fails if the file that held the uncommitted text is still in the
    // folder.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"t.txt"});

    io::OutputFile out(target.c_str());
    out.put("line 1\n");
    out.print("%s %d\n", std::string(2000, 'x').c_str(), 2);  // longer than print's own buffer
    const std::string big(300000, 'y');                       // several buffers' worth
    out.write(big.data(), big.size());
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(readFile(target), "line 1\n" + std::string(2000, 'x') + " 2\n" + big);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"t.txt"});

    // a name at the file system's limit still leaves room for the new file's
    const std::string longest(255, 'n');
    // 255 bytes is the usual limit for one name, so a temporary name made by adding to this one
    // would be refused with ENAMETOOLONG.
    io::OutputFile atLimit(dir.file(longest).c_str());
    atLimit.put("x");
    ASSERT_TRUE(atLimit.commit()) << io::lastOutputError();
    EXPECT_EQ(readFile(dir.file(longest)), "x");
}

// Data enters in two ways: write takes bytes from the caller, while room hands out space to fill
// and wrote tells where the filling ended. Both must feed one sequence, also when a piece is
// larger than the buffer.
TEST(OutputFile, RoomMixedWithWritesKeepsTheOrder) {
    ScratchDir dir;
    const std::string target = dir.file("r.txt");
    io::OutputFile out(target.c_str());
    std::string want;
    std::mt19937 gen(7);
    for (int i = 0; i < 3000; ++i) {
        // pieces of 1 byte to twice the buffer, through either way in
        const std::size_t n = gen() % 4 == 0 ? gen() % 140000 : 1 + gen() % 100;
        // The letter changes with each piece, so two neighbours that changed places would show. A
        // piece from the large range can have length 0, which must be accepted by both ways.
        const std::string piece(n, char('a' + i % 26));
        if (gen() % 2 == 0) {
            // Ten bytes more than needed are asked for, and wrote gets the true end. The unused
            // ten must not reach the file.
            char* p = out.room(n + 10);
            std::memcpy(p, piece.data(), n);
            out.wrote(p + n);
        } else {
            out.write(piece.data(), n);
        }
        want += piece;
    }
    ASSERT_TRUE(out.commit());
    // Compared inside EXPECT_TRUE, because the text is tens of megabytes long and EXPECT_EQ would
    // print it on a mismatch.
    EXPECT_TRUE(readFile(target) == want) << "same bytes in the same order";

    // On Linux each write to this device fails with ENOSPC, which gives a full disk on demand.
    // Where the device is missing the check is left out.
    if (access("/dev/full", W_OK) == 0) {
        // after a failed write the space is still there, its bytes dropped
        io::OutputFile full("/dev/full");
        // 100 blocks of 100000 bytes are 10 MB, so the failure comes well inside the loop. The
        // later calls of room must still return writable memory, or memset would write through a
        // bad pointer.
        for (int i = 0; i < 100; ++i) {
            char* p = full.room(100000);
            std::memset(p, 'z', 100000);
            full.wrote(p + 100000);
        }
        // The failure is known before commit, and commit then refuses as well, still giving the
        // reason of the failed write.
        EXPECT_FALSE(full.good());
        EXPECT_FALSE(full.commit());
        EXPECT_EQ(io::lastOutputError(), std::strerror(ENOSPC));
    }
}

// Putting a new file in the place of an old one could lose two things: a symbolic link could be
// replaced by a plain file, and the mode could become that of the new file.
TEST(OutputFile, KeepsPermissionsAndLinks) {
    ScratchDir dir;
    const std::string real = dir.write("real.txt", "old\n");
    // 0640 differs from the 0644 that a new file gets under the common mask 022, so a mode that
    // was not carried over is noticed.
    ASSERT_EQ(0, chmod(real.c_str(), 0640));
    // The link's target is relative. It has to be resolved against the folder of the link, not the
    // working directory of the process.
    fs::create_symlink("real.txt", dir.path() / "link.txt");
    io::OutputFile out(dir.file("link.txt").c_str());
    out.put("new\n");
    ASSERT_TRUE(out.commit());
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.txt"));
    EXPECT_EQ(readFile(real), "new\n");
    struct stat st;
    ASSERT_EQ(0, stat(real.c_str(), &st));
    // The mask 07777 removes the file type from st_mode and keeps the permission bits with setuid,
    // setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // a new file gets the usual permissions of a created file
    const mode_t mask = umask(022);
    // With the mask 022 a created file gets 0666 & ~022 = 0644. The private 0600 that mkstemp
    // gives to its files would fail here. Nothing is written, so this also covers the commit of an
    // empty file.
    io::OutputFile fresh(dir.file("fresh.txt").c_str());
    ASSERT_TRUE(fresh.commit());
    // The mask belongs to the whole process, so the old one is put back for later tests.
    umask(mask);
    ASSERT_EQ(0, stat(dir.file("fresh.txt").c_str(), &st));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(OutputFile, FailuresSayWhyAndLeaveNothing) {
    ScratchDir dir;
    // Has two uses: its contents must survive all the failures, and as a plain file used like a
    // folder in m.off/x.off it causes ENOTDIR.
    const std::string kept = dir.write("m.off", "OFF\n");
    fs::create_directory(dir.path() / "sub.off");
    struct Case {
        std::string target;
        int err;
        bool opens;  ///< the failure comes at commit, not at opening
    };
    std::vector<Case> cases = {
        {dir.file("missing/x.off"), ENOENT, false},
        {dir.file("sub.off"), EISDIR, false},
        {dir.file("m.off/x.off"), ENOTDIR, false},
        {"", ENOENT, false},
    };
    // The device can be opened and fails only when bytes reach it. The short text waits in the
    // buffer until commit, hence opens is true for both rows.
    if (access("/dev/full", W_OK) == 0) {
        cases.push_back({"/dev/full", ENOSPC, true});
        fs::create_symlink("/dev/full", dir.path() / "full.off");
        cases.push_back({dir.file("full.off"), ENOSPC, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        io::OutputFile out(c.target.c_str());
        EXPECT_EQ(c.opens, out.isOpen());
        // Writing to a file that never opened must be harmless: the text is dropped, commit
        // returns false, and the reason reported is still the one from opening.
        out.put("some text\n");
        EXPECT_FALSE(out.commit());
        EXPECT_EQ(io::lastOutputError(), std::strerror(c.err));
    }
    EXPECT_EQ(readFile(kept), "OFF\n");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"full.off", "m.off", "sub.off"}))
        << "no temporary file is left behind";
}

TEST(OutputFile, EndingSignalsRemoveTheNewFilesOnly) {
    // the process a signal ends, then what it leaves in the folder
    auto endedBy = [](int sig, bool ignored, const ScratchDir& dir, int& status) {
        const std::string target = dir.file("t.off"), done = dir.file("u.off");
        // The signal is raised in a child process, so that its death can be observed without
        // ending the test program.
        const pid_t pid = fork();
        if (pid == 0) {
            const struct rlimit noCore = {0, 0};  // SIGQUIT would dump one
            setrlimit(RLIMIT_CORE, &noCore);
            // Comes before the handlers are installed, so that the installation finds the signal
            // already ignored, as it would be for SIGHUP under nohup.
            if (ignored) signal(sig, SIG_IGN);
            io::removePendingOutputsOnSignals();
            // This object is still alive when the signal arrives. Its file is complete and in
            // place by then, so the cleanup must leave it alone.
            io::OutputFile committed(done.c_str());
            committed.put("complete\n");
            // The exit codes tell the endings apart: 2 if the first commit failed, 3 if the second
            // failed, 7 if the signal was ignored and both worked. _exit leaves out the exit
            // handlers and the flushing of output buffers copied from the parent.
            if (!committed.commit()) _exit(2);
            io::OutputFile out(target.c_str());
            out.put("new, not complete\n");
            raise(sig);
            // still here: the signal was ignored
            _exit(out.commit() ? 7 : 3);
        }
        waitpid(pid, &status, 0);
    };
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        ScratchDir dir;
        dir.write("t.off", "old\n");
        int status = 0;
        endedBy(sig, false, dir, status);
        // The status must show death by the signal itself, not an exit code, because a calling
        // shell or script tells the two apart.
        ASSERT_TRUE(WIFSIGNALED(status)) << "ends as the signal would have";
        EXPECT_EQ(WTERMSIG(status), sig);
        // Exactly two names: the old target and the committed file. The unfinished output would
        // appear as a third.
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"t.off", "u.off"}));
        EXPECT_EQ(readFile(dir.file("t.off")), "old\n");
        EXPECT_EQ(readFile(dir.file("u.off")), "complete\n");

        ScratchDir kept;
        // This folder starts empty, so t.off can only come from the commit after the ignored
        // signal.
        endedBy(sig, true, kept, status);
        ASSERT_TRUE(WIFEXITED(status)) << "an ignored signal stays ignored";
        EXPECT_EQ(WEXITSTATUS(status), 7);
        EXPECT_EQ(readFile(kept.file("t.off")), "new, not complete\n");
    }
}

// ---- coordinate text ----

std::string fixed6(double c) {
    // The formatter returns the end of its text and writes no terminator, so one byte is added
    // here for the zero.
    char text[io::kNumberTextSize + 1];
    *io::formatFixed6(text, c) = '\0';
    return text;
}

std::string coordinate(double c) {
    char text[io::kNumberTextSize + 1];
    *io::formatCoordinate(text, c) = '\0';
    return text;
}

float strtofOf(const std::string& s) { return std::strtof(s.c_str(), nullptr); }

// Compares the bits because == calls 0.0 and -0.0 equal and a NaN unequal to itself. A lost minus
// sign on a zero would go unnoticed with ==.
bool sameBits(float a, float b) {
    std::uint32_t x = 0, y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

/// What the old writers printed, and the checks the coordinate text must pass.
void expectCoordinateText(double c) {
    // The largest double needs 309 digits, a point, six decimals and perhaps a sign under %f, 317
    // characters at most, so the text is not cut.
    char printf6[512];
    std::snprintf(printf6, sizeof printf6, "%f", c);
    ASSERT_EQ(fixed6(c), printf6) << std::hexfloat << c;
    const std::string text = coordinate(c);
    const float want = io::coordinateAsRead(c);
    // A NaN has no value to compare after reading back, so only its text is checked.
    if (std::isnan(c)) {
        EXPECT_EQ(text, printf6);
        return;
    }
    EXPECT_TRUE(sameBits(strtofOf(text), want)) << std::hexfloat << c << " written as " << text;
    // A value too large for a float keeps its long %f text, although it is read as infinity. The
    // shortest text of the float would be inf and would lose the digits.
    if (sameBits(strtofOf(printf6), want) || !std::isfinite(want)) {
        EXPECT_EQ(text, printf6) << "six decimals that suffice stay";
    } else {
        // The float overload of to_chars gives the fewest digits that read back to the same float,
        // such as 0.33333334 for 1.0 / 3.
        char shortest[64];
        *std::to_chars(shortest, shortest + sizeof shortest, want).ptr = '\0';
        EXPECT_EQ(text, shortest);
    }
}

TEST(CoordinateText, SixDecimalsWhereTheyReadBackElseShortest) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double c;
        const char* text;
    };
    // For -2.5e-7 six decimals give -0.000000, which reads back as zero, so the shortest text is
    // used. 123456789 is no float, but its six-decimal text reads as 123456792, the same float the
    // coordinate itself rounds to, so that text stays.
    const Case cases[] = {
        {0, "0.000000"},
        {-0.0, "-0.000000"},
        {1.5, "1.500000"},
        {double(1.301895f), "1.301895"},
        {-2.5e-7, "-2.5e-07"},
        {1.55991e-8, "1.55991e-08"},
        {double(0.1234567891f), "0.12345679"},
        {1.0 / 3, "0.33333334"},
        {123456789.0, "123456789.000000"},
        {1e30, "1000000000000000019884624838656.000000"},
        {1e-50, "0.000000"},  // below the smallest float: zero either way
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(coordinate(k.c), k.text);
        expectCoordinateText(k.c);
    }

    std::mt19937_64 gen(91);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 100000; ++i) {
        const double s = unit(gen) < 0.5 ? -1 : 1;
        expectCoordinateText(s * unit(gen) * 100);
        // The exponent runs from -46 to 39, from below the smallest float, about 1.4e-45, to above
        // the largest, about 3.4e38.
        expectCoordinateText(s * std::pow(10.0, -46 + 85 * unit(gen)));
        // below 8, where floats are finer than 10^-6, floats read from
        // six-decimal text come back as that very text
        const double six = std::round(s * unit(gen) * 8e6) / 1e6;
        char text[64];
        std::snprintf(text, sizeof text, "%f", six);
        // Between 4 and 8 floats are 2^-21, about 4.8e-7, apart. Rounding to a float therefore
        // moves the value by at most 2.4e-7, less than half of the sixth decimal, and %f finds the
        // same digits again.
        EXPECT_EQ(coordinate(strtofOf(text)), text);
    }
    // exact ties at the sixth decimal (odd multiples of 1/128): printf's rounding
    for (int i = 0; i < 20000; ++i) {
        // An odd multiple of 1/128 has seven decimals, the last one a 5: 1/128 = 0.0078125 becomes
        // 0.007812 and 3/128 = 0.0234375 becomes 0.023438, both rounded to the even digit.
        const double tie = std::floor(unit(gen) * 2e4) - 1e4 + (2 * std::floor(unit(gen) * 64) + 1) / 128;
        expectCoordinateText(tie);
    }
    expectCoordinateText(std::numeric_limits<double>::max());
    expectCoordinateText(3.4028235677973362e38);  // rounds to the largest float
    expectCoordinateText(std::numeric_limits<double>::quiet_NaN());
}

/// The writers' coordinate text as the library conversions give it: "%f",
/// kept when it reads back to the float, else the float's shortest text.
std::string libraryCoordinate(double c) {
    char text[512];
    // The length is kept because from_chars reads a range and does not look for a terminator.
    const int n = std::snprintf(text, sizeof text, "%f", c);
    const float f = io::coordinateAsRead(c);
    if (!std::isfinite(f)) return text;
    float back = 0;
    const std::from_chars_result read = std::from_chars(text, text + n, back);
    // from_chars reports a failure in ec and then leaves back as it was, so the value counts only
    // together with ec. A tiny coordinate printed as 0.000000 reads without error but differs from
    // f and goes on to the shortest text.
    if (read.ec == std::errc() && back == f) return text;
    *std::to_chars(text, text + sizeof text, f).ptr = '\0';
    return text;
}

// Demands the exact library text for both formatters, whatever the value. A failed ASSERT ends
// only this function, so the loops that call it go on to their next value.
void expectLibraryText(double c) {
    char printf6[512];
    std::snprintf(printf6, sizeof printf6, "%f", c);
    ASSERT_EQ(fixed6(c), printf6) << std::hexfloat << c;
    ASSERT_EQ(coordinate(c), libraryCoordinate(c)) << std::hexfloat << c;
}

TEST(CoordinateText, SameTextAsTheLibraryConversions) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double floatMax = std::numeric_limits<float>::max();
    const double hard[] = {
        0.0,
        -0.0,
        tiny,
        -tiny,
        std::numeric_limits<double>::min(),
        double(std::numeric_limits<float>::denorm_min()),
        double(std::numeric_limits<float>::min()),
        // the first sixth decimal: exactly half of it is not a double
        5e-7,
        -5e-7,
        std::nextafter(5e-7, 0.0),
        std::nextafter(5e-7, 1.0),
        1e-7,
        1e-6,
        1.5e-6,
        // exact ties at the seventh decimal: round half to even
        1.0 / 128,
        3.0 / 128,
        -5.0 / 128,
        1.0 + 1.0 / 128,
        0.5 / 1024 / 1024,
        1.5 / 1024 / 1024,
        // floats next to powers of two (the lower neighbour is twice as close)
        double(std::nextafter(1.0f, 0.0f)),
        0.99999997,
        0.99999998,
        1.0000001,
        double(std::nextafter(8.0f, 0.0f)),
        double(std::nextafter(0.125f, 0.0f)),
        0x1p-20,
        double(std::nextafter(float(0x1p-20), 0.0f)),
        // six decimals that fall between floats, or do not read back
        double(0.1f),
        0.1,
        double(0.1234567891f),
        1.0 / 3,
        -0.5770917,
        double(-0.70738226f),
        double(16777217.0f),
        16777217.0,
        123456789.0,
        1e10 + 0.5,
        // around the end of the integer route, and far beyond it
        0x1p43,
        -0x1p43,
        std::nextafter(0x1p43, 0.0),
        8796093022207.9990234375,
        1e13,
        1e30,
        -1e30,
        floatMax,
        std::nextafter(floatMax, 0.0),
        3.4028235677973362e38,
        0x1.ffffffp127,
        1e300,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
    };
    for (double c : hard) expectLibraryText(c);
    // Just above the midpoint below a power of two (the lower neighbour is
    // twice as close): the sixth decimal may fall below that midpoint.
    for (int k = 0; k < 26; ++k) {
        // For k = 0 the floats are 1 and 1 - 2^-24, and mid is 1 - 2^-25. The sum is taken in
        // double, where the midpoint of two floats is exact.
        const float f = std::ldexp(1.0f, k);
        const double mid = (double(f) + double(std::nextafter(f, 0.0f))) / 2;
        // t moves the value from the midpoint, at 0, up to 0.6 of the way to f. The second value
        // of each pair is the first double above the midpoint, the closest a coordinate can get
        // without being a tie.
        for (double t : {0.0, 0.02, 0.1, 0.3, 0.6})
            for (double c : {mid + t * (double(f) - mid), std::nextafter(mid, 1e30)}) {
                expectLibraryText(c);
                expectLibraryText(-c);
            }
    }
    // From 2^18 on, the midpoints between floats have six decimals: a
    // coordinate just beside one is written as the midpoint, which reads back
    // as the float with the even mantissa (the upper or the lower one).
    for (float f : {0x1p18f, 0x1p19f, 0x1p23f, 262144.03125f, 300000.0625f, 1234567.5f, 5000000.25f}) {
        for (float g : {std::nextafter(f, 0.0f), f, std::nextafter(f, 1e30f)}) {
            // At 2^18 floats are 2^-5 = 0.03125 apart, so a midpoint lies 0.015625 from its
            // neighbours, which is exactly six decimals.
            const double up = (double(g) + double(std::nextafter(g, 1e30f))) / 2;
            const double down = (double(g) + double(std::nextafter(g, 0.0f))) / 2;
            // 3e-7 is less than half of the sixth decimal, so mid + 3e-7 and mid - 3e-7 both print
            // as mid, although each is nearer to a different float. Whether that text may stay
            // depends on which float the tie reads as.
            for (double mid : {up, down, -up, -down})
                for (double c : {mid, mid + 3e-7, mid - 3e-7, std::nextafter(mid, 0.0), std::nextafter(mid, 1e30)})
                    expectLibraryText(c);
        }
    }

    std::mt19937_64 gen(2026);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t bits = gen();
        double any = 0;
        std::memcpy(&any, &bits, sizeof any);
        expectLibraryText(any);  // every exponent, NaNs included
        const double s = unit(gen) < 0.5 ? -1 : 1;
        // The exponent runs from -55 to 44, so the sizes lie on both sides of 2^43, where the
        // table above marks the end of the integer route.
        const double scaled = s * std::ldexp(1.0 + unit(gen), int(gen() % 100) - 55);
        expectLibraryText(scaled);
        expectLibraryText(double(float(scaled)));
        const std::uint32_t fbits = std::uint32_t(gen());
        float f = 0;
        std::memcpy(&f, &fbits, sizeof f);
        expectLibraryText(double(f));
        // Gives multiples of 10^-6 from -10000 to just below 10000. The cast to a signed type
        // comes before the subtraction, which would wrap around for small values in unsigned
        // arithmetic.
        const double six = double(std::int64_t(gen() % 20000000000ULL) - 10000000000LL) / 1e6;
        expectLibraryText(six);
        expectLibraryText(double(float(six)));
    }
}

// ---- the writers at small scales ----

class WriterTest : public ::testing::Test {
protected:
    // quiet is a global that outlives the test, so TearDown clears it again, also after a failed
    // assertion.
    void SetUp() override { quiet = true; }
    void TearDown() override { quiet = false; }
    ScratchDir dir_;
};

// Gives the vertices as the floats a reader would get, in sorted order, so meshes compare equal
// even if the reader numbered the vertices differently. Repeated positions stay in the list and
// count.
std::vector<std::array<float, 3>> sortedFloats(const Triangulation& tin) {
    std::vector<std::array<float, 3>> v;
    for (const Vertex* p : elementsOf<Vertex>(tin.V))
        v.push_back({io::coordinateAsRead(p->x), io::coordinateAsRead(p->y), io::coordinateAsRead(p->z)});
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(WriterTest, TinyAndLargeMeshesReadBackTheSame) {
    for (double scale : {1e-9, 1e-6, 1e-3, 1.0, 1e6}) {
        SCOPED_TRACE(scale);
        Triangulation src;
        test::buildTorus(src, 9, 7, 2.0, 0.5);
        // Assigning through Point overwrites the coordinates alone and leaves the rest of the
        // vertex, such as info, as it was. At scale 1e-9 a coordinate of 2 becomes 2e-9, which six
        // decimals would write as 0.000000.
        for (Vertex* v : elementsOf<Vertex>(src.V)) *static_cast<Point*>(v) = (*v) * scale + Point(0.1, 0, 0) * scale;
        const auto want = sortedFloats(src);
        const auto cycles = test::faceCycles(src);
        struct Writer {
            const char* name;
            int (*save)(const Triangulation&, const char*);
        };
        for (const Writer& w : {Writer{"r.off", saveOFF}, Writer{"r.stl", saveSTL}, Writer{"r.wrl", saveVRML1}}) {
            SCOPED_TRACE(w.name);
            const std::string file = dir_.file(w.name);
            ASSERT_EQ(0, w.save(src, file.c_str()));
            Triangulation back;
            ASSERT_EQ(0, load(back, file.c_str()));
            EXPECT_EQ(sortedFloats(back), want);
            // STL stores corner positions without vertex numbers, so for that format only the
            // positions above and the number of triangles are compared. The other two must also
            // give back the same faces.
            if (std::string(w.name) != "r.stl") EXPECT_EQ(test::faceCycles(back), cycles);
            else EXPECT_EQ(back.T.numels, src.T.numels);
        }

        // gmsh: the node lines hold the same values
        Triangulation copy(src, false);
        ASSERT_EQ(0, saveMSH(copy, dir_.file("r.msh").c_str()));
        std::FILE* in = std::fopen(dir_.file("r.msh").c_str(), "r");
        ASSERT_NE(in, nullptr);
        char line[1024];
        // Stops behind the line that opens the node section. If that line is missing the loop ends
        // with the file, and the read of the count below fails the test.
        while (std::fgets(line, sizeof line, in) && std::strcmp(line, "$Nodes\n") != 0) {
        }
        int n = 0;
        ASSERT_EQ(1, std::fscanf(in, "%d", &n));
        std::vector<std::array<float, 3>> nodes(static_cast<std::size_t>(n));
        // The number of the node is read and dropped. %f stores floats, the same precision in
        // which want was built.
        for (auto& p : nodes) {
            int id;
            ASSERT_EQ(4, std::fscanf(in, "%d %f %f %f", &id, &p[0], &p[1], &p[2]));
        }
        std::fclose(in);
        std::sort(nodes.begin(), nodes.end());
        EXPECT_EQ(nodes, want);
    }
}

TEST_F(WriterTest, ManyThreadsWriteTheBytesOfOneAndInfoIsKept) {
    // big enough to be written in pieces on several threads
    Triangulation src;
    test::buildTorus(src, 300, 150, 2.0, 0.5);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> jitter(-1e-3, 1e-3);
    // Holds the info pointer of each vertex in list order. A writer may borrow that field while it
    // runs, and infosNow is compared with this list after each save.
    std::vector<void*> infos;
    int k = 0;
    for (Vertex* v : elementsOf<Vertex>(src.V)) {
        *static_cast<Point*>(v) = *v + Point(jitter(gen), jitter(gen), jitter(gen));
        if (k % 3 == 0) v->x = double(float(v->x));  // some six-decimal texts, some shortest
        // Both kinds a caller may leave are present, null and a real address, so a writer that
        // merely cleared the field would be noticed.
        v->info = k % 5 == 0 ? nullptr : &infos;     // whatever a caller left there
        infos.push_back(v->info);
        ++k;
    }
    auto infosNow = [&] {
        std::vector<void*> now;
        for (const Vertex* v : elementsOf<Vertex>(src.V)) now.push_back(v->info);
        return now;
    };
    struct Writer {
        const char* name;
        // The wrappers give savers with extra arguments the same signature, so savePLY can stand
        // in the table twice, once with true and once with false.
        std::function<int(Triangulation&, const char*)> save;
    };
    const Writer writers[] = {
        {"off", [](Triangulation& t, const char* f) { return saveOFF(t, f); }},
        {"stl", [](Triangulation& t, const char* f) { return saveSTL(t, f); }},
        {"wrl", [](Triangulation& t, const char* f) { return saveVRML1(t, f); }},
        {"obj", [](Triangulation& t, const char* f) { return saveOBJ(t, f); }},
        {"ply", [](Triangulation& t, const char* f) { return savePLY(t, f, true); }},
        {"bin.ply", [](Triangulation& t, const char* f) { return savePLY(t, f, false); }},
        {"fsmesh", [](Triangulation& t, const char* f) { return saveFSMESH(t, f, 0.25f); }},
        {"msh", [](Triangulation& t, const char* f) { return saveMSH(t, f); }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        std::string text[2];
        for (int run = 0; run < 2; ++run) {
            // The first run uses one thread, the second four. Both save to the same name, so the
            // text is read back before the next run replaces it.
            setKernelThreads(run == 0 ? 1 : 4);
            const std::string file = dir_.file(std::string("r.") + w.name);
            ASSERT_EQ(0, w.save(src, file.c_str()));
            text[run] = readFile(file);
            EXPECT_TRUE(infosNow() == infos) << "info pointers put back";
        }
        // The thread count is a setting outside this test; the 4 of the last run would otherwise
        // stay in force after the loop.
        setKernelThreads(0);
        // Two empty files would be equal too. Three 4-byte floats for each vertex are the least
        // that is accepted here.
        EXPECT_GT(text[0].size(), std::size_t(src.V.numels) * 12);
        EXPECT_TRUE(text[0] == text[1]) << "same bytes on one thread and on four";
        if (std::string(w.name) == "off") {
            // the whole file as printf and the library conversions write it
            std::string want = "OFF\n" + std::to_string(src.V.numels) + " " + std::to_string(src.T.numels) + " 0\n";
            std::unordered_map<const Vertex*, int> number;
            for (const Vertex* v : elementsOf<Vertex>(src.V)) {
                want += libraryCoordinate(v->x) + " " + libraryCoordinate(v->y) + " " + libraryCoordinate(v->z) + "\n";
                // The size is taken before the insertion, so the vertices are numbered from 0 in
                // list order, the order in which their lines were just added.
                number.emplace(v, int(number.size()));
            }
            char line[64];
            for (const Triangle* t : elementsOf<Triangle>(src.T)) {
                // The face starts at v2. Starting at v1 would describe the same triangle with the
                // same orientation, but the bytes would differ.
                std::snprintf(line, sizeof line, "3 %d %d %d\n", number[t->v2()], number[t->v3()], number[t->v1()]);
                want += line;
            }
            EXPECT_TRUE(text[0] == want) << "the bytes of the library conversions";
        }
    }
}

/// The lines between `from` and `to` of a file's text.
std::string section(const std::string& text, const std::string& from, const std::string& to) {
    // The newline makes the mark match only at the end of a line. If from is missing, the second
    // search starts beyond the text and finds nothing either, so the result is empty. The text
    // returned keeps its last newline.
    const std::size_t a = text.find(from + "\n");
    const std::size_t b = text.find(to + "\n", a);
    if (a == std::string::npos || b == std::string::npos) return "";
    return text.substr(a + from.size() + 1, b - a - from.size() - 1);
}

TEST_F(WriterTest, GmshListsTheShellsAsTakingThemApartDoes) {
    // three shells, the last one's triangles first in T after a shuffle of
    // the list, masks that show, and a stray scratch bit
    Triangulation tin;
    test::buildTwoSpheres(tin, 2);
    Triangulation torus;
    test::buildTorus(torus, 12, 8, 2.0, 0.5);
    // Moves the torus away from the spheres before it is added as the third shell.
    for (Vertex* v : elementsOf<Vertex>(torus.V)) v->y += 10;
    tin.appendMesh(torus);
    std::vector<Triangle*> all;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) all.push_back(t);
    std::mt19937 gen(11);
    std::shuffle(all.begin(), all.end(), gen);
    // Has to drop the list nodes alone: the triangles themselves are still held in all and are
    // appended again in shuffled order.
    tin.T.removeNodes();
    for (Triangle* t : all) tin.T.appendTail(t);
    int k = 0;
    for (Triangle* t : all) t->mask = std::uint8_t(k++ % 7 == 0 ? 1 : 0);
    // Set after the masks are assigned. 5 is no multiple of 7, so this triangle has mask 0, and
    // the writer must still list it although it looks visited from the start.
    all[5]->mark(TriangleBit::kVisited);

    // the reference: a numbered copy taken apart shell by shell
    std::string elements, masks;
    {
        Triangulation copy(tin, false);
        int i = 0;
        // Numbers start at 1 and are stored before the mesh is taken apart, so the triangles of
        // each part still name their vertices by the position in the whole mesh.
        for (Vertex* v : elementsOf<Vertex>(copy.V)) setIndex(v->info, ++i);
        // Walks the list of tin in step with the one of the copy. This pairs the right masks
        // because the copy has its triangles in the same order.
        Node* src = tin.T.head;
        for (Triangle* t : elementsOf<Triangle>(copy.T)) {
            t->mask = static_cast<Triangle*>(src->data)->mask;
            src = src->next;
        }
        copy.updateCounts();
        // The count is fixed before the loop, because each pass detaches a shell from the copy.
        const int shells = copy.n_shells;
        ASSERT_EQ(shells, 3);
        int element = 0;
        char line[128];
        for (int sh = 1; sh <= shells; ++sh) {
            std::unique_ptr<Triangulation> part = copy.detachFirstShell(true);
            for (const Triangle* t : elementsOf<Triangle>(part->T)) {
                // The number runs on through all shells without starting again, and the same
                // number ties the element line to its mask line.
                ++element;
                std::snprintf(line, sizeof line, "%d 2 2 %d %d %d %d %d\n", element, sh, sh,
                              int(indexOf(t->v2()->info)), int(indexOf(t->v3()->info)), int(indexOf(t->v1()->info)));
                elements += line;
                std::snprintf(line, sizeof line, "%d %d\n", element, int(t->mask));
                masks += line;
            }
        }
    }
    const std::string file = dir_.file("s.msh");
    ASSERT_EQ(0, saveMSH(tin, file.c_str()));
    const std::string text = readFile(file);
    // The section opens with the number of elements, so that line is put in front of the
    // reference.
    EXPECT_TRUE(section(text, "$Elements", "$EndElements") == std::to_string(tin.T.numels) + "\n" + elements);
    const std::string data = section(text, "$ElementData", "$EndElementData");
    // The section has lines of its own before the values, so only its end is compared. The size is
    // checked first, since the subtraction would wrap around for a shorter text.
    EXPECT_TRUE(data.size() >= masks.size() && data.compare(data.size() - masks.size(), masks.size(), masks) == 0);
    EXPECT_TRUE(all[5]->isMarked(TriangleBit::kVisited)) << "the stray bit is put back";
    int marked = 0;
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) marked += t->isMarked(TriangleBit::kVisited);
    // Exactly one: the stray bit is back, and the writer has left no mark of its own on other
    // triangles.
    EXPECT_EQ(marked, 1);
}

}  // namespace
}  // namespace trimend
