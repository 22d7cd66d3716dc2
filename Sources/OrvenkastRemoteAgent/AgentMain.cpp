#include "AgentMain.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Agent.hpp"
#include "Config/AppConfig.hpp"
#include "Foundation/Bundle.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/ProcessSetup.hpp"
#include "Logging/LogFile.hpp"
#include "RemoteSupport/RemoteSupportPaths.hpp"
#include "orvenkast/AgentInfoPlist.hpp"

namespace orvenkast::agent {
namespace {

constexpr std::int64_t kAgentLogLimit = 5'242'880;
constexpr std::int64_t kCoreLogLimit = 5 * 1024 * 1024;
constexpr std::int64_t kRemoteSupportLogLimit = 1024 * 1024;
constexpr std::string_view kUsage = "Uso: orvenkast-remote-agent --run | --enroll <archivo>";

// The core's shared logs of the agent, in a data folder; one pair per
// folder, never destroyed (other threads may log until the process ends).
struct CoreLogs {
    LogFile* process;
    LogFile* remoteSupport;
};

CoreLogs coreLogs(const std::filesystem::path& rootHome) {
    static std::mutex lock;
    static auto* logs = new std::map<std::filesystem::path, CoreLogs>;
    std::lock_guard guard(lock);
    const std::filesystem::path folder = rootHome / ".orvenkast";
    auto found = logs->find(folder);
    if (found == logs->end()) {
        found = logs->emplace(folder, CoreLogs{new LogFile("launcher-diag.log", folder, kCoreLogLimit),
                                               new LogFile("remote-support.log", folder, kRemoteSupportLogLimit)})
                    .first;
    }
    return found->second;
}

void writeToStandardError(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string_view embeddedInfoPlist() { return agent_build::infoPlist; }

LogFile& log() {
    static LogFile* agentLog = new LogFile(RemoteSupportPaths::agentLog().filename().string(),
                                           RemoteSupportPaths::agentLog().parent_path(), kAgentLogLimit);
    return *agentLog;
}

std::filesystem::path rootHomeFolder() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(0, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return "/var/root";
}

ProgramDefaults programDefaults(const std::filesystem::path& rootHome) {
    const CoreLogs logs = coreLogs(rootHome);
    return ProgramDefaults{
        .processLog = logs.process,
        .remoteSupportLog = logs.remoteSupport,
        .userAgent = "OrvenkastLauncher-macOS/" + AppConfig::appVersion(),
    };
}

void fail(std::string_view message) {
    writeToStandardError(std::string(message) + "\n");
    log().write("[ERROR] " + std::string(message));
    log().flush();
    const ProgramDefaults defaults = ProgramDefaults::current();
    for (LogFile* core : {defaults.processLog, defaults.remoteSupportLog}) {
        if (core) core->flush();
    }
    std::exit(1);
}

int main(int argc, char** argv) {
    initializeProcess();
    // Before anything reads the version.
    bundle::registerEmbeddedInfoPlist(embeddedInfoPlist());
    log();
    if (::getuid() != 0) fail("El agente de soporte remoto debe ejecutarse como root.");
    ProgramDefaults::set(programDefaults(rootHomeFolder()));

    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    if (arguments.empty()) fail(kUsage);
    std::optional<std::filesystem::path> enrollmentFile;
    if (arguments[0] == "--enroll") {
        if (arguments.size() < 2) fail("Uso: orvenkast-remote-agent --enroll <archivo>");
        std::error_code error;
        enrollmentFile = std::filesystem::absolute(arguments[1], error);
        if (error) enrollmentFile = arguments[1];
    } else if (arguments[0] != "--run") {
        fail(kUsage);
    }

    // The work runs on one worker; the main thread only waits for it.
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            Agent agent(Agent::Settings::builtIn(log()));
            if (enrollmentFile) {
                agent.enroll(*enrollmentFile);
            } else {
                agent.run();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) fail(errorDescription(failure));

    log().flush();
    const ProgramDefaults defaults = ProgramDefaults::current();
    for (LogFile* core : {defaults.processLog, defaults.remoteSupportLog}) {
        if (core) core->flush();
    }
    return 0;
}

}  // namespace orvenkast::agent
