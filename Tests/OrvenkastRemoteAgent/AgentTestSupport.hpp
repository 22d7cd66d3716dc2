#pragma once
// What the agent's tests share: RustDesk's stand-in installed as a signed,
// root-owned bundle, a recorder in place of launchctl, the agent's world
// below a temporary root (or the real paths inside a private system root),
// and the search for secrets in logs.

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
#include "Support/TestSupport.hpp"

namespace orvenkast::test {

/// The deployment's RustDesk team id: what the agent's built-in check asks for.
inline constexpr std::string_view kRustDeskTeam = "DEVTEAM000";
/// The ID that the stand-in reports by default ("--get-id").
inline constexpr std::string_view kRustDeskId = "123456789";

/// The RustDesk stand-in as <layout>.rustDeskApp: the four checked paths
/// 0755 and owned by whoever runs the test (root in CI), an Info.plist with
/// a version, signed with the codesign stand-in for `team`. Its scenario and
/// call record lie beside the bundle.
class RustDeskInstall {
public:
    explicit RustDeskInstall(RemoteSupportPaths::Layout layout, std::string team = std::string(kRustDeskTeam));

    void setScenario(const json::Value& scenario) const;
    /// The arguments of every call so far, in order.
    std::vector<std::vector<std::string>> calls() const;
    std::filesystem::path callsFile() const;
    /// Signs the bundle as it is now.
    void sign() const;
    /// Puts a fresh signed copy in place of the bundle (other inodes, same
    /// owner and modes), as someone swapping it would.
    void replaceWithCopy() const;
    const RemoteSupportPaths::Layout& layout() const { return layout_; }

private:
    RemoteSupportPaths::Layout layout_;
    std::string team_;
};

/// A stand-in for launchctl that writes its arguments, one per line, to
/// `calls` and exits 0.
std::filesystem::path makeLaunchctlRecorder(const std::filesystem::path& folder, const std::filesystem::path& calls);

/// The active state the tests enrol with.
RemoteSupportState activeState();

/// Every file below `folder` (links not followed) whose content holds
/// `secret`, but those named in `except`.
std::vector<std::filesystem::path> filesHolding(const std::filesystem::path& folder, std::string_view secret,
                                                const std::vector<std::filesystem::path>& except = {});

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
