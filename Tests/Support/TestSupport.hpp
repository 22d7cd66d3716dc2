#pragma once
// Helpers shared by the test executables.

#include <sys/types.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Tools.hpp"

namespace orvenkast {
class LogFile;
}

namespace orvenkast::test {

/// A fresh folder below the test process's own scratch folder, removed
/// (with its contents) when the value goes away.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

/// The scratch folder of this test process (its ORVENKAST_HOME lives in it).
const std::filesystem::path& scratchDirectory();

/// Writes `content` to `path`, creating parent folders.
void writeFile(const std::filesystem::path& path, std::string_view content);
/// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::filesystem::path& path);
/// POSIX permission bits of a path (e.g. 0600), or -1.
int fileMode(const std::filesystem::path& path);

/// A test helper program built into the helpers folder.
std::filesystem::path helperProgram(std::string_view name);
/// A Linux stand-in of a macOS tool, as built into the build folder's bundle.
std::filesystem::path standInProgram(std::string_view name);
/// The tool table of the tests: the stand-ins of the build folder's bundle.
/// A test process runs outside any bundle, where the built-in table finds no
/// stand-ins, so every test that runs a macOS tool passes this one.
ToolTable standInTools();
/// The PostgreSQL server package packed from Debian's binaries at build
/// time ("postgresql-macos-universal.tar.gz"; target orvenkast_postgres_fixture).
std::filesystem::path postgresPackageFixture();

/// Why a real PostgreSQL server cannot run in this process (initdb refuses
/// root; the server needs Debian's socket folder), or "" when it can.
std::string whyRealPostgresCannotRun();
/// Whether the run requires those tests (ORVENKAST_REQUIRE_POSTGRES, set by
/// scripts/test.sh for its unprivileged pass): then they fail instead of skipping.
bool realPostgresRequired();
/// Whether the run requires the tests that need root (ORVENKAST_REQUIRE_ROOT
/// set, as CI's root pass sets it): then they fail instead of skipping.
bool rootRequired();
/// The Java 8 package the tests' download server serves (JavaStandIn as
/// jdk1.8.0_202/bin/java); built by the target orvenkast_java_fixture.
std::filesystem::path javaPackageFixture();
/// The folder of RustDesk's disk images for the tests ("rustdesk-macos-x64.dmg",
/// "rustdesk-macos-arm64.dmg", "rustdesk-macos-tampered.dmg": RustDeskStandIn as
/// a signed RustDesk.app in the hdiutil stand-in's format); built by the
/// target orvenkast_rustdesk_fixtures.
std::filesystem::path rustDeskImageFixtures();
/// The launcher's application bundle in the build folder.
std::filesystem::path appBundle();
/// The repository's source folder.
std::filesystem::path sourceDirectory();

/// What `body` threw, as "<TypeName>: <description>" (our errors and any
/// std::exception), or "<no error>".
std::string thrownError(const std::function<void()>& body);
/// The same for an error held in an exception_ptr ("<no error>" for null).
std::string thrownError(const std::exception_ptr& error);

/// A callable running on a std::thread of its own. `join()` waits for it and
/// hands back what it threw (null when it returned), so that a failure on
/// the thread fails the test instead of ending the process through
/// std::terminate. Destroying the value joins too.
class ThreadRun {
public:
    explicit ThreadRun(std::function<void()> body);
    ~ThreadRun();
    ThreadRun(const ThreadRun&) = delete;
    ThreadRun& operator=(const ThreadRun&) = delete;
    /// Waits for the callable; its exception, or null. Call once.
    std::exception_ptr join();

private:
    std::exception_ptr error_;
    std::thread thread_;
};
/// Starts `body` on a thread of its own (see ThreadRun):
///   auto other = test::runOnThread([&] { java.ensure(first.callback()); });
///   …
///   EXPECT_EQ(test::thrownError(other.join()), "<no error>");
ThreadRun runOnThread(std::function<void()> body);

/// A process id that names no process: a child that has already been reaped.
pid_t deadProcessID();

/// What every test starts from, set before each test by the test main (and
/// usable by a test that must start over): the shared logs' queued lines
/// written, then an empty home folder (ORVENKAST_HOME: the data folder, the
/// Applications folder and the Desktop), the process online again, the
/// shared ERP resolver's caches forgotten, and the launcher's program
/// defaults (its diagnostic and remote-support logs, its User-Agent).
void resetProcessState();
/// The messages of a log's lines, without time and process id (flushes first).
std::vector<std::string> logMessages(LogFile& log);

/// The lines of a text without their line ends (a final empty line dropped).
std::vector<std::string> lines(std::string_view text);

/// Every item below a folder by relative path: a file's content and mode,
/// a link's target, "(folder)" for a folder; to show a folder unchanged.
std::map<std::string, std::string> folderSnapshot(const std::filesystem::path& folder);

/// A status callback that keeps every line it gets, from any thread.
class StatusRecorder {
public:
    std::function<void(std::string)> callback();
    std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace orvenkast::test

/// In a test or a fixture's SetUp: skip (or, when required, fail) with
/// `reason` unless this process runs as root. Such tests live in a suite
/// whose name ends in "AsRoot", which gives them the CTest label "root".
#define ORVENKAST_REQUIRE_RUNNING_AS_ROOT(reason)                           \
    do {                                                                    \
        if (::geteuid() != 0) {                                             \
            if (::orvenkast::test::rootRequired()) FAIL() << "needs root: " << (reason); \
            GTEST_SKIP() << "needs root: " << (reason);                     \
        }                                                                   \
    } while (false)

/// In a fixture's SetUp: skip (or, when required, fail) unless a real
/// PostgreSQL server can run here.
#define ORVENKAST_REQUIRE_REAL_POSTGRES()                                   \
    do {                                                                    \
        const std::string orvenkastReason = ::orvenkast::test::whyRealPostgresCannotRun(); \
        if (!orvenkastReason.empty()) {                                     \
            if (::orvenkast::test::realPostgresRequired()) FAIL() << orvenkastReason; \
            GTEST_SKIP() << orvenkastReason;                                \
        }                                                                   \
    } while (false)
