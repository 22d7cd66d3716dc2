#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "Config/AppConfig.hpp"
#include "Foundation/Errors.hpp"
#include "Net/HTTP.hpp"
#include "Net/URLError.hpp"
#include "RemoteSupport/KeswaAPI.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
using namespace std::chrono_literals;
using namespace std::string_literals;
using test::LoopbackServer;

namespace {

KeswaAPI apiFor(const LoopbackServer& server) { return KeswaAPI({.baseURL = server.url("/api/")}); }

}  // namespace

TEST(KeswaAPI, BuiltInBaseIsThePortalsApiFolder) {
    EXPECT_EQ(KeswaAPI().baseURL(), AppConfig::keswaAPIBaseURL());
    EXPECT_TRUE(KeswaAPI().baseURL().absoluteString().ends_with("/api/"));
}

TEST(KeswaAPI, PostSendsTheBodyWithNullsAndTheHeadersUnderTheApiPath) {
    LoopbackServer server;
    server.answer("POST", "/api/remote-support/enroll", {200, R"({"deviceId":"d1"})", "application/json"});
    const KeswaAPI api = apiFor(server);

    const KeswaAPI::Body body{{"code", json::Value("12345678")},
                              {"rustDeskId", std::nullopt},
                              {"count", json::Value(3)},
                              {"enabled", json::Value(true)},
                              {"message", json::Value(std::string("mal \xFF texto"))}};
    const auto answer = api.postJSON("remote-support/enroll", body, std::nullopt, 20s);
    EXPECT_EQ(answer.statusCode, 200);
    EXPECT_EQ(answer.body, R"({"deviceId":"d1"})");

    const auto request = server.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/api/remote-support/enroll");
    EXPECT_EQ(json::Value::parse(request->body),
              json::Value::parse(R"({"code":"12345678","rustDeskId":null,"count":3,"enabled":true,)"
                                 "\"message\":\"mal \xEF\xBF\xBD texto\"}"));
    EXPECT_EQ(request->body.find('\n'), std::string::npos) << "compact";
    EXPECT_EQ(request->header("Content-Type"), "application/json");
    EXPECT_EQ(request->header("User-Agent"), "OrvenkastLauncher-macOS/" + AppConfig::appVersion());
    EXPECT_FALSE(request->header("Authorization"));

    api.postJSON("remote-support/enroll", {}, std::string(), 20s);
    // The trailing blank of "Bearer " is optional white space on the wire.
    EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer");
    api.postJSON("remote-support/enroll", {}, std::string("device-token"), 20s);
    EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer device-token");
    EXPECT_EQ(server.lastRequest()->body, "{}");
}

TEST(KeswaAPI, AnyStatusComesBackAsItCame) {
    LoopbackServer server;
    server.answer("/api/fail", {500, "fallo interno"});
    server.answer("/api/empty", {204, ""});
    server.answer("/api/refused", {403, R"({"error":"revoked"})", "application/json"});
    const KeswaAPI api = apiFor(server);
    struct Case {
        const char* path;
        int status;
        const char* body;
    };
    for (const Case& c : {Case{"fail", 500, "fallo interno"}, Case{"empty", 204, ""},
                          Case{"refused", 403, R"({"error":"revoked"})"}, Case{"missing", 404, "Not Found"}}) {
        const auto answer = api.postJSON(c.path, {}, std::nullopt, 20s);
        EXPECT_EQ(answer.statusCode, c.status) << c.path;
        EXPECT_EQ(answer.body, c.body) << c.path;
    }
}

TEST(KeswaAPI, TransportFailuresAndOversizedAnswersThrow) {
    const KeswaAPI closed(
        {.baseURL = URL::fromTrusted("http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/api/")});
    EXPECT_THROW(closed.postJSON("x", {}, std::string("secret-token"), 5s), URLError);
    try {
        closed.postJSON("x", {}, std::string("secret-token"), 5s);
    } catch (const URLError& error) {
        EXPECT_TRUE(HTTP::isConnectivityError(error));
        EXPECT_EQ(error.userDescription().find("secret-token"), std::string::npos);
    }

    LoopbackServer server;
    server.answer("/api/big", {200, std::string(KeswaAPI::maximumAnswerSize + 1, 'x')});
    server.answer("/api/full", {200, std::string(KeswaAPI::maximumAnswerSize, 'x')});
    const KeswaAPI api = apiFor(server);
    EXPECT_EQ(api.postJSON("full", {}, std::nullopt, 20s).body.size(), KeswaAPI::maximumAnswerSize);
    EXPECT_TRUE(test::thrownError([&] { api.postJSON("big", {}, std::nullopt, 20s); })
                    .starts_with("LauncherError: La respuesta de "));
}

TEST(KeswaAPI, GetSendsNoBodyUnderTheApiPathWithTheSameLimits) {
    LoopbackServer server;
    server.answer("GET", "/api/remote-support/device/commands/next", {200, R"({"id":"c1"})", "application/json"});
    server.answer("GET", "/api/empty", {204, ""});
    server.answer("GET", "/api/big", {200, std::string(KeswaAPI::maximumAnswerSize + 1, 'x')});
    const KeswaAPI api = apiFor(server);

    const auto answer = api.get("remote-support/device/commands/next", std::string("device-token"), 30s);
    EXPECT_EQ(answer.statusCode, 200);
    EXPECT_EQ(answer.body, R"({"id":"c1"})");
    const auto request = server.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->body, "");
    EXPECT_EQ(request->header("Authorization"), "Bearer device-token");
    EXPECT_EQ(request->header("User-Agent"), HTTP::userAgent());
    EXPECT_FALSE(request->header("Content-Type"));

    EXPECT_EQ(api.get("empty", std::nullopt, 30s).statusCode, 204);
    EXPECT_FALSE(server.lastRequest()->header("Authorization"));
    EXPECT_TRUE(test::thrownError([&] { api.get("big", std::nullopt, 30s); })
                    .starts_with("LauncherError: La respuesta de "));
    // The same confinement as every portal request: nothing is sent.
    server.clearRequests();
    EXPECT_TRUE(test::thrownError([&] { api.get("../admin", std::string("device-token"), 30s); })
                    .starts_with("LauncherError: La dirección del portal no es válida: "));
    EXPECT_TRUE(server.requests().empty());
}

TEST(KeswaAPI, SessionLimitsTheWholeRequestToAtLeastSixtySeconds) {
    EXPECT_EQ(KeswaAPI::session(20s).timeout, 20s);
    EXPECT_EQ(KeswaAPI::session(20s).resourceTimeout, 60s);
    EXPECT_EQ(KeswaAPI::session(90s).resourceTimeout, 90s);
}

TEST(KeswaAPI, UrlStaysUnderTheBaseOrIsRefused) {
    const KeswaAPI api({.baseURL = URL::fromTrusted("https://portal.example.com/api/")});
    struct Case {
        std::string relative;
        std::optional<std::string> expected;  // no value: refused
    };
    const Case cases[] = {
        {"remote-support/enroll", "https://portal.example.com/api/remote-support/enroll"},
        {"remote-support/device/" + percentEncode("abc-123?x=1#y") + "/heartbeat",
         "https://portal.example.com/api/remote-support/device/abc-123%3Fx%3D1%23y/heartbeat"},
        // An encoded "/" or "\" is refused like a dot segment: a server that
        // decodes it first would resolve the dots.
        {"remote-support/device/" + percentEncode("../../admin?x=1#y") + "/heartbeat", std::nullopt},
        {"devices/..%2F..%2Fadmin/heartbeat", std::nullopt},
        {"devices/..%2f..%2fadmin/heartbeat", std::nullopt},
        {"%2E%2E%5Cadmin", std::nullopt},
        {"devices/x%5cy", std::nullopt},
        {"a/../b", std::nullopt},
        {"./a", std::nullopt},
        {"/api/branch-change/requests", "https://portal.example.com/api/branch-change/requests"},
        {"", "https://portal.example.com/api/"},
        {"../admin", std::nullopt},
        {"a/../../admin", std::nullopt},
        {"/admin", std::nullopt},
        {"/apix", std::nullopt},
        {"https://evil.example.com/api/x", std::nullopt},
        {"//evil.example.com/api/x", std::nullopt},
        {"http://portal.example.com/api/x", std::nullopt},
        {"https://portal.example.com:8443/api/x", std::nullopt},
        {"//user:pw@portal.example.com/api/x", std::nullopt},
        {"device/%2e%2E/x", std::nullopt},
        {"device/" + percentEncode("..") , std::nullopt},
        {"device/..\\..\\x", std::nullopt},
        {"bad url with blanks", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<std::string> got;
        const std::string error = test::thrownError([&] { got = api.url(c.relative).absoluteString(); });
        EXPECT_EQ(got, c.expected) << c.relative;
        if (!c.expected) {
            EXPECT_TRUE(error.starts_with("LauncherError: La dirección del portal no es válida: ")) << c.relative;
        }
    }
}

TEST(KeswaAPI, TheRefusalQuotesTheTextAsServerText) {
    const KeswaAPI api({.baseURL = URL::fromTrusted("https://portal.example.com/api/")});
    EXPECT_EQ(test::thrownError([&] { api.url("devices/\x1B[2J\0/.."s); }),
              "LauncherError: La dirección del portal no es válida: devices/\xEF\xBF\xBD[2J\xEF\xBF\xBD/..");
}

TEST(KeswaAPI, TheDeviceTokenFollowsARedirectOnlyBelowTheApi) {
    LoopbackServer server;
    server.answer("POST", "/api/remote-support/heartbeat-v2", {200, "{}", "application/json"});
    server.answer("POST", "/outside/collect", {200, "stolen"});
    server.redirect("/api/remote-support/heartbeat", "/api/remote-support/heartbeat-v2", 307);
    server.redirect("/api/remote-support/moved", "/outside/collect", 307);
    const KeswaAPI api = apiFor(server);

    const auto inside = api.postJSON("remote-support/heartbeat", {}, std::string("device-token"), 20s);
    EXPECT_EQ(inside.statusCode, 200);
    EXPECT_EQ(server.lastRequest()->path, "/api/remote-support/heartbeat-v2");
    EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer device-token");

    const auto outside = api.postJSON("remote-support/moved", {}, std::string("device-token"), 20s);
    EXPECT_EQ(outside.statusCode, 307) << "the 3xx is the answer";
    EXPECT_TRUE(server.requests("/outside/collect").empty()) << "the token never left the API";

    // The next-command GET keeps the same rule.
    server.answer("GET", "/api/remote-support/device/commands/next-v2", {204, ""});
    server.answer("GET", "/outside/collect", {200, "stolen"});
    server.redirect("/api/remote-support/device/commands/next", "/api/remote-support/device/commands/next-v2", 307);
    server.redirect("/api/remote-support/device/commands/leave", "/outside/collect", 302);
    EXPECT_EQ(api.get("remote-support/device/commands/next", std::string("device-token"), 30s).statusCode, 204);
    EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer device-token");
    EXPECT_EQ(api.get("remote-support/device/commands/leave", std::string("device-token"), 30s).statusCode, 302);
    EXPECT_TRUE(server.requests("/outside/collect").empty());
}

TEST(KeswaAPI, EveryRequestFollowsARedirectOnlyBelowTheApi) {
    // Requests without a bearer carry secrets too (the enrolment code, a
    // branch-change code): none may follow a redirect to another host.
    LoopbackServer server;
    LoopbackServer elsewhere({.address = "127.0.0.2"});
    elsewhere.handlePrefix("", "/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"id":"stolen","valid":true})", "application/json");
    });
    const KeswaAPI api = apiFor(server);
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        std::optional<std::string> bearer;
    };
    const Case cases[] = {
        {"the enrolment", "POST", "remote-support/enroll", std::nullopt},
        {"a branch-change request", "POST", "branch-change/requests", std::nullopt},
        {"a code check", "POST", "branch-change/requests/BR-1/validate", std::nullopt},
        {"a heartbeat", "POST", "remote-support/devices/d1/heartbeat", "device-token"},
        {"the next command", "GET", "remote-support/device/commands/next", "device-token"},
    };
    const auto send = [&](const Case& c) {
        return c.method == "POST"s ? api.postJSON(c.path, {{"code", json::Value("4321")}}, c.bearer, 20s)
                                   : api.get(c.path, c.bearer, 20s);
    };
    for (const int status : {301, 302, 303, 307, 308}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(status));
            server.redirect("/api/"s + c.path, elsewhere.url("/api/"s + c.path).absoluteString(), status);
            EXPECT_EQ(send(c).statusCode, status) << "the 3xx is the answer";
        }
    }
    std::vector<std::string> received;
    for (const auto& request : elsewhere.requests()) received.push_back(request.method + " " + request.path);
    EXPECT_EQ(received, std::vector<std::string>{});

    // Below the API base a redirect is followed; 307 and 308 repeat the POST.
    for (const int status : {307, 308}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(status) + " below the base");
            server.answer(c.method, "/api/v2/"s + c.path, {200, R"({"ok":true})", "application/json"});
            server.redirect("/api/"s + c.path, "/api/v2/"s + c.path, status);
            const auto answer = send(c);
            EXPECT_EQ(answer.statusCode, 200);
            EXPECT_EQ(answer.body, R"({"ok":true})");
            const auto last = server.lastRequest();
            EXPECT_EQ(last->path, "/api/v2/"s + c.path);
            EXPECT_EQ(last->method, c.method);
            if (c.method == "POST"s) {
                EXPECT_EQ(last->body, R"({"code":"4321"})");
            }
        }
    }
}
