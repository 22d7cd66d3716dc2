/*
 * Turns a program and its folders into one command line for the PrivateSystemRoot helper and runs
 * that through ProcessRunner. The probe in whyUnavailable and the re-run in runCurrentTest both go
 * through run, so what the probe learns holds for the same path the tests take. The probe's answer
 * is kept for the process, while inside reads the environment at each call and is what keeps a
 * re-run test from starting yet another root.
 */
#include "Support/PrivateSystemRoot.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "Foundation/Bundle.hpp"
#include "Process/ProcessRunner.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast::test::sandbox {

std::string whyUnavailable() {
    static std::once_flag once;
    static std::string reason;
    std::call_once(once, [] {
        if (::geteuid() != 0) {
            reason = "the private system root needs root (CI runs these tests as root)";
            return;
        }
        // Make one for nothing but /bin/true: a refused namespace, mount or
        // chroot shows here with the helper's own words.
        const TemporaryDirectory state;
        // A start failure or time-out arrives as an exception, a refusal as an exit code. Both
        // must end as text in reason: an exception that left this lambda would leave the flag
        // unset, and the next call would probe again.
        try {
            const auto result = run("/bin/true", {}, {.state = state.path(), .visible = {}, .timeout = std::chrono::seconds(60)});
            if (result.exitCode != 0) {
                reason = "no private system root here: " +
                         (result.standardError.empty() ? result.errorSummary() : result.standardError);
            }
        } catch (const std::exception& error) {
            reason = std::string("no private system root here: ") + error.what();
        }
    });
    return reason;
}

bool required() { return std::getenv("ORVENKAST_REQUIRE_SANDBOX") != nullptr || rootRequired(); }

bool inside() { return std::getenv("ORVENKAST_IN_PRIVATE_SYSTEM_ROOT") != nullptr; }

ProcessResult run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const Options& options) {
    // The source folder too (read-only), for checkouts below /tmp or root's
    // home, which are fresh inside.
    std::vector<std::string> words = {"--state",   options.state.string(), "--visible", ORVENKAST_BINARY_DIR,
                                      "--visible", scratchDirectory().string(), "--readable",
                                      sourceDirectory().string()};
    for (const auto& folder : options.visible) {
        words.push_back("--visible");
        words.push_back(folder.string());
    }
    for (const auto& folder : options.fresh) {
        words.push_back("--fresh");
        words.push_back(folder.string());
    }
    // Ends the helper's own options, so that an argument such as --gtest_filter=A.B goes to the
    // program.
    words.push_back("--");
    words.push_back(program.string());
    words.insert(words.end(), arguments.begin(), arguments.end());

    ProcessOptions processOptions;
    processOptions.timeout = options.timeout;
    processOptions.operation = "Raíz privada de pruebas";
    processOptions.captureOutput = true;
    // Inside, /tmp is fresh: a scratch base from outside would not exist.
    processOptions.removeInherited = {"ORVENKAST_TEST_TMPDIR", "TMPDIR"};
    return ProcessRunner::runBlocking(helperProgram("PrivateSystemRoot"), words, processOptions);
}

ProcessResult runCurrentTest(const std::filesystem::path& state, const std::vector<std::filesystem::path>& fresh) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite AgentBinary and test Something give "AgentBinary.Something". Outside a running test
    // there is no current test info to read, so call this from a test body.
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    return run(bundle::runningExecutablePath(), {"--gtest_filter=" + filter, "--gtest_color=no"},
               {.state = state, .visible = {}, .fresh = fresh, .timeout = std::chrono::minutes(9)});
}

}  // namespace orvenkast::test::sandbox
