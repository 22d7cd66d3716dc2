#pragma once
// The three records that travel between the launcher, the remote-support
// agent and the server portal, with their JSON form:
//   - member names equal the field names (case-sensitive);
//   - a required member that is missing, null or of the wrong type makes the
//     whole record unreadable; an absent or null optional member leaves the
//     field empty, and one of the wrong type makes the record unreadable;
//   - unknown members are ignored;
//   - absent optional fields are left out when writing, never written as null;
//   - dates are "YYYY-MM-DDTHH:MM:SSZ" in UTC: writing drops any fraction of a
//     second, reading accepts exactly this form and nothing else.
// The text layout (pretty, sorted keys) belongs to RemoteSupportStore's
// encoder, which every producer of these records uses.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/JSON.hpp"

namespace orvenkast {

using RemoteSupportDate = std::chrono::system_clock::time_point;

/// The outcome of one remote-support command.
struct RemoteSupportCommandResult {
    std::string status;  ///< "SUCCEEDED" or "FAILED"
    RemoteSupportDate completedAt;
    std::optional<std::string> rustDeskId = std::nullopt;
    std::optional<std::string> errorCode = std::nullopt;
    std::optional<std::string> errorMessage = std::nullopt;

    friend bool operator==(const RemoteSupportCommandResult&, const RemoteSupportCommandResult&) = default;
};

/// The enrolled device. `deviceToken` is the agent's bearer token for the
/// portal: a secret that never reaches a log line or a message.
struct RemoteSupportState {
    std::string deviceId;
    std::string deviceToken;
    std::string rustDeskId;
    std::string status;  ///< "ACTIVE"; "REVOKED" ends the agent
    bool accessEnabled = false;
    std::optional<RemoteSupportDate> lastSuccessfulContact;
    /// Outcomes of the commands of the last 30 days, by command id.
    std::map<std::string, RemoteSupportCommandResult> results;

    friend bool operator==(const RemoteSupportState&, const RemoteSupportState&) = default;
};

/// The part of the state that any user may read.
struct RemoteSupportPublicStatus {
    std::string deviceId;  ///< empty after a revocation
    std::string status;    ///< "REVOKED" after a revocation

    friend bool operator==(const RemoteSupportPublicStatus&, const RemoteSupportPublicStatus&) = default;
};

namespace remote_support_json {

/// The date form of the records: whole seconds, "Z".
std::string formatDate(RemoteSupportDate date);
/// Exactly "YYYY-MM-DDTHH:MM:SSZ"; anything else (a fraction, an offset,
/// blanks) gives no value.
std::optional<RemoteSupportDate> parseDate(std::string_view text);

json::Value toJSON(const RemoteSupportCommandResult& result);
json::Value toJSON(const RemoteSupportState& state);
json::Value toJSON(const RemoteSupportPublicStatus& status);

/// No value when the JSON is not a readable record (see the rules above).
std::optional<RemoteSupportCommandResult> commandResultFromJSON(const json::Value& value);
std::optional<RemoteSupportState> stateFromJSON(const json::Value& value);
std::optional<RemoteSupportPublicStatus> publicStatusFromJSON(const json::Value& value);

}  // namespace remote_support_json
}  // namespace orvenkast
