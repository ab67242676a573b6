#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "MESH_STRUCTURE/messages.h"

namespace trimend {
namespace {

struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void throwFatal(const char* msg) { throw Fatal(msg); }

// Restores the kernel's process-wide state after each test.
class MessagesTest : public ::testing::Test {
protected:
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
    EXPECT_EXIT(error("fatal %d\n", 7), ::testing::ExitedWithCode(255), "\nERROR- fatal 7\n");
}

TEST_F(MessagesTest, SpinnerCyclesThroughFourCharacters) {
    // The position is process-wide, so only the cycle is checked, not its start.
    const std::string cycle = "-\\|/";
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; ++i) progress(nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(10u, out.size());
    size_t start = cycle.find(out[1]);
    ASSERT_NE(std::string::npos, start);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ('\r', out[2 * i]);
        EXPECT_EQ(cycle[(start + i) % 4], out[2 * i + 1]) << "call " << i;
    }
}

TEST_F(MessagesTest, LongMessagesAreNotCutOrOverrun) {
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

}  // namespace
}  // namespace trimend
