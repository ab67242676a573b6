// Saving through the built program when the file system says no: full disk,
// missing or read-only folders, directories and devices as targets, `-o`
// naming the input. And the failure log's lines under concurrent runs.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "trimend_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using trimend::test::Outcome;
using trimend::test::readWholeFile;
using trimend::test::ScratchDir;

const fs::path kData = TRIMEND_TEST_DATA;

// Every triangle of this tetrahedron is degenerate: cleaning fails on it.
const char* const kFailingMesh = "OFF\n4 4 0\n0 0 0\n1 0 0\n2 0 0\n3 0 0\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 0 3 2\n";

// Single quotes make the shell take newlines, backslashes and escape bytes in a name literally. A
// name that itself holds a single quote would end the quoting early, so callers must not pass one.
std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

/// Runs trimend in `cwd`; what it prints is kept outside `cwd`, which may be
/// full or read-only.
Outcome run(const fs::path& cwd, const std::vector<std::string>& args) {
    ScratchDir logs("trimend-logs");
    // The `&&` keeps the program from running in the wrong folder when `cd` fails. Relative names
    // in `args` then resolve inside `cwd`.
    std::string cmd = "cd " + shellQuoted(cwd.string()) + " && " + shellQuoted(TRIMEND_EXE);
    for (const std::string& a : args) cmd += " " + shellQuoted(a);
    cmd += " >" + shellQuoted(logs.file("out")) + " 2>" + shellQuoted(logs.file("err"));
    Outcome r;
    const int raw = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code. Exit codes lie in 0 to 255, so -1 can't
    // be mistaken for one; it means the shell did not end normally.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readWholeFile(logs.file("out"));
    r.err = readWholeFile(logs.file("err"));
    return r;
}

/// Every file below `dir` with its bytes (symbolic links by their target).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().lexically_relative(dir).string();
        // Links are tested first because the two checks below follow them. Otherwise a link to a
        // regular file would be recorded by that file's bytes, and a save that replaced the link
        // with a plain copy would go unnoticed.
        if (e.is_symlink()) files[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory()) files[name] = "<dir>";
        else if (e.is_regular_file()) files[name] = readWholeFile(e.path());
    }
    return files;
}

/// A tmpfs mounted for the test's lifetime; ok() is false where mounting is
/// not allowed (no privilege, or a container that forbids it).
class Tmpfs {
public:
    Tmpfs(const fs::path& at, const std::string& size) : at_(at) {
        // The mount needs an existing folder. It is made even where mounting is then refused, so
        // ReadOnlyFolderIsFatal can go on with the plain folder when it does not run as root.
        fs::create_directories(at);
        ok_ = mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
    }
    ~Tmpfs() {
        // MNT_DETACH unmounts even if something still holds a file there. Tests declare the Tmpfs
        // after its ScratchDir, so this runs before the scratch folder is destroyed.
        if (ok_) umount2(at_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool ok() const { return ok_; }
    bool makeReadOnly() {
        // A remount sets the flags anew, so the ones from the constructor are passed again.
        // Whatever a test needs in the folder must be written before this call.
        return mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }
    /// Takes every free block with a filler file.
    void fill() const {
        std::FILE* f = std::fopen((at_ / "filler").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Without a buffer each fwrite goes to the file system at once, so a short count below
        // means that this very block did not fit.
        std::setvbuf(f, nullptr, _IONBF, 0);
        const std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        std::fputc('f', f);  // the last partial block
        std::fclose(f);
    }

private:
    fs::path at_;
    bool ok_ = false;
};

struct SaveCase {
    std::vector<std::string> args;
    // Relative to the folder and with its extension, as the messages print it: `-o m` saves to
    // "m.off", or to "m.wrl" with -w.
    std::string target;  ///< the name the program saves to
};

/// A failed save: fatal status, the file and the reason on standard error
/// even with -q, and the folder exactly as it was.
void expectFailedSave(const fs::path& dir, const SaveCase& c, const std::string& reason) {
    SCOPED_TRACE(c.args.back());
    const auto before = snapshot(dir);
    const Outcome r = run(dir, c.args);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_THAT(r.err, HasSubstr("ERROR- Couldn't write '" + c.target + "': " + reason + ".\n"));
    // With --intersect the line is neither required nor forbidden. In the other cases it must
    // appear even though they pass -q.
    if (std::find(c.args.begin(), c.args.end(), "--intersect") == c.args.end()) {
        EXPECT_THAT(r.out, HasSubstr("Saving output mesh to '" + c.target + "'\n"));
    }
    const auto after = snapshot(dir);
    // Equal counts together with the lookup of each earlier name below prove that the two sets of
    // names are the same.
    EXPECT_EQ(after.size(), before.size()) << "no file appears, no temporary file stays";
    for (const auto& [name, bytes] : before) {
        SCOPED_TRACE(name);
        // Stops here if the name is gone, since `at` below would throw.
        ASSERT_EQ(after.count(name), 1u);
        // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing both files,
        // which on the full disk include the large filler.
        EXPECT_TRUE(after.at(name) == bytes) << "changed by a failed save";
    }
}

TEST(SafeWrite, FullDiskLeavesEveryFileAsItWas) {
    ScratchDir scratch("trimend-full");
    const fs::path disk = scratch.path() / "disk";
    // The order matters: mounting hides what the folder already held, so the files are copied
    // afterwards, and the disk is filled last or the copies would not fit.
    Tmpfs tmpfs(disk, "1m");
    if (!tmpfs.ok()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    fs::copy_file(kData / "bunny.off", disk / "m.off");
    fs::copy_file(kData / "sphere.stl", disk / "sphere.stl");
    std::ofstream(disk / "m.wrl") << "an older VRML file\n";
    tmpfs.fill();

    // The cases share one disk, which works because a failed save must leave it unchanged. Without
    // -o the name comes from the input: m.off gives m_fixed.off, or m_fixed.msh with --msh.
    const std::vector<SaveCase> cases = {
        {{"m.off", "-q", "-o", "m"}, "m.off"},  // onto the input
        {{"sphere.stl", "-q", "-s", "-o", "sphere"}, "sphere.stl"},
        {{"m.off", "-q", "-w", "-o", "m"}, "m.wrl"},  // onto an older output
        {{"m.off", "-q", "--msh"}, "m_fixed.msh"},
        {{"m.off", "-q", "--fsmesh"}, "m_fixed.fsmesh"},
        {{"m.off", "-q"}, "m_fixed.off"},
        {{"m.off", "-q", "--intersect", "-o", "x.msh"}, "x.msh"},
    };
    for (const SaveCase& c : cases) expectFailedSave(disk, c, "No space left on device");
}

TEST(SafeWrite, UnwritableTargetsAreFatal) {
    ScratchDir dir("trimend-targets");
    fs::copy_file(kData / "tetrahedron.off", dir.path() / "m.off");
    fs::create_directory(dir.path() / "d.off");
    fs::create_symlink("/dev/full", dir.path() / "full.off");  // a disk that is always full
    struct Case {
        SaveCase save;
        const char* reason;
    };
    // The targets fail in different ways: `none` does not exist, `-o d` becomes d.off, which is a
    // folder, and `-o m.off/x` treats a regular file as a folder.
    const Case cases[] = {
        {{{"m.off", "-q", "-o", "none/x"}, "none/x.off"}, "No such file or directory"},
        {{{"m.off", "-q", "-s", "-o", "none/x"}, "none/x.stl"}, "No such file or directory"},
        {{{"m.off", "-q", "-w", "-o", "none/x"}, "none/x.wrl"}, "No such file or directory"},
        {{{"m.off", "-q", "--msh", "-o", "none/x"}, "none/x.msh"}, "No such file or directory"},
        {{{"m.off", "-q", "--fsmesh", "-o", "none/x"}, "none/x.fsmesh"}, "No such file or directory"},
        {{{"m.off", "-q", "--intersect", "-o", "none/x.msh"}, "none/x.msh"}, "No such file or directory"},
        {{{"m.off", "-q", "-o", "d"}, "d.off"}, "Is a directory"},
        {{{"m.off", "-q", "-o", "m.off/x"}, "m.off/x.off"}, "Not a directory"},
        {{{"m.off", "-q", "-o", "full"}, "full.off"}, "No space left on device"},
    };
    for (const Case& c : cases) {
        // Where the device can't be opened for writing, the save would fail for another reason
        // than the one expected.
        if (c.save.target == "full.off" && access("/dev/full", W_OK) != 0) continue;
        expectFailedSave(dir.path(), c.save, c.reason);
    }
    EXPECT_TRUE(fs::is_symlink(dir.path() / "full.off"));
}

TEST(SafeWrite, ReadOnlyFolderIsFatal) {
    ScratchDir scratch("trimend-ro");
    const fs::path ro = scratch.path() / "ro";
    std::string reason = "Permission denied";
    Tmpfs tmpfs(ro, "1m");
    if (geteuid() == 0) {
        // permission bits do not stop root; a read-only mount does
        if (!tmpfs.ok()) GTEST_SKIP() << "root, and no tmpfs to make read-only";
        reason = "Read-only file system";
    }
    // Both files go in while the folder is still writable. The older m_fixed.off gives the first
    // save below an existing result that it must not damage.
    fs::copy_file(kData / "tetrahedron.off", ro / "m.off");
    std::ofstream(ro / "m_fixed.off") << "an older result\n";
    if (geteuid() == 0) {
        ASSERT_TRUE(tmpfs.makeReadOnly()) << std::strerror(errno);
    } else {
        // Read and execute stay so that the folder can still be listed and entered, which
        // snapshot() and `cd` need; only creating, renaming and deleting entries is denied.
        fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    }
    expectFailedSave(ro, {{"m.off", "-q"}, "m_fixed.off"}, reason);
    expectFailedSave(ro, {{"m.off", "-q", "-o", "m"}, "m.off"}, reason);
    // Write permission comes back so that the folder's entries can be deleted afterwards. A failed
    // ASSERT inside expectFailedSave only leaves that function, so this line is still reached.
    if (geteuid() != 0) fs::permissions(ro, fs::perms::owner_all);
}

TEST(SafeWrite, SavingOverTheInputKeepsItsPermissionsAndLinks) {
    ScratchDir dir("trimend-over");
    fs::copy_file(kData / "cube-shuffled.off", dir.path() / "m.off");
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a save that
    // loses the old mode shows.
    fs::permissions(dir.path() / "m.off", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_directory(dir.path() / "real");
    fs::copy_file(kData / "cube-shuffled.off", dir.path() / "real" / "c.off");
    fs::create_symlink("real/c.off", dir.path() / "link.off");

    ASSERT_EQ(0, run(dir.path(), {"m.off", "-q", "-o", "fresh"}).status);
    const std::string repaired = readWholeFile(dir.path() / "fresh.off");
    // If repair changed nothing, the comparisons with `repaired` below would pass even when
    // nothing had been saved.
    ASSERT_NE(repaired, readWholeFile(kData / "cube-shuffled.off"));

    Outcome r = run(dir.path(), {"m.off", "-q", "-o", "m"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(readWholeFile(dir.path() / "m.off"), repaired);
    EXPECT_EQ(fs::status(dir.path() / "m.off").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    r = run(dir.path(), {"link.off", "-q", "-o", "link"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.off"));
    EXPECT_EQ(readWholeFile(dir.path() / "real" / "c.off"), repaired);

    const auto files = snapshot(dir.path());
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.first);
    // Map keys come out sorted, so the list can be compared directly; a leftover temporary file
    // would add a name.
    EXPECT_EQ(names, (std::vector<std::string>{"fresh.off", "link.off", "m.off", "real", "real/c.off"}));
}

TEST(FailureLog, NamesWithControlCharactersStayOnOneLine) {
    ScratchDir dir("trimend-log");
    // Each pair is the real name and its form in the log. The backslash is doubled so that a real
    // newline and a name containing a backslash followed by "n" stay distinct.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"plain.off", "plain.off"},
        {"new\nline.off", "new\\nline.off"},
        {"tab\there.off", "tab\\there.off"},
        {"cr\rhere.off", "cr\\rhere.off"},
        {"bell\x07.off", "bell\\x07.off"},
        {"esc\x1b[1m.off", "esc\\x1b[1m.off"},
        {"back\\slash.off", "back\\\\slash.off"},
        {"caf\xc3\xa9.off", "caf\xc3\xa9.off"},  // non-ASCII names as they are
    };
    // The runs share one folder and so one log. Each must append its line after the earlier ones,
    // in the order of `names`.
    std::string expected;
    for (const auto& [name, logged] : names) {
        dir.write(name, kFailingMesh);
        const Outcome r = run(dir.path(), {name, "-q", "-o", "out"});
        EXPECT_EQ(3, r.status) << r.err;
        expected += "Trimend failed on " + logged + "\n";
    }
    EXPECT_EQ(readWholeFile(dir.path() / "trimend_fail_log.txt"), expected);
}

TEST(FailureLog, ConcurrentRunsWriteWholeLines) {
    // Names near the path limit make lines longer than a stdio buffer. Such
    // paths exist only relative to the folder, so the shell makes them.
    ScratchDir dir("trimend-log");
    std::string deep;
    // Each part stays under the usual 255-byte limit for a name. 16 * 251 = 4016 bytes, plus 70
    // for the file name, makes 4086, just under the 4096-byte path limit. The 18-byte prefix and
    // the newline bring the log line to 4105.
    for (int i = 0; i < 16; ++i) deep += std::string(250, char('a' + i)) + "/";
    // Each run adds over 4 KB to the command strings, and Linux caps a single argument, here the
    // whole `sh -c` text, at 128 KiB with 4 KiB pages. Doubling this count would pass that cap.
    const int kRuns = 16;
    std::vector<std::string> expected;
    std::string make = "cd " + shellQuoted(dir.path().string()) + " && mkdir -p " + shellQuoted(deep);
    std::string cmd = "cd " + shellQuoted(dir.path().string()) + " && (";
    for (int i = 0; i < kRuns; ++i) {
        // Starting at 10 keeps the numbers at two digits (10 to 25), so `expected` is built
        // already in string order.
        const std::string name = deep + std::string(64, 'z') + std::to_string(10 + i) + ".off";
        // The mesh text serves as printf's format, so it must hold no percent sign, backslash or
        // single quote.
        make += " && printf '" + std::string(kFailingMesh) + "' >" + shellQuoted(name);
        expected.push_back("Trimend failed on " + name);
        // Every run has its own output name, so the log is the only file they all write.
        cmd += shellQuoted(TRIMEND_EXE) + " " + shellQuoted(name) + " -q -o out" + std::to_string(i) +
               " >/dev/null 2>&1 & ";
    }
    ASSERT_GT(expected[0].size() + 1, 4096u);
    ASSERT_EQ(0, std::system(make.c_str()));
    // A plain `wait` returns 0 whatever the jobs returned. A run that failed to log shows only as
    // a missing line in the final comparison.
    cmd += "wait)";
    const int status = std::system(cmd.c_str());
    const std::string log = readWholeFile(dir.path() / "trimend_fail_log.txt");
    // the tree is deeper than remove_all's paths can reach
    std::system(("cd " + shellQuoted(dir.path().string()) + " && rm -rf " + shellQuoted(deep.substr(0, 250))).c_str());
    // Checked only after the tree is removed, so that a failure here does not leave it behind.
    ASSERT_EQ(0, status);

    std::istringstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The runs finish in no fixed order. Sorting removes that difference, while torn or merged
    // lines would still not match.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected);
}

}  // namespace
