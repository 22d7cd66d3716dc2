#include "AgentTestSupport.hpp"

#include "AgentMain.hpp"
#include "Foundation/Bundle.hpp"
#include "RemoteSupport/RemoteSupportStore.hpp"

namespace orvenkast::test {
namespace fs = std::filesystem;

namespace {

// The agent's identity for this whole test binary, as the agent's main
// registers it, before anything reads the version: the heartbeat and the
// User-Agent then carry 0.1.10.
[[maybe_unused]] const bool agentIdentityRegistered = [] {
    bundle::registerEmbeddedInfoPlist(agent::embeddedInfoPlist());
    return true;
}();

}  // namespace

AgentWorld::AgentWorld()
    : layout(RemoteSupportPaths::Layout::underRoot(root.path())),
      clock(std::make_shared<ManualClock>()),
      agentLog(std::make_unique<LogFile>("orvenkast-remote-agent.log", layout.agentLog.parent_path(), 5'242'880)),
      processLog(std::make_unique<LogFile>("launcher-diag.log", root / "root-home/.orvenkast", 5 * 1024 * 1024)),
      remoteSupportLog(std::make_unique<LogFile>("remote-support.log", root / "root-home/.orvenkast", 1024 * 1024)),
      launchctlCalls(root / "launchctl.calls"),
      previousDefaults_(ProgramDefaults::current()) {
    fs::create_directories(layout.directory);
    fs::create_directories(layout.daemonPlist.parent_path());
    rustDesk = std::make_unique<RustDeskInstall>(layout);

    // The agent's own defaults, with the core's logs in this world.
    ProgramDefaults defaults = agent::programDefaults(root / "root-home");
    defaults.processLog = processLog.get();
    defaults.remoteSupportLog = remoteSupportLog.get();
    ProgramDefaults::set(defaults);

    ToolTable tools = standInTools();
    tools.launchctl = makeLaunchctlRecorder(root.path(), launchctlCalls);
    settings = Agent::Settings{
        .layout = layout,
        .portal = KeswaAPI({.baseURL = portal.apiBaseURL()}),
        .tools = tools,
        .rustDesk = RustDeskCLI({.layout = layout,
                                 .codesign = tools.codesign,
                                 .teamID = std::string(kRustDeskTeam),
                                 .log = remoteSupportLog.get()}),
        .store = RemoteSupportStore({.layout = layout, .clock = clock}),
        .clock = clock,
        .randomBytes = nullptr,
        .jitter = nullptr,
        .log = agentLog.get(),
        .version = "0.1.10",
        .timing = {},
    };
}

AgentWorld::~AgentWorld() { ProgramDefaults::set(previousDefaults_); }

void AgentWorld::store(const RemoteSupportState& state) const { settings.store.saveAsRoot(state); }

std::optional<RemoteSupportState> AgentWorld::storedState() const { return settings.store.loadSecretState(); }

std::vector<std::string> AgentWorld::agentLines() const { return logMessages(*agentLog); }

std::vector<fs::path> AgentWorld::logFiles() const {
    agentLog->flush();
    processLog->flush();
    remoteSupportLog->flush();
    return {agentLog->path(), processLog->path(), remoteSupportLog->path()};
}

}  // namespace orvenkast::test
