/*
 * Exercises the kernel's message functions: formatting and prefixes, progress lines, the quiet
 * switch, the fatal handlers and the redirection of output to a sink. Ordinary output is captured
 * from the standard streams or collected by Captured, and error() is tested either in a child
 * process or through a handler that throws. Much of the state outlives a single test, so the
 * fixture resets the quiet flag and the handler, while a test that changes the progress interval
 * or acosTolerance puts it back itself.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/messages.h"

namespace trimend {
namespace {

// Its own type lets a test tell an exception thrown by the process handler from any other
// runtime_error. Deriving from runtime_error means it must be caught before its base.
struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Leaving by an exception is how a handler keeps the process alive, because error() ends the
// process when a handler returns.
[[noreturn]] void throwFatal(const char* msg) { throw Fatal(msg); }

// Restores the kernel's process-wide state after each test.
class MessagesTest : public ::testing::Test {
protected:
    // Runs also after a failed assertion, so a test that stops halfway does not silence the next
    // one or leave its handler installed.
    void TearDown() override {
        quiet = false;
        setFatalHandler(nullptr);
    }
};

TEST_F(MessagesTest, ChannelsPrefixTheirText) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    warning("w %d\n", 1);
    info("i %s\n", "x");
    progress("p %d%%", 50);
    // Ending a line with false adds nothing, so the single newline expected after the percentage
    // comes from the second call.
    endProgress(false);
    endProgress(true);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("WARNING- w 1\n", err);
    EXPECT_EQ("INFO- i x\n\rp 50%\n", out);
}

TEST_F(MessagesTest, QuietSilencesAllButError) {
    quiet = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    warning("w\n");
    info("i\n");
    progress("p");
    progress(nullptr);
    endProgress(true);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // The death test runs in a child process, where quiet is still set, so this shows that error()
    // prints regardless. exit(-1) reaches the parent as status 255.
    EXPECT_EXIT(error("fatal %d\n", 7), ::testing::ExitedWithCode(255), "\nERROR- fatal 7\n");
}

TEST_F(MessagesTest, SpinnerCyclesThroughFourCharacters) {
    // The position is kept per thread, so only the cycle is checked, not its start.
    const std::string cycle = "-\\|/";
    // An interval of 0 makes every call draw. With the usual interval the calls in this tight loop
    // would be held back.
    const double interval = setProgressInterval(0);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; ++i) progress(nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    // Put back before the assertions, since a failing ASSERT leaves the function at once.
    setProgressInterval(interval);
    // Each call writes a carriage return and one character, so five calls give 10. The fifth call
    // shows the wrap back to the first character.
    ASSERT_EQ(10u, out.size());
    size_t start = cycle.find(out[1]);
    ASSERT_NE(std::string::npos, start);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ('\r', out[2 * i]);
        EXPECT_EQ(cycle[(start + i) % 4], out[2 * i + 1]) << "call " << i;
    }
}

TEST_F(MessagesTest, LongMessagesAreNotCutOrOverrun) {
    // The finished line has 9 + 10000 + 1 + 10000 + 1 = 20011 characters, so any fixed buffer
    // below that size would show up as lost text.
    std::string big(10000, 'a');
    testing::internal::CaptureStderr();
    warning("%s|%s\n", big.c_str(), big.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("WARNING- " + big + "|" + big + "\n", err);
}

TEST_F(MessagesTest, FatalHandlerReceivesPrefixedMessage) {
    setFatalHandler(throwFatal);
    try {
        error("normalize : %s !\n", "x");
        // Reached only if error() comes back to its caller, which it must never do.
        FAIL() << "error returned";
    } catch (const Fatal& f) {
        EXPECT_STREQ("\nERROR- normalize : x !\n", f.what());
    }
    // nullptr puts the program's handler back: print and exit(-1).
    setFatalHandler(nullptr);
    EXPECT_EXIT(error("gone\n"), ::testing::ExitedWithCode(255), "ERROR- gone");
}

TEST_F(MessagesTest, HandlerThatReturnsStillEndsTheProcess) {
    EXPECT_EXIT(
        {
            setFatalHandler([](const char*) {});
            error("x\n");
        },
        ::testing::ExitedWithCode(255), "");
}

TEST_F(MessagesTest, InitKernelResetsState) {
    // The fixture does not reset acosTolerance, so the test saves and restores it. The names are
    // set to something first, otherwise finding nullptr afterwards would prove nothing.
    double saved = acosTolerance;
    quiet = true;
    appName = "Name";
    appVersion = appYear = appAuthors = "x";
    initKernel(0.5);
    EXPECT_EQ(0.5, acosTolerance);
    EXPECT_FALSE(quiet);
    EXPECT_EQ(nullptr, appName);
    EXPECT_EQ(nullptr, appVersion);
    EXPECT_EQ(nullptr, appYear);
    EXPECT_EQ(nullptr, appAuthors);
    acosTolerance = saved;
}

TEST_F(MessagesTest, QuietScopeRestores) {
    quiet = false;
    {
        QuietScope q(true);
        EXPECT_TRUE(quiet);
    }
    EXPECT_FALSE(quiet);
}

// A run draws its progress a few times a second however often it reports:
// the first state of a line at once, then nothing until the interval has
// passed, and the last state when the line ends.
TEST_F(MessagesTest, ProgressIsDrawnAtMostOncePerInterval) {
    const double interval = setProgressInterval(3600);
    ChannelScope fresh(currentChannels());  // a new scope starts with no line drawn
    testing::internal::CaptureStdout();
    // Of these 101 calls only the first is drawn. Each later one replaces the pending state, so
    // endProgress(true) draws 100% and then the newline. The next line again starts with an
    // immediate drawing.
    for (int i = 0; i <= 100; ++i) progress("%d%% done", i);
    endProgress(true);
    progress("second line %d", 1);
    progress("second line %d", 2);
    endProgress(false);  // no newline: the pending state is not drawn
    std::string out = testing::internal::GetCapturedStdout();
    setProgressInterval(interval);
    EXPECT_EQ("\r0% done\r100% done\n\rsecond line 1", out);
}

struct Captured {
    std::vector<std::pair<Channel, std::string>> lines;
    // A static function fits the plain function pointer in Channels, and the object comes back
    // through context. The text is copied with its length, so nothing depends on the buffer after
    // the call.
    static void sink(void* context, Channel c, const char* text, std::size_t n) {
        static_cast<Captured*>(context)->lines.emplace_back(c, std::string(text, n));
    }
};

TEST_F(MessagesTest, SinkReceivesEveryChannelAndScopeRestoresTheStreams) {
    Captured got;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        Channels c;
        // With a sink set, the messages bypass the standard streams, as the empty standard output
        // below confirms. Progress text arrives without the carriage return that the streams get.
        c.sink = Captured::sink;
        c.context = &got;
        ChannelScope scope(c);
        warning("w %d\n", 1);
        info("i\n");
        stepLine("step %s\n", "s");
        progress("p %d", 5);
        progress(nullptr);  // within the interval: pending, drawn by the end of the line
        endProgress(true);
    }
    warning("after\n");
    EXPECT_EQ("WARNING- after\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // The spinner's position depends on what ran earlier in this thread, so the expected character
    // is taken from the result, and the last check only tests that it is one character long. The
    // size test in that entry prevents reading past the end when too few lines arrived.
    const std::vector<std::pair<Channel, std::string>> expected = {
        {Channel::kWarning, "WARNING- w 1\n"},
        {Channel::kInfo, "INFO- i\n"},
        {Channel::kStep, "step s\n"},
        {Channel::kProgress, "p 5"},
        {Channel::kProgress, got.lines.size() > 4 ? got.lines[4].second : ""},
        {Channel::kProgressEnd, "\n"},
    };
    ASSERT_EQ(expected.size(), got.lines.size());
    EXPECT_EQ(expected, got.lines);
    EXPECT_EQ(1u, got.lines[4].second.size());  // a spinner character
}

// Two threads with different settings: each keeps its own.
TEST_F(MessagesTest, QuietAndSinkArePerThread) {
    Captured a, b;
    // Each thread writes to its own Captured, so no lock is needed, and the results are read only
    // after both joins. The yield encourages the two loops to interleave, which would expose a
    // shared setting.
    auto work = [](Captured* into, bool silent) {
        Channels c;
        c.sink = Captured::sink;
        c.context = into;
        c.quiet = silent;
        ChannelScope scope(c);
        for (int i = 0; i < 200; ++i) {
            info("%d\n", i);
            std::this_thread::yield();
        }
    };
    std::thread ta(work, &a, false), tb(work, &b, true);
    ta.join();
    tb.join();
    EXPECT_EQ(200u, a.lines.size());
    EXPECT_TRUE(b.lines.empty());
    EXPECT_FALSE(quiet);  // this thread's own setting is untouched
}

// The prefix shows which handler ran, since both receive the same text from error().
[[noreturn]] void throwThreadFatal(const char* msg) { throw std::runtime_error(std::string("thread:") + msg); }

TEST_F(MessagesTest, ThreadHandlerComesFirstAndIsRestoredAfterAThrow) {
    setFatalHandler(throwFatal);
    try {
        Channels c;
        c.fatal = throwThreadFatal;
        c.quiet = true;
        ChannelScope scope(c);
        error("inner\n");
    } catch (const Fatal&) {
        // This clause has to come before the one for runtime_error, which would otherwise also
        // accept a Fatal.
        FAIL() << "the process handler ran instead of the thread's";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("thread:\nERROR- inner\n", e.what());
    }
    // The thread's settings had quiet on, so seeing false here proves the scope was undone while
    // the exception passed through it. After that, error() reaches the process handler again.
    EXPECT_FALSE(quiet);
    EXPECT_THROW(error("outer\n"), Fatal);
}

}  // namespace
}  // namespace trimend
