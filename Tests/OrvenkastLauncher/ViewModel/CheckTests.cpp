// The check of the listed implementations against their ERP servers, over
// the ERP stand-in's "check-implementation" route; the 2 s pause moves with
// the manual timers.

#include "Config/Paths.hpp"
#include "Foundation/Connectivity.hpp"
#include "Support/ErpServerStandIn.hpp"
#include "Support/LoopbackServer.hpp"
#include "ViewModelTestSupport.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;
using Answer = test::ErpServerStandIn::CheckAnswer;
using Strings = std::vector<std::string>;

class Check : public test::ViewModelTest {
protected:
    // Runs the check, letting each 2 s pause pass as it comes, until its
    // save has landed.
    void runCheck(LauncherViewModel& model) {
        // `check` has to stay in scope while the loop runs, as it holds the running check; `done`
        // is set when it finishes.
        bool done = false;
        auto check = test::awaitInto(model.removeUnavailableImplementations(), &done);
        // Time stands still with the manual timers, so a pause would never end unless it is
        // advanced here. A failing ASSERT leaves just this helper and not the test that called it.
        ASSERT_TRUE(test::runUntil([&] {
            if (timers.pending() > 0) timers.advanceToNext();
            return done;
        }));
        test::settle();
    }

    // Other diagnostics are dropped, so a test can compare the exact lines of the check in their
    // order.
    Strings checkLines() {
        Strings found;
        for (const auto& line : diagnosticLines()) {
            if (line.starts_with("CHECK ")) found.push_back(line);
        }
        return found;
    }

    // A fresh store reads the file from disk, so this shows what was saved and not what the model
    // holds in memory.
    static Strings storedNames() {
        Strings names;
        for (const auto& item : ImplementationStore(ImplementationStore::Settings::builtIn()).load().implementations) {
            names.push_back(item->environment() + "/" + item->iname());
        }
        return names;
    }

    static Strings listedNames(const LauncherViewModel& model) {
        Strings names;
        for (const auto& item : model.implementations()) names.push_back(item->environment() + "/" + item->iname());
        return names;
    }
};

TEST_F(Check, TheServersAnswers) {
    struct Case {
        const char* name;
        // Given out in order, the last one repeating: the row with a single "{}" still expects two
        // requests and a removal.
        std::vector<Answer> answers;
        bool removed;
        // Counts the requests for ACME alone. An answer that says "unknown" is asked for a second
        // time, and two of them in a row remove the entry; anything else keeps it. So 404 and then
        // the right name makes two requests and no removal.
        std::size_t requests;
        Strings log;
    };
    const std::string known = "CHECK PROD/ACME: 127.0.0.1 la desconoció una vez; se conserva";
    const std::string gone = "CHECK PROD/ACME: 127.0.0.1 no la conoce; se quita";
    const std::vector<Case> cases = {
        {"404 twice", {{404, ""}, {404, ""}}, true, 2, {gone}},
        {"404, then 200 with the same name", {{404, ""}, {200, R"({"iname":"ACME"})"}}, false, 2, {known}},
        {"an empty object is unknown", {{200, "{}"}}, true, 2, {gone}},
        {"another name is unknown", {{200, R"({"iname":"OTRA"})"}}, true, 2, {gone}},
        {"a name that is no text is unknown", {{200, R"({"iname":5})"}}, true, 2, {gone}},
        {"INAME in capitals with the name in another case is known", {{200, R"({"INAME":"acme"})"}}, false, 1, {}},
        {"an array is known", {{200, "[]"}}, false, 1, {}},
        {"a body that is not JSON is known", {{200, "<html>hola</html>"}}, false, 1, {}},
        {"500 is known, never retried", {{500, "error"}}, false, 1, {}},
        {"403 is known", {{403, R"({"code":"PC_FORBIDDEN"})"}}, false, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so what the process remembers from the last row, such as
        // being offline, is cleared first.
        test::resetProcessState();
        // The timers keep their list of requested pauses across rows, so the pauses of one row are
        // the difference.
        const std::size_t pausesBefore = timers.requested().size();
        test::TemporaryDirectory published;
        test::ErpServerStandIn erp(published.path());
        erp.setCheckAnswers("ACME", c.answers);
        auto settings = this->settings();
        settings.implementationCheck = test::checkAt(erp.baseURL(), ErpAddress::Source::implementationName);
        // BETA has no answers set and must stay in every row, which shows that a removal takes out
        // the one entry and not the list.
        storeList({implementation("ACME"), implementation("BETA")});
        auto& model = makeModel(settings);
        model.setImplementations(ImplementationStore(ImplementationStore::Settings::builtIn()).load().implementations);
        runCheck(model);

        const Strings expected = c.removed ? Strings{"PROD/BETA"} : Strings{"PROD/ACME", "PROD/BETA"};
        EXPECT_EQ(listedNames(model), expected);
        EXPECT_EQ(storedNames(), expected) << "implementations.json";
        const auto names = erp.checkedNames();
        // BETA is asked about too, so its requests are left out of the count.
        EXPECT_EQ(static_cast<std::size_t>(std::count(names.begin(), names.end(), "ACME")), c.requests);
        EXPECT_EQ(checkLines(), c.log);
        // The single pause lies between the first and the second request; a row with one request
        // has none.
        EXPECT_EQ(timers.requested().size() - pausesBefore, c.requests == 2 ? 1u : 0u);
        // A 404 or 500 is still an answer from a server, so it must not mark the process as
        // offline.
        EXPECT_FALSE(Connectivity::isOffline());
        for (const auto& request : erp.server().requests("/check-implementation")) {
            EXPECT_EQ(request.header("Authorization"), std::nullopt);
            EXPECT_TRUE(request.header("User-Agent").value_or("").starts_with("OrvenkastLauncher-macOS/"));
        }
    }
}

// The address source nameDoesNotExist does not settle the matter by itself: the server is still
// asked, and its answer keeps the entry.
TEST_F(Check, NothingChangesWhenNothingIsRemoved) {
    test::TemporaryDirectory published;
    test::ErpServerStandIn erp(published.path());
    auto settings = this->settings();
    settings.implementationCheck = test::checkAt(erp.baseURL(), ErpAddress::Source::nameDoesNotExist);
    auto& model = makeModel(settings);
    model.setImplementations({implementation("ACME")});
    runCheck(model);
    EXPECT_EQ(erp.checkedNames(), Strings{"ACME"});
    // Nothing was stored beforehand, so the file could only come from a save by the check.
    EXPECT_FALSE(std::filesystem::exists(Paths::root() / "implementations.json")) << "no save";
}

TEST_F(Check, AClosedPortKeepsTheImplementationAndTheProcessGoesOffline) {
    auto settings = this->settings();
    const URL closed = URL::fromTrusted("http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort()));
    settings.implementationCheck = test::checkAt(closed, ErpAddress::Source::implementationName);
    auto& model = makeModel(settings);
    model.setImplementations({implementation("ACME")});
    runCheck(model);
    EXPECT_EQ(listedNames(model), Strings{"PROD/ACME"});
    EXPECT_TRUE(Connectivity::isOffline());
    // A refused connection is no "unknown" answer, so there is no pause and no second attempt.
    EXPECT_TRUE(timers.requested().empty());
}

// The address given is a working server, so it is the lookupFailed source alone that has to stop
// the request. The entry is not judged and the log says so.
TEST_F(Check, AFailedLookupSendsNothing) {
    test::TemporaryDirectory published;
    test::ErpServerStandIn erp(published.path());
    auto settings = this->settings();
    settings.implementationCheck = test::checkAt(erp.baseURL(), ErpAddress::Source::lookupFailed);
    auto& model = makeModel(settings);
    model.setImplementations({implementation("ACME")});
    runCheck(model);
    EXPECT_TRUE(erp.checkedNames().empty());
    EXPECT_EQ(checkLines(), Strings{"CHECK PROD/ACME: DNS sin respuesta; no se verifica"});
}

// Two runs share the one check at the end: first online with an empty list, then offline with one
// entry. Either of them sending a request would fail it.
TEST_F(Check, OfflineOrEmptyNothingIsAsked) {
    test::TemporaryDirectory published;
    test::ErpServerStandIn erp(published.path());
    auto settings = this->settings();
    settings.implementationCheck = test::checkAt(erp.baseURL(), ErpAddress::Source::implementationName);
    auto& model = makeModel(settings);
    runCheck(model);
    model.setImplementations({implementation("ACME")});
    Connectivity::markOffline();
    runCheck(model);
    EXPECT_TRUE(erp.server().requests().empty());
}

TEST_F(Check, OneNameInDevAndProdIsCheckedOnEachServerAndOnlyTheUnknownGoes) {
    test::TemporaryDirectory published;
    test::ErpServerStandIn development(published.path());
    test::ErpServerStandIn production(published.path());
    development.setCheckAnswers("ACME", {{404, ""}});
    auto settings = this->settings();
    const URL dev = development.baseURL();
    const URL prod = production.baseURL();
    // Stands in for the address lookup: DEV goes to one server and any other environment to the
    // other.
    settings.implementationCheck = test::checkResolving([dev, prod](std::string_view environment, std::string_view) {
        return ErpAddress::Resolution{environment == "DEV" ? dev : prod, ErpAddress::Source::implementationName};
    });
    auto& model = makeModel(settings);
    model.setImplementations({implementation("ACME", "DEV"), implementation("ACME", "PROD")});
    runCheck(model);
    // An entry is identified by environment and name together, so removing DEV/ACME must not touch
    // PROD/ACME. Development is asked twice because its first answer was "unknown", production
    // once.
    EXPECT_EQ(listedNames(model), Strings{"PROD/ACME"});
    EXPECT_EQ(development.checkedNames(), (Strings{"ACME", "ACME"}));
    EXPECT_EQ(production.checkedNames(), Strings{"ACME"});
    EXPECT_EQ(checkLines(), Strings{"CHECK DEV/ACME: 127.0.0.1 no la conoce; se quita"});
}

TEST_F(Check, ANameWithQuerySignsReachesTheServerExactly) {
    test::TemporaryDirectory published;
    test::ErpServerStandIn erp(published.path());
    auto settings = this->settings();
    settings.implementationCheck = test::checkAt(erp.baseURL(), ErpAddress::Source::implementationName);
    auto& model = makeModel(settings);
    model.setImplementations({implementation("A&B=C+D E#1")});
    runCheck(model);
    EXPECT_EQ(erp.checkedNames(), Strings{"A&B=C+D E#1"});
    const auto requests = erp.server().requests("/check-implementation");
    ASSERT_EQ(requests.size(), 1u);
    // Each sign is escaped: & as %26, = as %3D, + as %2B, the blank as %20 and # as %23. A bare &
    // would end the parameter, a bare # would start a fragment, and a bare + may be read as a
    // blank, so the server would be asked about another name and the entry could be removed
    // wrongly.
    EXPECT_EQ(requests[0].target, "/check-implementation?iname=A%26B%3DC%2BD%20E%231");
    EXPECT_EQ(model.implementations().size(), 1u);
}

}  // namespace
}  // namespace orvenkast
