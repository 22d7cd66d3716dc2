/*
 * Checks what a process sees inside the private system root and what is left of it outside. Two
 * cases use ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT and make their checks from within: paths,
 * permissions and network. The others start a shell through test::sandbox::run with a temporary
 * state folder, then judge from the host by its exit code, its output, the files kept in that
 * folder and the processes still listed in /proc. The helpers below serve both kinds by listing
 * folders, finding processes and telling mount points from stray files.
 */
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "Foundation/Text.hpp"
#include "Net/HTTP.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/PrivateSystemRoot.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to give the same list on
    // every run.
    std::sort(names.begin(), names.end());
    return names;
}

// Pids of the processes whose command line holds `marker` (host-wide).
std::vector<std::string> processesWith(const std::string& marker) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Folders in /proc that stand for a process are named by digits alone; names such as
        // "self" or "meminfo" are passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string commandLine = test::readFile(entry.path() / "cmdline");
        // The kernel separates the arguments in cmdline with NUL bytes; as spaces, they let a
        // marker that holds a space match across arguments.
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        if (commandLine.find(marker) != std::string::npos) found.push_back(name);
    }
    return found;
}

// What a fresh folder inside holds besides the test's own files: the mount
// points of the checkout and build folders when they lie below it.
std::vector<std::string> mountPointsBelow(const fs::path& fresh) {
    std::vector<std::string> names;
    for (const fs::path& folder : {test::sourceDirectory(), fs::path(ORVENKAST_BINARY_DIR)}) {
        const fs::path relative = folder.lexically_relative(fresh);
        // With fresh = /tmp, the folder /tmp/work/build gives "work/build" and so the name "work",
        // while /home/build gives "../home/build" and is skipped as lying elsewhere.
        if (relative.empty() || *relative.begin() == "..") continue;
        names.push_back(relative.begin()->string());
    }
    return names;
}

bool isMountPointBelow(const fs::path& fresh, const std::string& name) {
    const auto points = mountPointsBelow(fresh);
    return std::find(points.begin(), points.end(), name) != points.end();
}

// Goes straight into a test body, because FAIL and GTEST_SKIP return from the function they stand
// in; inside a helper they would leave the test running. An empty reason means the sandbox can be
// used, and required() turns a skip into a failure.
#define REQUIRE_SANDBOX()                                                           \
    do {                                                                            \
        const std::string reason = test::sandbox::whyUnavailable();                 \
        if (!reason.empty()) {                                                      \
            if (test::sandbox::required()) FAIL() << reason;                        \
            GTEST_SKIP() << reason;                                                 \
        }                                                                           \
    } while (false)

}  // namespace

TEST(PrivateSystemRootAsRoot, InsideTheMacPathsAreFreshAndTheHostIsReadOnly) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    EXPECT_EQ(::geteuid(), 0u);
    // Process 1 is the helper program itself, which shows that the test has its own process
    // numbering and does not see the host's init.
    EXPECT_EQ(fs::read_symlink("/proc/1/exe").filename(), "PrivateSystemRoot");
    EXPECT_TRUE(entries("/Library").empty());
    EXPECT_TRUE(entries("/Applications").empty());
    EXPECT_TRUE(entries("/run").empty());
    // The leading 1 is the sticky bit: anyone may create files in /tmp, but not remove those of
    // others.
    EXPECT_EQ(test::fileMode("/tmp"), 01777);
    EXPECT_EQ(test::fileMode("/root"), 0700);
    EXPECT_EQ(std::getenv("HOME"), std::string("/root"));
    // Only what this test process made itself lies in /tmp and root's home.
    for (const auto& name : entries("/tmp")) {
        EXPECT_TRUE(name.starts_with("orvenkast-test-") || isMountPointBelow("/tmp", name)) << name;
    }
    for (const auto& name : entries("/root")) EXPECT_TRUE(isMountPointBelow("/root", name)) << name;

    // The host's folders cannot be written; the build folder and the scratch
    // folder can.
    EXPECT_NE(::mkdir("/etc/orvenkast-sandbox-probe", 0700), 0);
    // EROFS tells a read-only mount from a plain permission refusal; errno has to be read before
    // another call can change it.
    EXPECT_EQ(errno, EROFS);
    EXPECT_NE(::mkdir((test::sourceDirectory() / "orvenkast-sandbox-probe").c_str(), 0700), 0);
    EXPECT_TRUE(fs::exists(test::sourceDirectory() / "CMakeLists.txt"));
    const fs::path probe = fs::path(ORVENKAST_BINARY_DIR) / ("sandbox-probe-" + text::fromInteger(::getpid()));
    test::writeFile(probe, "x");
    EXPECT_EQ(test::readFile(probe), "x");
    fs::remove(probe);
    test::writeFile(test::scratchDirectory() / "probe", "y");
    EXPECT_EQ(test::readFile(test::scratchDirectory() / "probe"), "y");
}

TEST(PrivateSystemRootAsRoot, OnlyTheLoopbackInterfaceIsThereAndItIsUp) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    std::vector<std::string> interfaces;
    if (auto* list = ::if_nameindex()) {
        // if_nameindex ends its array with an entry whose index is 0, and the array has to go back
        // through if_freenameindex.
        for (auto* item = list; item->if_index != 0; ++item) interfaces.emplace_back(item->if_name);
        ::if_freenameindex(list);
    }
    EXPECT_EQ(interfaces, std::vector<std::string>{"lo"});
    // A fixed port inside clashes with nothing outside: the development
    // portal's own port is free here whatever the host runs on it.
    test::LoopbackServer server(test::LoopbackServer::Scheme::http, 18766);
    server.answer("/ping", {200, "pong"});
    EXPECT_EQ(HTTP::string(server.url("/ping"), 5s), "pong");
}

TEST(PrivateSystemRootAsRoot, TheFreshFoldersStayInTheStateFolderForTheCallerToRead) {
    REQUIRE_SANDBOX();
    test::TemporaryDirectory state;
    // The && chain reaches "exit 7" only if both writes worked, so the 7 proves the writes and
    // also that the command's own exit code comes through unchanged.
    const auto result = test::sandbox::run(
        "/bin/sh", {"-c", "echo agent > /Library/made-inside && echo home > /root/made-inside && exit 7"},
        {.state = state.path(), .visible = {}, .timeout = 60s});
    EXPECT_EQ(result.exitCode, 7) << result.standardError;
    // What is /Library inside lies in state/Library outside, and root's home lies in state/home.
    EXPECT_EQ(test::readFile(state / "Library/made-inside"), "agent\n");
    EXPECT_EQ(test::readFile(state / "home/made-inside"), "home\n");
    EXPECT_FALSE(fs::exists("/Library/made-inside"));
}

TEST(PrivateSystemRootAsRoot, AFreshHostFolderIsEmptyAndWritableInsideAndKeptInTheStateFolder) {
    REQUIRE_SANDBOX();
    test::TemporaryDirectory state;
    // The host's folder must hold something, or the count of 0 taken inside would prove nothing.
    ASSERT_FALSE(entries("/etc/ssl/certs").empty());
    const auto result = test::sandbox::run(
        "/bin/sh", {"-c", "ls -A /etc/ssl/certs | wc -l && echo ca > /etc/ssl/certs/made-inside && ls /etc/ssl"},
        {.state = state.path(), .visible = {}, .fresh = {"/etc/ssl/certs"}, .timeout = 60s});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    // The first output line is the count from wc, taken before the file is made; the lines after
    // it come from ls /etc/ssl.
    EXPECT_EQ(result.standardOutput.substr(0, result.standardOutput.find('\n')), "0");
    EXPECT_NE(result.standardOutput.find("certs"), std::string::npos);  // the rest of /etc/ssl stays
    EXPECT_EQ(test::readFile(state / "fresh/0/made-inside"), "ca\n");
    EXPECT_FALSE(fs::exists("/etc/ssl/certs/made-inside"));
}

TEST(PrivateSystemRootAsRoot, ReapsOrphansAndEndsWhatIsLeftWhenTheCommandEnds) {
    REQUIRE_SANDBOX();
    test::TemporaryDirectory state;
    // The pid keeps the marker distinct between test runs going on at the same time, since
    // processesWith searches the whole host.
    const std::string marker = "orvenkast-sandbox-orphan-" + text::fromInteger(::getpid());
    // An orphan that ends at once must not stay a zombie; one that lingers
    // (in its own session, as a daemon would) must end with the command.
    const std::string script =
        "(sh -c 'exit 0' &); sleep 0.5; "
        "zombies=$(grep -l '^[0-9]* ([^)]*) Z' /proc/[0-9]*/stat 2>/dev/null | wc -l); "
        "setsid sh -c 'sleep 300; :' " + marker + " </dev/null >/dev/null 2>&1 & "
        "sleep 0.2; echo zombies=$zombies";
    // The script counts zombies half a second after the first orphan ended, and starts the
    // lingering one afterwards. The ":" behind "sleep 300" keeps that shell from replacing itself
    // with sleep, which would drop the marker from the command line.
    const auto result = test::sandbox::run("/bin/sh", {"-c", script}, {.state = state.path(), .visible = {}, .timeout = 60s});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "zombies=0\n");
    EXPECT_TRUE(processesWith(marker).empty());
}

TEST(PrivateSystemRootAsRoot, ASignalToTheHelperEndsEverythingInside) {
    REQUIRE_SANDBOX();
    test::TemporaryDirectory state;
    const std::string marker = "orvenkast-sandbox-timeout-" + text::fromInteger(::getpid());
    // The runner's time limit sends SIGTERM to the helper.
    EXPECT_NE(test::thrownError([&] {
                  // The marker follows the script, so the shell takes it as $0 and it shows up in
                  // the command line that processesWith reads.
                  test::sandbox::run("/bin/sh", {"-c", "sleep 300; :", marker},
                                     {.state = state.path(), .visible = {}, .timeout = 1s});
              }),
              "<no error>");
    // The processes may need a moment to end after the error is thrown, so this polls for up to 5
    // seconds (50 times 100 ms) and leaves early once none is found.
    for (int i = 0; i < 50 && !processesWith(marker).empty(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(processesWith(marker).empty());
}
