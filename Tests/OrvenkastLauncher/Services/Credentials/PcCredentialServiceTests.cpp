#include "Services/Credentials/PcCredentialService.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Config/AppConfig.hpp"
#include "Config/Paths.hpp"
#include "Foundation/Base64.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/JSON.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Net/HTTP.hpp"
#include "Services/Databases/SnapshotService.hpp"
#include "Support/ErpServerStandIn.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/ManualClock.hpp"
#include "Support/TestSupport.hpp"
#include "System/SystemSupport.hpp"

using namespace std::chrono_literals;
using namespace orvenkast;
namespace fs = std::filesystem;

namespace {

using Status = PcCredentialService::Status;
using CodeResult = PcCredentialService::CodeResult;
using Scripted = test::ErpCredentialRoutes::Scripted;

constexpr const char* kApprovingCode = "12345678";

// Turns a status into text so that one comparison covers both kind and message, and a failure
// prints something readable.
std::string describe(const Status& status) {
    switch (status.kind()) {
        case Status::Kind::approved: return "approved";
        case Status::Kind::pending: return "pending";
        case Status::Kind::revoked: return "revoked";
        case Status::Kind::message: return "message(" + status.text() + ")";
    }
    // Reached only with a value outside the four kinds above.
    return "?";
}

std::string describe(const CodeResult& result) {
    return result.kind() == CodeResult::Kind::ok ? "ok" : "failed(" + result.text() + ")";
}

/// The implementation's config.json with one "branch" entry, as the ERP
/// client writes it.
void setBranch(const std::string& name, const std::string& value) {
    // Writes the whole file, so entries from an earlier call are gone. The value is stored as
    // text, which lets tests put in things that are not numbers.
    const json::Value content = {{"confs", json::Value::array({{{"key", "branch"}, {"value", value}}})}};
    test::writeFile(ImplementationConfig::file(name), content.dump());
}

URL closedPortURL() {
    // Nothing listens on this port, so the connection is refused at once and a test of a transport
    // failure does not wait for a timeout.
    return URL::fromTrusted("http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort()));
}

/// The service against the ERP stand-in, with a manual clock that the
/// stand-in's own clock follows, over a real identity in this test's data
/// folder and a real config.json with branch 7.
class PcCredentialServiceTest : public ::testing::Test {
protected:
    test::TemporaryDirectory published;
    test::ErpServerStandIn erp{published.path()};
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    ImplementationKey key{"Acme", "Acme Norte SA", "PROD"};
    const std::string legacy = SnapshotService::legacyToken();
    // Empty until the first call of service() or restart(), so a test can put in its own settings
    // before a service exists.
    std::unique_ptr<PcCredentialService> current;

    void SetUp() override {
        erp.credentials().setServerTime([clock = clock] { return clock->wallNow(); });
        erp.credentials().approveWithCode(kApprovingCode);
        setBranch(key.name, "7");
    }

    // GoogleTest runs this even when an assertion cut the test short, so the search for secrets
    // covers the failing paths too.
    void TearDown() override { expectNoSecretInAnyLog(); }

    PcCredentialService::Settings settings() {
        auto settings = PcCredentialService::Settings::builtIn();
        settings.clock = clock;
        settings.baseURL = erp.baseURLFunction();
        return settings;
    }

    PcCredentialService& service() {
        if (!current) current = std::make_unique<PcCredentialService>(settings());
        return *current;
    }
    /// A new service, as a new process would have: empty caches.
    PcCredentialService& restart(std::optional<PcCredentialService::Settings> with = std::nullopt) {
        current = std::make_unique<PcCredentialService>(with ? std::move(*with) : settings());
        return *current;
    }

    test::ErpCredentialRoutes& server() { return erp.credentials(); }
    // Counts enrolments and token requests together: a first contact by a new PC costs two.
    int requests() { return server().requestCount(); }

    /// Enrols with the approving code: one enrolment and one token request.
    std::string approveWithCode() {
        // A failed expectation here does not stop the calling test. If no token was issued the
        // result is an empty string, which a comparison with the expected token then reports.
        EXPECT_EQ(describe(service().enroll(key, kApprovingCode)), "ok");
        const auto tokens = server().issuedTokens();
        return tokens.empty() ? std::string() : tokens.back();
    }

    // Loads from the folder the service uses, so it returns the service's own identity if there is
    // one. Called earlier, it would create that identity itself.
    PcIdentity identity() const { return PcIdentity::loadOrCreate(PcIdentity::defaultDirectory()); }

    /// The diagnostic log's "PC: " lines so far.
    std::vector<std::string> pcLines() const {
        // Reads the launcher's log, which the built-in settings hand to the service. The log is
        // kept across restart(), so tests that restart compare counts or the last line.
        std::vector<std::string> out;
        for (const auto& line : test::logMessages(LogFile::launcher())) {
            if (text::startsWith(line, "PC: ")) out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> pcLinesStarting(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& line : pcLines()) {
            if (text::startsWith(line, prefix)) out.push_back(line);
        }
        return out;
    }

    /// Nothing secret in any file of the data folder but the identity file.
    void expectNoSecretInAnyLog() {
        // Lines still held in memory have to reach the disk first, or the search would miss them.
        LogFile::flushShared();
        std::vector<std::string> secrets = {legacy, std::string(AppConfig::legacyJWTSecret())};
        const std::string secret(AppConfig::legacyJWTSecret());
        // The Base64 form of the secret is searched for as well, since the token is keyed with
        // that text and leaking it would be as bad as leaking the secret.
        secrets.push_back(base64::encode(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size())));
        const fs::path identityFile = PcIdentity::defaultDirectory() / "identity.json";
        // Some tests never create an identity, and one puts a plain file in the folder's place.
        // Then there is no private key to look for and the other secrets are still checked.
        if (const auto stored = json::parse(test::readFile(identityFile)); stored && stored->is_object()) {
            secrets.push_back(stored->at("privateKey").get<std::string>());
        }
        for (const auto& token : server().issuedTokens()) secrets.push_back(token);
        secrets.push_back(kApprovingCode);
        std::error_code error;
        // The error code overloads end the walk on a failure instead of throwing out of TearDown.
        for (fs::recursive_directory_iterator it(Paths::home(), error), end; !error && it != end; it.increment(error)) {
            // The identity file is skipped because it is the one place where the private key
            // belongs.
            if (!it->is_regular_file() || it->path() == identityFile) continue;
            const std::string content = test::readFile(it->path());
            for (const auto& value : secrets) {
                EXPECT_EQ(content.find(value), std::string::npos) << it->path() << " holds a secret";
            }
        }
    }
};

}  // namespace

// Follows a new PC from its first request to a reused token. The first bearer call enrols it, asks
// for a token and is refused with PC_PENDING, so the legacy token goes out in the meantime.
TEST_F(PcCredentialServiceTest, FirstBearerEnrolsThenTheApprovedPcGetsATokenItReuses) {
    EXPECT_EQ(service().bearer(key), legacy) << "pending: the legacy token";
    EXPECT_EQ(server().enrollmentCount(), 1);
    EXPECT_EQ(server().tokenRequestCount(), 1);

    const PcIdentity me = identity();
    // Looked up by the id of the identity on disk, which proves that the service enrolled with
    // that identity and not with a temporary one.
    const auto enrolled = server().enrollment(me.pcId);
    ASSERT_TRUE(enrolled.has_value());
    EXPECT_EQ(enrolled->state, "PENDING");
    EXPECT_EQ(enrolled->implementation, "Acme");
    EXPECT_EQ(enrolled->branch, 7);
    EXPECT_EQ(enrolled->publicKey, me.publicKey);
    EXPECT_EQ(enrolled->pcName, PcCredentialService::pcName());
    EXPECT_EQ(enrolled->appVersion, AppConfig::appVersion());
    const std::string fingerprint = me.fingerprintDisplay();
    // The whole list is compared, so besides the text and order of the three lines this also shows
    // that nothing else was logged.
    EXPECT_EQ(pcLines(), (std::vector<std::string>{
                             "PC: identidad " + me.pcId + ", huella " + fingerprint,
                             "PC: registrada en Acme sucursal 7 (PENDING), huella " + fingerprint,
                             "PC: el servidor no entregó token en Acme sucursal 7: PC_PENDING",
                         }));

    server().approveAll();
    // The approval alone changes nothing on this side: the service learns of it when it asks
    // again, and the refusal holds that back for 60 seconds.
    clock->advance(59s);
    EXPECT_EQ(service().bearer(key), legacy) << "refused 59 s ago: not asked again";
    EXPECT_EQ(requests(), 2);

    // 59 s plus 1 s makes the full 60, and the request goes out.
    clock->advance(1s);
    EXPECT_EQ(service().bearer(key), "pc-token-1");
    EXPECT_EQ(server().enrollmentCount(), 1) << "enrolled once per process and key";
    const auto judged = server().tokenRequests();
    ASSERT_EQ(judged.size(), 2u);
    EXPECT_TRUE(judged.back().signatureValid);
    EXPECT_EQ(judged.back().status, 200);
    EXPECT_EQ(judged.back().implementation, "Acme");
    EXPECT_EQ(judged.back().branch, 7);

    for (int call = 0; call < 3; ++call) EXPECT_EQ(service().bearer(key), "pc-token-1");
    // One enrolment, one refused token request and one granted: three in all, and the calls in the
    // loop add none.
    EXPECT_EQ(requests(), 3) << "a cached token costs no request";
    EXPECT_EQ(pcLines().back(), "PC: token obtenido para Acme sucursal 7");
    EXPECT_EQ(pcLinesStarting("PC: identidad ").size(), 1u);
}

// enroll() does two things in one call: it sends the code and, once the state is APPROVED, fetches
// the token. "ok" therefore means that the token is already cached, and the bearer call below
// leaves the count at two.
TEST_F(PcCredentialServiceTest, AnApprovingCodeGivesOkAndTheTokenThatBearerThenSends) {
    EXPECT_EQ(describe(service().enroll(key, kApprovingCode)), "ok");
    EXPECT_EQ(server().enrollmentCount(), 1);
    EXPECT_EQ(server().tokenRequestCount(), 1) << "the refresh went straight to the token request";
    const auto body = json::parse(erp.server().requests("/erp/pc/enroll/Acme").at(0).body);
    EXPECT_EQ(body->at("code").get<std::string>(), kApprovingCode);
    EXPECT_EQ(pcLinesStarting("PC: código de instalación usado en ").size(), 1u);
    EXPECT_EQ(pcLinesStarting("PC: código de instalación usado en ").at(0),
              "PC: código de instalación usado en Acme (APPROVED), huella " + identity().fingerprintDisplay());

    EXPECT_EQ(service().bearer(key), "pc-token-1");
    EXPECT_EQ(requests(), 2);
}

// The first bearer costs one enrolment and one token request. After the server forgets the PC, a
// single poll sends a token request that gets PC_UNKNOWN, enrols again and asks once more, which
// brings the totals to two and three.
TEST_F(PcCredentialServiceTest, AnUnknownPcIsEnrolledAgainOnceAndAskedOnceMore) {
    EXPECT_EQ(service().bearer(key), legacy);
    server().forgetAll();
    EXPECT_EQ(describe(service().poll(key)), "pending") << "enrolled anew: pending again";
    EXPECT_EQ(pcLinesStarting("PC: registrada en Acme sucursal 7").size(), 2u);
    EXPECT_EQ(server().enrollmentCount(), 2);
    EXPECT_EQ(server().tokenRequestCount(), 3);

    // Both answers are used up by one poll: request 4 leads to enrolment 3, and request 5 gets
    // PC_UNKNOWN again. The service then stops and reports pending, so a server that keeps
    // answering this way cannot trap it in a loop.
    server().scriptToken({404, R"({"code":"PC_UNKNOWN"})"});
    server().scriptToken({404, R"({"code":"PC_UNKNOWN"})"});
    EXPECT_EQ(describe(service().poll(key)), "pending") << "a second PC_UNKNOWN in one refresh";
    EXPECT_EQ(server().enrollmentCount(), 3) << "one enrolment per refresh";
    EXPECT_EQ(server().tokenRequestCount(), 5);
}

TEST_F(PcCredentialServiceTest, RevocationMakesPollAnswerRevokedAndDropsTheToken) {
    approveWithCode();
    EXPECT_EQ(describe(service().poll(key)), "approved");
    server().revokeAll();
    EXPECT_EQ(describe(service().poll(key)), "revoked");
    const int before = requests();
    // Sends the legacy token without a request: the revocation has dropped the cached token, and
    // the refusal just noted by poll holds a new request back.
    EXPECT_EQ(service().bearer(key), legacy);
    EXPECT_EQ(requests(), before);
}

// Works on entries held in memory, so it needs neither a server nor a file.
TEST(PcCredentialServiceBranch, ReadsOnlyTheFirstBranchEntryAsAPositiveDecimal) {
    using Entries = std::vector<ImplementationConfig::Entry>;
    struct Case {
        const char* what;
        std::optional<Entries> entries;
        std::optional<std::int64_t> expected;
    };
    // The key must match exactly, and the first "branch" entry decides even when it is unusable.
    // 9223372036854775807 is accepted as the 64-bit maximum; one more gives no branch instead of
    // wrapping around to a negative number.
    const std::vector<Case> cases = {
        {"plain digits", Entries{{"branch", "7"}}, 7},
        {"a plus sign", Entries{{"branch", "+7"}}, 7},
        {"leading zeros", Entries{{"branch", "007"}}, 7},
        {"a blank in front", Entries{{"branch", " 7"}}, std::nullopt},
        {"a blank behind", Entries{{"branch", "7 "}}, std::nullopt},
        {"zero", Entries{{"branch", "0"}}, std::nullopt},
        {"negative", Entries{{"branch", "-3"}}, std::nullopt},
        {"letters", Entries{{"branch", "abc"}}, std::nullopt},
        {"empty", Entries{{"branch", ""}}, std::nullopt},
        {"a sign alone", Entries{{"branch", "+"}}, std::nullopt},
        {"Arabic-Indic digits", Entries{{"branch", "\xD9\xA7"}}, std::nullopt},
        {"the largest 64-bit value", Entries{{"branch", "9223372036854775807"}}, INT64_MAX},
        {"too large for 64 bits", Entries{{"branch", "9223372036854775808"}}, std::nullopt},
        {"no branch entry", Entries{{"postgres.user", "x"}}, std::nullopt},
        {"a key in another case", Entries{{"Branch", "7"}}, std::nullopt},
        {"no configuration", std::nullopt, std::nullopt},
        {"a second entry is ignored", Entries{{"branch", "5"}, {"branch", "6"}}, 5},
        {"a bad first entry is not passed over", Entries{{"branch", "x"}, {"branch", "6"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PcCredentialService::branch(c.entries), c.expected) << c.what;
    }
}

TEST_F(PcCredentialServiceTest, WithoutABranchNothingIsAsked) {
    // The same service lives through the whole loop, so a change made by setBranch() takes effect
    // without a restart: the configuration is read on each call.
    for (const std::string value : {"0", "-3", "abc", ""}) {
        SCOPED_TRACE(value);
        setBranch(key.name, value);
        EXPECT_EQ(PcCredentialService::branch(key), std::nullopt);
        EXPECT_EQ(service().bearer(key), legacy);
        // A forced refresh needs a branch as well; without one there is nothing to enrol.
        EXPECT_EQ(service().bearer(key, true), legacy);
        service().invalidate(key);
        EXPECT_EQ(describe(service().poll(key)), "message(La sucursal de este equipo no está configurada.)");
        EXPECT_EQ(describe(service().enroll(key, kApprovingCode)),
                  "failed(La sucursal de este equipo no está configurada.)");
    }
    // This name has no config.json at all, which has the same outcome as a branch that cannot be
    // used.
    const ImplementationKey unconfigured{"Otra", "Otra SA", "PROD"};
    EXPECT_EQ(service().bearer(unconfigured), legacy);
    EXPECT_EQ(requests(), 0);
    EXPECT_TRUE(erp.lookups().empty()) << "not even the address is resolved";
    EXPECT_TRUE(pcLines().empty());
}

// The limit is strict. The token lives 3600 s: after 3299 s there are 301 left and it is still
// sent, one second later there are 300 and it has to be refreshed.
TEST_F(PcCredentialServiceTest, ACachedTokenIsUsedOnlyWhileItExpiresMoreThan300SecondsAhead) {
    server().setTokenLifetime(1h);
    EXPECT_EQ(approveWithCode(), "pc-token-1");
    clock->advance(1h - 301s);
    EXPECT_EQ(service().bearer(key), "pc-token-1") << "301 s left";
    EXPECT_EQ(requests(), 2);

    clock->advance(1s);
    // Makes the refresh fail, which shows that the old token is not sent as a fallback although it
    // has 300 s to live.
    server().scriptToken({500, ""});
    EXPECT_EQ(service().bearer(key), legacy) << "exactly 300 s left: refreshed, and the failed refresh sends the legacy token";
    EXPECT_EQ(server().tokenRequestCount(), 2);

    // The failed refresh holds requests back for 60 s like a refusal, so the clock has to pass
    // that point before the next one is tried.
    clock->advance(60s);
    EXPECT_EQ(service().bearer(key), "pc-token-2") << "the next refresh brings a new token";
}

TEST_F(PcCredentialServiceTest, AFarFutureExpiryIsComparedWithoutOverflow) {
    // The largest 64-bit value. Adding a margin to it or converting its unit could overflow and
    // make the token look expired, yet it has to be in use a year later.
    server().scriptToken({200, R"({"token":"forever","expiresAt":9223372036854775807})"});
    EXPECT_EQ(describe(service().enroll(key, kApprovingCode)), "ok");
    clock->advance(24h * 365);
    EXPECT_EQ(service().bearer(key), "forever");
    EXPECT_EQ(requests(), 2);

    // The other end of the range, where subtracting could wrap round to a huge time left. poll
    // answers approved because the server did give a token, but bearer sees that it has expired,
    // and after the failed refresh the legacy token goes out.
    server().scriptToken({200, R"({"token":"long-gone","expiresAt":-9223372036854775807})"});
    EXPECT_EQ(describe(service().poll(key)), "approved");
    server().scriptToken({500, ""});
    EXPECT_EQ(service().bearer(key), legacy) << "an expired token is never sent";
}

TEST_F(PcCredentialServiceTest, ARefusalHoldsRequestsBackForLessThan60Seconds) {
    struct Case {
        const char* what;
        std::chrono::seconds since;
        bool force;
        bool asks;
    };
    const std::vector<Case> cases = {
        {"59 s after the refusal", 59s, false, false},
        {"60 s after the refusal", 60s, false, true},
        {"a forced refresh 59 s after", 59s, true, true},
        {"a forced refresh at once", 0s, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new service remembers no refusal, so the cases do not affect each other. The PC is
        // never approved here, which is why the legacy token is expected throughout and the
        // request count alone tells the cases apart.
        restart();
        EXPECT_EQ(service().bearer(key), legacy);  // enrols, refused PC_PENDING
        clock->advance(c.since);
        const int before = requests();
        // The second argument forces a refresh, which skips the waiting time after a refusal.
        EXPECT_EQ(service().bearer(key, c.force), legacy);
        EXPECT_EQ(requests() > before, c.asks);
    }
}

// Counts for each case how often a PC still pending enrols: with 300 s between the first two polls
// it does so once, with 301 s twice.
TEST_F(PcCredentialServiceTest, APendingAnswerMoreThan300SecondsAfterTheEnrolmentEnrolsAgain) {
    struct Case {
        std::chrono::seconds since;
        bool enrolsAgain;
    };
    const std::vector<Case> cases = {{299s, false}, {300s, false}, {301s, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since.count());
        restart();
        const int enrolments = server().enrollmentCount();
        EXPECT_EQ(describe(service().poll(key)), "pending");  // enrols now
        clock->advance(c.since);
        // At 301 s this poll does not enrol yet. Its pending answer makes the service let go of
        // the old enrolment, and the next poll sends the new one, so the count rises one poll
        // later.
        EXPECT_EQ(describe(service().poll(key)), "pending");
        EXPECT_EQ(server().enrollmentCount(), enrolments + 1);
        EXPECT_EQ(describe(service().poll(key)), "pending");
        EXPECT_EQ(server().enrollmentCount(), enrolments + (c.enrolsAgain ? 2 : 1));
        const auto paths = erp.server().requests();
        // The last request is still the one for the token, so the renewed enrolment came before it
        // within the same poll.
        EXPECT_EQ(paths.back().path, "/erp/pc/token/Acme") << "the enrolment goes before the token request";
    }
}

TEST_F(PcCredentialServiceTest, TokenAnswersMapOntoTheStatus) {
    struct Case {
        const char* what;
        std::optional<Scripted> answer;
        std::chrono::minutes serverAhead;
        std::string expected;
        // Whether the token obtained before the poll is still used after it. The 403 answers drop
        // it; a server error, a rate limit or an unusable 200 says nothing against the PC, so the
        // token stays.
        bool keepsToken;
    };
    // A code from the server is quoted with its line break replaced by U+FFFD, so it cannot start
    // a log line of its own. A token with a line break is treated as not delivered, because it
    // would split the request header it is sent in.
    const std::vector<Case> cases = {
        {"revoked", Scripted{403, R"({"code":"PC_REVOKED"})"}, 0min, "revoked", false},
        {"pending", Scripted{403, R"({"code":"PC_PENDING"})"}, 0min, "pending", false},
        {"clock, scripted", Scripted{403, R"({"code":"PC_CLOCK"})"}, 0min,
         "message(La hora de esta PC difiere más de 5 minutos de la del servidor.)", false},
        {"clock, the server 6 minutes ahead", std::nullopt, 6min,
         "message(La hora de esta PC difiere más de 5 minutos de la del servidor.)", false},
        {"the server 4 minutes ahead is fine", std::nullopt, 4min, "approved", true},
        {"another code", Scripted{403, R"({"code":"PC_FORBIDDEN"})"}, 0min,
         "message(El servidor rechazó la firma de esta PC (PC_FORBIDDEN).)", false},
        {"a code with a line break is quoted", Scripted{403, R"({"code":"PC_X\nPC: forged"})"}, 0min,
         "message(El servidor rechazó la firma de esta PC (PC_X\xEF\xBF\xBDPC: forged).)", false},
        {"server error", Scripted{500, "oops"}, 0min, "message(El servidor no entregó token (HTTP 500).)", true},
        {"rate limited", Scripted{429, ""}, 0min,
         "message(Demasiados intentos desde esta red; se reintentará más tarde.)", true},
        {"a token with a line break", Scripted{200, R"({"token":"evil\r\nX-Forged: 1","expiresAt":9000000000000})"},
         0min, "message(El servidor no entregó token (HTTP 200).)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // Brings the server's clock back in step first. The previous case may have left it 6
        // minutes ahead, and then the token request inside approveWithCode() would be refused.
        server().setServerTime([clock = clock] { return clock->wallNow(); });
        const std::string token = approveWithCode();
        server().setServerTime([clock = clock, ahead = c.serverAhead] { return clock->wallNow() + ahead; });
        if (c.answer) server().scriptToken(*c.answer);
        EXPECT_EQ(describe(service().poll(key)), c.expected);

        // The failure is remembered: within the minute nothing is asked.
        const int before = requests();
        const std::string sent = service().bearer(key);
        EXPECT_EQ(requests(), before);
        if (c.expected == "approved") {
            // In this case the poll fetched a newer token, so the bearer is compared with the
            // latest one issued and not with the one from before.
            EXPECT_EQ(sent, server().issuedTokens().back());
        } else {
            EXPECT_EQ(sent, c.keepsToken ? token : legacy);
        }
    }
    EXPECT_TRUE(pcLinesStarting("PC: el servidor no entregó token en Acme sucursal 7: PC_X\xEF\xBF\xBDPC: forged")
                    .size() == 1);
    for (const auto& line : pcLines()) EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST_F(PcCredentialServiceTest, ASignatureTheServerCannotVerifyIsRefused) {
    approveWithCode();
    ASSERT_TRUE(server().tokenRequests().back().signatureValid);
    // Created in a folder of its own, so it has a different key pair from the service's identity.
    const PcIdentity other = PcIdentity::loadOrCreate(published / "another-pc");
    // The server keeps the PC's id but now checks against a foreign public key, while the service
    // goes on signing with its own private key.
    server().replacePublicKey(identity().pcId, other.publicKey);
    EXPECT_EQ(describe(service().poll(key)), "message(El servidor rechazó la firma de esta PC (PC_SIGNATURE).)");
    EXPECT_FALSE(server().tokenRequests().back().signatureValid);
}

TEST_F(PcCredentialServiceTest, TheStandInAcceptsTheLegacyTokenAndLivePcTokensOnItsOtherRoutes) {
    erp.server().handle("GET", "/erp/probe", [&](const httplib::Request& request, httplib::Response& response) {
        response.status = server().acceptsBearer(request) ? 200 : 401;
    });
    auto probe = [&](const std::string& bearer) {
        return HTTP::send(HTTP::request(erp.server().url("/erp/probe"), "GET", bearer), HTTP::session(5s)).statusCode;
    };
    server().setTokenLifetime(10min);
    const std::string token = approveWithCode();
    EXPECT_EQ(probe(legacy), 200);
    EXPECT_EQ(probe(token), 200);
    EXPECT_EQ(probe("pc-token-unknown"), 401);
    // The token lives 10 minutes and exactly that time has passed, so the moment of expiry already
    // counts as expired.
    clock->advance(10min);
    EXPECT_EQ(probe(token), 401) << "expired by the server's clock";
}

// Here the enrolment fails, so poll must end with its message and never get as far as a token
// request. A 400 is treated as a rejection and logged, with a standard sentence if the server gave
// no text.
TEST_F(PcCredentialServiceTest, EnrolmentAnswersMapOntoTheStatus) {
    struct Case {
        const char* what;
        Scripted answer;
        std::string expected;
        std::string logLine;  ///< "" when none is expected
    };
    const std::vector<Case> cases = {
        {"rejected with a text", {400, R"({"error":"Nombre de PC inválido."})"}, "message(Nombre de PC inválido.)",
         "PC: el servidor rechazó el registro en Acme: Nombre de PC inválido."},
        {"rejected without a text", {400, "{}"}, "message(El servidor rechazó el registro de la PC.)",
         "PC: el servidor rechazó el registro en Acme: El servidor rechazó el registro de la PC."},
        {"a rejection that would forge a line", {400, R"({"error":"x\nPC: token obtenido"})"},
         "message(x\xEF\xBF\xBDPC: token obtenido)", "PC: el servidor rechazó el registro en Acme: x\xEF\xBF\xBDPC: token obtenido"},
        {"200 without a state", {200, "{}"}, "message(El servidor no recibió el registro de la PC (HTTP 200).)", ""},
        {"server error", {500, ""}, "message(El servidor no recibió el registro de la PC (HTTP 500).)", ""},
        {"rate limited", {429, ""}, "message(Demasiados intentos desde esta red; se reintentará más tarde.)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // The script is used up by the enrolment that opens the next poll, since a restarted
        // service has not enrolled yet.
        server().scriptEnrollment(c.answer);
        const int tokenRequests = server().tokenRequestCount();
        const auto linesBefore = pcLines().size();
        EXPECT_EQ(describe(service().poll(key)), c.expected);
        EXPECT_EQ(server().tokenRequestCount(), tokenRequests) << "no token request after a failed enrolment";
        const auto lines = pcLines();
        if (!c.logLine.empty()) {
            ASSERT_GT(lines.size(), linesBefore);
            EXPECT_EQ(lines.back(), c.logLine);
        }
        // The clock has not moved since the failure, so this bearer call falls within the waiting
        // time.
        const int before = requests();
        EXPECT_EQ(service().bearer(key), legacy);
        EXPECT_EQ(requests(), before) << "the failure holds requests back for a minute";
    }
}

TEST_F(PcCredentialServiceTest, TheServerRefusesAnotherLegacyToken) {
    auto other = settings();
    // The enrolment is sent with the legacy token as its bearer, so a wrong one is turned away
    // with 401 and the server records no PC.
    other.legacyToken = [] { return std::string("not-the-legacy-token"); };
    restart(std::move(other));
    EXPECT_EQ(describe(service().poll(key)), "message(El servidor no recibió el registro de la PC (HTTP 401).)");
    EXPECT_EQ(server().enrollments().size(), 0u);
}

TEST_F(PcCredentialServiceTest, InstallationCodeAnswersMapOntoTheResult) {
    struct Case {
        const char* what;
        std::string code;
        std::optional<Scripted> enrolment;
        std::optional<Scripted> token;
        std::string expected;
        /// Whether a bearer right after asks the server: enroll records no
        /// refusal of its own; a cached token or the refresh's refusal holds it back.
        bool bearerAsks;
    };
    // Rate limiting has its own wording here, as a person is waiting for the answer and has to
    // repeat the attempt. In the second case the enrolment is really approved and the token
    // request alone is scripted to fail.
    const std::vector<Case> cases = {
        {"an approving code", kApprovingCode, std::nullopt, std::nullopt, "ok", false},
        {"approved, but the token is refused", kApprovingCode, std::nullopt, Scripted{403, R"({"code":"PC_PENDING"})"},
         "failed(La PC quedó aprobada pero todavía no obtuvo su token; se reintenta sola.)", false},
        {"another state", "99999999", std::nullopt, std::nullopt,
         "failed(El código no aprobó esta PC (estado PENDING).)", true},
        {"a state that would forge a line", "1", Scripted{200, R"({"state":"X\nPC: y"})"}, std::nullopt,
         "failed(El código no aprobó esta PC (estado X\xEF\xBF\xBDPC: y).)", true},
        {"rejected with a text", "1", Scripted{400, R"({"error":"Código vencido."})"}, std::nullopt,
         "failed(Código vencido.)", true},
        {"rejected without a text", "1", Scripted{400, ""}, std::nullopt,
         "failed(El servidor rechazó el registro de la PC.)", true},
        {"200 without a state", "1", Scripted{200, "{}"}, std::nullopt,
         "failed(El servidor no aceptó el código (HTTP 200).)", true},
        {"another status", "1", Scripted{503, ""}, std::nullopt, "failed(El servidor no aceptó el código (HTTP 503).)",
         true},
        {"rate limited", "1", Scripted{429, ""}, std::nullopt,
         "failed(Demasiados intentos desde esta red. Espere unos minutos e intente de nuevo.)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // The first case leaves this PC approved on the server. Forgetting it gives the later
        // codes an unknown PC to work on.
        server().forgetAll();
        if (c.enrolment) server().scriptEnrollment(*c.enrolment);
        if (c.token) server().scriptToken(*c.token);
        EXPECT_EQ(describe(service().enroll(key, c.code)), c.expected);

        const int before = requests();
        // The returned bearer does not matter here; the call is made to see whether it sends a
        // request.
        service().bearer(key);
        EXPECT_EQ(requests() > before, c.bearerAsks);
    }
    EXPECT_EQ(pcLinesStarting("PC: código de instalación usado en Acme (X\xEF\xBF\xBDPC: y), huella ").size(), 1u);
}

TEST_F(PcCredentialServiceTest, ACodeThatDidNotApproveKeepsTheEnrolment) {
    EXPECT_EQ(describe(service().enroll(key, "99999999")), "failed(El código no aprobó esta PC (estado PENDING).)");
    const int enrolments = server().enrollmentCount();
    EXPECT_EQ(describe(service().poll(key)), "pending");
    EXPECT_EQ(server().enrollmentCount(), enrolments) << "the next poll goes straight to the token request";
    // The one token request is the poll's, so enroll() asked for none after a state other than
    // APPROVED.
    EXPECT_EQ(server().tokenRequestCount(), 1);
}

// Of the six answers three give a refusal line: the first PC_PENDING, the first PC_CLOCK and the
// last PC_PENDING. The repeated PC_PENDING is silent, and so is the PC_CLOCK after the token,
// because a token does not clear the last code logged.
TEST_F(PcCredentialServiceTest, ARefusalLineIsWrittenOncePerCodeInARow) {
    const std::vector<Scripted> answers = {
        {403, R"({"code":"PC_PENDING"})"}, {403, R"({"code":"PC_PENDING"})"},
        {403, R"({"code":"PC_CLOCK"})"},   {200, R"({"token":"t","expiresAt":9000000000000})"},
        {403, R"({"code":"PC_CLOCK"})"},   {403, R"({"code":"PC_PENDING"})"},
    };
    for (const auto& answer : answers) {
        server().scriptToken(answer);
        // poll is not held back by an earlier refusal, so each round really uses up its scripted
        // answer without moving the clock.
        service().poll(key);
    }
    EXPECT_EQ(pcLinesStarting("PC: el servidor no entregó token en Acme sucursal 7: "),
              (std::vector<std::string>{
                  "PC: el servidor no entregó token en Acme sucursal 7: PC_PENDING",
                  "PC: el servidor no entregó token en Acme sucursal 7: PC_CLOCK",
                  "PC: el servidor no entregó token en Acme sucursal 7: PC_PENDING",
              }))
        << "after the token, PC_CLOCK again is still the last code logged";
    EXPECT_EQ(pcLinesStarting("PC: token obtenido para ").size(), 1u);
}

TEST_F(PcCredentialServiceTest, WithoutAnIdentityTheLegacyTokenIsSentAndTheNextCallTriesAgain) {
    const fs::path folder = PcIdentity::defaultDirectory();
    // A plain file takes the folder's place, so an identity can be neither read nor created.
    test::writeFile(folder, "a file where the identity folder should be");
    const std::string expected = test::thrownError([&] { PcIdentity::loadOrCreate(folder); });
    // Takes the expected text from a real failure, cutting off the error's type and the ": " after
    // it, so the test does not depend on the wording for this system.
    const std::string description = expected.substr(expected.find(": ") + 2);
    ASSERT_FALSE(description.empty());

    EXPECT_EQ(describe(service().poll(key)), "message(" + description + ")");
    EXPECT_EQ(describe(service().enroll(key, kApprovingCode)), "failed(" + description + ")");
    EXPECT_EQ(service().bearer(key), legacy);
    EXPECT_EQ(service().fingerprintDisplay(), "—");
    EXPECT_EQ(requests(), 0);
    EXPECT_EQ(pcLines().at(0), "PC: no se pudo preparar la identidad: " + description);
    // One line each for poll, enroll, bearer and fingerprintDisplay. The failure is not
    // remembered, which is why removing the file is enough for the next call to succeed without a
    // restart.
    EXPECT_EQ(pcLines().size(), 4u) << "every call tries again";

    fs::remove(folder);
    EXPECT_EQ(describe(service().poll(key)), "pending");
    EXPECT_EQ(service().fingerprintDisplay(), identity().fingerprintDisplay());
    EXPECT_EQ(pcLinesStarting("PC: identidad ").size(), 1u);
}

TEST_F(PcCredentialServiceTest, OfflineAfterAFailedPollBearerAsksNothingButPollStillAsks) {
    std::atomic<bool> reachable{false};
    auto offlineFirst = settings();
    const URL closed = closedPortURL();
    offlineFirst.baseURL = [&, base = erp.baseURLFunction()](std::string_view environment, std::string_view name) {
        // Lets the server come back during the life of one service, so its memory of the failure
        // is still there when the address works again.
        return reachable ? base(environment, name) : closed;
    };
    restart(std::move(offlineFirst));
    // The flag belongs to the whole process and not to the service, so the test first makes sure
    // that it starts out clear.
    ASSERT_FALSE(Connectivity::isOffline());
    EXPECT_EQ(describe(service().poll(key)), "message(No se pudo contactar al servidor.)");
    EXPECT_TRUE(Connectivity::isOffline());
    EXPECT_TRUE(pcLinesStarting("PC: registrada").empty()) << "nothing is logged for a transport failure";

    reachable = true;
    EXPECT_EQ(service().bearer(key), legacy);
    // Even a forced refresh gives way to the offline flag, although the server could be reached by
    // now.
    EXPECT_EQ(service().bearer(key, true), legacy);
    EXPECT_EQ(requests(), 0);
    EXPECT_EQ(describe(service().poll(key)), "pending");
    // The enrolment and the token request of that one poll. It is the way back after an outage,
    // since bearer sends nothing while the flag is set.
    EXPECT_EQ(requests(), 2) << "poll ignores the offline flag";
}

TEST_F(PcCredentialServiceTest, AnInstallationCodeThatCannotBeSentDoesNotMarkTheProcessOffline) {
    auto unreachable = settings();
    unreachable.baseURL = [closed = closedPortURL()](std::string_view, std::string_view) { return closed; };
    restart(std::move(unreachable));
    EXPECT_EQ(describe(service().enroll(key, kApprovingCode)),
              "failed(No se pudo contactar al servidor. Verifique su conexión e intente de nuevo.)");
    // In contrast to a failed poll: a code typed in by hand that could not be sent must not stop
    // the rest of the launcher from using the network.
    EXPECT_FALSE(Connectivity::isOffline());
}

TEST_F(PcCredentialServiceTest, InvalidateDropsOnlyTheTokenOfTheConfiguredBranch) {
    EXPECT_EQ(approveWithCode(), "pc-token-1");
    // Without a valid branch there is no cache key to drop, so the token has to be there still
    // when branch 7 returns.
    setBranch(key.name, "0");
    service().invalidate(key);  // no branch: nothing
    setBranch(key.name, "7");
    EXPECT_EQ(service().bearer(key), "pc-token-1");
    EXPECT_EQ(requests(), 2);

    service().invalidate(key);
    // The token is gone but no refusal was noted, so the next bearer asks at once and gets a new
    // one.
    EXPECT_EQ(service().bearer(key), "pc-token-2");
    EXPECT_EQ(server().enrollmentCount(), 1) << "the enrolment stays";

    setBranch(key.name, "8");
    // Caches are kept by environment, name and branch, so branch 8 begins without token or
    // enrolment even though the PC is the same.
    EXPECT_EQ(service().bearer(key), "pc-token-3") << "another branch: another key, enrolled anew";
    EXPECT_EQ(server().enrollmentCount(), 2);
    EXPECT_EQ(server().enrollments().back().branch, 8);
}

TEST_F(PcCredentialServiceTest, TheCacheKeyIgnoresTheEnterpriseAndTheNamesCase) {
    // Environment, name in lower case and branch, joined by slashes. The lower case has to cover
    // letters beyond ASCII, as Ñ and Ú show, and the enterprise name is left out.
    EXPECT_EQ(PcCredentialService::cacheKey({"Ñandú Norte", "x", "DEV"}, 12), "DEV/ñandú norte/12");
    EXPECT_EQ(PcCredentialService::cacheKey({"ACME", "y", "PROD"}, 7), PcCredentialService::cacheKey(key, 7));
    EXPECT_NE(PcCredentialService::cacheKey({"Acme", "y", "DEV"}, 7), PcCredentialService::cacheKey(key, 7));

    EXPECT_EQ(approveWithCode(), "pc-token-1");
    const ImplementationKey sameName{"Acme", "Otra razón social", "PROD"};
    EXPECT_EQ(service().bearer(sameName), "pc-token-1");
    EXPECT_EQ(requests(), 2);
}

TEST(PcCredentialServiceName, IsTheComputersNameMadeValidUTF8OnceAndForAll) {
    const std::string& name = PcCredentialService::pcName();
    EXPECT_TRUE(text::isValidUTF8(name));
    EXPECT_EQ(name, text::sanitizeUTF8(SystemSupport::computerName()));
    // The same address both times: the name is worked out once and the one string is handed out by
    // reference.
    EXPECT_EQ(&PcCredentialService::pcName(), &name);
}

TEST_F(PcCredentialServiceTest, BuiltInSettingsUseTheDeploymentsLegacyToken) {
    const auto builtIn = PcCredentialService::Settings::builtIn();
    EXPECT_EQ(builtIn.legacyToken(), SnapshotService::legacyToken());
    EXPECT_EQ(builtIn.identityDirectory, PcIdentity::defaultDirectory());
    EXPECT_EQ(builtIn.pcName, PcCredentialService::pcName());
    EXPECT_EQ(builtIn.appVersion, AppConfig::appVersion());
    // Compares addresses, because it has to be the very log object that pcLines() reads and not a
    // second one on the same file.
    EXPECT_EQ(builtIn.diagnosticLog, &LogFile::launcher());
}

TEST_F(PcCredentialServiceTest, TwoThreadsAskingForOneKeyGetATokenOrTheLegacyOne) {
    // Leaves the approval on the server, so that each restarted service below can get a token
    // without the code.
    EXPECT_EQ(describe(service().enroll(key, kApprovingCode)), "ok");  // the server now knows the PC as approved
    for (int round = 0; round < 10; ++round) {
        // Empties the caches so both threads start with nothing and compete for the same key. It
        // also creates the service up front, so they do not race on the lazy creation in
        // service().
        restart();
        std::string first;
        std::string second;
        std::thread one([&] { first = service().bearer(key); });
        std::thread two([&] { second = service().bearer(key); });
        one.join();
        two.join();
        const auto issued = server().issuedTokens();
        const std::set<std::string> allowed(issued.begin(), issued.end());
        for (const auto& sent : {first, second}) {
            // Which thread wins is not fixed, so either result may be the legacy token. What must
            // not appear is a mixed or half-written text.
            EXPECT_TRUE(sent == legacy || allowed.contains(sent)) << sent;
        }
        // Once both threads are done the outcome is no longer open: the cache has to hold a token
        // that the server really issued.
        const std::string cached = service().bearer(key);
        EXPECT_TRUE(allowed.contains(cached)) << "a consistent cache after both wrote";
    }
}
