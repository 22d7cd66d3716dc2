// The branch change against the portal stand-in on loopback (the request,
// the code validation, the id in the path) and the removal of the branch
// keys from config.json. The database reuse runs against a real managed
// server in MigrationRealPostgres/.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "MigrationTestSupport.hpp"
#include "RemoteSupport/RemoteSupportStore.hpp"
#include "Services/Credentials/PcCredentialService.hpp"
#include "Services/Databases/BranchChangeService.hpp"
#include "Services/Databases/SnapshotService.hpp"
#include "Support/PortalStandIn.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using test::ConfigEntries;
using CodeResult = BranchChangeService::CodeResult;

// The key the tests share: its first text picks the config file and, with the branch number, the
// local database name (branch 3 gives acme_3), and its second is what the portal receives as
// companyName.
const ImplementationKey kAcme{"acme", "Acme Distribuciones S.A. de C.V.", "PROD"};

class BranchChangeServiceTest : public ::testing::Test {
protected:
    // Every call builds a new service, so a test may change the files under the system root
    // between calls and the next service sees them. The psql path is never created and the
    // snapshot service is null: a test that needs a database must replace both, as the rename test
    // near the end does. The device name carries a long dash to prove that non-ASCII text reaches
    // the portal unchanged.
    BranchChangeService service() {
        return BranchChangeService(BranchChangeService::Settings{
            KeswaAPI({.baseURL = portal_.apiBaseURL()}), RemoteSupportPaths::Layout::underRoot(systemRoot_.path()),
            PostgresClient(systemRoot_ / "no-psql"), nullptr, [] { return std::string("Caja 2 — Mostrador"); }});
    }

    // Writes under the same root that service() hands to the layout, and with the store's own
    // encoding, so the service reads the file as a real status. An empty deviceId still produces a
    // file, which is a different case from having none.
    void writePublicStatus(const std::string& deviceId) {
        const auto layout = RemoteSupportPaths::Layout::underRoot(systemRoot_.path());
        test::writeFile(layout.publicStatus, RemoteSupportStore::encode(RemoteSupportPublicStatus{deviceId, "ACTIVE"}));
    }

    // Keeps the requests it receives until clearRequests, so a loop that expects exactly one
    // request per case must clear it first.
    test::PortalStandIn portal_;
    test::TemporaryDirectory systemRoot_;
};

TEST_F(BranchChangeServiceTest, ARequestSendsTheCompanyTheComputerAndTheTextsWithoutABearer) {
    const BranchChangeService branchChange = service();
    EXPECT_EQ(branchChange.request(kAcme, "Ana Pérez", "Cambio a la sucursal Norte\ncon inventario"), "BR-1");
    const auto requests = portal_.branchChangeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/branch-change/requests");
    // Comparing with nullopt demands that the header is absent; an empty Authorization header
    // would fail.
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The parsed bodies are compared, so member order and escaping are free, but a missing or
    // additional member fails. deviceId must be present as null, because the fresh system root has
    // no public status.
    EXPECT_EQ(nlohmann::json::parse(requests[0].body),
              (nlohmann::json{{"companyName", "Acme Distribuciones S.A. de C.V."},
                              {"deviceName", "Caja 2 — Mostrador"},
                              {"deviceId", nullptr},
                              {"requesterName", "Ana Pérez"},
                              {"description", "Cambio a la sucursal Norte\ncon inventario"}}));
}

TEST_F(BranchChangeServiceTest, TheDeviceIdComesFromTheRemoteSupportStatusWhenItHasOne) {
    struct Case {
        const char* name;
        std::optional<std::string> status;  // the public status's device id; none: no file
        // A nullptr here becomes a JSON null: the member has to be sent even when there is no id,
        // since at() throws on a missing key.
        nlohmann::json sent;
    };
    const Case cases[] = {
        {"no public status", std::nullopt, nullptr},
        {"an enrolled device", "dev-4f2a", "dev-4f2a"},
        {"an empty device id", "", nullptr},
    };
    for (const Case& c : cases) {
        // Removes whatever an earlier case wrote, so the case without a file holds wherever it
        // stands in the table.
        fs::remove_all(systemRoot_.path() / "Library");
        // Tests the optional and not the text: the empty id still writes its file and must come
        // out as null, just like no file at all.
        if (c.status) writePublicStatus(*c.status);
        portal_.server().clearRequests();
        service().request(kAcme, "Ana", "x");
        const auto requests = portal_.branchChangeRequests();
        // Asserted before indexing, because requests[0] on an empty list would be undefined
        // behaviour.
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(nlohmann::json::parse(requests[0].body).at("deviceId"), c.sent) << c.name;
    }
    // A status that cannot be parsed must not stop the request: nothing catches an exception here,
    // and the id is sent as null.
    test::writeFile(RemoteSupportPaths::Layout::underRoot(systemRoot_.path()).publicStatus, "{not json");
    portal_.server().clearRequests();
    service().request(kAcme, "Ana", "x");
    EXPECT_EQ(nlohmann::json::parse(portal_.branchChangeRequests().at(0).body).at("deviceId"), nullptr);
}

TEST_F(BranchChangeServiceTest, TheRequestIdIsTheAnswersTextIdAndAnythingElseIsRefused) {
    const std::string url = portal_.apiBaseURL().absoluteString() + "branch-change/requests";
    struct Case {
        const char* name;
        test::LoopbackServer::Answer answer;
        // One field serves both outcomes, as error texts begin with their type name and cannot be
        // mistaken for the ids used here.
        std::string result;  // the id, or the thrown error
    };
    // The rows separate two refusals. A body that parses to an object or array without a text id
    // gives the empty-request message, while a top-level text is reported as invalid JSON although
    // a parser might accept it. An empty text id passes, since only its type is checked. In the
    // 503 row the runs of blanks and the line break collapse, so "  en\n mantenimiento " is quoted
    // as "en mantenimiento".
    const Case cases[] = {
        {"an id", {201, R"({"id":"a1b2","status":"PENDING"})", "application/json"}, "a1b2"},
        {"an empty id", {200, R"({"id":""})", "application/json"}, ""},
        {"an id that is a number", {200, R"({"id":17})", "application/json"},
         "LauncherError: Keswa devolvió una solicitud vacía."},
        {"no id", {200, R"({"request":{"id":"x"}})", "application/json"},
         "LauncherError: Keswa devolvió una solicitud vacía."},
        {"an array", {200, R"(["a1b2"])", "application/json"}, "LauncherError: Keswa devolvió una solicitud vacía."},
        {"a top-level text", {200, R"("a1b2")", "application/json"},
         "LauncherError: La respuesta de " + url + " no es JSON válido."},
        {"not JSON", {200, "<html>", "text/html"}, "LauncherError: La respuesta de " + url + " no es JSON válido."},
        {"a server error", {503, "  en\n mantenimiento ", "text/plain"},
         "HTTPStatusError: HTTP 503 en " + url + ". Respuesta: en mantenimiento"},
    };
    for (const Case& c : cases) {
        portal_.queueBranchChangeRequestAnswer(c.answer);
        std::string result;
        const std::string thrown = test::thrownError([&] { result = service().request(kAcme, "Ana", "x"); });
        // thrownError gives "<no error>" when the call returns, and then the returned id is
        // compared; otherwise the error text is.
        EXPECT_EQ(thrown == "<no error>" ? result : thrown, c.result) << c.name;
    }
}

TEST_F(BranchChangeServiceTest, ValidationAnswersMapToTheirResults) {
    const std::string url = portal_.apiBaseURL().absoluteString() + "branch-change/requests/BR-9/validate";
    struct Case {
        const char* name;
        test::LoopbackServer::Answer answer;
        std::optional<CodeResult> result;  // none: `thrown`
        std::string thrown;
    };
    // Status comes before body: 400 is invalid even with valid true, and 429 is rateLimited even
    // with a body that is not JSON. For a success status the code counts as valid only if "valid"
    // is the JSON boolean true, so "true", 1, a missing member and an array around the object are
    // all invalid. Other failures throw, because a broken portal must not look like a wrong code.
    const Case cases[] = {
        {"400", {400, R"({"valid":true})", "application/json"}, CodeResult::invalid, ""},
        {"429, whatever the body", {429, "no json", "text/plain"}, CodeResult::rateLimited, ""},
        {"201 with valid true", {201, R"({"valid":true})", "application/json"}, CodeResult::valid, ""},
        {"200 with valid as a text", {200, R"({"valid":"true"})", "application/json"}, CodeResult::invalid, ""},
        {"200 with valid false", {200, R"({"valid":false})", "application/json"}, CodeResult::invalid, ""},
        {"200 with valid 1", {200, R"({"valid":1})", "application/json"}, CodeResult::invalid, ""},
        {"200 without valid", {200, R"({})", "application/json"}, CodeResult::invalid, ""},
        {"200 with an array", {200, R"([{"valid":true}])", "application/json"}, CodeResult::invalid, ""},
        {"500", {500, R"({"error":"boom"})", "application/json"}, std::nullopt,
         "HTTPStatusError: HTTP 500 en " + url + ". Respuesta: {\"error\":\"boom\"}"},
        {"404", {404, "", "text/plain"}, std::nullopt,
         "HTTPStatusError: HTTP 404 en " + url + ". Respuesta: sin detalle en la respuesta"},
        {"a top-level \"x\"", {200, R"("x")", "application/json"}, std::nullopt,
         "LauncherError: La respuesta de " + url + " no es JSON válido."},
    };
    for (const Case& c : cases) {
        portal_.queueValidationAnswer(c.answer);
        std::optional<CodeResult> result;
        // The leading zeros matter: a code handled as a number would lose them and be sent as 42.
        const std::string thrown = test::thrownError([&] { result = service().validate("BR-9", "0042"); });
        // A case with a result must also return without throwing; the others are told apart by
        // their message alone.
        if (c.result) {
            EXPECT_EQ(thrown, "<no error>") << c.name;
            EXPECT_EQ(result, c.result) << c.name;
        } else {
            EXPECT_EQ(thrown, c.thrown) << c.name;
        }
        // Checked for every case, since the message quotes the URL and the answer's body, and the
        // code the user typed must not join them.
        EXPECT_EQ(thrown.find("0042"), std::string::npos) << c.name << ": the code never reaches a message";
    }
    const auto validations = portal_.validations();
    ASSERT_FALSE(validations.empty());
    // Compared as raw text, so the code has to travel as a JSON string and be the sole member. The
    // first record is enough, as every case sends the same code.
    EXPECT_EQ(validations[0].body, R"({"code":"0042"})");
    EXPECT_EQ(validations[0].header("Authorization"), std::nullopt);
}

TEST_F(BranchChangeServiceTest, TheRequestIdIsOnePercentEncodedSegment) {
    struct Case {
        const char* name;
        std::string id;
        std::string target;  // "" when refused before sending
    };
    // An unescaped ? or # would end the path early and cut off /validate, so a?b#c becomes
    // a%3Fb%23c. Non-ASCII text is encoded byte by byte in UTF-8: ñ is C3 B1, hence %C3%B1. A
    // slash or a dot segment could lead to another endpoint, so these ids are refused instead of
    // encoded.
    const Case cases[] = {
        {"letters, digits and hyphens as they are", "BR-20-ab", "/api/branch-change/requests/BR-20-ab/validate"},
        {"a blank", "BR 7", "/api/branch-change/requests/BR%207/validate"},
        {"a query and a fragment stay inside", "a?b#c", "/api/branch-change/requests/a%3Fb%23c/validate"},
        {"non-ASCII", "señal", "/api/branch-change/requests/se%C3%B1al/validate"},
        {"a slash", "a/b", ""},
        {"a step up", "..", ""},
        {"a dot", ".", ""},
        {"a step up and a slash", "../x", ""},
    };
    for (const Case& c : cases) {
        portal_.server().clearRequests();
        // Queued only when a request is expected; an answer left over from a refused id would be
        // taken by a later case.
        if (!c.target.empty()) portal_.queueValidationAnswer({200, R"({"valid":true})", "application/json"});
        std::optional<CodeResult> result;
        const std::string thrown = test::thrownError([&] { result = service().validate(c.id, "1234"); });
        if (c.target.empty()) {
            EXPECT_TRUE(thrown.starts_with("LauncherError: La dirección del portal no es válida: ")) << c.name << thrown;
            // The error alone would not show when the id was refused; the empty list proves that
            // nothing was sent.
            EXPECT_TRUE(portal_.requests().empty()) << c.name;
        } else {
            EXPECT_EQ(thrown, "<no error>") << c.name;
            EXPECT_EQ(result, CodeResult::valid) << c.name;
            ASSERT_EQ(portal_.requests().size(), 1u) << c.name;
            EXPECT_EQ(portal_.requests()[0].target, c.target) << c.name;
        }
    }
}

TEST_F(BranchChangeServiceTest, ARedirectToAnotherHostIsAnErrorAndTheBodiesStayWithThePortal) {
    // Another host with the portal's paths, which would accept everything.
    test::LoopbackServer elsewhere({.address = "127.0.0.2"});
    elsewhere.answer("POST", "/api/branch-change/requests", {201, R"({"id":"BR-77"})", "application/json"});
    elsewhere.answer("POST", "/api/branch-change/requests/BR-9/validate", {200, R"({"valid":true})", "application/json"});
    const BranchChangeService branchChange = service();
    struct Case {
        const char* name;
        std::string path;  // below the API base
        std::function<void()> call;
    };
    // The lambdas hold branchChange by reference, so it is declared before them and outlives the
    // loop.
    const Case calls[] = {
        {"the request", "branch-change/requests", [&] { branchChange.request(kAcme, "Ana Pérez", "x"); }},
        {"the code check", "branch-change/requests/BR-9/validate", [&] { branchChange.validate("BR-9", "4321"); }},
    };
    // HTTP clients treat these differently: 307 and 308 repeat the method and body, while 301, 302
    // and 303 are commonly turned into a GET. Both kinds must end in an error that carries the
    // redirect's own status.
    for (const int status : {301, 302, 303, 307, 308}) {
        for (const Case& c : calls) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(status));
            const std::string url = portal_.apiBaseURL().absoluteString() + c.path;
            // Registered again for each status on the same path, replacing the previous redirect.
            portal_.server().redirect("/api/" + c.path, elsewhere.url("/api/" + c.path).absoluteString(), status);
            EXPECT_EQ(test::thrownError(c.call), "HTTPStatusError: HTTP " + std::to_string(status) + " en " + url +
                                                     ". Respuesta: sin detalle en la respuesta");
        }
    }
    std::vector<std::string> received;
    // Method, path and body are joined so that a failure prints exactly what reached the other
    // host.
    for (const auto& request : elsewhere.requests()) received.push_back(request.method + " " + request.path + " " + request.body);
    EXPECT_EQ(received, std::vector<std::string>{});

    // A redirect that stays below the API base is followed, body and all.
    portal_.server().redirect("/api/branch-change/requests", "/api/branch-change/requests-v2", 308);
    // 308 and 307 are used here because they keep the POST and its body, which the checks on the
    // last request rely on.
    portal_.answer("POST", "branch-change/requests-v2", {201, R"({"id":"BR-5"})", "application/json"});
    portal_.server().redirect("/api/branch-change/requests/BR-5/validate", "/api/branch-change/BR-5/check", 307);
    portal_.answer("POST", "branch-change/BR-5/check", {200, R"({"valid":true})", "application/json"});
    EXPECT_EQ(branchChange.request(kAcme, "Ana Pérez", "x"), "BR-5");
    // The last request is the one sent after the redirect, so this shows that the body arrived at
    // the new path and not just at the first.
    EXPECT_EQ(nlohmann::json::parse(portal_.server().lastRequest()->body).at("requesterName"), "Ana Pérez");
    EXPECT_EQ(branchChange.validate("BR-5", "4321"), CodeResult::valid);
    EXPECT_EQ(portal_.server().lastRequest()->path, "/api/branch-change/BR-5/check");
    EXPECT_EQ(portal_.server().lastRequest()->body, R"({"code":"4321"})");
}

TEST_F(BranchChangeServiceTest, TheStandInsRequestsTakeTheirCodeAndLimitWrongOnes) {
    const BranchChangeService branchChange = service();
    // Set before the request is made, so that the request created next is checked against it.
    portal_.setBranchChangeCode("7310");
    const std::string id = branchChange.request(kAcme, "Ana", "x");
    EXPECT_EQ(branchChange.validate(id, "7310"), CodeResult::valid);
    // Each wrong code up to the limit still answers invalid, which also shows that the correct
    // check before the loop used up no attempt.
    for (std::size_t i = 0; i < test::PortalStandIn::branchChangeAttemptLimit; ++i) {
        EXPECT_EQ(branchChange.validate(id, "0000"), CodeResult::invalid);
    }
    // The right code is refused as well once the limit is reached, so the limit belongs to the
    // request and not to the code typed.
    EXPECT_EQ(branchChange.validate(id, "7310"), CodeResult::rateLimited);
    // The first 24 characters end after "HTTP 40", so the last digit is left open. A 400 would not
    // pass, because validate turns it into a result instead of an error.
    EXPECT_EQ(test::thrownError([&] { branchChange.validate("BR-99", "7310"); }).substr(0, 24), "HTTPStatusError: HTTP 40");
}

TEST_F(BranchChangeServiceTest, ClearingTheBranchRemovesEveryBranchKeyAndRemembersTheOldOneWhenKept) {
    struct Case {
        const char* name;
        ImplementationKey key;
        // A list and not a map: order and duplicates take part in the comparison.
        ConfigEntries before;
        bool keep;
        ConfigEntries after;
    };
    const ConfigEntries connection{{"postgres.host", "127.0.0.1"}, {"postgres.user", "orvenkast"}};
    // The surviving entries keep their order and the reuse key is appended last. With duplicates
    // the first branch wins: 3 and 4 leave one reuse key with 3, and the older reuse keys 1 and 2
    // go. The number is parsed and written back plainly, so +6 is remembered as 6, while abc and 0
    // are no branch and leave nothing to remember. The hyphen in acme-norte makes the database
    // name unsafe, so its branch 3 is dropped in the same way.
    const Case cases[] = {
        {"kept: the old branch is remembered",
         kAcme,
         {{"branch", "3"}, {"postgres.host", "127.0.0.1"}, {"branch.name", "Centro"}, {"postgres.database", "acme_3"},
          {"postgres.user", "orvenkast"}},
         true,
         {{"postgres.host", "127.0.0.1"}, {"postgres.user", "orvenkast"}, {"launcher.branch.reuse.from", "3"}}},
        {"not kept: an older reuse key goes too",
         kAcme,
         {{"launcher.branch.reuse.from", "2"}, {"branch", "3"}, {"postgres.host", "127.0.0.1"},
          {"postgres.user", "orvenkast"}},
         false,
         connection},
        {"duplicates of every key go",
         kAcme,
         {{"branch", "3"}, {"branch", "4"}, {"branch.name", "a"}, {"postgres.host", "127.0.0.1"}, {"branch.name", "b"},
          {"postgres.database", "x"}, {"postgres.database", "y"}, {"launcher.branch.reuse.from", "1"},
          {"launcher.branch.reuse.from", "2"}, {"postgres.user", "orvenkast"}},
         true,
         {{"postgres.host", "127.0.0.1"}, {"postgres.user", "orvenkast"}, {"launcher.branch.reuse.from", "3"}}},
        {"kept without a valid branch: no reuse key",
         kAcme,
         {{"branch", "abc"}, {"postgres.host", "127.0.0.1"}, {"postgres.user", "orvenkast"}},
         true,
         connection},
        {"kept with branch 0: no reuse key",
         kAcme,
         {{"branch", "0"}, {"postgres.host", "127.0.0.1"}, {"postgres.user", "orvenkast"}},
         true,
         connection},
        {"only exact keys: other cases stay",
         kAcme,
         {{"Branch", "5"}, {"branch", "+6"}, {"postgres.host", "127.0.0.1"}, {"postgres.user", "orvenkast"}},
         true,
         {{"Branch", "5"}, {"postgres.host", "127.0.0.1"}, {"postgres.user", "orvenkast"},
          {"launcher.branch.reuse.from", "6"}}},
        {"a database name that is no safe identifier counts as no branch",
         {"acme-norte", "Acme", "PROD"},
         {{"branch", "3"}, {"postgres.host", "127.0.0.1"}, {"postgres.user", "orvenkast"}},
         true,
         connection},
    };
    for (const Case& c : cases) {
        // Without the reset, configuration from the previous case could show through in this one.
        test::resetProcessState();
        test::storeConfig(c.key.name, c.before);
        service().clearBranch(c.key, c.keep);
        EXPECT_EQ(test::storedConfig(c.key.name), c.after) << c.name;
    }
}

TEST_F(BranchChangeServiceTest, ClearingTheBranchRemovesTheBranchTheLauncherReadsWhateverElseItsElementHolds) {
    // The ERP client may keep members of its own beside "key" and "value";
    // the first "branch" is the one every reader takes.
    test::writeFile(Paths::implementationConfig("acme"), R"({"confs": [
        {"key": "branch", "value": "1", "x": 1},
        {"key": "branch", "value": "2"},
        {"key": "postgres.user", "value": "orvenkast", "x": 2}
    ]})");
    // Confirms the starting point: the additional member "x" does not hide the first element, so 1
    // is the branch that must be remembered below.
    ASSERT_EQ(PcCredentialService::branch(kAcme), 1);
    service().clearBranch(kAcme, true);
    EXPECT_EQ(ImplementationConfig::localDatabase(kAcme), std::nullopt);
    EXPECT_EQ(PcCredentialService::branch(kAcme), std::nullopt);
    EXPECT_EQ(test::storedConfig("acme"),
              (ConfigEntries{{"postgres.user", "orvenkast"}, {"launcher.branch.reuse.from", "1"}}));
    // storedConfig shows only keys and values, so the file is parsed again to prove that the kept
    // element still has its "x".
    EXPECT_EQ(nlohmann::json::parse(test::readFile(Paths::implementationConfig("acme"))),
              nlohmann::json::parse(R"({"confs": [{"key": "postgres.user", "value": "orvenkast", "x": 2},
                                                  {"key": "launcher.branch.reuse.from", "value": "1"}]})"));

    // An element that is no object leaves the readers without entries, so
    // there is nothing the change could write that they would see.
    const std::string unreadable = R"({"confs": [{"key": "branch", "value": "1"}, "nota"]})";
    test::writeFile(Paths::implementationConfig("acme"), unreadable);
    EXPECT_EQ(test::thrownError([&] { service().clearBranch(kAcme, true); }),
              "LauncherError: No se pudo leer " + Paths::implementationConfig("acme").string() +
                  "; no se modificó para no perder su contenido.");
    // The error alone is not enough: the file must be exactly as it was, including the branch that
    // could not be cleared.
    EXPECT_EQ(test::readFile(Paths::implementationConfig("acme")), unreadable);
}

TEST_F(BranchChangeServiceTest, ClearingTheBranchWithoutAConfigurationCreatesNothingAndAWriteFailureIsThrown) {
    // keep is true on purpose: even then there is no old branch to remember, so neither the file
    // nor its folder may appear.
    service().clearBranch(kAcme, true);
    EXPECT_FALSE(fs::exists(Paths::implementationConfig("acme").parent_path()));

    // config.json as a folder: it exists but cannot be rewritten.
    fs::create_directories(Paths::implementationConfig("acme"));
    // Any error will do, as its text may depend on the system; what matters is that the caller
    // learns the branch was not cleared.
    EXPECT_NE(test::thrownError([&] { service().clearBranch(kAcme, true); }), "<no error>");
}

TEST_F(BranchChangeServiceTest, AReuseKeyThatNamesNoOtherBranchIsRemovedWithoutAQueryOrALine) {
    // psql is missing: any query would give the first line ("No se pudo
    // reutilizar…"), so an answer of nothing shows that none ran.
    struct Case {
        const char* name;
        ConfigEntries before;
        ConfigEntries after;
    };
    // The value must be a whole positive number without blanks, so " 1" is refused though 1 would
    // be usable. +2 parses as 2, the current branch, and there is nothing to rename. With two keys
    // the first decides: 0 is unusable, so the 1 after it is never tried, yet both are removed.
    // Key names are matched exactly, so the capitalised one is left alone.
    const Case cases[] = {
        {"0", {{"branch", "2"}, {"launcher.branch.reuse.from", "0"}}, {{"branch", "2"}}},
        {"-3", {{"branch", "2"}, {"launcher.branch.reuse.from", "-3"}}, {{"branch", "2"}}},
        {"abc", {{"branch", "2"}, {"launcher.branch.reuse.from", "abc"}}, {{"branch", "2"}}},
        {"empty", {{"launcher.branch.reuse.from", ""}, {"branch", "2"}}, {{"branch", "2"}}},
        {"blanks around a number", {{"branch", "2"}, {"launcher.branch.reuse.from", " 1"}}, {{"branch", "2"}}},
        {"the new branch itself", {{"branch", "2"}, {"launcher.branch.reuse.from", "+2"}}, {{"branch", "2"}}},
        {"no branch configured yet", {{"launcher.branch.reuse.from", "1"}, {"x", "y"}}, {{"x", "y"}}},
        {"only the first key counts, every one goes",
         {{"branch", "2"}, {"launcher.branch.reuse.from", "0"}, {"launcher.branch.reuse.from", "1"}},
         {{"branch", "2"}}},
        {"no reuse key: nothing changes",
         {{"branch", "2"}, {"Launcher.Branch.Reuse.From", "1"}},
         {{"branch", "2"}, {"Launcher.Branch.Reuse.From", "1"}}},
    };
    for (const Case& c : cases) {
        test::resetProcessState();
        test::storeConfig("acme", c.before);
        // nullopt means there is no line to show the user.
        EXPECT_EQ(service().reuseDatabaseIfRequested(kAcme), std::nullopt) << c.name;
        EXPECT_EQ(test::storedConfig("acme"), c.after) << c.name;
    }
    test::resetProcessState();
    EXPECT_EQ(service().reuseDatabaseIfRequested(kAcme), std::nullopt) << "no configuration";
    EXPECT_FALSE(fs::exists(Paths::implementationConfig("acme")));
    // Here a file that cannot be parsed is passed over in silence and left as it is, unlike
    // clearBranch, which throws when it cannot read the entries.
    test::writeFile(Paths::implementationConfig("acme"), "{no es JSON");
    EXPECT_EQ(service().reuseDatabaseIfRequested(kAcme), std::nullopt);
    EXPECT_EQ(test::readFile(Paths::implementationConfig("acme")), "{no es JSON");
}

TEST_F(BranchChangeServiceTest, AnUnreadableCountAndAFailedRenameHaveTheirLines) {
    struct Case {
        const char* name;
        std::string count;   // psql's answer to the unsent count
        std::string rename;  // the body run for the rename
        // Empty when the database was reused; otherwise the text that tells the user why branch 2
        // will be downloaded instead.
        std::optional<std::string> line;
    };
    // n/a stops before the rename, while +0 parses as zero unsent records and lets it go ahead. In
    // the last row what psql wrote to stderr is quoted inside the message in parentheses.
    const Case cases[] = {
        {"a count that is no integer", "n/a", "exit 0",
         "No se pudo leer el estado de sincronización de la sucursal 1; se descargará la de la sucursal 2."},
        {"a count with a plus sign is read", "+0", "exit 0", std::nullopt},
        {"a rename that fails", "0", "echo 'ERROR:  database \"acme_1\" is being accessed by other users' >&2; exit 1",
         "No se pudo reutilizar la base local de la sucursal 1 (La administración de PostgreSQL falló: ERROR:  database "
         "\"acme_1\" is being accessed by other users); se descargará la de la sucursal 2."},
    };
    for (const Case& c : cases) {
        test::resetProcessState();
        test::storeConfig("acme", {{"branch", "2"}, {"launcher.branch.reuse.from", "1"}});
        // New for each case, so the recorded arguments belong to this run alone.
        test::ScriptTools tools;
        // A shell case takes the first pattern that matches, so the order of these lines matters.
        // Together they describe a reusable state: acme_2 does not exist yet, acme_1 does, and its
        // table is there. The count and the rename come from the case. A command that matches
        // nothing exits with 3, so an unexpected query fails instead of passing unnoticed.
        const fs::path psql = tools.write("psql", "case \"$command\" in\n"
                                                  "  *ovprev_*) echo '0|0';;\n"
                                                  "  *\"datname='acme_2'\"*) echo 0;;\n"
                                                  "  *\"datname='acme_1'\"*) echo 1;;\n"
                                                  "  *to_regclass*) echo t;;\n"
                                                  "  *COUNT*) echo '" + c.count + "';;\n"
                                                  "  *RENAME*) " + c.rename + ";;\n"
                                                  "  *) exit 3;;\n"
                                                  "esac");
        // Keeps the lock files out of the real folder, and is declared before the snapshot service
        // so that the folder outlives it.
        const test::TemporaryDirectory locks;
        SnapshotService::Settings snapshotSettings = SnapshotService::Settings::builtIn();
        snapshotSettings.client = PostgresClient(psql);
        snapshotSettings.lockFolder = locks.path();
        SnapshotService snapshots(snapshotSettings);
        // Starts from the fixture's settings to keep the same portal and system root, then
        // replaces just the two parts that reach the database.
        BranchChangeService::Settings settings = service().settings();
        settings.client = PostgresClient(psql);
        // A plain pointer, so snapshots has to live until the call below has returned.
        settings.snapshotService = &snapshots;
        EXPECT_EQ(BranchChangeService(settings).reuseDatabaseIfRequested(kAcme), c.line) << c.name;
        // The reuse key goes after a failure too, so the attempt is not repeated at the next
        // start.
        EXPECT_EQ(test::storedConfig("acme"), (ConfigEntries{{"branch", "2"}})) << c.name;
        const std::vector<std::string> arguments = tools.arguments("psql");
        // The rename is expected in the two rows that get past the count. The name is a char
        // pointer, so it is compared through std::string; a bare == would compare addresses.
        if (!c.line || c.name == std::string("a rename that fails")) {
            ASSERT_FALSE(arguments.empty());
            // The SQL is the last argument psql received, so the rename is also the last thing
            // that was run. Both names are quoted as identifiers.
            EXPECT_EQ(arguments.back(), "ALTER DATABASE \"acme_1\" RENAME TO \"acme_2\";") << c.name;
        }
    }
}

}  // namespace
}  // namespace orvenkast
