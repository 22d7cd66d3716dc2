/*
 * Runs the PC enrolment and token calls against a loopback HTTP server and checks both directions:
 * what is sent, and which outcome each answer becomes. The fixture makes a fresh identity in a
 * temporary folder, and the tests register answers, make a call and then read the recorded
 * request. Outcomes are variants, which describe turns into one line of text so that tables can
 * compare them. The last tests cover PcAccessError, which finds refusal codes in the answers of
 * other requests and words them for the user.
 */
#include "Identity/PcCredentialAPI.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "Config/AppConfig.hpp"
#include "Foundation/JSON.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/URL.hpp"
#include "Identity/PcAccessError.hpp"
#include "Support/KeyChecks.hpp"
#include "Net/HTTP.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"

using namespace std::chrono_literals;
using namespace orvenkast;
namespace fs = std::filesystem;

namespace {

/// A PC identity made the way the launcher makes it, in a folder of the test.
class PcCredentialAPITest : public ::testing::Test {
protected:
    // Must stay declared before identity, whose initialiser uses it. Members are destroyed in
    // reverse order, so the folder also outlives the identity.
    test::TemporaryDirectory scratch;
    PcIdentity identity = PcIdentity::loadOrCreate(scratch / "pc-identity");
    test::LoopbackServer server;

    // A complete valid request; tests change single fields of the returned value. A code is absent
    // unless given, while the legacy bearer is present unless a test removes it.
    PcCredentialAPI::EnrollmentRequest enrollment(std::optional<std::string> code = std::nullopt) const {
        return {server.baseURL(), "acme", 3, "Caja 1", "1.2.3", std::move(code), std::string("legacy-token")};
    }
    // The time is a parameter so that a test can fix the timestamp or share it between two
    // requests. The default is evaluated afresh at each call.
    PcCredentialAPI::TokenRequest token(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const {
        return {server.baseURL(), "acme", 3, std::string("legacy-token"), now};
    }
};

// Comparing whole key sets catches a field too many as well as a missing one, and ignores the
// order of keys.
std::set<std::string> keysOf(const json::Value& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    return keys;
}

// "-" stands for an absent optional, so a missing kind can be told from an empty one.
std::string describeOne(const PcEnrolled& value) {
    const auto& e = value.enrollment;
    return "enrolled(" + e.state + "," + e.kind.value_or("-") + "," + e.fingerprint.value_or("-") + "," +
           (e.changePending ? "true" : "false") + ")";
}
std::string describeOne(const PcEnrollRejected& value) { return "rejected(" + value.message + ")"; }
// Prints the raw tick count of expiresAt. The tables expect the server's milliseconds here, so a
// change of that time type's resolution would show up as a failure.
std::string describeOne(const PcToken& value) {
    return "token(" + value.token + "," + std::to_string(value.expiresAt.time_since_epoch().count()) + ")";
}
std::string describeOne(const PcRefused& value) { return "refused(" + value.code + ")"; }
std::string describeOne(const PcRequestFailed& value) { return "failed(" + std::to_string(value.status) + ")"; }
std::string describeOne(const PcRateLimited&) { return "rateLimited"; }

/// An outcome as one comparable text: "enrolled(state,kind,fingerprint,changePending)",
/// "rejected(text)", "token(text,ms)", "refused(code)", "failed(status)", "rateLimited".
template <typename Outcome>
std::string describe(const Outcome& outcome) {
    return std::visit([](const auto& value) { return describeOne(value); }, outcome);
}

}  // namespace

TEST_F(PcCredentialAPITest, TokenRequestIsSignedSoThatTheServerCanCheckIt) {
    // The server's side of the protocol: recompute the challenge from the
    // body and the path, check the signature with the key in identity.json.
    const std::string name = "Acme Norte?x";
    const std::string stored = test::readFile(scratch / "pc-identity" / "identity.json");
    const std::string publicKey = json::parse(stored)->at("publicKey").get<std::string>();
    // Atomic because the handler can run on a server thread while the test thread reads the flag.
    std::atomic<bool> verified{false};
    server.handlePrefix("POST", "/erp/pc/token/", [&](const httplib::Request& request, httplib::Response& response) {
        const auto body = json::parse(request.body);
        // httplib hands the handler a decoded path, so this is the plain name again. The challenge
        // is thus built over "Acme Norte?x", although the request line carries its encoded form.
        const std::string implementation = request.path.substr(std::string("/erp/pc/token/").size());
        const std::string challenge = PcKeys::challenge(
            implementation, body->at("branchId").get<std::int64_t>(), body->at("pcId").get<std::string>(),
            body->at("timestamp").get<std::int64_t>(), body->at("nonce").get<std::string>());
        // The key comes from identity.json and not from the identity in memory, so the check also
        // proves that the stored public key belongs to the key that signs.
        verified = test::verifySignature(publicKey, challenge, body->at("signature").get<std::string>());
        // A bad signature is answered with 403, so it also spoils the outcome compared below and
        // not just the flag.
        response.status = verified.load() ? 200 : 403;
        response.set_content(R"({"token":"t-1","expiresAt":1767225600123})", "application/json");
    });

    // The time has 456 microseconds beyond the millisecond. The timestamp must drop them, since
    // the server rebuilds the challenge from the number in the body.
    auto request = token(std::chrono::system_clock::time_point(1767225600123456us));
    request.implementation = name;
    const auto outcome = PcCredentialAPI::requestToken(request, identity);
    EXPECT_TRUE(verified.load());
    EXPECT_EQ(describe(outcome), "token(t-1,1767225600123)");

    const auto recorded = server.lastRequest();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->method, "POST");
    EXPECT_EQ(recorded->target, "/erp/pc/token/Acme%20Norte%3Fx") << "the name is one encoded segment";
    EXPECT_EQ(recorded->header("User-Agent"), "OrvenkastLauncher-macOS/" + AppConfig::appVersion());
    EXPECT_EQ(recorded->header("Authorization"), "Bearer legacy-token");
    EXPECT_EQ(recorded->header("Content-Type"), "application/json");
    const auto body = json::parse(recorded->body);
    ASSERT_TRUE(body.has_value());
    // The implementation is part of the signed challenge but not of the body; the server takes it
    // from the path.
    EXPECT_EQ(keysOf(*body), (std::set<std::string>{"branchId", "nonce", "pcId", "signature", "timestamp"}));
    // A quoted "3" or a 3.0 would fail here, even though the latter could still be read as the
    // integer 3.
    EXPECT_TRUE(body->at("branchId").is_number_integer());
    EXPECT_EQ(body->at("branchId").get<std::int64_t>(), 3);
    EXPECT_TRUE(body->at("timestamp").is_number_integer());
    EXPECT_EQ(body->at("timestamp").get<std::int64_t>(), 1767225600123) << "milliseconds, rounded down";
    EXPECT_EQ(body->at("pcId").get<std::string>(), identity.pcId);
    const std::string nonce = body->at("nonce").get<std::string>();
    // 36 characters is the length of a hyphenated UUID. The next line requires lower case, whereas
    // makeUUID itself gives upper case.
    EXPECT_EQ(nonce.size(), 36u);
    EXPECT_EQ(nonce, text::asciiLowercased(nonce));
    EXPECT_EQ(recorded->body.find('\n'), std::string::npos) << "compact JSON";
}

TEST_F(PcCredentialAPITest, TokenRequestsInTheSameMillisecondCarryDifferentNonces) {
    // The outcome does not matter to this test, so a bare 429 serves; the requests are recorded
    // all the same.
    server.answer("POST", "/erp/pc/token/acme", {429});
    // One instant is used for both calls, so the timestamps are equal and cannot be what tells the
    // requests apart.
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(describe(PcCredentialAPI::requestToken(token(now), identity)), "rateLimited");
    EXPECT_EQ(describe(PcCredentialAPI::requestToken(token(now), identity)), "rateLimited");
    const auto requests = server.requests("/erp/pc/token/acme");
    ASSERT_EQ(requests.size(), 2u);
    const auto first = json::parse(requests[0].body);
    const auto second = json::parse(requests[1].body);
    EXPECT_EQ(first->at("timestamp"), second->at("timestamp"));
    EXPECT_NE(first->at("nonce"), second->at("nonce"));
    // The nonce is part of the signed challenge, so the signature has to belong to this request's
    // own nonce.
    EXPECT_NE(first->at("signature"), second->at("signature"));
}

TEST_F(PcCredentialAPITest, EnrolmentSendsTheIdentityAndTheCodeOnlyWhenGiven) {
    server.answer("POST", "/erp/pc/enroll/acme", {200, R"({"state":"PENDING"})", "application/json"});
    struct Case {
        const char* what;
        std::optional<std::string> code;
        bool sent;
    };
    // An empty code counts as none: the key is left out of the body, not sent as "".
    for (const Case& c : {Case{"no code", std::nullopt, false}, Case{"empty code", std::string(), false},
                          Case{"a code", std::string("12345678"), true}}) {
        // Without this, lastRequest could return the request of an earlier round if the current
        // call sent nothing.
        server.clearRequests();
        EXPECT_EQ(describe(PcCredentialAPI::enroll(enrollment(c.code), identity)), "enrolled(PENDING,-,-,false)");
        const auto recorded = server.lastRequest();
        ASSERT_TRUE(recorded.has_value()) << c.what;
        EXPECT_EQ(recorded->target, "/erp/pc/enroll/acme");
        EXPECT_EQ(recorded->header("Authorization"), "Bearer legacy-token");
        EXPECT_EQ(recorded->header("Content-Type"), "application/json");
        const auto body = json::parse(recorded->body);
        ASSERT_TRUE(body.has_value()) << c.what;
        std::set<std::string> expected{"appVersion", "branchId", "pcId", "pcName", "publicKey"};
        if (c.sent) expected.insert("code");
        EXPECT_EQ(keysOf(*body), expected) << c.what;
        EXPECT_EQ(body->at("pcId"), identity.pcId);
        EXPECT_EQ(body->at("pcName"), "Caja 1");
        EXPECT_TRUE(body->at("branchId").is_number_integer());
        EXPECT_EQ(body->at("branchId"), 3);
        EXPECT_EQ(body->at("appVersion"), "1.2.3");
        EXPECT_EQ(body->at("publicKey"), identity.publicKey);
        if (c.sent) {
            EXPECT_EQ(body->at("code"), "12345678");
        }
    }
}

TEST_F(PcCredentialAPITest, BearerIsSentOnlyWhenGivenAndEvenWhenEmpty) {
    server.answer("POST", "/erp/pc/enroll/acme", {429});
    auto request = enrollment();
    // No value and an empty value are different: the first leaves the header out, the second still
    // sends it with the scheme alone.
    request.legacyBearer = std::nullopt;
    PcCredentialAPI::enroll(request, identity);
    EXPECT_FALSE(server.lastRequest()->header("Authorization").has_value());
    request.legacyBearer = std::string();
    PcCredentialAPI::enroll(request, identity);
    // HTTP drops the trailing blank of "Bearer " on the wire.
    const auto header = server.lastRequest()->header("Authorization");
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(text::trim(*header), "Bearer");
}

TEST_F(PcCredentialAPITest, EnrolmentAnswersBecomeOutcomes) {
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    // Only status 200 can enrol, and only with a JSON object whose state is a string; 201 fails
    // despite a good body. The other fields are lenient: a wrong type counts as absent, and
    // changePending is true only for a JSON true, not for 1 or "yes". On 400 a string in error is
    // passed on even when empty, and anything else gives the fixed Spanish text. A 429 is decided
    // by its status alone, and a 403 code is not read here, unlike for tokens.
    const std::vector<Case> cases = {
        {200, R"({"state":"APPROVED","kind":"NEW","fingerprint":"ab12","changePending":true})",
         "enrolled(APPROVED,NEW,ab12,true)"},
        {200, R"({"state":"PENDING"})", "enrolled(PENDING,-,-,false)"},
        {200, R"({"state":"PENDING","kind":5,"fingerprint":null,"changePending":"yes"})", "enrolled(PENDING,-,-,false)"},
        {200, R"({"state":"PENDING","changePending":1})", "enrolled(PENDING,-,-,false)"},
        {200, R"({"state":7})", "failed(200)"},
        {200, "", "failed(200)"},
        {200, "not json", "failed(200)"},
        {200, R"([{"state":"APPROVED"}])", "failed(200)"},
        {400, R"({"error":"Código inválido."})", "rejected(Código inválido.)"},
        {400, R"({"error":""})", "rejected()"},
        {400, "", "rejected(El servidor rechazó el registro de la PC.)"},
        {400, R"({"error":42})", "rejected(El servidor rechazó el registro de la PC.)"},
        {429, R"({"state":"APPROVED"})", "rateLimited"},
        {201, R"({"state":"APPROVED"})", "failed(201)"},
        {401, "", "failed(401)"},
        {403, R"({"code":"PC_REVOKED"})", "failed(403)"},
        {500, "<html>", "failed(500)"},
    };
    for (const auto& c : cases) {
        // The path is the same in each round, so the answer is set again before each call.
        server.answer("POST", "/erp/pc/enroll/acme", {c.status, c.body, "application/json"});
        EXPECT_EQ(describe(PcCredentialAPI::enroll(enrollment(), identity)), c.expected) << c.status << " " << c.body;
    }
}

// Unlike enrolment, a token request has refusals of its own: 403 and 404 become refused. The code
// is the body's string if there is one, else PC_FORBIDDEN or PC_UNKNOWN by status. A 401 stays a
// plain failure even when its body holds a code.
TEST_F(PcCredentialAPITest, TokenAnswersBecomeOutcomes) {
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    // A fraction in expiresAt is cut toward zero, so 1767225600999.9 gives 1767225600999 and -1.5
    // gives -1. The largest 64-bit signed value passes, while one more, or 1e300, is refused
    // before conversion because it does not fit. Text and booleans are not taken as numbers. A
    // token must be a non-empty string without CR, LF or NUL, characters that cannot stand in an
    // HTTP header value; a tab may.
    const std::vector<Case> cases = {
        {200, R"({"token":"abc","expiresAt":1767225600000})", "token(abc,1767225600000)"},
        {200, R"({"token":"abc","expiresAt":1767225600999.9})", "token(abc,1767225600999)"},
        {200, R"({"token":"abc","expiresAt":-1.5})", "token(abc,-1)"},
        {200, R"({"token":"abc","expiresAt":9223372036854775807})", "token(abc,9223372036854775807)"},
        {200, R"({"token":"abc","expiresAt":9223372036854775808})", "failed(200)"},
        {200, R"({"token":"abc","expiresAt":1e300})", "failed(200)"},
        {200, R"({"token":"abc","expiresAt":-1e300})", "failed(200)"},
        {200, R"({"token":"abc","expiresAt":"1767225600000"})", "failed(200)"},
        {200, R"({"token":"abc","expiresAt":true})", "failed(200)"},
        {200, R"({"token":"abc"})", "failed(200)"},
        {200, R"({"token":"","expiresAt":1})", "failed(200)"},
        {200, R"({"token":5,"expiresAt":1})", "failed(200)"},
        {200, R"({"token":"ab\ncd","expiresAt":1})", "failed(200)"},
        {200, R"({"token":"ab\rcd","expiresAt":1})", "failed(200)"},
        {200, R"({"token":"ab\u0000cd","expiresAt":1})", "failed(200)"},
        {200, R"({"token":"ab\tcd","expiresAt":1})", "token(ab\tcd,1)"},
        {200, "not json", "failed(200)"},
        {200, R"(["abc"])", "failed(200)"},
        {403, R"({"code":"PC_REVOKED"})", "refused(PC_REVOKED)"},
        {403, R"({"code":"OTHER"})", "refused(OTHER)"},
        {403, "", "refused(PC_FORBIDDEN)"},
        {403, R"({"code":3})", "refused(PC_FORBIDDEN)"},
        {404, "", "refused(PC_UNKNOWN)"},
        {404, R"({"code":"PC_PENDING"})", "refused(PC_PENDING)"},
        {401, R"({"code":"PC_REVOKED"})", "failed(401)"},
        {429, "", "rateLimited"},
        {500, "", "failed(500)"},
        {204, "", "failed(204)"},
    };
    for (const auto& c : cases) {
        server.answer("POST", "/erp/pc/token/acme", {c.status, c.body, "application/json"});
        EXPECT_EQ(describe(PcCredentialAPI::requestToken(token(), identity)), c.expected) << c.status << " " << c.body;
    }
}

TEST_F(PcCredentialAPITest, ClosedPortIsAConnectivityError) {
    auto request = token();
    // The port has no listener, so the connection itself fails and no HTTP status exists to turn
    // into an outcome.
    request.base = URL::fromTrusted("http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort()));
    // A try block instead of EXPECT_THROW, because the caught error is passed on to
    // isConnectivityError. FAIL ends the test if nothing is thrown.
    try {
        PcCredentialAPI::requestToken(request, identity);
        FAIL() << "no error";
    } catch (const std::exception& error) {
        EXPECT_TRUE(HTTP::isConnectivityError(error)) << errorTypeName(error) << ": " << errorDescription(error);
    }
    auto enrol = enrollment();
    enrol.base = request.base;
    // Both calls let the network error through as an exception; outcomes are kept for answers the
    // server gave.
    EXPECT_THROW(PcCredentialAPI::enroll(enrol, identity), URLError);
}

TEST_F(PcCredentialAPITest, BodyThatCannotBeSerialisedSendsNothing) {
    auto request = enrollment();
    // FF never occurs in valid UTF-8, so the name cannot be written as JSON. The error has to come
    // before the connection is used, which the empty request list confirms.
    request.pcName = "Caja \xFF";
    EXPECT_ANY_THROW(PcCredentialAPI::enroll(request, identity));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PcCredentialAPITest, WhatTheServerSendsIsBounded) {
    // The state at the front is valid, so only the nesting of 100,000 arrays can make this answer
    // fail.
    const std::string deep = R"({"state":"APPROVED","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    const std::string hostile = R"({"error":"C\u00f3digo\u001b[2J\u0007 inv\u00e1lido\u0000."})";
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string expected;
    };
    // The object is itself one level, so 63 arrays inside it make the 64 that are still read.
    // Masking touches the control characters alone: ESC becomes U+FFFD while "[2J" stays as
    // visible text. Of 400 letters 300 remain plus an ellipsis, the same limit quotedForMessage
    // has by default.
    const Case cases[] = {
        {"an answer nested too deeply counts as no object", 200, deep, "failed(200)"},
        {"64 levels still read", 200, R"({"state":"APPROVED","x":)" + std::string(63, '[') + std::string(63, ']') + "}",
         "enrolled(APPROVED,-,-,false)"},
        {"control characters in the refusal text are masked", 400, hostile,
         "rejected(Código\xEF\xBF\xBD[2J\xEF\xBF\xBD inválido\xEF\xBF\xBD.)"},
        {"a long refusal text is cut", 400, R"({"error":")" + std::string(400, 'r') + "\"}",
         "rejected(" + std::string(300, 'r') + "…)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer("POST", "/erp/pc/enroll/acme", {c.status, c.body, "application/json"});
        EXPECT_EQ(describe(PcCredentialAPI::enroll(enrollment(), identity)), c.expected);
    }

    // An endless answer stops at 1 MiB, as the portal's.
    server.chunked("/erp/pc/token/acme", std::vector<std::string>(40, std::string(64 * 1024, 't')));
    // Too long an answer is thrown as an error and does not become a failed outcome, even though
    // its status was received.
    EXPECT_EQ(test::thrownError([&] { PcCredentialAPI::requestToken(token(), identity); }),
              "LauncherError: La respuesta de " + server.url("/erp/pc/token/acme").absoluteString() +
                  " es demasiado grande (más de 1048576 bytes).");
}

TEST_F(PcCredentialAPITest, TheLegacyBearerFollowsARedirectOnlyBelowTheBase) {
    // The base has a folder of its own, so a redirect can leave it without leaving the server.
    const URL base = server.url("/erp-base");
    server.answer("POST", "/erp-base/erp/pc/token/moved", {200, R"({"token":"abc","expiresAt":1})"});
    // A 307 keeps the method and the body, so the signed POST is repeated at the new address. That
    // address lies below /erp-base, and the redirect is followed.
    server.redirect("/erp-base/erp/pc/token/acme", "/erp-base/erp/pc/token/moved", 307);
    // Same scheme, host and port, but outside /erp-base: sharing the server is not enough for the
    // bearer to follow.
    server.redirect("/erp-base/erp/pc/token/away", "/elsewhere/collect", 307);
    auto request = token();
    request.base = base;
    EXPECT_EQ(describe(PcCredentialAPI::requestToken(request, identity)), "token(abc,1)");
    // The last request recorded is the one after the redirect, so this shows that the header went
    // along.
    EXPECT_EQ(server.lastRequest()->header("Authorization"), "Bearer legacy-token");
    request.implementation = "away";
    // A redirect that is not followed is reported with its own status, as any other unexpected
    // one.
    EXPECT_EQ(describe(PcCredentialAPI::requestToken(request, identity)), "failed(307)");
    // Nothing at all may reach the outside path, not even a request without the header.
    EXPECT_TRUE(server.requests("/elsewhere/collect").empty());
}

TEST(PcAccessError, RecognisesRefusalCodes) {
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> expected;
    };
    // A code counts only on 401 or 403, as a string in a top-level object, and only if it starts
    // with "PC_" in upper case. The prefix alone is enough, so codes the launcher does not know
    // are recognised too. A 404 gives nothing here, although requestToken treats the same answer
    // as a refusal.
    const std::vector<Case> cases = {
        {401, R"({"code":"PC_PENDING"})", "PC_PENDING"},
        {403, R"({"code":"PC_REVOKED","message":"x"})", "PC_REVOKED"},
        {403, R"({"code":"PC_"})", "PC_"},
        {404, R"({"code":"PC_UNKNOWN"})", std::nullopt},
        {500, R"({"code":"PC_REVOKED"})", std::nullopt},
        {200, R"({"code":"PC_REVOKED"})", std::nullopt},
        {403, R"({"code":"pc_revoked"})", std::nullopt},
        {403, R"({"code":"XPC_REVOKED"})", std::nullopt},
        {403, R"({"code":5})", std::nullopt},
        {403, R"([{"code":"PC_REVOKED"}])", std::nullopt},
        {403, "PC_REVOKED", std::nullopt},
        {403, "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PcAccessError::refusalCode(c.status, c.body), c.expected) << c.status << " " << c.body;
    }
}

TEST(PcAccessError, ReadsTheCodeFromTheRawBodyOfAStatusError) {
    // A refusal whose body is longer than the 800-character summary.
    const std::string body = R"({"code":"PC_REVOKED","detail":")" + std::string(2000, 'x') + "\"}";
    const HTTPStatusError error(403, URL::fromTrusted("https://erp.orvenkast.test/erp/x"), HTTP::summarize(body), body);
    EXPECT_EQ(PcAccessError::refusalCode(error.statusCode(), error.body()), std::nullopt) << "the summary is cut";
    // This overload reads the raw body that the error carries as its last argument, next to the
    // shortened one.
    EXPECT_EQ(PcAccessError::refusalCode(error), "PC_REVOKED");
}

TEST(PcAccessError, DescribesRevocationAndPendingApproval) {
    const PcAccessError revoked("PC_REVOKED");
    EXPECT_TRUE(revoked.isRevoked());
    EXPECT_EQ(revoked.userDescription(), "El acceso de esta PC fue revocado.");
    EXPECT_EQ(revoked.typeName(), "PcAccessError");
    // Revocation is an exact match on PC_REVOKED. Each of these codes, the lower-case spelling
    // included, gets the text about pending approval, and code() returns it unchanged.
    for (const char* code : {"PC_PENDING", "PC_UNKNOWN", "PC_FORBIDDEN", "pc_revoked"}) {
        const PcAccessError pending(code);
        EXPECT_FALSE(pending.isRevoked()) << code;
        EXPECT_EQ(pending.userDescription(), "Esta PC espera la aprobación de Velutra para descargar datos del servidor.");
        EXPECT_EQ(pending.code(), code);
    }
    // The server did answer, so a refusal must not be handled as if the network were down.
    EXPECT_FALSE(HTTP::isConnectivityError(PcAccessError("PC_REVOKED")));
}
