// Child processes: start, exit status, kill by id, start failures, output file.
#include "child_process.h"

#include <gtest/gtest.h>

#include <chrono>

#include "temp_folder.h"

namespace pralix {
namespace {

using namespace std::chrono_literals;

// Runs real shell commands as children and checks what the parent sees of them. A start gives a
// child object, or null with a reason; waitForExit then gives the exit status, or nothing if the
// time runs out first.
TEST(Platform_ChildProcess, ReportsTheExitStatus) {
    auto child = ChildProcess::start({"sh", "-c", "exit 3"});
    ASSERT_TRUE(child);
    EXPECT_GT(child->id(), 0);
    EXPECT_EQ(child->waitForExit(10s), 3);
    EXPECT_FALSE(child->isRunning());
}

TEST(Platform_ChildProcess, KillEndsARunningChild) {
    auto child = ChildProcess::start({"sleep", "60"});
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->isRunning());
    // A wait of 0 ms only polls.
    EXPECT_FALSE(child->waitForExit(0ms).has_value());
    child->kill();
    // No wait is needed in between: once kill returns, the child has ended.
    EXPECT_FALSE(child->isRunning());
    // Death by signal 9 reads as 128 + 9 = 137, as in a shell.
    EXPECT_EQ(child->waitForExit(0ms), 128 + 9);
}

TEST(Platform_ChildProcess, AProgramThatDoesNotExistGivesNullAndTheReason) {
    std::string error;
    EXPECT_FALSE(ChildProcess::start({"pralix-no-such-program"}, &error));
    EXPECT_NE(error.find("pralix-no-such-program"), std::string::npos) << error;
    EXPECT_FALSE(ChildProcess::start({}, &error));
}

TEST(Platform_ChildProcess, OutputGoesToTheFile) {
    test::TempFolder folder;
    auto child = ChildProcess::start({"sh", "-c", "echo out; echo err >&2"}, nullptr,
                                     folder.file("log.txt"));
    ASSERT_TRUE(child);
    ASSERT_EQ(child->waitForExit(10s), 0);
    EXPECT_EQ(folder.read("log.txt"), "out\nerr\n");
}

}  // namespace
}  // namespace pralix
