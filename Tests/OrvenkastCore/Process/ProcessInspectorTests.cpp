/*
 * Checks which executable a process is said to run, and whether an id is said to have ended. The
 * first test starts a child from a private copy of sleep and deletes that copy while the child
 * runs; the second sets a reaped child's id against live and special ones.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "Process/ProcessInspector.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;

TEST(ProcessInspector, ExecutableOfLiveMissingAndReplacedProcesses) {
    EXPECT_EQ(ProcessInspector::executablePath(::getpid()), std::filesystem::canonical("/proc/self/exe"));
    EXPECT_EQ(ProcessInspector::executablePath(0), std::nullopt);
    EXPECT_EQ(ProcessInspector::executablePath(-5), std::nullopt);
    // Far above the highest id Linux hands out, 4194304, so no process can have it.
    EXPECT_EQ(ProcessInspector::executablePath(0x3fffffff), std::nullopt);

    // A server whose binary was replaced by an update is still recognised by
    // the path it was started from.
    test::TemporaryDirectory dir;
    const auto copy = dir / "postgres";
    std::filesystem::copy_file(std::filesystem::canonical("/bin/sleep"), copy);
    // Between fork and exec the child still runs the test program, hence the polling below, which
    // gives up after about five seconds.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(copy.c_str(), copy.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // Wait until the child runs the copy rather than the test program.
    for (int i = 0; i < 500 && ProcessInspector::executablePath(child) != copy; ++i) ::usleep(10000);
    EXPECT_EQ(ProcessInspector::executablePath(child), copy);
    std::filesystem::remove(copy);
    // Linux now adds " (deleted)" to the link in /proc; the answer must come without it.
    EXPECT_EQ(ProcessInspector::executablePath(child), copy);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(ProcessInspector, OnlyAnIdWithoutAProcessHasEnded) {
    EXPECT_TRUE(ProcessInspector::hasEnded(test::deadProcessID()));
    EXPECT_FALSE(ProcessInspector::hasEnded(::getpid()));
    EXPECT_FALSE(ProcessInspector::hasEnded(1)) << "alive, and another user's when we are not root";
    EXPECT_FALSE(ProcessInspector::hasEnded(0)) << "kill(0) would ask about our process group";
    EXPECT_FALSE(ProcessInspector::hasEnded(-1)) << "kill(-1) would ask about every process";
}
