// A test binary with the shared test main whose tests act out, for the test
// main's own tests, what a test process can meet at its end. Not a CTest
// test: the tests in TestMainTests.cpp and RealPostgres/ run one of these by
// name in a child and look at what it leaves behind.
//   ProbeRun.ChildOutlivesItsTest
//     passes while a child started through the process runner still runs;
//     the child ends once the scratch folder is gone, and the process's exit
//     waits for the runner's EXITED line of it, so that a late line lands
//     every time rather than by chance
//   ProbeRun.SleepsUntilSignalled
//     writes an empty file where ORVENKAST_PROBE_REPORT says and sleeps until
//     a signal ends the process
//   ProbeServer.RunsUntilSignalled
//     the same with a real PostgreSQL server running, whose data folder the
//     file holds

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Foundation/FileIO.hpp"
#include "Logging/LogFile.hpp"
#include "Process/ProcessRunner.hpp"
#include "Support/RealPostgres.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::atomic<bool> runEnded{false};

void waitForTheRunsLastLine() {
    for (int i = 0; i < 1500 && !runEnded; ++i) std::this_thread::sleep_for(10ms);
    LogFile::flushShared();
}

TEST(ProbeRun, ChildOutlivesItsTest) {
    ASSERT_EQ(std::atexit(waitForTheRunsLastLine), 0);
    ProcessOptions options;
    options.operation = "probe child";
    options.timeout = 10s;
    options.captureOutput = false;
    ProcessRunner::run("/bin/sh", {"-c", "while [ -e \"$1\" ]; do sleep 0.01; done", "sh", test::scratchDirectory().string()},
                       options, [](std::optional<ProcessResult>, std::exception_ptr) { runEnded = true; });
}

void reportAndSleep(std::string_view report) {
    const char* path = getenv("ORVENKAST_PROBE_REPORT");
    ASSERT_TRUE(path && *path);
    replaceFileAtomically(path, report, 0600);
    std::this_thread::sleep_for(120s);
    FAIL() << "no signal came";
}

TEST(ProbeRun, SleepsUntilSignalled) { reportAndSleep(""); }

class ProbeServer : public test::RealPostgresTest {};

TEST_F(ProbeServer, RunsUntilSignalled) { reportAndSleep(startInstalledServer().dataFolder().string()); }

}  // namespace
}  // namespace orvenkast
