#pragma once
// Tests that need a Mac's fixed system paths (/Library, /Applications,
// root's home, /run) run inside a private system root: the helper program
// PrivateSystemRoot (Tests/Support/Helpers) puts a command into new mount,
// network and PID namespaces over a chrooted copy of the host's folders with
// those paths fresh, the build folder and the test's scratch folder visible,
// and only the loopback network. Nothing inside touches the host's folders
// or ports, so such tests run in parallel.
//
// The simplest use re-runs the current test inside:
//
//     TEST(AgentBinary, Something) {
//         ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
//         ...  // runs only inside, as root, at the real fixed paths
//     }
//
// Outside, the macro runs the test binary filtered to this test in a private
// system root and checks that it passed; inside, it lets the body run. The
// root needs root rights and a kernel that grants the namespaces: elsewhere
// the test skips with the reason, and under ORVENKAST_REQUIRE_SANDBOX or
// ORVENKAST_REQUIRE_ROOT (which scripts/test.sh sets for its root pass, as
// CI runs) it fails instead. Such tests live in suites named "...AsRoot".

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Process/ProcessResult.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast::test::sandbox {

/// Why a private system root cannot be made here ("" when it can): not
/// root, or the kernel refused a namespace, a mount or the chroot (the
/// helper's message). Probed once per process.
std::string whyUnavailable();
/// Whether the run requires these tests (ORVENKAST_REQUIRE_SANDBOX, or
/// ORVENKAST_REQUIRE_ROOT as for every root test).
bool required();
/// True inside a private system root.
bool inside();

struct Options {
    /// Where the root keeps its fresh folders (Library, Applications, tmp,
    /// run, home): an existing folder that outlives the run, so the caller
    /// can look at what was left there.
    std::filesystem::path state;
    /// Folders visible at their own paths besides the build folder and the
    /// scratch folder of this test process.
    std::vector<std::filesystem::path> visible;
    /// Folders of the host (such as /etc/ssl/certs) that are fresh, empty
    /// and writable inside.
    std::vector<std::filesystem::path> fresh{};
    std::chrono::milliseconds timeout = std::chrono::minutes(9);
};

/// Runs `program` inside a fresh private system root and waits for it.
/// Throws LauncherError as ProcessRunner does (start failure, time-out).
ProcessResult run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const Options& options);

/// Runs this test binary, filtered to the current test, inside a private
/// system root whose fresh folders lie in `state`, `fresh` among them.
ProcessResult runCurrentTest(const std::filesystem::path& state, const std::vector<std::filesystem::path>& fresh = {});

}  // namespace orvenkast::test::sandbox

/// At the top of a test body: outside a private system root, run this test
/// inside one (or skip or fail, see above) and stop; inside, go on.
#define ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT() ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT_WITH_FRESH()

/// The same, with these folders of the host fresh, empty and writable
/// inside (Options::fresh): ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT_WITH_FRESH("/etc/ssl/certs").
#define ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT_WITH_FRESH(...)                                            \
    do {                                                                                               \
        if (!::orvenkast::test::sandbox::inside()) {                                                   \
            const std::string orvenkastReason = ::orvenkast::test::sandbox::whyUnavailable();           \
            if (!orvenkastReason.empty()) {                                                            \
                if (::orvenkast::test::sandbox::required()) FAIL() << orvenkastReason;                 \
                GTEST_SKIP() << orvenkastReason;                                                       \
            }                                                                                          \
            const ::orvenkast::test::TemporaryDirectory orvenkastState;                                 \
            const auto orvenkastResult = ::orvenkast::test::sandbox::runCurrentTest(orvenkastState.path(), {__VA_ARGS__}); \
            EXPECT_EQ(orvenkastResult.exitCode, 0)                                                     \
                << "inside the private system root:\n"                                                 \
                << orvenkastResult.standardOutput << orvenkastResult.standardError;                     \
            return;                                                                                    \
        }                                                                                              \
    } while (false)
