// The shipped agent binary, run for real inside a private system root: as
// root at its fixed paths (/Library, /Applications, root's home), against a
// loopback portal on the development portal's address, with RustDesk's and
// launchctl's stand-ins.

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AgentTestSupport.hpp"
#include "Config/Paths.hpp"
#include "Foundation/Text.hpp"
#include "Process/ProcessRunner.hpp"
#include "RemoteSupport/RemoteSupportStore.hpp"
#include "Support/PrivateSystemRoot.hpp"

using namespace orvenkast;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kDevelopmentPortalPort = 18766;
constexpr std::string_view kRootMessage = "El agente de soporte remoto debe ejecutarse como root.";
constexpr std::string_view kUsage = "Uso: orvenkast-remote-agent --run | --enroll <archivo>";
constexpr std::string_view kEnrollUsage = "Uso: orvenkast-remote-agent --enroll <archivo>";
constexpr std::string_view kInvalidFile = "El archivo de enrolamiento no es válido.";
constexpr std::string_view kEnrollmentPassword = "enrol-clave-5c2e";
constexpr std::string_view kPublicKey = "pk-QmluYXJ5VGVzdA==";

const RemoteSupportPaths::Layout& layout() { return RemoteSupportPaths::builtIn(); }
const fs::path kRootData = "/root/.orvenkast";

fs::path builtAgent() { return test::appBundle() / "Contents/MacOS/orvenkast-remote-agent"; }

// The agent at its installed place (root's, 0755), with the stand-ins it
// calls in a StandIns folder beside it, and the folders the administrator
// script makes before it runs the agent.
fs::path installAgent() {
    for (const auto& folder : {layout().directory, layout().agentLog.parent_path(), layout().daemonPlist.parent_path()}) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
    }
    fs::copy_file(builtAgent(), layout().agentExecutable, fs::copy_options::overwrite_existing);
    ::chmod(layout().agentExecutable.c_str(), 0755);
    fs::create_directories(layout().directory / "StandIns");
    for (const char* tool : {"launchctl", "codesign"}) {
        fs::copy_file(test::standInProgram(tool), layout().directory / "StandIns" / tool,
                      fs::copy_options::overwrite_existing);
    }
    return layout().agentExecutable;
}

ProcessResult runAgent(const std::vector<std::string>& arguments, std::optional<fs::path> workingFolder = {}) {
    ProcessOptions options;
    options.operation = "agente";
    options.timeout = 120s;
    options.currentDirectory = std::move(workingFolder);
    return ProcessRunner::runBlocking(layout().agentExecutable, arguments, options);
}

std::vector<std::string> agentLogLines() {
    std::vector<std::string> messages;
    for (const auto& line : test::lines(test::readFile(layout().agentLog))) {
        const auto close = line.find("] ");
        messages.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return messages;
}

json::Value enrollment() {
    return {{"state", *json::parse(RemoteSupportStore::encode(test::activeState()))},
            {"idServer", "rd.velutra.test"},
            {"publicKey", kPublicKey},
            {"password", kEnrollmentPassword}};
}

fs::path writeEnrollment(const fs::path& path, const std::string& content) {
    test::writeFile(path, content);
    ::chmod(path.c_str(), 0600);
    return path;
}

// No log of the agent or of root's data folder holds any of `secrets`.
void expectNoSecretInLogs(const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        EXPECT_EQ(test::filesHolding("/Library/Logs", secret), std::vector<fs::path>{}) << secret;
        EXPECT_EQ(test::filesHolding("/root", secret), std::vector<fs::path>{}) << secret;
        EXPECT_EQ(test::filesHolding(Paths::home(), secret), std::vector<fs::path>{}) << secret;
    }
}

// Pids of running agents (the installed executable).
std::vector<pid_t> agentProcesses() {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto pid = text::toInteger<pid_t>(entry.path().filename().string());
        if (!pid) continue;
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) == layout().agentExecutable) pids.push_back(*pid);
    }
    return pids;
}

std::string daemonPlistText() {
    const std::string agent = layout().agentExecutable.string();
    const std::string log = layout().agentLog.string();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "    <key>Label</key><string>com.velutra.orvenkast.remote-support</string>\n"
           "    <key>ProgramArguments</key>\n"
           "    <array><string>" + agent + "</string><string>--run</string></array>\n"
           "    <key>RunAtLoad</key><true/>\n"
           "    <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>\n"
           "    <key>ThrottleInterval</key><integer>60</integer>\n"
           "    <key>StandardOutPath</key><string>" + log + "</string>\n"
           "    <key>StandardErrorPath</key><string>" + log + "</string>\n"
           "</dict>\n"
           "</plist>";
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

}  // namespace

TEST(AgentBinaryAsRoot, TheEntryTable) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    installAgent();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string standardError;
        std::string lastLogLine;
    };
    const std::string missing = "/tmp/no-such-enrollment.json";
    const Case cases[] = {
        {"no argument", {}, 1, std::string(kUsage) + "\n", "[ERROR] " + std::string(kUsage)},
        {"--RUN", {"--RUN"}, 1, std::string(kUsage) + "\n", "[ERROR] " + std::string(kUsage)},
        {"-run", {"-run"}, 1, std::string(kUsage) + "\n", "[ERROR] " + std::string(kUsage)},
        {"--help", {"--help"}, 1, std::string(kUsage) + "\n", "[ERROR] " + std::string(kUsage)},
        {"an unknown option before --run", {"--help", "--run"}, 1, std::string(kUsage) + "\n", "[ERROR] " + std::string(kUsage)},
        {"a bare --enroll", {"--enroll"}, 1, std::string(kEnrollUsage) + "\n", "[ERROR] " + std::string(kEnrollUsage)},
        {"--run with more arguments", {"--run", "--enroll", "x"}, 0, "", "[RUN] Sin estado activo; el agente termina."},
        {"--enroll <path> with more arguments", {"--enroll", missing, "--run"}, 1, std::string(kInvalidFile) + "\n",
         "[ERROR] " + std::string(kInvalidFile)},
    };
    for (const auto& c : cases) {
        const auto result = runAgent(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(result.standardError, c.standardError) << c.name;
        // The line is in the file once the process has exited.
        const auto lines = agentLogLines();
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(lines.back(), c.lastLogLine) << c.name;
    }
    EXPECT_EQ(test::fileMode(layout().agentLog), 0600);
}

TEST(AgentBinaryAsRoot, OnlyRootMayRunIt) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    installAgent();
    // A copy that uid 65534 may execute.
    const fs::path copy = "/tmp/orvenkast-remote-agent";
    fs::copy_file(builtAgent(), copy, fs::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0755);
    const std::vector<std::string> setpriv = {"--reuid=65534", "--regid=65534", "--clear-groups", copy.string()};
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"--run"}, {"--enroll", "/tmp/x.json"}, {"--help"}}) {
        std::vector<std::string> words = setpriv;
        words.insert(words.end(), arguments.begin(), arguments.end());
        ProcessOptions options;
        options.operation = "agente sin root";
        const auto result = ProcessRunner::runBlocking("/usr/bin/setpriv", words, options);
        const std::string name = arguments.empty() ? "(none)" : arguments.front();
        EXPECT_EQ(result.exitCode, 1) << name;
        EXPECT_EQ(result.standardError, std::string(kRootMessage) + "\n") << name;
    }
    EXPECT_FALSE(fs::exists(layout().secretState));
}

TEST(AgentBinaryAsRoot, AnInvalidEnrollmentFileRunsNoRustDesk) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    installAgent();
    const test::RustDeskInstall rustDesk(layout());
    const auto change = [](std::function<void(json::Value&)> edit) {
        json::Value file = enrollment();
        edit(file);
        return file.dump();
    };
    struct Case {
        const char* name;
        std::string content;  // empty: a folder at the path
        mode_t mode = 0600;
        uid_t owner = 0;
    };
    const Case cases[] = {
        // A valid file that another user may have written: root must not
        // hand its server, key and password to RustDesk.
        {"writable by its group (0660)", enrollment().dump(), 0660},
        {"writable by others (0606)", enrollment().dump(), 0606},
        {"owned by another user", enrollment().dump(), 0600, 65534},
        {"unreadable (a folder)", ""},
        {"not JSON", "hola"},
        {"a top-level array", "[" + enrollment().dump() + "]"},
        {"a top-level string", "\"texto\""},
        {"state without results", change([](json::Value& f) { f["state"].erase("results"); })},
        {"state missing", change([](json::Value& f) { f.erase("state"); })},
        {"a state member of the wrong type", change([](json::Value& f) { f["state"]["accessEnabled"] = "sí"; })},
        {"password as a number", change([](json::Value& f) { f["password"] = 1234; })},
        {"password missing", change([](json::Value& f) { f.erase("password"); })},
        {"an empty idServer", change([](json::Value& f) { f["idServer"] = ""; })},
        {"an empty password", change([](json::Value& f) { f["password"] = ""; })},
        {"a comma in publicKey", change([](json::Value& f) { f["publicKey"] = "pk,relay=evil.example"; })},
        {"a comma in idServer", change([](json::Value& f) { f["idServer"] = "rd.velutra.test,key=x"; })},
        {"a line feed in idServer", change([](json::Value& f) { f["idServer"] = "rd.velutra.test\nkey=x"; })},
        {"a control character in publicKey", change([](json::Value& f) { f["publicKey"] = "pk\x1b[31m"; })},
        {"a password beginning with -", change([](json::Value& f) { f["password"] = "--config"; })},
        {"a NUL in the password", change([](json::Value& f) { f["password"] = std::string("ab\0cd", 5); })},
    };
    for (const auto& c : cases) {
        const fs::path file = "/tmp/enrollment.json";
        fs::remove_all(file);
        if (c.content.empty()) {
            fs::create_directories(file);
        } else {
            writeEnrollment(file, c.content);
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0) << c.name;
            ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0) << c.name;
        }
        const auto result = runAgent({"--enroll", file.string()});
        EXPECT_EQ(result.exitCode, 1) << c.name;
        EXPECT_EQ(result.standardError, std::string(kInvalidFile) + "\n") << c.name;
        EXPECT_EQ(agentLogLines().back(), "[ERROR] " + std::string(kInvalidFile)) << c.name;
        EXPECT_TRUE(rustDesk.calls().empty()) << c.name;
        EXPECT_FALSE(fs::exists(layout().secretState)) << c.name;
        EXPECT_FALSE(fs::exists(layout().publicStatus)) << c.name;
        // The agent neither changes nor removes the file.
        if (!c.content.empty()) {
            EXPECT_EQ(test::readFile(file), c.content) << c.name;
        }
    }
    expectNoSecretInLogs({std::string(kEnrollmentPassword), test::activeState().deviceToken});
}

TEST(AgentBinaryAsRoot, AnUntrustedRustDeskIsRefusedAndNothingIsWritten) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    installAgent();
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"Contents/MacOS owned by 65534",
         [] { ASSERT_EQ(::chown((layout().rustDeskApp / "Contents/MacOS").c_str(), 65534, 65534), 0); }},
        {"Contents/MacOS group-writable", [] { ::chmod((layout().rustDeskApp / "Contents/MacOS").c_str(), 0775); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(layout().rustDeskApp);
        const test::RustDeskInstall rustDesk(layout());
        fs::remove(rustDesk.callsFile());
        c.change();
        const fs::path file = writeEnrollment("/tmp/enrollment.json", enrollment().dump());
        const auto result = runAgent({"--enroll", file.string()});
        EXPECT_EQ(result.exitCode, 1) << c.name;
        EXPECT_EQ(result.standardError,
                  "No se pudo aplicar la configuración de RustDesk: RustDesk no es de root o su firma no es la del "
                  "desarrollador; no se ejecuta como root.\n")
            << c.name;
        EXPECT_TRUE(rustDesk.calls().empty()) << c.name;
        EXPECT_FALSE(fs::exists(layout().secretState)) << c.name;
        EXPECT_FALSE(fs::exists(layout().publicStatus)) << c.name;
    }
}

TEST(AgentBinaryAsRoot, ASuccessfulEnrollmentThenARunFromTheStoredState) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    installAgent();
    const test::RustDeskInstall rustDesk(layout());
    test::PortalStandIn portal(kDevelopmentPortalPort);

    // Extra keys and no lastSuccessfulContact are fine; a relative path is
    // taken from the working folder.
    json::Value file = enrollment();
    file["launcherVersion"] = "1.0.0";
    ASSERT_FALSE(file["state"].contains("lastSuccessfulContact"));
    fs::create_directories("/tmp/stage");
    writeEnrollment("/tmp/stage/enrollment.json", file.dump());
    auto result = runAgent({"--enroll", "enrollment.json"}, "/tmp/stage");
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");

    struct stat info {};
    ASSERT_EQ(::lstat(layout().secretState.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(layout().publicStatus.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(RemoteSupportStore({.layout = layout()}).loadSecretState(), test::activeState());
    EXPECT_EQ(rustDesk.calls(), (std::vector<std::vector<std::string>>{
                                    {"--config", "host=rd.velutra.test,key=" + std::string(kPublicKey)},
                                    {"--password", std::string(kEnrollmentPassword)},
                                }));
    EXPECT_EQ(agentLogLines().back(), "[ENROLL] Configuracion y estado guardados; device=dev-7f3a.");
    EXPECT_EQ(test::readFile("/tmp/stage/enrollment.json"), file.dump());

    // The core's lines went to root's data folder, whatever ORVENKAST_HOME
    // says, with both values hidden.
    const std::string diagnostic = test::readFile(kRootData / "launcher-diag.log");
    EXPECT_NE(diagnostic.find("--config [REDACTED]"), std::string::npos) << diagnostic;
    EXPECT_NE(diagnostic.find("--password [REDACTED]"), std::string::npos) << diagnostic;
    EXPECT_EQ(test::readFile(Paths::root() / "launcher-diag.log").find("--config"), std::string::npos);

    // "--run" starts from the stored state; a revocation ends it.
    portal.queueCommand({{"id", "rev-1"}, {"type", "REVOKE_ACCESS"}});
    result = runAgent({"--run"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    ASSERT_EQ(portal.heartbeats().size(), 1u);
    EXPECT_EQ(portal.heartbeats()[0].target, "/api/remote-support/devices/dev-7f3a/heartbeat");
    EXPECT_EQ(portal.heartbeats()[0].header("Authorization"), "Bearer " + test::activeState().deviceToken);
    EXPECT_EQ(portal.heartbeats()[0].header("User-Agent"), "OrvenkastLauncher-macOS/0.1.10");
    EXPECT_EQ(json::parse(portal.heartbeats()[0].body)->at("launcherVersion"), "0.1.10");
    ASSERT_EQ(portal.results().size(), 1u);
    EXPECT_EQ(json::parse(portal.results()[0].body)->at("status"), "SUCCEEDED");
    EXPECT_FALSE(fs::exists(layout().secretState));

    const auto calls = rustDesk.calls();
    ASSERT_EQ(calls.size(), 3u);
    expectNoSecretInLogs({std::string(kEnrollmentPassword), std::string(kPublicKey), test::activeState().deviceToken,
                          calls[2].at(1)});
}

TEST(AgentBinaryAsRoot, TheDaemonRevokesAndRemovesItselfUnderLaunchd) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    installAgent();
    const test::RustDeskInstall rustDesk(layout());
    test::PortalStandIn portal(kDevelopmentPortalPort);
    const fs::path file = writeEnrollment("/tmp/enrollment.json", enrollment().dump());
    ASSERT_EQ(runAgent({"--enroll", file.string()}).exitCode, 0);

    test::writeFile(layout().daemonPlist, daemonPlistText());
    ::chmod(layout().daemonPlist.c_str(), 0644);
    portal.queueCommand({{"id", "rev-9"}, {"type", "REVOKE_ACCESS"}});
    ProcessOptions options;
    options.operation = "launchctl";
    const auto launchctl = [&](const std::vector<std::string>& arguments) {
        return ProcessRunner::runBlocking(test::standInProgram("launchctl"), arguments, options);
    };
    const auto bootstrap = launchctl({"bootstrap", "system", layout().daemonPlist.string()});
    ASSERT_EQ(bootstrap.exitCode, 0) << bootstrap.standardError;

    // The supervised agent sends its heartbeat, applies the revocation,
    // reports it, removes its state and property list and boots itself out.
    const std::string service = "system/" + std::string(RemoteSupportPaths::daemonLabel);
    ASSERT_TRUE(waitFor([&] { return launchctl({"print", service}).exitCode == 113; }))
        << launchctl({"print", service}).standardOutput;
    EXPECT_EQ(portal.heartbeats().size(), 1u);
    ASSERT_EQ(portal.results().size(), 1u);
    EXPECT_EQ(portal.results()[0].target, "/api/remote-support/device/commands/rev-9/result");
    EXPECT_EQ(json::parse(portal.results()[0].body)->at("status"), "SUCCEEDED");
    EXPECT_FALSE(fs::exists(layout().secretState));
    EXPECT_EQ(RemoteSupportStore({.layout = layout()}).loadPublicStatus(),
              (RemoteSupportPublicStatus{.deviceId = "", .status = "REVOKED"}));
    EXPECT_FALSE(fs::exists(layout().daemonPlist));
    const auto lines = agentLogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[RUN] Acceso revocado; se desinstala el agente."), lines.end());

    // No agent is left, and none starts again.
    EXPECT_TRUE(waitFor([] { return agentProcesses().empty(); }, 10s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(agentProcesses().empty());
    EXPECT_EQ(portal.heartbeats().size(), 1u);

    const auto calls = rustDesk.calls();
    ASSERT_EQ(calls.size(), 3u);
    expectNoSecretInLogs({std::string(kEnrollmentPassword), test::activeState().deviceToken, calls[2].at(1)});
}
