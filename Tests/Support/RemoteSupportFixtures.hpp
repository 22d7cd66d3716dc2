#pragma once
// Fixtures of the remote-support tests (the agent's, the RustDesk
// installer's): RustDesk's stand-in installed as a signed bundle, a recorder
// in place of launchctl, an enrolled device's state, and the search for
// secrets in logs. With `test::PortalStandIn` (the portal) and, for the real
// fixed paths, `ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT()`.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/JSON.hpp"
#include "RemoteSupport/RemoteSupportPaths.hpp"
#include "RemoteSupport/RemoteSupportRecords.hpp"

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

}  // namespace orvenkast::test
