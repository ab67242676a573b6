#pragma once
// What the test programs share: the kernel set up and silenced for a test, and
// scratch folders (ScratchDir, scratch_dir.h).

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/messages.h"
#include "scratch_dir.h"

namespace trimend::test {

/// The tolerance every repair test runs with.
constexpr double kTestTolerance = 0.0001;

/// Sets up the kernel and silences its messages until the end of the scope
/// (then the previous quiet setting is back).
class QuietKernel {
public:
    explicit QuietKernel(double tolerance = kTestTolerance) : silence_((initKernel(tolerance), true)) {}

private:
    QuietScope silence_;
};

/// Fixture: every test starts on a freshly set up, quiet kernel; loud again after it.
/// A fixture that needs more in SetUp calls QuietKernelTest::SetUp() first.
class QuietKernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        initKernel(kTestTolerance);
        quiet = true;
    }
    void TearDown() override { quiet = false; }
};

}  // namespace trimend::test
