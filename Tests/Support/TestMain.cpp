// main() of every test executable. Each test process gets a scratch folder
// of its own and, inside it, ORVENKAST_HOME, set before any code reads the
// data-folder layout. Before every test a listener gives it a fresh start
// (`test::resetProcessState`: an empty home folder, online, no cached ERP
// trust, the launcher's program defaults), so a binary passes run whole, as
// under a debugger, just as it does under CTest, which runs each test in a
// process of its own.
//
// The scratch folder is removed when every test passed, and when the
// process is interrupted (SIGINT, SIGTERM): by the server watchdog once the
// process has ended and its PostgreSQL servers have stopped; unless
// ORVENKAST_KEEP_TEST_FILES is set. A failed or killed test process leaves
// it for a look.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "Foundation/ProcessSetup.hpp"
#include "Logging/LogFile.hpp"
#include "Support/ServerWatchdog.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast::test {
std::filesystem::path& scratchStorage();
}

namespace {

class FreshStartForEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { orvenkast::test::resetProcessState(); }
};

bool keepTestFiles() { return getenv("ORVENKAST_KEEP_TEST_FILES") != nullptr; }

int interruptionPipe = -1;

void onInterruption(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    (void)!::write(interruptionPipe, &byte, 1);
    errno = saved;
}

/// SIGINT and SIGTERM end the process by that signal after a clean-up on a
/// thread of its own (a handler may do next to nothing): the shared logs
/// written and closed, then the scratch folder handed to the server
/// watchdog, which removes it once the process has ended and its servers
/// have stopped. A second signal of the same kind ends the process at once
/// (the watchdog still stops the servers). Call with both signals blocked,
/// so that one that comes before the handler is in place waits for it.
void cleanUpWhenInterrupted(const std::filesystem::path& scratch) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    interruptionPipe = ends[1];
    std::thread([readEnd = ends[0], scratch] {
        unsigned char number = 0;
        while (::read(readEnd, &number, 1) < 0 && errno == EINTR) {
        }
        orvenkast::LogFile::closeShared();
        if (!keepTestFiles() && !orvenkast::test::removeAfterExit(scratch)) {
            std::error_code error;
            std::filesystem::remove_all(scratch, error);
        }
        ::signal(number, SIG_DFL);
        sigset_t own;
        sigemptyset(&own);
        sigaddset(&own, number);
        ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
        ::raise(number);
        ::_exit(128 + number);
    }).detach();
    struct sigaction action {};
    action.sa_handler = onInterruption;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM}) ::sigaction(number, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && argv[1] == orvenkast::test::serverWatchdogArgument) return orvenkast::test::runServerWatchdog();
    orvenkast::initializeProcess();
    sigset_t interruptions;
    sigemptyset(&interruptions);
    sigaddset(&interruptions, SIGINT);
    sigaddset(&interruptions, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &interruptions, nullptr);
    const char* base = getenv("ORVENKAST_TEST_TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvenkast-test-XXXXXX";
    if (!mkdtemp(pattern.data())) return 2;
    const std::filesystem::path scratch(pattern);
    orvenkast::test::scratchStorage() = scratch;
    std::filesystem::create_directories(scratch / "home");
    setenv("ORVENKAST_HOME", (scratch / "home").c_str(), 1);
    unsetenv("ORVENKAST_DOWNLOAD_BASE_URL");
    cleanUpWhenInterrupted(scratch);
    ::sigprocmask(SIG_UNBLOCK, &interruptions, nullptr);

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStartForEachTest);
    const int result = RUN_ALL_TESTS();
    // A line logged after this (the EXITED line of a child that outlived its
    // test) would create the data folder again inside the removed one.
    orvenkast::LogFile::closeShared();
    if (result == 0 && !keepTestFiles()) {
        std::error_code error;
        std::filesystem::remove_all(scratch, error);
    }
    return result;
}
