// The Java client against real children: the fake ERP client (the Java
// stand-in) acts out the scenario written as its jar and records every run
// in "<jar>.calls".

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/JSON.hpp"
#include "Logging/LogFile.hpp"
#include "Services/Client/JavaClient.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Termination = JavaClient::Termination;

// The name ends up as the last argument on the command line and in the log's file name,
// acme-client.log; the third value, PROD, picks the ERP folder erp-legacy.
const ImplementationKey acme{"acme", "Acme S.A.", "PROD"};

JavaClient::Settings clientSettings() {
    auto settings = JavaClient::Settings::builtIn();
    settings.javaExecutable = test::helperProgram("JavaStandIn");
    // With no resources folder set, the command line has neither an agent nor an icon argument.
    // The test without a bundle relies on this, and the one about resources sets a folder of its
    // own.
    settings.resourcesFolder.reset();
    settings.pollInterval = 20ms;
    // The wait between SIGTERM and SIGKILL. Kept short because a child that ignores SIGTERM makes
    // a test sit through all of it.
    settings.terminationGrace = 300ms;
    return settings;
}

// The jar in the ERP folder, holding the scenario the stand-in acts out.
fs::path publishJar(const std::string& scenario, std::string_view environment = "PROD") {
    // The environment decides the folder, so a later call for the same environment replaces the
    // scenario in place. The ".calls" record beside the jar is left alone: a test that publishes
    // in a loop has to remove it or look at the last entry.
    const fs::path jar = Paths::erpFolder(environment) / "target" / "orvenkast-erp-client.jar";
    test::writeFile(jar, scenario);
    return jar;
}

// One value for each recorded run, in the order in which the runs began. Tests use the size to
// tell how many children were started and the index to tell which is which.
std::vector<json::Value> calls(const fs::path& jar) {
    std::vector<json::Value> result;
    for (const auto& line : test::lines(test::readFile(jar.string() + ".calls"))) {
        // A line that is not JSON becomes a null value instead of being dropped, so the count
        // still matches the number of runs and the damage shows in the field checks.
        result.push_back(json::parse(line).value_or(json::Value()));
    }
    return result;
}

// Signal 0 is not delivered; the call just reports whether the process exists. A zombie still
// exists, so true means ended and reaped. The ESRCH check keeps a refusal for lack of permission
// from passing as gone.
bool isGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// For children left running: end and reap them so no test leaves one.
void endAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Compares the expected command line twice, with what arguments() returns and with what the child
// really received, so the two cannot drift apart.
TEST(JavaClientTest, CommandLineHasTheResourcesThatExist) {
    struct Case {
        const char* name;
        bool agent;
        bool icon;
        bool missingAgentLine;
    };
    const Case cases[] = {
        {"no resources: the agent line", false, false, true},
        {"agent only", true, false, false},
        {"icon only: still the agent line", false, true, true},
        {"both", true, true, false},
    };
    const fs::path jar = publishJar(R"({"launch": [{}]})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory resources;
        if (c.agent) test::writeFile(resources / "orvenkast-macos-agent.jar", "agent");
        if (c.icon) test::writeFile(resources / "AppIcon.icns", "icon");
        auto settings = clientSettings();
        settings.resourcesFolder = resources.path();
        fs::remove(jar.string() + ".calls");
        // The launcher's log also carries on from case to case. Remembering its length lets the
        // count below look at the lines of this case alone.
        const auto linesBefore = test::logMessages(LogFile::launcher()).size();

        const JavaClient client(settings);
        const JavaClient::Run run{acme, jar, {}};
        const auto result = client.launch(run, 5s);
        ASSERT_FALSE(result.isRunning());
        EXPECT_EQ(result.exited()->status, (Termination{0, false}));

        // Order matters: JVM options have to come before -jar, and what follows the jar path goes
        // to the client itself. With both resources the list has six entries, with neither it has
        // four.
        std::vector<std::string> expected{"-Xdock:name=Orvenkast ERP"};
        if (c.agent) expected.push_back("-javaagent:" + (resources / "orvenkast-macos-agent.jar").string());
        if (c.icon) expected.push_back("-Xdock:icon=" + (resources / "AppIcon.icns").string());
        expected.insert(expected.end(), {"-jar", jar.string(), "acme"});
        EXPECT_EQ(client.arguments(run), expected);
        const auto recorded = calls(jar);
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0]["arguments"].get<std::vector<std::string>>(), expected);

        const auto messages = test::logMessages(LogFile::launcher());
        // Both launch() and arguments() have run by now, so a count of exactly one also shows that
        // the two together write the warning a single time.
        const bool agentLine =
            std::count(messages.begin() + static_cast<std::ptrdiff_t>(linesBefore), messages.end(),
                       "Falta orvenkast-macos-agent.jar: el cliente puede no abrir su ventana en macOS.") == 1;
        EXPECT_EQ(agentLine, c.missingAgentLine);
    }
}

TEST(JavaClientTest, CommandLineWithoutABundleHasNoResources) {
    const fs::path jar = publishJar(R"({"launch": [{}]})");
    // No child is needed here, since arguments() builds the list without starting anything.
    const JavaClient client(clientSettings());
    const JavaClient::Run run{acme, jar, {}};
    EXPECT_EQ(client.arguments(run),
              (std::vector<std::string>{"-Xdock:name=Orvenkast ERP", "-jar", jar.string(), "acme"}));
}

// Checks three layers, where a later one wins: the base environment, the run's own variables, and
// the branch setup variable on top for the setup alone. ORVENKAST_DB_MODE goes from "base" to
// "system", while ORVENKAST_INHERITED has no rival and survives as "kept".
TEST(JavaClientTest, EnvironmentLayersAndTheBranchSetupVariable) {
    const fs::path jar = publishJar(R"({"setup": {}, "launch": [{}]})");
    auto settings = clientSettings();
    settings.baseEnvironment = Environment{{"ORVENKAST_INHERITED", "kept"},
                                           {"PATH", "/launcher/bin"},
                                           {"JAVA_HOME", "/somewhere/else"},
                                           {"ORVENKAST_DB_MODE", "base"}};
    const Environment clientLayer{{"PATH", "/client/bin:/usr/bin"},
                                  {"JAVA_HOME", "/data/java/jdk1.8.0_202"},
                                  {"ORVENKAST_DB_MODE", "system"},
                                  {"ORVENKAST_DB_PASSWORD", "s3cr3t-never-logged"}};
    const JavaClient client(settings);
    const JavaClient::Run run{acme, jar, clientLayer};

    // The setup has to run before the launch, because the checks below read entry 0 of the record
    // as the setup and entry 1 as the launch.
    const auto setup = client.runBranchSetup(run, 5s);
    ASSERT_TRUE(setup.status);
    const auto launch = client.launch(run, 5s);
    ASSERT_FALSE(launch.isRunning());

    const auto recorded = calls(jar);
    ASSERT_EQ(recorded.size(), 2u);
    for (const auto& call : recorded) {
        EXPECT_EQ(call["PATH"], "/client/bin:/usr/bin");
        EXPECT_EQ(call["JAVA_HOME"], "/data/java/jdk1.8.0_202");
        EXPECT_EQ(call["environment"]["ORVENKAST_INHERITED"], "kept");
        EXPECT_EQ(call["environment"]["ORVENKAST_DB_MODE"], "system");
        EXPECT_EQ(call["environment"]["ORVENKAST_DB_PASSWORD"], "s3cr3t-never-logged");
    }
    // Asking with a default turns a missing variable into a failed comparison; reading an absent
    // key of a constant value with brackets is undefined.
    EXPECT_EQ(recorded[0]["environment"].value("ORVENKAST_LAUNCHER_BRANCH_SETUP", ""), "1");
    EXPECT_FALSE(recorded[1]["environment"].contains("ORVENKAST_LAUNCHER_BRANCH_SETUP"));

    // The child did get the password, as checked above, so its absence has to hold for the
    // launcher's own log lines. Searching for the first characters also catches a shortened copy.
    for (const auto& line : test::logMessages(LogFile::launcher())) {
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    }
}

TEST(JavaClientTest, WithoutABaseEnvironmentTheProcessEnvironmentIsInherited) {
    const fs::path jar = publishJar(R"({"launch": [{}]})");
    ::setenv("ORVENKAST_FROM_LAUNCHER", "inherited", 1);
    // The variable must already be set in this process when the child starts, and it is taken away
    // again after the launch so that later tests do not see it.
    const JavaClient client(clientSettings());
    const JavaClient::Run run{acme, jar, {{"ORVENKAST_DB_MODE", "managed"}}};
    ASSERT_FALSE(client.launch(run, 5s).isRunning());
    ::unsetenv("ORVENKAST_FROM_LAUNCHER");
    const auto recorded = calls(jar);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["environment"]["ORVENKAST_FROM_LAUNCHER"], "inherited");
    EXPECT_EQ(recorded[0]["environment"]["ORVENKAST_HOME"], Paths::home().string());
    EXPECT_EQ(recorded[0]["environment"]["ORVENKAST_DB_MODE"], "managed");
}

TEST(JavaClientTest, RunsInTheEnvironmentsErpFolder) {
    struct Case {
        const char* environment;
        const char* folder;
    };
    // The third case shows that the environment is matched by exact case: "dev" is not DEV and
    // lands in the same folder as PROD.
    for (const Case c : {Case{"DEV", "erp-legacy-dev"}, Case{"PROD", "erp-legacy"}, Case{"dev", "erp-legacy"}}) {
        SCOPED_TRACE(c.environment);
        const fs::path jar = publishJar(R"({"launch": [{}]})", c.environment);
        const JavaClient client(clientSettings());
        const JavaClient::Run run{{"acme", "Acme", c.environment}, jar, {}};
        ASSERT_FALSE(client.launch(run, 5s).isRunning());
        const auto recorded = calls(jar);
        ASSERT_FALSE(recorded.empty());
        // PROD and "dev" share a folder and therefore one record, which holds two runs by the
        // third case. The last entry is the one just launched.
        EXPECT_EQ(recorded.back()["workingFolder"], (Paths::root() / c.folder).string());
    }
}

TEST(JavaClientTest, ChildGetsTheNullDeviceAndNoDescriptorOfOurs) {
    const fs::path jar = publishJar(R"({"launch": [{}]})");
    // A descriptor opened without close-on-exec and a listening socket: the
    // client must inherit neither.
    const int leaky = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are the standard streams, which the child is meant to have. A number of 3
    // or more makes this one a real candidate for a leak, and a failed open, which gives -1, stops
    // the test too.
    ASSERT_GE(leaky, 3);
    test::LoopbackServer listening;
    const JavaClient client(clientSettings());
    const JavaClient::Run run{acme, jar, {}};
    const auto result = client.launch(run, 5s);
    ::close(leaky);
    ASSERT_FALSE(result.isRunning());
    const auto recorded = calls(jar);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(recorded[0]["stdinIsNullDevice"].get<bool>());
    // The child's standard streams are open, as its output reaches the log, so an empty list means
    // that nothing beyond them came through.
    EXPECT_EQ(recorded[0]["descriptors"], json::Value::array());
}

TEST(JavaClientTest, EachRunMakesTheLogAnew) {
    // The first run is still running and writes again after the second
    // started: its late line goes to its own old file, not the new log.
    const fs::path jar = publishJar(R"({"launch": [
        {"stdout": ["primera"], "stayMs": 1500, "stdoutAfterStay": ["primera, tarde"]},
        {"stdout": ["segunda"], "stderr": ["segunda, error"]}]})");
    fs::create_directories(Paths::logs());
    test::writeFile(Paths::logs() / "acme-client.log", "de antes\n");
    // The old log is readable by others on purpose: at the end neither its text nor its mode may
    // be left, and the new file has to be 0600.
    fs::permissions(Paths::logs() / "acme-client.log", static_cast<fs::perms>(0644));
    const JavaClient client(clientSettings());
    const JavaClient::Run run{acme, jar, {}};

    // A window of 300 ms against a stay of 1500 ms, so launch() comes back while the first child
    // is still alive.
    const auto first = client.launch(run, 300ms);
    ASSERT_TRUE(first.isRunning());
    EXPECT_EQ(test::readFile(client.logFile(run.implementation)), "primera\n");
    const auto second = client.launch(run, 5s);
    ASSERT_FALSE(second.isRunning());
    int status = 0;
    // Waiting for the first child is what gives the next checks their meaning: its late line is
    // written just before it ends. The wait also reaps it.
    ASSERT_EQ(::waitpid(first.running()->pid, &status, 0), first.running()->pid);

    EXPECT_EQ(test::readFile(client.logFile(run.implementation)), "segunda\nsegunda, error\n");
    EXPECT_EQ(test::fileMode(client.logFile(run.implementation)), 0600);
    // Neither line has "Exception" or a capitalised "Error", so the summary falls back to the last
    // non-blank line, which here came from stderr. Both streams go to the same file.
    EXPECT_EQ(second.exited()->summary, "segunda, error");
    // Makes sure that the folder holds something, since the loop below would pass without checking
    // anything in an empty one.
    EXPECT_EQ(fs::directory_iterator(Paths::logs()) == fs::directory_iterator(), false);
    for (const auto& item : fs::directory_iterator(Paths::logs())) {
        EXPECT_FALSE(item.path().filename().string().ends_with(".tmp")) << item.path();
    }
}

// Each behaviour is acted out twice, as branch setup and as launch, because both must report the
// same status and summary for the same ending.
TEST(JavaClientTest, ExitCodesAndSignalsAreToldApart) {
    struct Case {
        const char* name;
        const char* behaviour;
        Termination expected;
        const char* summary;
    };
    const Case cases[] = {
        {"exit 42 passes through", R"({"exit": 42, "stderr": ["mantenimiento en curso"]})", {42, false},
         "mantenimiento en curso"},
        {"exit 0", R"({"stdout": ["listo"]})", {0, false}, "listo"},
        {"exit 1 with a stack trace",
         R"json({"exit": 1, "stderr": ["java.lang.IllegalStateException: x", "\tat a.B(B.java:1)"]})json", {1, false},
         "java.lang.IllegalStateException: x"},
        {"signal 42 is not exit 42", R"({"signal": 42})", {42, true}, ""},
        {"SIGKILL is not exit 9", R"({"signal": 9})", {9, true}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds one scenario with the behaviour in both places. "setup" takes a single object,
        // while "launch" takes a list with one entry for each launch in turn.
        const fs::path jar =
            publishJar(std::string(R"({"setup": )") + c.behaviour + R"(, "launch": [)" + c.behaviour + "]}");
        const JavaClient client(clientSettings());
        const JavaClient::Run run{acme, jar, {}};

        const auto setup = client.runBranchSetup(run, 10s);
        ASSERT_TRUE(setup.status);
        EXPECT_EQ(*setup.status, c.expected);
        // A child killed by signal 42 carries the same number as one that exits with 42, yet
        // exitedWith(42) must be true for the exit alone.
        EXPECT_EQ(setup.status->exitedWith(42), c.expected == (Termination{42, false}));
        EXPECT_EQ(setup.summary, c.summary);

        const auto launch = client.launch(run, 10s);
        ASSERT_FALSE(launch.isRunning());
        EXPECT_EQ(launch.exited()->status, c.expected);
        EXPECT_EQ(launch.exited()->summary, c.summary);
    }
}

TEST(JavaClientTest, SetupOverItsLimitIsEndedAndReaped) {
    struct Case {
        const char* name;
        const char* behaviour;
    };
    const Case cases[] = {
        {"ends on SIGTERM", R"({"stdout": ["esperando"], "stayMs": 60000})"},
        {"ignores SIGTERM: SIGKILL after the grace", R"({"ignoreTerm": true, "stdout": ["esperando"], "stayMs": 60000})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path jar = publishJar(std::string(R"({"setup": )") + c.behaviour + "}");
        fs::remove(jar.string() + ".calls");
        const JavaClient client(clientSettings());
        const JavaClient::Run run{acme, jar, {}};
        const auto started = std::chrono::steady_clock::now();
        // The limit of 500 ms runs out long before the stay of 60 s, so the child has to be ended
        // from outside.
        const auto result = client.runBranchSetup(run, 500ms);
        // Limit and grace add up to 800 ms. The bound is generous for a slow machine but still
        // well under 60 s, so it fails if the child was simply waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        // A setup that ran out of time has no status, and its summary is empty even though the
        // child had already written "esperando".
        EXPECT_FALSE(result.status);
        EXPECT_EQ(result.summary, "");
        const auto recorded = calls(jar);
        ASSERT_EQ(recorded.size(), 1u);
        const auto pid = static_cast<pid_t>(recorded[0]["pid"].get<long>());
        // Reaped: not even a zombie is left.
        EXPECT_TRUE(isGone(pid));
        // With WNOHANG, 0 would mean that the child still runs and its pid that it was a zombie
        // until now; -1 means that this process has no such child left.
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    }
}

TEST(JavaClientTest, StopRequestEndsTheSetupAndItsChild) {
    const fs::path jar = publishJar(R"({"setup": {"ignoreTerm": true, "stayMs": 60000}})");
    const JavaClient client(clientSettings());
    const JavaClient::Run run{acme, jar, {}};
    std::stop_source stop;
    // The limit given below is 600 s and the child ignores SIGTERM, so nothing but this request,
    // followed by SIGKILL, can end the call soon.
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    EXPECT_EQ(test::thrownError([&] { client.runBranchSetup(run, 600s, stop.get_token()); }),
              "CancellationError: La operación fue cancelada.");
    // Joined before the first assertion that can leave the test, because destroying a thread that
    // is still joinable ends the whole program.
    stopper.join();
    const auto recorded = calls(jar);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(isGone(static_cast<pid_t>(recorded[0]["pid"].get<long>())));
}

TEST(JavaClientTest, ClientStillRunningAfterTheWindowIsLeftRunning) {
    const fs::path jar = publishJar(R"({"launch": [{"stayMs": 30000}]})");
    const JavaClient client(clientSettings());
    const JavaClient::Run run{acme, jar, {}};
    const auto result = client.launch(run, 300ms);
    ASSERT_TRUE(result.isRunning());
    const pid_t pid = result.running()->pid;
    const auto recorded = calls(jar);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["pid"].get<long>(), pid);
    // Gives a late signal time to show itself after launch() has returned. The check that follows
    // does not leave the test on failure, so the child is ended and reaped either way.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "still running, never signalled";
    endAndReap(pid);
}

TEST(JavaClientTest, SetupBranchReachesTheConfiguration) {
    // What the launcher's start relies on: the client stores the branch in
    // the implementation's config.json and keeps what else it holds.
    test::writeFile(Paths::implementationConfig("acme"),
                    R"({"confs": [{"key": "installation.id", "value": "77"}], "other": true})");
    const fs::path jar = publishJar(R"({"setup": {"branch": "4", "exit": 42}})");
    const auto result = JavaClient(clientSettings()).runBranchSetup({acme, jar, {}}, 10s);
    ASSERT_TRUE(result.status);
    EXPECT_TRUE(result.status->exitedWith(42));
    const auto config = json::parse(test::readFile(Paths::implementationConfig("acme")));
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["other"], true);
    // Arrays compare in order, so the existing entry has to stay first and the branch has to be
    // appended after it, stored as text and not as a number.
    EXPECT_EQ((*config)["confs"], json::Value::parse(R"([{"key": "installation.id", "value": "77"},
                                                         {"key": "branch", "value": "4"}])"));
}

TEST(JavaClientTest, StartFailuresAreThrownAndStartNothing) {
    // The jar and its scenario are valid, so the one change made by a case is the only reason for
    // its failure.
    const fs::path jar = publishJar(R"({"launch": [{}]})");
    struct Case {
        const char* name;
        std::function<void(JavaClient::Settings&, ImplementationKey&)> change;
        // Compared as a prefix, because the rest may be the system's own wording. The process is
        // named after the executable's file name: java in the first case, JavaStandIn in the last.
        std::string error;
    };
    const test::TemporaryDirectory scratch;
    // A regular file used as a parent folder, so that creating a logs folder below it must fail.
    test::writeFile(scratch / "a-file", "");
    const std::vector<Case> cases = {
        {"java is missing",
         [&](JavaClient::Settings& s, ImplementationKey&) { s.javaExecutable = scratch / "missing" / "java"; },
         "LauncherError: No se pudo iniciar el proceso java: No existe el archivo o la carpeta"},
        {"a file where the logs folder goes",
         [&](JavaClient::Settings& s, ImplementationKey&) { s.logsFolder = scratch / "a-file" / "logs"; },
         "FileError: "},
        {"a name that is no path component",
         [](JavaClient::Settings&, ImplementationKey& key) { key.name = "../acme"; },
         "LauncherError: Nombre de implementación inválido."},
        {"the ERP folder is missing",
         [&](JavaClient::Settings& s, ImplementationKey&) {
             s.erpFolder = [&](std::string_view) { return scratch / "no-erp-folder"; };
         },
         "LauncherError: No se pudo iniciar el proceso JavaStandIn: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = clientSettings();
        ImplementationKey key = acme;
        c.change(settings, key);
        const JavaClient client(settings);
        const JavaClient::Run run{key, jar, {}};
        const std::string error = test::thrownError([&] { client.launch(run, 1s); });
        EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
    EXPECT_FALSE(fs::exists(jar.string() + ".calls"));
}

// The cases fix the order of choice: the last line that begins with "Caused by:", then the first
// with "Exception" or "Error", then the last non-blank one. The chosen line is trimmed and cut to
// 180 characters.
TEST(JavaClientTest, Summary) {
    // Leaves room for exactly one more character as a reader sees it. In the combining case the
    // letter with its two marks is number 180 and stays whole, while "b" would be number 181 and
    // becomes the ellipsis.
    const std::string a179(179, 'a');
    struct Case {
        const char* name;
        std::string log;
        std::string expected;
    };
    // In the long-line case "NullPointerException" comes after 3,145,728 letters. A search that
    // gave up early would miss it and answer "fin"; the expected text shows that the line was
    // chosen and only then cut.
    const std::vector<Case> cases = {
        {"the last of two Caused by: lines",
         "Exception in thread \"main\" java.lang.RuntimeException: a\n\tat x.Y(Y.java:1)\n"
         "Caused by: java.io.IOException: b\n\tat z\nCaused by: java.net.ConnectException: c\n\tat w\n",
         "Caused by: java.net.ConnectException: c"},
        {"indentation before Caused by: is trimmed", "uno\n  \t Caused by: x.Y: z \t\n", "Caused by: x.Y: z"},
        {"Unicode blanks are trimmed too", "\u00A0\u3000Caused by: x\u2003\n", "Caused by: x"},
        {"a Caused by: inside a line does not count", "uno Caused by: x\ndos\n", "dos"},
        {"the first Exception or Error line",
         "arrancando\nFirst Exception here\nSecond Error there\nfin\n", "First Exception here"},
        {"Error counts as well", "arrancando\nFatal Error: disco\nfin\n", "Fatal Error: disco"},
        {"letter case is as written", "an exception\nan error\nfin\n", "fin"},
        {"else the last non-blank line", "uno\ndos\n\n   \t\n", "dos"},
        {"a last line without a line feed", "uno\ndos", "dos"},
        {"only blank lines", "\n \n\t\n\n", ""},
        {"empty", "", ""},
        {"200 characters give 180 and an ellipsis", std::string(200, 'x'), std::string(180, 'x') + "…"},
        {"180 characters stay as they are", std::string(180, 'x'), std::string(180, 'x')},
        {"combining marks stay with their letter", a179 + "e\u0301\u0323b", a179 + "e\u0301\u0323…"},
        {"an emoji sequence stays whole",
         a179 + "\U0001F469\u200D\U0001F469\u200D\U0001F467" + "b",
         a179 + "\U0001F469\u200D\U0001F469\u200D\U0001F467…"},
        {"a flag is one character", a179 + "\U0001F1F2\U0001F1FD" + "b", a179 + "\U0001F1F2\U0001F1FD…"},
        {"invalid UTF-8 becomes U+FFFD", "Error \xFF\xC3 aqu\xC3\xAD\n", "Error \uFFFD\uFFFD aquí"},
        {"a word past a long line's first MiB", "uno\n" + std::string(3 << 20, 'y') + " NullPointerException\nfin\n",
         std::string(180, 'y') + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TemporaryDirectory folder;
        test::writeFile(folder / "x-client.log", c.log);
        EXPECT_EQ(JavaClient::summarize(folder / "x-client.log"), c.expected);
    }
}

TEST(JavaClientTest, SummaryOfALogThatCannotBeRead) {
    const test::TemporaryDirectory folder;
    EXPECT_EQ(JavaClient::summarize(folder / "missing-client.log"), "");
    fs::create_directories(folder / "folder-client.log");
    EXPECT_EQ(JavaClient::summarize(folder / "folder-client.log"), "");
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here,
    // so an ordinary open would hang the test. A missing file, a folder and a pipe all give the
    // same empty summary as an empty log.
    ASSERT_EQ(::mkfifo((folder / "pipe-client.log").c_str(), 0600), 0);
    EXPECT_EQ(JavaClient::summarize(folder / "pipe-client.log"), "");
}

}  // namespace
}  // namespace orvenkast
