/*
 * Runs real child processes and checks what comes back: exit code or signal, captured output,
 * time-outs, start failures and the lines written to the log. Most tests build their options with
 * optionsFor, which ties the run to a log of its own, and use a probe program whose first argument
 * selects its behaviour. Time bounds are part of several checks: they tell a run that stopped when
 * it should from one that merely ended in the end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Process/ProcessRunner.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
using namespace std::chrono_literals;

namespace {

/// A private diagnostic log for one test, read back as messages.
class CapturedLog {
public:
    CapturedLog() : log_("diag.log", dir_.path(), 1 << 30) {}
    LogFile& log() { return log_; }

    std::vector<std::string> messages() { return test::logMessages(log_); }

private:
    // Must stay declared before log_: the log is opened in this folder, and members are destroyed
    // in reverse order, so the log goes before its folder does.
    test::TemporaryDirectory dir_;
    LogFile log_;
};

// The options keep a plain pointer to the log, so the CapturedLog has to outlive the run,
// including an asynchronous one.
ProcessOptions optionsFor(CapturedLog& log, std::string operation, std::chrono::milliseconds timeout = 30s) {
    ProcessOptions options;
    options.operation = std::move(operation);
    options.timeout = timeout;
    options.log = &log.log();
    return options;
}

std::filesystem::path probe() { return test::helperProgram("ProcessProbe"); }

// The steady clock is unaffected by changes to the system time, which would upset the bounds
// below.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns the bare message of a LauncherError. Any other outcome comes back as the helper worded
// it, so a comparison with an expected message fails and shows what really happened.
std::string launcherErrorOf(const std::function<void()>& body) {
    const std::string thrown = test::thrownError(body);
    const std::string prefix = "LauncherError: ";
    return text::startsWith(thrown, prefix) ? thrown.substr(prefix.size()) : thrown;
}

}  // namespace

// The summary takes the trimmed error text, else the trimmed output, else the exit code. White
// space alone counts as nothing written, as the rows with "  \n" and "\t" show.
TEST(ProcessResult, ErrorSummaryChoosesTrimsAndCuts) {
    // Two bytes in UTF-8, so the limit must count characters: 4000 of them are 8000 bytes. A cut
    // counted in bytes would keep only half as many.
    const std::string enye = "ñ";
    std::string fiveThousand, fourThousand;
    for (int i = 0; i < 5000; ++i) fiveThousand += enye;
    for (int i = 0; i < 4000; ++i) fourThousand += enye;
    struct Case {
        const char* name;
        ProcessResult result;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"nothing written gives the code", {3, "", ""}, "código 3"},
        {"blank error falls back to output", {1, "ok\n", "  \n"}, "ok"},
        {"error wins over output", {1, "out", "\n  falló  \n"}, "falló"},
        {"negative code", {-1, " ", "\t"}, "código -1"},
        {"long error cut to 4000 characters", {1, "", fiveThousand}, fourThousand},
        {"exactly 4000 characters kept", {1, "", fourThousand}, fourThousand},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result.errorSummary(), c.expected) << c.name;
    // Index 4 is the row with the long error, so this line depends on the order of the table. The
    // cut must not split a character.
    EXPECT_TRUE(text::isValidUTF8(cases[4].result.errorSummary()));
}

// An option hides either the argument after it or the text after its own "=". Names are matched
// exactly, letter case included, and the input's length and order are kept.
TEST(ProcessRunner, RedactedHidesExactlyTheSensitiveValues) {
    using Args = std::vector<std::string>;
    struct Case {
        const char* name;
        Args input;
        Args expected;
    };
    // In the row with --password twice, the second one is the value of the first and is hidden;
    // having been used up as a value it hides nothing itself, so "x" stays readable.
    const std::vector<Case> cases = {
        {"value after --pwfile", {"-D", "/data", "--pwfile", "/tmp/pw", "-U", "x"},
         {"-D", "/data", "--pwfile", "[REDACTED]", "-U", "x"}},
        {"joined --config", {"--config=/secret"}, {"--config=[REDACTED]"}},
        {"joined --password with empty value", {"--password="}, {"--password=[REDACTED]"}},
        {"other letter case unchanged", {"--CONFIG=x", "--Password", "y"}, {"--CONFIG=x", "--Password", "y"}},
        {"further letters before = unchanged", {"--configx=y", "--pwfiles", "z"}, {"--configx=y", "--pwfiles", "z"}},
        {"trailing option unchanged", {"a", "--password"}, {"a", "--password"}},
        {"repeated option hides only the next one", {"--password", "--password", "x"},
         {"--password", "[REDACTED]", "x"}},
        {"hidden value that looks like an option", {"--config", "--pwfile=v"}, {"--config", "[REDACTED]"}},
        {"empty list", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessRunner::redacted(c.input), c.expected) << c.name;
}

TEST(ProcessRunner, ExitCodeIsReturnedWithEmptyTextsAndLogged) {
    CapturedLog log;
    const auto result = ProcessRunner::runBlocking(probe(), {"exit", "3"}, optionsFor(log, "Prueba"));
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.errorSummary(), "código 3");
    // Comparing the whole list also shows that the run writes no further lines.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"START Prueba: " + probe().string() + " exit 3", "EXITED Prueba code=3"}));
}

// No log is set in these options, so the lines go to the launcher's own log file. The blank before
// the line end is the separator that would stand before the arguments.
TEST(ProcessRunner, StartLineGoesToTheDiagnosticLogAndEndsWithABlankWithoutArguments) {
    ProcessOptions options;
    options.operation = "Sin argumentos";
    const auto result = ProcessRunner::runBlocking("/bin/true", {}, options);
    EXPECT_EQ(result.exitCode, 0);
    // The file is read directly below, so pending lines have to be written out first.
    LogFile::launcher().flush();
    const std::string content = test::readFile(Paths::root() / "launcher-diag.log");
    EXPECT_NE(content.find("] START Sin argumentos: /bin/true \n"), std::string::npos) << content;
    EXPECT_NE(content.find("] EXITED Sin argumentos code=0\n"), std::string::npos) << content;
}

TEST(ProcessRunner, SecretsNeverReachTheLog) {
    CapturedLog log;
    ProcessRunner::runBlocking("/bin/true", {"--password", "s3cret", "--pwfile=/p/secret-file"},
                               optionsFor(log, "Prueba"));
    // Both forms are covered: a value in the next argument and one joined with "=".
    EXPECT_EQ(log.messages().at(0), "START Prueba: /bin/true --password [REDACTED] --pwfile=[REDACTED]");
}

TEST(ProcessRunner, SignalDeathReportsTheSignalAndOutputIsDecodedWithReplacement) {
    CapturedLog log;
    // $$ is the shell's own id, so the child itself dies by the signal.
    const auto killed = ProcessRunner::runBlocking("/bin/sh", {"-c", "kill -9 $$"}, optionsFor(log, "Prueba"));
    EXPECT_EQ(killed.exitCode, 9);
    // The shell's printf turns \377, octal, into the byte 0xFF, which cannot occur in UTF-8.
    const auto invalid =
        ProcessRunner::runBlocking("/bin/sh", {"-c", "printf 'a\\377b'; printf 'e' >&2"}, optionsFor(log, "Prueba"));
    // The bytes EF BF BD are U+FFFD, the replacement character. The literal is split because "b"
    // is a hexadecimal digit and would otherwise be read as part of \xBD.
    EXPECT_EQ(invalid.standardOutput, "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(invalid.standardError, "e");
}

// The exit code alone is ambiguous: it is 9 both for "exit 9" and for a child ended by SIGKILL.
// terminatedBySignal and signalNumber tell them apart, and the number stays 0 after a normal exit.
TEST(ProcessRunner, AnEndBySignalIsToldApartFromAnExitCode) {
    struct Case {
        const char* name;
        const char* script;
        std::int32_t exitCode;
        bool terminatedBySignal;
        int signalNumber;
    };
    const Case cases[] = {
        {"exit 0", "exit 0", 0, false, 0},
        {"exit 9 is an exit", "exit 9", 9, false, 0},
        {"SIGKILL is a signal", "kill -KILL $$", 9, true, 9},
        {"SIGTERM is a signal", "kill -TERM $$", 15, true, 15},
        {"exit 137, as a shell reports a killed child, is an exit", "exit 137", 137, false, 0},
    };
    CapturedLog log;
    for (const auto& c : cases) {
        const auto result = ProcessRunner::runBlocking("/bin/sh", {"-c", c.script}, optionsFor(log, "Prueba"));
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(result.terminatedBySignal, c.terminatedBySignal) << c.name;
        EXPECT_EQ(result.signalNumber, c.signalNumber) << c.name;
    }
}

TEST(ProcessRunner, ATimeOutIsAProcessTimeoutErrorThatLogsAsALauncherError) {
    CapturedLog log;
    // Holds a copy of the error so that the checks run outside the handler, and so that a run
    // which throws nothing is noticed by the assertion.
    std::optional<ProcessTimeoutError> timedOut;
    try {
        ProcessRunner::runBlocking("/bin/sleep", {"60"}, optionsFor(log, "La copia", 300ms));
    } catch (const ProcessTimeoutError& error) {
        timedOut = error;
    }
    ASSERT_TRUE(timedOut.has_value());
    EXPECT_EQ(timedOut->operation(), "La copia");
    EXPECT_EQ(timedOut->message(), "La copia superó el tiempo máximo permitido.");
    // Although it has a type of its own for callers to catch, its name in logs stays that of the
    // general error.
    EXPECT_EQ(errorTypeName(*timedOut), "LauncherError");

    // Other failures of the runner are no time-out.
    bool startFailureIsATimeOut = false;
    try {
        // Fails before any child runs. It must arrive as a LauncherError that the first handler
        // does not catch; any other type would escape and fail the test.
        ProcessRunner::runBlocking("/no/such/tool", {}, optionsFor(log, "Prueba"));
    } catch (const ProcessTimeoutError&) {
        startFailureIsATimeOut = true;
    } catch (const LauncherError&) {
    }
    EXPECT_FALSE(startFailureIsATimeOut);
}

TEST(ProcessRunner, MissingExecutableThrowsAfterTheStartLine) {
    CapturedLog log;
    const std::string message = launcherErrorOf(
        [&] { ProcessRunner::runBlocking("/no/such/dir/herramienta", {"x"}, optionsFor(log, "Prueba")); });
    // Names only the last part of the path, whereas the log line below keeps it whole.
    EXPECT_EQ(message, "No se pudo iniciar el proceso herramienta: No existe el archivo o la carpeta.");
    // The start line is written before the attempt, and no EXITED line follows because there was
    // no process to end.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"START Prueba: /no/such/dir/herramienta x"}));
}

// The executable exists here, so the failure can only come from the folder. The exact reason is
// left open and just the beginning of the message is compared.
TEST(ProcessRunner, MissingWorkingFolderIsAStartFailure) {
    CapturedLog log;
    test::TemporaryDirectory dir;
    auto options = optionsFor(log, "Prueba");
    options.currentDirectory = dir / "missing";
    const std::string message = launcherErrorOf([&] { ProcessRunner::runBlocking(probe(), {"pwd"}, options); });
    EXPECT_TRUE(text::startsWith(message, "No se pudo iniciar el proceso ProcessProbe: ")) << message;
}

TEST(ProcessRunner, EnvironmentOverlayAndWorkingFolder) {
    CapturedLog log;
    test::TemporaryDirectory dir;
    auto options = optionsFor(log, "Prueba");
    // Laid over the inherited variables rather than replacing them: PATH is overridden,
    // ORVENKAST_PROBE is added, and ORVENKAST_HOME still comes through.
    options.environment = Environment{{"PATH", "/opt/custom/bin"}, {"ORVENKAST_PROBE", "añadido"}};
    options.currentDirectory = dir.path();
    EXPECT_EQ(ProcessRunner::runBlocking(probe(), {"env", "PATH"}, options).standardOutput, "/opt/custom/bin\n");
    EXPECT_EQ(ProcessRunner::runBlocking(probe(), {"env", "ORVENKAST_PROBE"}, options).standardOutput, "añadido\n");
    // Everything else of the parent is still there.
    EXPECT_EQ(ProcessRunner::runBlocking(probe(), {"env", "ORVENKAST_HOME"}, options).standardOutput,
              Paths::home().string() + "\n");
    // The child reports its folder with links resolved, so the expected path has to be resolved as
    // well.
    EXPECT_EQ(ProcessRunner::runBlocking(probe(), {"pwd"}, options).standardOutput,
              std::filesystem::canonical(dir.path()).string() + "\n");

    // Inherited variables left out, by name or by prefix; the overlay may set one again.
    setenv("ORVENKAST_PROBE_A", "a", 1);
    setenv("ORVENKAST_PROBE_B", "b", 1);
    setenv("ORVENKAST_PROBEX", "x", 1);
    auto removing = optionsFor(log, "Prueba");
    // A trailing "*" makes an entry a prefix; without it the whole name must match.
    // ORVENKAST_PROBEX needs its own entry, since it lacks the underscore of the prefix.
    removing.removeInherited = {"ORVENKAST_PROBE_*", "ORVENKAST_PROBEX"};
    const std::string probeVariables = "env | grep '^ORVENKAST_PROBE' | sort";
    EXPECT_EQ(ProcessRunner::runBlocking("/bin/sh", {"-c", probeVariables}, removing).standardOutput, "");
    // The removal applies to inherited variables only, so a name that matches the prefix can still
    // be given a new value here.
    removing.environment = Environment{{"ORVENKAST_PROBE_B", "nuevo"}};
    EXPECT_EQ(ProcessRunner::runBlocking("/bin/sh", {"-c", probeVariables}, removing).standardOutput,
              "ORVENKAST_PROBE_B=nuevo\n");
    // setenv changed this test process itself; left in place, the variables would be inherited by
    // children of later tests.
    unsetenv("ORVENKAST_PROBE_A");
    unsetenv("ORVENKAST_PROBE_B");
    unsetenv("ORVENKAST_PROBEX");

    // Without an overlay the environment is inherited unchanged.
    auto plain = optionsFor(log, "Prueba");
    EXPECT_EQ(ProcessRunner::runBlocking(probe(), {"env", "PATH"}, plain).standardOutput,
              environmentValue("PATH").value_or("<unset>") + "\n");
}

TEST(ProcessRunner, ChildSeesOnlyTheStandardDescriptorsAndDefaultSignals) {
    // A descriptor of ours that is not close-on-exec must still stay with us.
    const int leaky = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are expected in the child anyway, so the check means something only if
    // this one is 3 or higher.
    ASSERT_GE(leaky, 3);
    CapturedLog log;
    const auto fds = ProcessRunner::runBlocking(probe(), {"list-fds"}, optionsFor(log, "Prueba"));
    EXPECT_EQ(fds.standardOutput, "0\n1\n2\n");
    auto withInput = optionsFor(log, "Prueba");
    withInput.input = "";
    // Supplying input and dropping output sets up the descriptors differently. With nothing
    // captured there is no list to compare, so the exit code alone is looked at.
    withInput.captureOutput = false;
    EXPECT_EQ(ProcessRunner::runBlocking(probe(), {"list-fds"}, withInput).exitCode, 0);
    ::close(leaky);

    // An ignored signal and the mask of blocked ones survive exec, so the runner has to reset both
    // or the child would start with ours.
    const auto signals = ProcessRunner::runBlocking(probe(), {"signal-state"}, optionsFor(log, "Prueba"));
    EXPECT_EQ(signals.standardOutput, "pipe=default mask=empty\n");
}

// The probe still writes here. A pipe that nobody empties would block it once full, so reaching
// exit code 0 shows that its output had somewhere to go.
TEST(ProcessRunner, UncapturedOutputGoesToTheNullDevice) {
    CapturedLog log;
    auto options = optionsFor(log, "Prueba");
    options.captureOutput = false;
    const auto result = ProcessRunner::runBlocking(probe(), {"flood", "1"}, options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
}

// Ten MiB, 10485760 bytes, on each stream is far more than a pipe holds. Reading one stream to its
// end before the other would leave the child blocked on the second, so both have to be drained
// together.
TEST(ProcessRunner, TenMegabytesOnBothStreamsAtOnce) {
    CapturedLog log;
    const auto result = ProcessRunner::runBlocking(probe(), {"flood", "10"}, optionsFor(log, "Prueba"));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput.size(), 10u << 20);
    EXPECT_EQ(result.standardError.size(), 10u << 20);
}

// Input has to be written while output is read; sending all of it first could block both sides
// once the two pipes are full.
TEST(ProcessRunner, LargeInputIsEchoedBack) {
    CapturedLog log;
    std::string input;
    // The size is tested before each line is added, so the text ends with the line that reaches or
    // passes 6 MiB. Numbered lines make lost or swapped blocks show up.
    for (int i = 0; input.size() < (6u << 20); ++i) input += "línea " + text::fromInteger(i) + "\n";
    auto options = optionsFor(log, "Prueba");
    options.input = input;
    const auto result = ProcessRunner::runBlocking(probe(), {"echo-input"}, options);
    EXPECT_EQ(result.exitCode, 0);
    // Compared with == inside EXPECT_TRUE so that a failure prints two sizes and not megabytes of
    // text.
    EXPECT_TRUE(result.standardOutput == input) << result.standardOutput.size() << " of " << input.size();
}

TEST(ProcessRunner, ChildThatNeverReadsItsInput) {
    CapturedLog log;
    auto options = optionsFor(log, "Prueba");
    // One MiB does not fit into a pipe of the usual 64 KiB, so the writing side cannot finish
    // unless the child reads.
    options.input = std::string(1 << 20, 'i');
    // Exits at once: the run returns its result, and the broken pipe costs us nothing.
    const auto exited = ProcessRunner::runBlocking(probe(), {"never-read"}, options);
    EXPECT_EQ(exited.exitCode, 0);

    // Keeps running without reading: the time limit covers the input too.
    options.timeout = 1s;
    const auto start = std::chrono::steady_clock::now();
    const std::string message =
        launcherErrorOf([&] { ProcessRunner::runBlocking("/bin/sleep", {"30"}, options); });
    EXPECT_EQ(message, "Prueba superó el tiempo máximo permitido.");
    // sleep ends on SIGTERM, so the run should take little more than the one second. The full
    // grace of three seconds would bring it to 4, past this bound.
    EXPECT_LT(secondsSince(start), 3.5);
}

TEST(ProcessRunner, TimeoutTerminatesThenKillsAndStillReaps) {
    CapturedLog log;
    const auto start = std::chrono::steady_clock::now();
    const std::string message = launcherErrorOf(
        [&] { ProcessRunner::runBlocking(probe(), {"ignore-term", "60"}, optionsFor(log, "La espera", 1s)); });
    const double elapsed = secondsSince(start);
    EXPECT_EQ(message, "La espera superó el tiempo máximo permitido.");
    EXPECT_GE(elapsed, 3.9);  // 1 s limit + 3 s grace for a child that ignores SIGTERM
    // Well under the 60 the probe was asked for, so the run ended because the child was killed.
    EXPECT_LT(elapsed, 8.0);

    const auto messages = log.messages();
    // The time-out line takes the place of an EXITED line. This has to be an assertion, because
    // messages[1] is used below.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(text::startsWith(messages[0], "START La espera: "));
    ASSERT_TRUE(text::startsWith(messages[1], "TIMEOUT La espera pid="));
    // The rest of the line after the prefix must be a whole number: the id of the child.
    const auto pid = text::toInteger<int>(messages[1].substr(std::string("TIMEOUT La espera pid=").size()));
    ASSERT_TRUE(pid.has_value());

    // Killed and reaped: no zombie stays behind in the process table.
    const std::filesystem::path entry = "/proc/" + text::fromInteger(*pid);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // A killed child keeps its entry in /proc as a zombie until it is waited for, so the entry
    // disappearing is the proof of reaping. That may happen shortly after the error is thrown,
    // hence the polling for up to five seconds.
    while (std::filesystem::exists(entry) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(std::filesystem::exists(entry)) << test::readFile(entry / "stat");
}

TEST(ProcessRunner, ChildThatEndsOnSigtermIsNotWaitedForTheWholeGrace) {
    CapturedLog log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(launcherErrorOf(
                  [&] { ProcessRunner::runBlocking("/bin/sleep", {"60"}, optionsFor(log, "Dormir", 500ms)); }),
              "Dormir superó el tiempo máximo permitido.");
    // Limit and full grace would add up to 3.5 seconds, so staying below 2.5 shows that the wait
    // ended with the child.
    EXPECT_LT(secondsSince(start), 2.5);
}

// The direct child exits while its own child keeps the output pipes open, so the end of the
// streams does not come. The runner gives up on them after a while and still delivers the exit
// code.
TEST(ProcessRunner, GrandchildHoldingThePipesDelaysOnlyItsOwnRun) {
    CapturedLog slowLog;
    const auto start = std::chrono::steady_clock::now();
    // Asynchronous, so the runs below happen while this one is still waiting.
    auto held = ProcessRunner::run(probe(), {"grandchild", "20"}, optionsFor(slowLog, "Con nieto"));

    // Runs started meanwhile inherit nothing of the held run and return at once.
    CapturedLog log;
    for (int i = 0; i < 3; ++i) {
        const auto quick = std::chrono::steady_clock::now();
        const auto fds = ProcessRunner::runBlocking(probe(), {"list-fds"}, optionsFor(log, "Rápido"));
        // A fourth number here would be a descriptor of the held run, and this child would then
        // keep that run's pipes open too.
        EXPECT_EQ(fds.standardOutput, "0\n1\n2\n");
        EXPECT_LT(secondsSince(quick), 2.0);
    }

    const auto result = held.get();
    const double elapsed = secondsSince(start);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, "");  // the stream never closed within the 10 s
    EXPECT_GE(elapsed, 9.5);
    // Below the 20 given to the probe, so the run did not simply wait for the grandchild to
    // finish.
    EXPECT_LT(elapsed, 16.0);
    EXPECT_EQ(slowLog.messages().back(), "EXITED Con nieto code=0");
}

TEST(ProcessRunner, AsynchronousFormsDeliverResultsAndErrors) {
    CapturedLog log;
    auto ok = ProcessRunner::run(probe(), {"exit", "7"}, optionsFor(log, "Prueba"));
    // The start failure does not leave this call; it is stored in the future and thrown by get().
    auto missing = ProcessRunner::run("/no/such/tool", {}, optionsFor(log, "Prueba"));
    EXPECT_EQ(ok.get().exitCode, 7);
    EXPECT_THROW(missing.get(), LauncherError);

    // Shared between this function and the callback, which runs later. A promise cannot be copied,
    // so holding it by pointer also keeps the callback copyable.
    auto delivered = std::make_shared<std::promise<std::pair<std::optional<ProcessResult>, bool>>>();
    ProcessRunner::run(probe(), {"env", "ORVENKAST_HOME"}, optionsFor(log, "Prueba"),
                       [delivered](std::optional<ProcessResult> result, std::exception_ptr error) {
                           delivered->set_value({std::move(result), error != nullptr});
                       });
    // Blocks until the callback has delivered. A callback that is not called would hang the test
    // here.
    const auto [result, failed] = delivered->get_future().get();
    EXPECT_FALSE(failed);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->standardOutput, Paths::home().string() + "\n");
}
