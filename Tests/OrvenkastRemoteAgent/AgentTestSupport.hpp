#pragma once
// The agent's world for its in-process tests: the agent below a temporary
// root with RustDesk's stand-in, the loopback portal, a manual clock and
// logs of its own (Tests/Support/RemoteSupportFixtures.hpp has the pieces
// that other remote-support tests share).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Agent.hpp"
#include "Foundation/JSON.hpp"
#include "Foundation/ProgramDefaults.hpp"
#include "Logging/LogFile.hpp"
#include "RemoteSupport/RemoteSupportPaths.hpp"
#include "RemoteSupport/RemoteSupportRecords.hpp"
#include "Support/ManualClock.hpp"
#include "Support/PortalStandIn.hpp"
#include "Support/RemoteSupportFixtures.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast::test {

/// The agent below a temporary root: the layout's folders, RustDesk
/// installed, the loopback portal, a manual clock, its own logs (the agent's
/// and, as the program's defaults, the core's), and the settings that join
/// them. Tests change `settings` before `agent()`.
class AgentWorld {
public:
    AgentWorld();
    ~AgentWorld();
    AgentWorld(const AgentWorld&) = delete;
    AgentWorld& operator=(const AgentWorld&) = delete;

    TemporaryDirectory root;
    RemoteSupportPaths::Layout layout;
    PortalStandIn portal;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<LogFile> agentLog;
    std::unique_ptr<LogFile> processLog;
    std::unique_ptr<LogFile> remoteSupportLog;
    std::filesystem::path launchctlCalls;
    std::unique_ptr<RustDeskInstall> rustDesk;
    Agent::Settings settings;

    Agent agent() const { return Agent(settings); }
    /// Stores `state` as the agent's state file.
    void store(const RemoteSupportState& state) const;
    std::optional<RemoteSupportState> storedState() const;
    /// The agent's log lines (messages only).
    std::vector<std::string> agentLines() const;
    /// The three logs' paths.
    std::vector<std::filesystem::path> logFiles() const;

private:
    ProgramDefaults previousDefaults_;
};

}  // namespace orvenkast::test
