// Agent::execute and Agent::rustDesk against the RustDesk stand-in. RustDesk
// runs only from a root-owned bundle, so the suites that run it need root
// (CI runs as root).

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "AgentTestSupport.hpp"
#include "Foundation/Base64.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/Time.hpp"

using namespace orvenkast;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUntrusted =
    "RustDesk no es de root o su firma no es la del desarrollador; no se ejecuta como root.";

std::string at(std::chrono::system_clock::duration offset) {
    return iso8601::format(test::ManualClock::wallOrigin + offset);
}

struct Expected {
    std::string status;
    std::optional<std::string> errorCode = std::nullopt;
    std::optional<std::string> errorMessage = std::nullopt;
};

void expectResult(const RemoteSupportCommandResult& result, const Expected& expected, const std::string& name) {
    EXPECT_EQ(result.status, expected.status) << name;
    EXPECT_EQ(result.errorCode, expected.errorCode) << name;
    EXPECT_EQ(result.errorMessage, expected.errorMessage) << name;
}

const Expected kFields{"FAILED", "INVALID_COMMAND", "La orden contiene campos no admitidos."};
const Expected kTypeOrPayload{"FAILED", "INVALID_COMMAND", "El tipo o payload de la orden no es válido."};
const Expected kExpired{"FAILED", "COMMAND_EXPIRED", "La orden está vencida."};
const Expected kNotFound{"FAILED", "RUSTDESK_NOT_FOUND", "RustDesk no está instalado."};
const Expected kSucceeded{"SUCCEEDED"};

json::Value rotation(std::string password) {
    return {{"id", "c1"}, {"type", "ROTATE_CREDENTIAL"}, {"payload", {{"password", std::move(password)}}}};
}

json::Value with(json::Value command, const std::string& key, json::Value value) {
    command[key] = std::move(value);
    return command;
}

}  // namespace

TEST(AgentCommandsAsRoot, TheCommandTable) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT("RustDesk runs only from a root-owned bundle");
    const json::Value revocation = {{"id", "c1"}, {"type", "REVOKE_ACCESS"}};
    struct Case {
        const char* name;
        json::Value command;
        Expected expected;
        std::size_t rustDeskRuns;
        bool rustDeskInstalled = true;
    };
    const Case cases[] = {
        {"an extra top-level key", with(rotation("nueva-1"), "extra", 1), kFields, 0},
        {"an extra payload key", with(rotation("nueva-1"), "payload", {{"password", "x"}, {"user", "y"}}), kFields, 0},
        {"a key differing in letter case", with(revocation, "Payload", json::Value::object()), kFields, 0},
        {"a numeric id", with(revocation, "id", 5), kFields, 0},
        {"an empty id", with(revocation, "id", ""), kFields, 0},
        {"no id", {{"type", "REVOKE_ACCESS"}}, kFields, 0},
        {"createdAt of any kind is allowed", with(revocation, "createdAt", 12), kSucceeded, 1},
        {"REVOKE_ACCESS with a payload that is no object is carried out", with(revocation, "payload", "x"), kSucceeded, 1},
        {"REVOKE_ACCESS with a password", with(revocation, "payload", {{"password", "x"}}), kTypeOrPayload, 0},
        {"ROTATE_CREDENTIAL with an empty password", rotation(""), kTypeOrPayload, 0},
        {"ROTATE_CREDENTIAL with a number", with(rotation(""), "payload", {{"password", 5}}), kTypeOrPayload, 0},
        {"ROTATE_CREDENTIAL with a NUL", rotation(std::string("ab\0cd", 5)), kTypeOrPayload, 0},
        {"ROTATE_CREDENTIAL with a leading dash", rotation("-x"), kTypeOrPayload, 0},
        {"ROTATE_CREDENTIAL without a payload", {{"id", "c1"}, {"type", "ROTATE_CREDENTIAL"}}, kTypeOrPayload, 0},
        {"an unknown type", with(revocation, "type", "REBOOT"), kTypeOrPayload, 0},
        {"a type in other letter case", with(revocation, "type", "revoke_access"), kTypeOrPayload, 0},
        {"no type", {{"id", "c1"}}, kTypeOrPayload, 0},
        {"invalid and expired", with(with(revocation, "extra", 1), "expiresAt", at(-1h)), kFields, 0},
        {"expired with RustDesk missing", with(revocation, "expiresAt", at(-1h)), kExpired, 0, false},
        {"RustDesk missing", revocation, kNotFound, 0, false},
        {"expiresAt at the current second", with(revocation, "expiresAt", at(0s)), kExpired, 0},
        {"expiresAt with fractional seconds, passed", with(revocation, "expiresAt", "2023-11-14T22:13:20.499Z"), kExpired, 0},
        {"expiresAt with fractional seconds, to come", with(revocation, "expiresAt", "2023-11-14T22:13:20.501Z"),
         kSucceeded, 1},
        {"expiresAt with an offset, passed", with(revocation, "expiresAt", "2023-11-14T23:13:19+01:00"), kExpired, 0},
        {"expiresAt with an offset, to come", with(revocation, "expiresAt", "2023-11-14T21:13:21-01:00"), kSucceeded, 1},
        {"an unreadable expiresAt is ignored", with(revocation, "expiresAt", "mañana"), kSucceeded, 1},
        {"an expiresAt that is no text is ignored", with(revocation, "expiresAt", 0), kSucceeded, 1},
        {"a rotation", rotation("nueva-1"), kSucceeded, 2},
    };
    for (const auto& c : cases) {
        test::AgentWorld world;
        if (!c.rustDeskInstalled) fs::remove(world.layout.rustDeskExecutable);
        RemoteSupportState state = test::activeState();
        // Half a second into the second that at(0s) names.
        world.clock->setWallNow(test::ManualClock::wallOrigin + 500ms);
        const auto result = world.agent().execute(c.command, state);
        expectResult(result, c.expected, c.name);
        EXPECT_EQ(result.completedAt, world.clock->wallNow()) << c.name;
        EXPECT_EQ(world.rustDesk->calls().size(), c.rustDeskRuns) << c.name;
        if (c.expected.status == "SUCCEEDED") {
            EXPECT_EQ(result.rustDeskId, std::string(test::kRustDeskId)) << c.name;
        } else {
            EXPECT_EQ(result.rustDeskId, std::nullopt) << c.name;
            EXPECT_TRUE(state.accessEnabled) << c.name;
        }
    }
}

TEST(AgentCommandsAsRoot, RustDeskIsTriedThreeTimesWithPausesOfTwoAndFourSeconds) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT("RustDesk runs only from a root-owned bundle");
    const json::Value one = {{"exitCode", 1}, {"stderr", "fallo"}};
    const json::Value zero = {{"exitCode", 0}};
    struct Case {
        const char* name;
        json::Value answers;
        std::chrono::milliseconds attemptLimit;
        Expected expected;
        std::vector<std::chrono::steady_clock::duration> pauses;
        std::size_t runs;
    };
    const Case cases[] = {
        {"exits 1, 1, 1", json::Value::array({one, one, one}), 60s,
         {"FAILED", "RUSTDESK_CONFIG_UPDATE_FAILED",
          "RustDesk no pudo aplicar la configuración: RustDesk terminó con el código 1."},
         {2s, 4s}, 3},
        {"exits 1, then 0", json::Value::array({one, zero}), 60s, kSucceeded, {2s}, 2},
        {"exits 0 at once", json::Value::array({zero}), 60s, kSucceeded, {}, 1},
        {"hangs past the attempt limit", json::Value::array({{{"delayMilliseconds", 20000}}}), 300ms,
         {"FAILED", "RUSTDESK_CONFIG_UPDATE_FAILED",
          "RustDesk no pudo aplicar la configuración: RustDesk --password superó el tiempo máximo permitido."},
         {2s, 4s}, 3},
    };
    for (const auto& c : cases) {
        test::AgentWorld world;
        world.settings.timing.rustDeskAttemptLimit = c.attemptLimit;
        world.rustDesk->setScenario({{"--password", c.answers}, {"--get-id", {{"stdout", "123456789\n"}}}});
        RemoteSupportState state = test::activeState();
        const auto result = world.agent().execute(rotation("nueva-2"), state);
        expectResult(result, c.expected, c.name);
        EXPECT_EQ(world.clock->sleeps(), c.pauses) << c.name;
        std::size_t passwordRuns = 0;
        for (const auto& call : world.rustDesk->calls()) passwordRuns += call.front() == "--password";
        EXPECT_EQ(passwordRuns, c.runs) << c.name;
    }
}

TEST(AgentCommandsAsRoot, AnUntrustedRustDeskIsNeverRun) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT("the ownership checks are real only as root");
    struct Case {
        const char* name;
        std::function<void(const test::AgentWorld&)> change;
    };
    const Case cases[] = {
        {"Contents/MacOS belongs to another user",
         [](const test::AgentWorld& w) {
             ASSERT_EQ(::chown((w.layout.rustDeskApp / "Contents/MacOS").c_str(), 65534, 65534), 0);
         }},
        {"the executable is group-writable",
         [](const test::AgentWorld& w) { ::chmod(w.layout.rustDeskExecutable.c_str(), 0775); }},
        {"a file changed after signing",
         [](const test::AgentWorld& w) { test::writeFile(w.layout.rustDeskApp / "Contents/Info.plist", "<plist/>"); }},
        {"signed by another team",
         [](const test::AgentWorld& w) {
             test::RustDeskInstall(w.layout, "OTHERTEAM1");
         }},
    };
    for (const auto& c : cases) {
        test::AgentWorld world;
        c.change(world);
        RemoteSupportState state = test::activeState();
        Agent agent = world.agent();
        expectResult(agent.execute({{"id", "c1"}, {"type", "REVOKE_ACCESS"}}, state),
                     {"FAILED", "RUSTDESK_CONFIG_UPDATE_FAILED", std::string(kUntrusted)}, c.name);
        EXPECT_EQ(test::thrownError([&] { agent.rustDesk({"--config", "host=h,key=k"}); }),
                  "LauncherError: " + std::string(kUntrusted))
            << c.name;
        EXPECT_TRUE(world.rustDesk->calls().empty()) << c.name;
        EXPECT_TRUE(state.accessEnabled) << c.name;
    }
}

TEST(AgentCommandsAsRoot, ABundleSwappedAfterTheCheckIsNotRun) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT("the ownership checks are real only as root");
    test::AgentWorld world;
    world.rustDesk->setScenario({{"--password", json::Value::array({{{"exitCode", 1}}, {{"exitCode", 0}}})}});
    // During the pause after the failed first run, another root-owned,
    // correctly signed copy takes the bundle's place.
    world.clock->onSleep([&](auto) { world.rustDesk->replaceWithCopy(); });
    RemoteSupportState state = test::activeState();
    expectResult(world.agent().execute(rotation("nueva-3"), state),
                 {"FAILED", "RUSTDESK_CONFIG_UPDATE_FAILED", std::string(kUntrusted)}, "swapped");
    EXPECT_EQ(world.rustDesk->calls().size(), 1u);
    EXPECT_EQ(world.clock->sleeps(), (std::vector<std::chrono::steady_clock::duration>{2s}));
}

TEST(AgentCommandsAsRoot, ARotationIsCheckedByReadingTheIDBack) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT("RustDesk runs only from a root-owned bundle");
    struct Case {
        const char* name;
        json::Value getId;
        Expected expected;
        std::optional<std::string> rustDeskId;
    };
    const Case cases[] = {
        {"the same ID", {{"stdout", "123 456 789\n"}}, kSucceeded, "123456789"},
        {"another ID", {{"stdout", "987654321\n"}},
         {"FAILED", "RUSTDESK_CONFIG_VERIFICATION_FAILED", "RustDesk devolvió una identidad inesperada."}, std::nullopt},
        {"no ID", {{"exitCode", 1}},
         {"FAILED", "RUSTDESK_CONFIG_UPDATE_FAILED", "RustDesk no devolvió un ID válido."}, std::nullopt},
        {"too few digits", {{"stdout", "12345\n"}},
         {"FAILED", "RUSTDESK_CONFIG_UPDATE_FAILED", "RustDesk no devolvió un ID válido."}, std::nullopt},
    };
    for (const auto& c : cases) {
        test::AgentWorld world;
        world.rustDesk->setScenario({{"--get-id", c.getId}});
        RemoteSupportState state = test::activeState();
        const auto result = world.agent().execute(rotation("portal-clave-9"), state);
        expectResult(result, c.expected, c.name);
        EXPECT_EQ(result.rustDeskId, c.rustDeskId) << c.name;
        const auto calls = world.rustDesk->calls();
        ASSERT_EQ(calls.size(), 2u) << c.name;
        EXPECT_EQ(calls[0], (std::vector<std::string>{"--password", "portal-clave-9"})) << c.name;
        EXPECT_EQ(calls[1], (std::vector<std::string>{"--get-id"})) << c.name;
        EXPECT_TRUE(state.accessEnabled) << c.name;
        // The portal's password reached RustDesk and no log.
        for (const auto& log : world.logFiles()) {
            EXPECT_EQ(test::readFile(log).find("portal-clave-9"), std::string::npos) << c.name << ": " << log;
        }
    }
}

TEST(AgentCommandsAsRoot, ARevocationSetsARandomPasswordThatNoLogHolds) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT("RustDesk runs only from a root-owned bundle");
    test::AgentWorld world;
    RemoteSupportState state = test::activeState();
    const auto result = world.agent().execute({{"id", "c1"}, {"type", "REVOKE_ACCESS"}}, state);
    expectResult(result, kSucceeded, "revocation");
    EXPECT_EQ(result.rustDeskId, state.rustDeskId);
    EXPECT_FALSE(state.accessEnabled);

    const auto calls = world.rustDesk->calls();
    ASSERT_EQ(calls.size(), 1u);  // no ID read-back
    ASSERT_EQ(calls[0].size(), 2u);
    EXPECT_EQ(calls[0][0], "--password");
    const std::string password = calls[0][1];
    EXPECT_EQ(password.size(), 44u);
    const auto bytes = base64::decode(password);
    ASSERT_TRUE(bytes.has_value()) << password;
    EXPECT_EQ(bytes->size(), 32u);
    for (const auto& log : world.logFiles()) {
        EXPECT_EQ(test::readFile(log).find(password), std::string::npos) << log;
    }
    // The runner's lines are there, with the value hidden.
    EXPECT_NE(test::readFile(world.processLog->path()).find("--password [REDACTED]"), std::string::npos);

    // Another revocation draws another password.
    RemoteSupportState again = test::activeState();
    world.agent().execute({{"id", "c2"}, {"type", "REVOKE_ACCESS"}}, again);
    ASSERT_EQ(world.rustDesk->calls().size(), 2u);
    EXPECT_NE(world.rustDesk->calls()[1][1], password);
}

TEST(AgentCommandsAsRoot, AFailingRandomSourceSetsNoPassword) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT("RustDesk runs only from a root-owned bundle");
    test::AgentWorld world;
    world.settings.randomBytes = [](std::span<std::uint8_t>) { return false; };
    RemoteSupportState state = test::activeState();
    expectResult(world.agent().execute({{"id", "c1"}, {"type", "REVOKE_ACCESS"}}, state),
                 {"FAILED", "RUSTDESK_CONFIG_UPDATE_FAILED", "No se pudo generar una contraseña aleatoria."}, "random");
    EXPECT_TRUE(world.rustDesk->calls().empty());
    EXPECT_TRUE(state.accessEnabled);
}

TEST(AgentCommands, ResultMessagesAreCutToThreeHundredCodePoints) {
    const std::string ascii(299, 'a');
    struct Case {
        const char* name;
        std::string description;
        std::string expected;
    };
    const Case cases[] = {
        {"short", "RustDesk terminó con el código 1.", "RustDesk terminó con el código 1."},
        {"exactly 300", std::string(300, 'b'), std::string(300, 'b')},
        {"a two-byte letter at the cut", ascii + "ññ", ascii + "ñ"},
        {"a four-byte character at the cut", ascii + "😀😀", ascii + "😀"},
        {"invalid UTF-8 becomes U+FFFD", "fallo \xff\xfe", "fallo \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Agent::resultMessage(c.description), c.expected) << c.name;
        EXPECT_LE(text::characterCount(Agent::resultMessage(c.description)), 300u) << c.name;
    }
}
