#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "Foundation/Time.hpp"
#include "RemoteSupport/RemoteSupportPaths.hpp"
#include "RemoteSupport/RemoteSupportRecords.hpp"
#include "RemoteSupport/RemoteSupportStore.hpp"

using namespace orvenkast;

namespace {

RemoteSupportDate date(const char* text) { return *iso8601::parse(text); }

std::vector<std::string> memberNames(const std::string& encoded) {
    std::vector<std::string> names;
    const json::Value value = json::Value::parse(encoded);
    for (const auto& item : value.items()) names.push_back(item.key());
    return names;
}

const char* const kValidState = R"({
  "deviceId": "dev-1", "deviceToken": "tok", "rustDeskId": "123456789", "status": "ACTIVE",
  "accessEnabled": true, "results": {}
})";

}  // namespace

TEST(RemoteSupportPaths, AreTheFixedMacPathsAndMoveOnlyWithAnExplicitRoot) {
    EXPECT_EQ(RemoteSupportPaths::directory(), "/Library/Application Support/Velutra/RemoteSupport");
    EXPECT_EQ(RemoteSupportPaths::secretState(), "/Library/Application Support/Velutra/RemoteSupport/device-state.json");
    EXPECT_EQ(RemoteSupportPaths::publicStatus(), "/Library/Application Support/Velutra/RemoteSupport/device-status.json");
    EXPECT_EQ(RemoteSupportPaths::agentExecutable(),
              "/Library/Application Support/Velutra/RemoteSupport/orvenkast-remote-agent");
    EXPECT_EQ(RemoteSupportPaths::daemonLabel, "com.velutra.orvenkast.remote-support");
    EXPECT_EQ(RemoteSupportPaths::daemonPlist(), "/Library/LaunchDaemons/com.velutra.orvenkast.remote-support.plist");
    EXPECT_EQ(RemoteSupportPaths::agentLog(), "/Library/Logs/Velutra/orvenkast-remote-agent.log");
    EXPECT_EQ(RemoteSupportPaths::rustDeskApp(), "/Applications/RustDesk.app");
    EXPECT_EQ(RemoteSupportPaths::rustDeskExecutable(), "/Applications/RustDesk.app/Contents/MacOS/RustDesk");
    EXPECT_EQ(RemoteSupportPaths::rustDeskServicePlist().parent_path(), "/Library/LaunchDaemons");

    // The test main set ORVENKAST_HOME; none of these follow it.
    const auto layout = RemoteSupportPaths::Layout::underRoot("/tmp/r");
    EXPECT_EQ(layout.secretState, "/tmp/r/Library/Application Support/Velutra/RemoteSupport/device-state.json");
    EXPECT_EQ(layout.rustDeskExecutable, "/tmp/r/Applications/RustDesk.app/Contents/MacOS/RustDesk");
    EXPECT_EQ(layout.daemonPlist, "/tmp/r/Library/LaunchDaemons/com.velutra.orvenkast.remote-support.plist");
}

TEST(RemoteSupportRecords, RoundTripAndWriteOnlyTheMembersThatAreSet) {
    const RemoteSupportCommandResult minimal{.status = "SUCCEEDED", .completedAt = date("2026-03-01T10:00:00Z")};
    const RemoteSupportCommandResult failed{.status = "FAILED",
                                            .completedAt = date("2026-03-02T11:30:05Z"),
                                            .rustDeskId = std::nullopt,
                                            .errorCode = "RUSTDESK_NOT_FOUND",
                                            .errorMessage = "No se encontró RustDesk: «ñ» — ok"};
    const RemoteSupportState empty{.deviceId = "d",
                                   .deviceToken = "secret",
                                   .rustDeskId = "123456",
                                   .status = "ACTIVE",
                                   .accessEnabled = true,
                                   .lastSuccessfulContact = std::nullopt,
                                   .results = {}};
    RemoteSupportState full = empty;
    full.accessEnabled = false;
    full.lastSuccessfulContact = date("2026-03-03T00:00:00Z");
    full.results = {{"b-cmd", failed}, {"a-cmd", minimal}};

    EXPECT_EQ(memberNames(RemoteSupportStore::encode(minimal)), (std::vector<std::string>{"completedAt", "status"}));
    EXPECT_EQ(RemoteSupportStore::decodeCommandResult(RemoteSupportStore::encode(minimal)), minimal);
    EXPECT_EQ(RemoteSupportStore::decodeCommandResult(RemoteSupportStore::encode(failed)), failed);
    EXPECT_EQ(memberNames(RemoteSupportStore::encode(empty)),
              (std::vector<std::string>{"accessEnabled", "deviceId", "deviceToken", "results", "rustDeskId", "status"}));
    EXPECT_EQ(RemoteSupportStore::decodeState(RemoteSupportStore::encode(empty)), empty);
    EXPECT_EQ(RemoteSupportStore::decodeState(RemoteSupportStore::encode(full)), full);

    const RemoteSupportPublicStatus revoked{.deviceId = "", .status = "REVOKED"};
    EXPECT_EQ(RemoteSupportStore::decodePublicStatus(RemoteSupportStore::encode(revoked)), revoked);
}

TEST(RemoteSupportRecords, EncoderSortsKeysWritesWholeSecondsAndNoFinalLineBreak) {
    RemoteSupportState state{.deviceId = "d", .deviceToken = "t", .rustDeskId = "1", .status = "ACTIVE",
                             .accessEnabled = true, .lastSuccessfulContact = std::nullopt, .results = {}};
    state.lastSuccessfulContact = date("2026-03-03T04:05:06.789Z");
    state.results["z"] = {.status = "SUCCEEDED", .completedAt = date("2026-03-03T04:05:06Z"), .rustDeskId = "1"};
    state.results["a"] = {.status = "SUCCEEDED", .completedAt = date("2026-03-03T04:05:06Z"), .rustDeskId = "1"};
    const std::string text = RemoteSupportStore::encode(state);

    const char* const order[] = {"\"accessEnabled\"", "\"deviceId\"", "\"deviceToken\"", "\"lastSuccessfulContact\"",
                                 "\"results\"",       "\"a\"",        "\"z\"",           "\"status\""};
    std::size_t last = 0;
    for (const char* key : order) {
        const auto at = text.find(key, last);
        ASSERT_NE(at, std::string::npos) << key;
        last = at;
    }
    EXPECT_NE(text.find("\"lastSuccessfulContact\": \"2026-03-03T04:05:06Z\""), std::string::npos) << text;
    EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";
    EXPECT_NE(text.back(), '\n');
}

TEST(RemoteSupportRecords, InvalidUTF8InAMessageIsReplacedAndTheRecordStaysWritable) {
    const RemoteSupportCommandResult result{.status = "FAILED",
                                            .completedAt = date("2026-03-01T10:00:00Z"),
                                            .rustDeskId = std::nullopt,
                                            .errorCode = "RUSTDESK_CONFIG_UPDATE_FAILED",
                                            .errorMessage = std::string("salida \xFF\xC3 rota")};
    const auto decoded = RemoteSupportStore::decodeCommandResult(RemoteSupportStore::encode(result));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->errorMessage, "salida \xEF\xBF\xBD\xEF\xBF\xBD rota");
}

TEST(RemoteSupportRecords, StateReadingRules) {
    struct Case {
        const char* name;
        std::string change;  // replaces the valid state's members with these (JSON object text)
        bool readable;
    };
    const Case cases[] = {
        {"valid as is", "{}", true},
        {"unknown member ignored", R"({"extra": [1, 2]})", true},
        {"lastSuccessfulContact null", R"({"lastSuccessfulContact": null})", true},
        {"lastSuccessfulContact whole seconds", R"({"lastSuccessfulContact": "2026-01-05T14:03:27Z"})", true},
        {"lastSuccessfulContact with a fraction", R"({"lastSuccessfulContact": "2026-01-05T14:03:27.5Z"})", false},
        {"lastSuccessfulContact with an offset", R"({"lastSuccessfulContact": "2026-01-05T14:03:27+00:00"})", false},
        {"lastSuccessfulContact a number", R"({"lastSuccessfulContact": 5})", false},
        {"deviceId null", R"({"deviceId": null})", false},
        {"deviceToken a number", R"({"deviceToken": 7})", false},
        {"accessEnabled as 1", R"({"accessEnabled": 1})", false},
        {"results null", R"({"results": null})", false},
        {"results a list", R"({"results": []})", false},
        {"a good result", R"({"results": {"c1": {"status": "SUCCEEDED", "completedAt": "2026-01-05T14:03:27Z",
                               "rustDeskId": null, "other": 1}}})", true},
        {"a result without completedAt", R"({"results": {"c1": {"status": "SUCCEEDED"}}})", false},
        {"a result with a fractional date",
         R"({"results": {"c1": {"status": "FAILED", "completedAt": "2026-01-05T14:03:27.000Z"}}})", false},
        {"a result whose errorCode is a number",
         R"({"results": {"c1": {"status": "FAILED", "completedAt": "2026-01-05T14:03:27Z", "errorCode": 3}}})", false},
    };
    for (const auto& c : cases) {
        json::Value value = json::Value::parse(kValidState);
        value.update(json::Value::parse(c.change));
        EXPECT_EQ(RemoteSupportStore::decodeState(value.dump()).has_value(), c.readable) << c.name;
    }

    json::Value noResults = json::Value::parse(kValidState);
    noResults.erase("results");
    EXPECT_FALSE(RemoteSupportStore::decodeState(noResults.dump()));

    json::Value otherCase = json::Value::parse(kValidState);
    otherCase["DeviceId"] = otherCase["deviceId"];
    otherCase.erase("deviceId");
    EXPECT_FALSE(RemoteSupportStore::decodeState(otherCase.dump()));

    for (const char* notARecord : {"", "[]", "null", "\"x\"", "{", R"({"deviceId": "d"})"}) {
        EXPECT_FALSE(RemoteSupportStore::decodeState(notARecord)) << notARecord;
    }
}

TEST(RemoteSupportRecords, PublicStatusReadingRules) {
    EXPECT_EQ(RemoteSupportStore::decodePublicStatus(R"({"deviceId":"","status":"REVOKED"})"),
              (RemoteSupportPublicStatus{.deviceId = "", .status = "REVOKED"}));
    EXPECT_TRUE(RemoteSupportStore::decodePublicStatus(R"({"deviceId":"d","status":"ACTIVE","deviceToken":"x"})"));
    EXPECT_FALSE(RemoteSupportStore::decodePublicStatus(R"({"deviceId":"d"})"));
    EXPECT_FALSE(RemoteSupportStore::decodePublicStatus(R"({"deviceId":"d","status":null})"));
    EXPECT_FALSE(RemoteSupportStore::decodePublicStatus(R"({"deviceId":1,"status":"ACTIVE"})"));
}
