// Agent::run and its portal calls against the loopback portal, with a
// manual clock whose sleeps are recorded (and end the loop when a test has
// seen enough).

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "AgentTestSupport.hpp"
#include "Foundation/Time.hpp"

using namespace orvenkast;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Duration = std::chrono::steady_clock::duration;

// Runs the loop until it ends or `pauses` sleeps were taken; `onPause` sees
// each sleep's number (from 1) first.
void runLoop(test::AgentWorld& world, std::size_t pauses, std::function<void(std::size_t)> onPause = {}) {
    std::stop_source stop;
    std::size_t taken = 0;
    world.clock->onSleep([&](Duration) {
        ++taken;
        if (onPause) onPause(taken);
        if (taken >= pauses) stop.request_stop();
    });
    world.agent().run(stop.get_token());
    world.clock->onSleep(nullptr);
}

bool within10Percent(Duration pause, std::chrono::seconds nominal) {
    return pause >= nominal * 9 / 10 && pause <= nominal * 11 / 10;
}

// A command whose time has passed: executed without RustDesk, with a
// result dated at the moment of the refusal.
json::Value expiredCommand(const std::string& id) {
    return {{"id", id}, {"type", "REVOKE_ACCESS"}, {"expiresAt", "2020-01-01T00:00:00Z"}};
}

std::string nextCommandURL(const test::AgentWorld& world) {
    return world.portal.apiBaseURL().absoluteString() + "remote-support/device/commands/next";
}

void expectNoSecretInLogs(const test::AgentWorld& world, const std::vector<std::string>& secrets, const char* name) {
    for (const auto& log : world.logFiles()) {
        const std::string content = test::readFile(log);
        for (const auto& secret : secrets) EXPECT_EQ(content.find(secret), std::string::npos) << name << ": " << log;
    }
}

}  // namespace

TEST(AgentLoop, BacksOffAfterFailedCyclesAndAGoodCycleStartsAgainAt30Seconds) {
    test::AgentWorld world;
    world.store(test::activeState());
    for (int i = 0; i < 6; ++i) world.portal.queueHeartbeatStatus(500);
    world.portal.queueHeartbeatStatus(200);
    world.portal.queueHeartbeatStatus(500);
    runLoop(world, 8);

    const std::vector<std::chrono::seconds> expected = {30s, 60s, 120s, 300s, 900s, 900s, 30s, 30s};
    const auto pauses = world.clock->sleeps();
    ASSERT_EQ(pauses.size(), expected.size());
    for (std::size_t i = 0; i < pauses.size(); ++i) {
        EXPECT_TRUE(within10Percent(pauses[i], expected[i]))
            << "pause " << i << ": " << std::chrono::duration<double>(pauses[i]).count() << " s";
    }
    // A failed heartbeat fetches nothing: the one good cycle fetched once.
    EXPECT_EQ(world.portal.commandFetches().size(), 1u);
    std::size_t failures = 0;
    for (const auto& line : world.agentLines()) failures += line == "[RUN] Heartbeat HTTP 500.";
    EXPECT_EQ(failures, 7u);

    // The counter lives in one run only: a new process starts at 30 s.
    world.portal.queueHeartbeatStatus(500);
    const auto before = world.clock->sleeps().size();
    runLoop(world, 1);
    ASSERT_EQ(world.clock->sleeps().size(), before + 1);
    EXPECT_TRUE(within10Percent(world.clock->sleeps().back(), 30s));
}

TEST(AgentLoop, EndsAtOnceWithoutAnActiveState) {
    struct Case {
        const char* name;
        std::function<void(const test::AgentWorld&)> arrange;
    };
    const Case cases[] = {
        {"no state file", [](const test::AgentWorld&) {}},
        {"a state that does not decode", [](const test::AgentWorld& w) { test::writeFile(w.layout.secretState, "{"); }},
        {"a revoked state",
         [](const test::AgentWorld& w) {
             auto state = test::activeState();
             state.status = "REVOKED";
             w.store(state);
         }},
        {"an empty device token",
         [](const test::AgentWorld& w) {
             auto state = test::activeState();
             state.deviceToken = "";
             w.store(state);
         }},
    };
    for (const auto& c : cases) {
        test::AgentWorld world;
        c.arrange(world);
        runLoop(world, 1);
        EXPECT_EQ(world.agentLines(), std::vector<std::string>{"[RUN] Sin estado activo; el agente termina."}) << c.name;
        EXPECT_TRUE(world.portal.requests().empty()) << c.name;
        EXPECT_TRUE(world.clock->sleeps().empty()) << c.name;
    }
}

TEST(AgentLoop, TheProtocolTable) {
    struct Case {
        const char* name;
        std::function<void(test::AgentWorld&)> arrange;
        std::size_t pauses;
        std::function<void(const test::AgentWorld&, const std::string& name)> check;
    };
    const std::string portalError = "[RUN] La dirección del portal no es válida: ";
    const Case cases[] = {
        {"204: nothing to do, a good cycle", [](test::AgentWorld&) {}, 1,
         [](const test::AgentWorld& w, const std::string& name) {
             EXPECT_EQ(w.portal.heartbeats().size(), 1u) << name;
             EXPECT_EQ(w.portal.commandFetches().size(), 1u) << name;
             EXPECT_TRUE(w.portal.results().empty()) << name;
             EXPECT_TRUE(w.rustDesk->calls().empty()) << name;
             EXPECT_TRUE(within10Percent(w.clock->sleeps().at(0), 30s)) << name;
             EXPECT_TRUE(w.agentLines().empty()) << name;
             // The heartbeat and the contact it records.
             EXPECT_EQ(json::parse(w.portal.heartbeats()[0].body),
                       json::Value({{"launcherVersion", "0.1.10"}, {"rustDeskVersion", "1.4.1"}, {"accessEnabled", true}}))
                 << name;
             EXPECT_EQ(w.storedState()->lastSuccessfulContact, test::ManualClock::wallOrigin) << name;
         }},
        {"RustDesk without a version", [](test::AgentWorld& w) { fs::remove(w.layout.rustDeskApp / "Contents/Info.plist"); },
         1,
         [](const test::AgentWorld& w, const std::string& name) {
             EXPECT_EQ(json::parse(w.portal.heartbeats().at(0).body),
                       json::Value({{"launcherVersion", "0.1.10"}, {"rustDeskVersion", nullptr}, {"accessEnabled", true}}))
                 << name;
         }},
        {"heartbeat 401", [](test::AgentWorld& w) { w.portal.queueHeartbeatStatus(401); }, 1,
         [](const test::AgentWorld& w, const std::string& name) {
             EXPECT_EQ(w.agentLines(), std::vector<std::string>{"[RUN] Heartbeat HTTP 401."}) << name;
             EXPECT_TRUE(w.portal.commandFetches().empty()) << name;
             EXPECT_EQ(w.storedState()->lastSuccessfulContact, std::nullopt) << name;
         }},
        {"commands 503", [](test::AgentWorld& w) { w.portal.queueCommandAnswer({503, "ocupado"}); }, 1,
         [](const test::AgentWorld& w, const std::string& name) {
             EXPECT_EQ(w.agentLines(), std::vector<std::string>{"[RUN] Commands HTTP 503."}) << name;
         }},
        {"an array", [](test::AgentWorld& w) { w.portal.queueCommandAnswer({200, "[{\"id\":\"c1\"}]"}); }, 1,
         [](const test::AgentWorld& w, const std::string& name) {
             EXPECT_EQ(w.agentLines(), std::vector<std::string>{"[RUN] Keswa devolvió una orden vacía."}) << name;
         }},
        {"an empty 200 body", [](test::AgentWorld& w) { w.portal.queueCommandAnswer({200, ""}); }, 1,
         [](const test::AgentWorld& w, const std::string& name) {
             EXPECT_EQ(w.agentLines(),
                       std::vector<std::string>{"[RUN] La respuesta de " + nextCommandURL(w) + " no es JSON válido."})
                 << name;
         }},
        {"a bare number", [](test::AgentWorld& w) { w.portal.queueCommandAnswer({200, "5"}); }, 1,
         [](const test::AgentWorld& w, const std::string& name) {
             EXPECT_EQ(w.agentLines(),
                       std::vector<std::string>{"[RUN] La respuesta de " + nextCommandURL(w) + " no es JSON válido."})
                 << name;
         }},
        {"a body over 1 MiB",
         [](test::AgentWorld& w) { w.portal.queueCommandAnswer({200, "{\"id\":\"" + std::string(1024 * 1024, 'x') + "\"}"}); },
         1,
         [](const test::AgentWorld& w, const std::string& name) {
             EXPECT_EQ(w.agentLines(), std::vector<std::string>{"[RUN] La respuesta de " + nextCommandURL(w) +
                                                                " es demasiado grande (más de 1048576 bytes)."})
                 << name;
             EXPECT_TRUE(w.portal.results().empty()) << name;
         }},
        {"the same id twice is executed once",
         [](test::AgentWorld& w) {
             w.portal.queueCommand(expiredCommand("c1"));
             w.portal.queueCommand({{"id", "c1"}, {"type", "ROTATE_CREDENTIAL"}, {"payload", {{"password", "otra"}}}});
         },
         2,
         [](const test::AgentWorld& w, const std::string& name) {
             const auto results = w.portal.results();
             ASSERT_EQ(results.size(), 2u) << name;
             // The second report is the stored result, dated at the first
             // execution although 30 s passed.
             EXPECT_EQ(results[1].body, results[0].body) << name;
             EXPECT_EQ(json::parse(results[0].body),
                       json::Value({{"status", "FAILED"},
                                    {"completedAt", iso8601::format(test::ManualClock::wallOrigin)},
                                    {"errorCode", "COMMAND_EXPIRED"},
                                    {"errorMessage", "La orden está vencida."}}))
                 << name;
             EXPECT_TRUE(w.rustDesk->calls().empty()) << name;
         }},
        {"a failed report is repeated without a second execution",
         [](test::AgentWorld& w) {
             w.portal.queueCommand(expiredCommand("c1"));
             w.portal.queueResultStatus(500);
             w.portal.queueCommand(expiredCommand("c1"));
         },
         2,
         [](const test::AgentWorld& w, const std::string& name) {
             EXPECT_EQ(w.agentLines(), std::vector<std::string>{"[RUN] Result HTTP 500."}) << name;
             const auto results = w.portal.results();
             ASSERT_EQ(results.size(), 2u) << name;
             EXPECT_EQ(results[1].body, results[0].body) << name;
             EXPECT_EQ(w.storedState()->results.count("c1"), 1u) << name;
             EXPECT_TRUE(within10Percent(w.clock->sleeps().at(0), 30s)) << name;
         }},
        {"ids are one encoded segment",
         [](test::AgentWorld& w) {
             w.portal.queueCommand(expiredCommand("a b"));
             w.portal.queueCommand(expiredCommand("¿a?b#c"));
             w.portal.queueCommand({{"type", "REVOKE_ACCESS"}});  // no id: stored under ""
             w.portal.queueCommand({{"type", "REVOKE_ACCESS"}});  // and reported again
         },
         4,
         [](const test::AgentWorld& w, const std::string& name) {
             std::vector<std::string> targets;
             for (const auto& request : w.portal.results()) targets.push_back(request.target);
             EXPECT_EQ(targets, (std::vector<std::string>{
                                    "/api/remote-support/device/commands/a%20b/result",
                                    "/api/remote-support/device/commands/%C2%BFa%3Fb%23c/result",
                                    "/api/remote-support/device/commands//result",
                                    "/api/remote-support/device/commands//result",
                                }))
                 << name;
             EXPECT_EQ(w.storedState()->results.at("").errorMessage, "La orden contiene campos no admitidos.") << name;
         }},
        {"an id that leaves the API is neither executed nor reported",
         [](test::AgentWorld& w) {
             w.portal.queueCommand(expiredCommand(".."));
             w.portal.queueCommand(expiredCommand("."));
             w.portal.queueCommand(expiredCommand("../../x"));
             w.portal.queueCommand(expiredCommand("a\\b"));
         },
         4,
         [portalError](const test::AgentWorld& w, const std::string& name) {
             EXPECT_TRUE(w.portal.results().empty()) << name;
             EXPECT_EQ(w.agentLines(), (std::vector<std::string>{
                                           portalError + "remote-support/device/commands/../result",
                                           portalError + "remote-support/device/commands/./result",
                                           portalError + "remote-support/device/commands/..%2F..%2Fx/result",
                                           portalError + "remote-support/device/commands/a%5Cb/result",
                                       }))
                 << name;
             EXPECT_TRUE(w.storedState()->results.empty()) << name;
         }},
        {"a device id stays inside its segment",
         [](test::AgentWorld& w) {
             auto state = test::activeState();
             state.deviceId = "dev?x=1#y";
             w.store(state);
         },
         1,
         [](const test::AgentWorld& w, const std::string& name) {
             ASSERT_EQ(w.portal.heartbeats().size(), 1u) << name;
             EXPECT_EQ(w.portal.heartbeats()[0].target, "/api/remote-support/devices/dev%3Fx%3D1%23y/heartbeat") << name;
         }},
        {"a device id that leaves the API sends nothing",
         [](test::AgentWorld& w) {
             auto state = test::activeState();
             state.deviceId = "../../admin";
             w.store(state);
         },
         1,
         [portalError](const test::AgentWorld& w, const std::string& name) {
             EXPECT_TRUE(w.portal.requests().empty()) << name;
             EXPECT_EQ(w.agentLines(),
                       std::vector<std::string>{portalError + "remote-support/devices/..%2F..%2Fadmin/heartbeat"})
                 << name;
         }},
    };
    for (const auto& c : cases) {
        test::AgentWorld world;
        world.store(test::activeState());
        c.arrange(world);
        runLoop(world, c.pauses);
        EXPECT_EQ(world.clock->sleeps().size(), c.pauses) << c.name;
        c.check(world, c.name);
        // Every request carries the device token and the agent's name.
        const auto token = world.storedState() ? world.storedState()->deviceToken : test::activeState().deviceToken;
        for (const auto& request : world.portal.requests()) {
            EXPECT_EQ(request.header("Authorization"), "Bearer " + token) << c.name << ": " << request.target;
            EXPECT_EQ(request.header("User-Agent"), "OrvenkastLauncher-macOS/0.1.10") << c.name << ": " << request.target;
            if (request.method == "POST") {
                EXPECT_EQ(request.header("Content-Type"), "application/json") << c.name << ": " << request.target;
            }
        }
        expectNoSecretInLogs(world, {token}, c.name);
    }
}

TEST(AgentLoop, AFailedSaveEndsTheCycleBeforeItsNextStep) {
    // A folder where device-state.json should be makes every save fail; the
    // portal plants it while the agent waits for an answer, and the pause
    // that follows takes it away again.
    struct Case {
        const char* name;
        std::string plantOn;  // "heartbeat" or "next"
    };
    for (const Case& c : {Case{"after the heartbeat", "heartbeat"}, Case{"after the execution", "next"}}) {
        test::AgentWorld world;
        world.store(test::activeState());
        const auto plant = [&world] {
            fs::remove(world.layout.secretState);
            fs::create_directories(world.layout.secretState / "x");
        };
        bool planted = false;
        if (c.plantOn == "heartbeat") {
            world.portal.handlePrefix("POST", "remote-support/devices/", [&](const auto&, auto& response) {
                if (!planted) plant();
                planted = true;
                response.status = 200;
            });
        } else {
            world.portal.handle("GET", "remote-support/device/commands/next", [&](const auto&, auto& response) {
                if (!planted) plant();
                planted = true;
                response.status = 200;
                response.set_content(json::compact(expiredCommand("c1")), "application/json");
            });
        }
        runLoop(world, 2, [&](std::size_t pause) {
            if (pause == 1) {
                fs::remove_all(world.layout.secretState);
                world.store(test::activeState());
            }
        });
        const auto lines = world.agentLines();
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_TRUE(lines[0].starts_with("[RUN] ")) << c.name;
        EXPECT_NE(lines[0].find("device-state.json"), std::string::npos) << c.name << ": " << lines[0];
        if (c.plantOn == "heartbeat") {
            // The failed cycle fetched nothing; the next one did.
            EXPECT_EQ(world.portal.heartbeats().size(), 2u) << c.name;
            EXPECT_EQ(world.portal.commandFetches().size(), 1u) << c.name;
        } else {
            // Nothing was reported from the failed cycle; the command came
            // back and was executed again, and only then reported.
            const auto results = world.portal.results();
            ASSERT_EQ(results.size(), 1u) << c.name;
            EXPECT_EQ(json::parse(results[0].body)->at("completedAt"),
                      iso8601::format(test::ManualClock::wallOrigin + world.clock->sleeps().at(0)))
                << c.name;
        }
    }
}

TEST(AgentLoopAsRoot, ASuccessfulRevocationRemovesTheStateAndTheDaemon) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT("RustDesk runs only from a root-owned bundle");
    test::AgentWorld world;
    world.store(test::activeState());
    test::writeFile(world.layout.daemonPlist, "<plist/>");
    world.portal.queueCommand({{"id", "rev-1"}, {"type", "REVOKE_ACCESS"}});
    runLoop(world, 5);

    EXPECT_TRUE(world.clock->sleeps().empty());  // it returned at once
    EXPECT_FALSE(fs::exists(world.layout.secretState));
    EXPECT_EQ(world.settings.store.loadPublicStatus(), (RemoteSupportPublicStatus{.deviceId = "", .status = "REVOKED"}));
    EXPECT_FALSE(fs::exists(world.layout.daemonPlist));
    EXPECT_EQ(test::lines(test::readFile(world.launchctlCalls)),
              (std::vector<std::string>{"bootout", "system/com.velutra.orvenkast.remote-support"}));
    EXPECT_EQ(world.agentLines(), std::vector<std::string>{"[RUN] Acceso revocado; se desinstala el agente."});
    const auto results = world.portal.results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(json::parse(results[0].body)->at("status"), "SUCCEEDED");
    EXPECT_EQ(json::parse(results[0].body)->at("rustDeskId"), std::string(test::kRustDeskId));
    const std::string password = world.rustDesk->calls().at(0).at(1);
    expectNoSecretInLogs(world, {password, test::activeState().deviceToken}, "revocation");
}

TEST(AgentLoopAsRoot, AFailedRevocationKeepsTheStateAndTheLoop) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT("RustDesk runs only from a root-owned bundle");
    test::AgentWorld world;
    world.store(test::activeState());
    test::writeFile(world.layout.daemonPlist, "<plist/>");
    world.rustDesk->setScenario({{"--password", {{"exitCode", 1}}}});
    world.portal.queueCommand({{"id", "rev-1"}, {"type", "REVOKE_ACCESS"}});
    // Two retry pauses, the cycle's pause, and the next cycle's.
    runLoop(world, 4);

    EXPECT_EQ(world.portal.heartbeats().size(), 2u);
    const auto state = world.storedState();
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->accessEnabled);
    EXPECT_EQ(state->results.at("rev-1").errorCode, "RUSTDESK_CONFIG_UPDATE_FAILED");
    EXPECT_TRUE(fs::exists(world.layout.daemonPlist));
    EXPECT_FALSE(fs::exists(world.launchctlCalls));
}

TEST(AgentLoopAsRoot, AStoredResultIsReportedWithTheTypeOfTheCopyJustFetched) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT("RustDesk runs only from a root-owned bundle");
    test::AgentWorld world;
    world.store(test::activeState());
    // A rotation succeeds; the portal then hands out the same id as a
    // revocation: the stored success is reported again under that type,
    // which ends the agent as a revocation does, without a second run.
    world.portal.queueCommand({{"id", "c1"}, {"type", "ROTATE_CREDENTIAL"}, {"payload", {{"password", "rotada-77"}}}});
    world.portal.queueCommand({{"id", "c1"}, {"type", "REVOKE_ACCESS"}});
    runLoop(world, 5);

    EXPECT_EQ(world.rustDesk->calls(),
              (std::vector<std::vector<std::string>>{{"--password", "rotada-77"}, {"--get-id"}}));
    ASSERT_EQ(world.portal.results().size(), 2u);
    EXPECT_EQ(world.portal.results()[1].body, world.portal.results()[0].body);
    EXPECT_FALSE(fs::exists(world.layout.secretState));
    EXPECT_EQ(test::lines(test::readFile(world.launchctlCalls)).size(), 2u);
    expectNoSecretInLogs(world, {"rotada-77", test::activeState().deviceToken}, "same id");
}
