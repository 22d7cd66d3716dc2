// The whole road of remote support, for real, inside a private system root:
// the launcher's side (this test process) downloads RustDesk's image from a
// loopback download server, installs RustDesk as root, opens it so that it
// installs its service, registers with the portal on the development
// address 127.0.0.1:18766 (the one the shipped agent speaks to) and installs
// the build's agent, which applies the enrolment and runs as a daemon under
// the launchctl stand-in; the portal then rotates the password and revokes
// the access, and the daemon removes itself.

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Config/Paths.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "InstallerTestSupport.hpp"
#include "Privileged/PrivilegedShell.hpp"
#include "Process/ProcessRunner.hpp"
#include "RemoteSupport/RemoteSupportStore.hpp"
#include "Services/SelfUpdate/Workspace.hpp"
#include "Support/PrivateSystemRoot.hpp"
#include "Support/RemoteSupportFixtures.hpp"
#include "Support/TextPattern.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kDevelopmentPortalPort = 18766;
constexpr std::string_view kCode = "12345678";

const RemoteSupportPaths::Layout& layout() { return RemoteSupportPaths::builtIn(); }

struct Reply {
    std::string id;
    std::string password;
    std::string deviceToken;
    std::string idServer;
    std::string publicKey;

    json::Value json() const {
        return {{"id", id}, {"password", password}, {"deviceToken", deviceToken}, {"idServer", idServer},
                {"publicKey", publicKey}};
    }
};

const Reply kFirst{"dev-e2e-1", "clave-enrol-1a2b", "token-disp-1c3d", "rd.velutra.test", "cGstZTJlLWZpcnN0"};
const Reply kSecond{"dev-e2e-2", "clave-enrol-2e4f", "token-disp-2a5b", "rd2.velutra.test", "cGstZTJlLXNlY29uZA=="};

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

// Pids of running agents (also one whose executable was replaced since).
std::vector<pid_t> agentProcesses() {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto pid = text::toInteger<pid_t>(entry.path().filename().string());
        if (!pid) continue;
        std::error_code error;
        const std::string exe = fs::read_symlink(entry.path() / "exe", error).string();
        if (!error && exe.starts_with(layout().agentExecutable.string())) pids.push_back(*pid);
    }
    return pids;
}

ProcessResult launchctl(const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.operation = "launchctl";
    return ProcessRunner::runBlocking(test::standInProgram("launchctl"), arguments, options);
}

const std::string kService = "system/" + std::string(RemoteSupportPaths::daemonLabel);

struct Owner {
    uid_t uid;
    int mode;
};
Owner ownerOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {static_cast<uid_t>(-1), -1};
    return {info.st_uid, static_cast<int>(info.st_mode & 07777)};
}

// Every item of RustDesk's bundle that is not root's or that its group or
// others may write.
std::vector<std::string> notRootOnly(const fs::path& app) {
    std::vector<std::string> wrong;
    std::vector<fs::path> items{app};
    for (const auto& entry : fs::recursive_directory_iterator(app)) items.push_back(entry.path());
    for (const auto& item : items) {
        const auto owner = ownerOf(item);
        if (owner.uid != 0 || (owner.mode & 022) != 0) wrong.push_back(item.string());
    }
    return wrong;
}

// The Mac's system folders and RustDesk's scenario: "--get-id" answers, and
// RustDesk opened with no arguments installs its service, as the user who
// accepts it would.
void prepareMac() {
    for (const fs::path& folder : {fs::path("/Library/LaunchDaemons"), fs::path("/Library/Logs")}) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
    }
    test::writeFile("/Applications/RustDesk.scenario.json",
                    json::Value{{"--get-id", {{"stdout", "123 456 789\n"}}},
                                {"", {{"creates", {layout().rustDeskServicePlist.string()}}}}}
                        .dump());
}

// The world at the real paths: the build's bundle with its agent, the
// stand-ins, RustDesk really opened by the workspace, the real clock.
std::unique_ptr<test::InstallerWorld> realWorld() {
    auto world = std::make_unique<test::InstallerWorld>(layout(), kDevelopmentPortalPort);
    world->settings.openApplication = [](const fs::path& application) {
        Workspace::openApplication(application, {}, {}, "RustDesk", Workspace::Instance::activate);
    };
    world->settings.clock = Clock::system();
    return world;
}

std::vector<std::vector<std::string>> rustDeskCalls() {
    std::vector<std::vector<std::string>> calls;
    for (const auto& line : test::lines(test::readFile("/Applications/RustDesk.scenario.json.calls"))) {
        const auto call = json::parse(line);
        if (call && call->is_object()) calls.push_back((*call)["arguments"].get<std::vector<std::string>>());
    }
    return calls;
}

std::vector<fs::path> leftIn(const fs::path& folder, std::string_view prefix) {
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(prefix)) left.push_back(entry.path());
    }
    return left;
}

// Where a secret could have been written: every log and record of this
// root but RustDesk's own call record and scenario in /Applications. The
// test processes' scratch folders in /tmp (this one's and, visible, the one
// that made the private root, with the root's own state and the host's
// folders in it) are read only where this test writes: the data folder and
// this world.
std::vector<fs::path> placesHolding(const test::InstallerWorld& world, const std::string& secret) {
    std::vector<fs::path> folders = {"/Library", "/run", Paths::home(), std::getenv("HOME"), world.root.path()};
    for (const auto& entry : fs::directory_iterator("/tmp")) {
        if (!entry.path().filename().string().starts_with("orvenkast-test-")) folders.push_back(entry.path());
    }
    std::vector<fs::path> found;
    for (const auto& folder : folders) {
        for (auto& path : test::filesHolding(folder, secret)) {
            // Programs are no records ("12345678" is part of any digit table).
            if (!isExecutableFile(path)) found.push_back(std::move(path));
        }
    }
    return found;
}

TEST(RemoteSupportRoadAsRoot, EnrollmentInstallsEverythingAndTheRevocationRemovesIt) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    prepareMac();
    const auto world = realWorld();
    world->portal.answer("POST", "remote-support/enroll", {200, kFirst.json().dump(), "application/json"});
    const std::string rotated = "clave-rotada-9f8e";
    world->portal.queueCommand({{"id", "rot-1"}, {"type", "ROTATE_CREDENTIAL"}, {"payload", {{"password", rotated}}}});
    world->portal.queueCommand({{"id", "rev-1"}, {"type", "REVOKE_ACCESS"}});
    ASSERT_FALSE(RustDeskInstaller::isConfigured());
    test::StatusRecorder status;

    world->installer().enroll(kCode, status.callback());

    // Right after the enrolment.
    std::vector<std::string> lines;
    for (const auto& line : status.lines()) {
        if (!line.starts_with("Descargando:")) lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Descargando soporte remoto...",
                         "Instalando soporte remoto...",
                         "Se abrirá RustDesk: acepte su solicitud para instalar el servicio (pedirá la contraseña de "
                         "administrador).",
                         "Conectando soporte remoto con Velutra...",
                         "Aplicando la configuración de soporte remoto (se pedirá la contraseña de administrador)...",
                         "Soporte remoto configurado. Autorice a RustDesk en Accesibilidad y Grabación de pantalla.",
                     }));
    EXPECT_EQ(notRootOnly(layout().rustDeskApp), std::vector<std::string>{});
    struct Installed {
        fs::path path;
        int mode;
    };
    for (const auto& item : {Installed{layout().agentExecutable, 0755}, Installed{layout().daemonPlist, 0644},
                             Installed{layout().secretState, 0600}, Installed{layout().publicStatus, 0644},
                             Installed{layout().directory / "StandIns/launchctl", 0755},
                             Installed{layout().directory / "StandIns/codesign", 0755}}) {
        const auto owner = ownerOf(item.path);
        EXPECT_EQ(owner.uid, 0u) << item.path;
        EXPECT_EQ(owner.mode, item.mode) << item.path;
    }
    // The heredoc ends the file with a line feed.
    EXPECT_EQ(test::readFile(layout().daemonPlist), world->installer().daemonPlist() + "\n");
    EXPECT_TRUE(RustDeskInstaller::isConfigured());
    const auto calls = rustDeskCalls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector(calls.begin(), calls.begin() + 4),
              (std::vector<std::vector<std::string>>{
                  {},  // the workspace's open
                  {"--get-id"},
                  {"--config", "host=" + kFirst.idServer + ",key=" + kFirst.publicKey},
                  {"--password", kFirst.password},
              }));
    EXPECT_EQ(world->leftTemporaryFolders(), std::vector<fs::path>{});
    EXPECT_EQ(leftIn("/tmp", "orvenkast-rustdesk."), std::vector<fs::path>{});
    EXPECT_EQ(leftIn("/tmp", "orvenkast-enroll."), std::vector<fs::path>{});
    EXPECT_EQ(world->openedURLs(), (std::vector<std::string>{
                                       "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                                       "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
                                   }));

    // The daemon rotates the password, then applies the revocation, reports
    // it and removes itself (it pauses about 30 s between its cycles).
    ASSERT_TRUE(waitFor([&] { return world->portal.results().size() == 2 && launchctl({"print", kService}).exitCode == 113; },
                        120s))
        << launchctl({"print", kService}).standardOutput << test::readFile(layout().agentLog);
    const auto results = world->portal.results();
    EXPECT_EQ(results[0].target, "/api/remote-support/device/commands/rot-1/result");
    EXPECT_EQ(results[1].target, "/api/remote-support/device/commands/rev-1/result");
    for (const auto& result : results) {
        EXPECT_EQ(json::parse(result.body)->at("status"), "SUCCEEDED") << result.body;
        EXPECT_EQ(result.header("Authorization"), "Bearer " + kFirst.deviceToken);
    }
    const auto all = rustDeskCalls();
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[4], (std::vector<std::string>{"--password", rotated}));
    EXPECT_EQ(all[5], std::vector<std::string>{"--get-id"});
    ASSERT_EQ(all[6].size(), 2u);
    EXPECT_EQ(all[6][0], "--password");
    EXPECT_TRUE(test::matchesPattern(all[6][1], "[A-Za-z0-9+/=]{44}")) << all[6][1];
    EXPECT_FALSE(fs::exists(layout().secretState));
    EXPECT_EQ(RemoteSupportStore({.layout = layout(), .clock = Clock::system()}).loadPublicStatus(),
              (RemoteSupportPublicStatus{.deviceId = "", .status = "REVOKED"}));
    EXPECT_FALSE(fs::exists(layout().daemonPlist));
    EXPECT_TRUE(waitFor([] { return agentProcesses().empty(); }, 10s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(agentProcesses(), std::vector<pid_t>{});
    EXPECT_EQ(launchctl({"print", kService}).exitCode, 113);
    EXPECT_FALSE(RustDeskInstaller::isConfigured());

    // No secret in any log, record or script. The agent's own log names the
    // device id it enrolled ("device=<id>"), which is no secret; the
    // launcher's logs and the scripts hold not even that.
    std::vector<std::string> secrets = {std::string(kCode), kFirst.password, kFirst.deviceToken, kFirst.idServer,
                                        kFirst.publicKey,   rotated,         all[6][1]};
    for (const auto& secret : secrets) {
        EXPECT_EQ(placesHolding(*world, secret), std::vector<fs::path>{}) << secret;
        for (const auto& script : world->scripts()) EXPECT_EQ(script.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(test::filesHolding(world->root.path(), kFirst.id), std::vector<fs::path>{});
    for (const auto& script : world->scripts()) EXPECT_EQ(script.find(kFirst.id), std::string::npos);
    EXPECT_EQ(world->scripts().size(), 2u);
}

// A launchctl that puts each call into RustDesk's call record, so that one
// ordered record shows the boot-out before the new agent's "--enroll".
fs::path launchctlIntoRustDeskCalls(const fs::path& folder) {
    const fs::path recorder = folder / "launchctl";
    test::writeFile(recorder, "#!/bin/sh\n"
                              "printf '{\"arguments\":[\"launchctl %s\"],\"input\":\"\"}\\n' \"$1\" >> "
                              "/Applications/RustDesk.scenario.json.calls\n"
                              "exec " +
                                  PrivilegedShell::shellQuote(test::standInProgram("launchctl").string()) + " \"$@\"\n");
    ::chmod(recorder.c_str(), 0755);
    return recorder;
}

TEST(RemoteSupportRoadAsRoot, ASecondEnrollmentBootsTheRunningDaemonOutBeforeTheNewEnrollment) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    prepareMac();
    const auto world = realWorld();
    world->portal.answer("POST", "remote-support/enroll", {200, kFirst.json().dump(), "application/json"});
    world->installer().enroll(kCode, {});
    ASSERT_TRUE(waitFor([&] { return !world->portal.heartbeats().empty(); }, 30s));
    const auto oldAgents = agentProcesses();
    ASSERT_EQ(oldAgents.size(), 1u);

    // RustDesk dragged in by a user meanwhile: theirs, group-writable.
    ASSERT_EQ(ProcessRunner::runBlocking("/bin/chown", {"-R", "65534:65534", layout().rustDeskApp.string()}, {}).exitCode, 0);
    ASSERT_EQ(ProcessRunner::runBlocking("/bin/chmod", {"-R", "g+w", layout().rustDeskApp.string()}, {}).exitCode, 0);
    world->settings.tools.launchctl = launchctlIntoRustDeskCalls(world->root.path());
    world->portal.answer("POST", "remote-support/enroll", {200, kSecond.json().dump(), "application/json"});
    const std::size_t callsBefore = rustDeskCalls().size();

    world->installer().enroll(kCode, {});

    const auto all = rustDeskCalls();
    const std::vector calls(all.begin() + static_cast<std::ptrdiff_t>(callsBefore), all.end());
    const auto position = [&calls](const std::vector<std::string>& call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    const auto bootout = position({"launchctl bootout"});
    const auto config = position({"--config", "host=" + kSecond.idServer + ",key=" + kSecond.publicKey});
    const auto bootstrap = position({"launchctl bootstrap"});
    ASSERT_LT(bootstrap, static_cast<std::ptrdiff_t>(calls.size())) << testing::PrintToString(calls);
    EXPECT_LT(bootout, config);
    EXPECT_LT(config, bootstrap);
    for (const pid_t pid : oldAgents) EXPECT_NE(::kill(pid, 0), 0) << pid;

    // The scripts' chown and chmod took effect, and the new daemon runs with
    // the new device's state.
    EXPECT_EQ(notRootOnly(layout().rustDeskApp), std::vector<std::string>{});
    const std::string newHeartbeat = "/api/remote-support/devices/" + kSecond.id + "/heartbeat";
    ASSERT_TRUE(waitFor(
        [&] {
            const auto beats = world->portal.heartbeats();
            return std::any_of(beats.begin(), beats.end(), [&](const auto& beat) { return beat.target == newHeartbeat; });
        },
        30s));
    const auto state = RemoteSupportStore({.layout = layout(), .clock = Clock::system()}).loadSecretState();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->deviceId, kSecond.id);
    EXPECT_EQ(state->deviceToken, kSecond.deviceToken);
    EXPECT_EQ(agentProcesses().size(), 1u);
    EXPECT_TRUE(RustDeskInstaller::isConfigured());
}

}  // namespace
}  // namespace orvenkast
