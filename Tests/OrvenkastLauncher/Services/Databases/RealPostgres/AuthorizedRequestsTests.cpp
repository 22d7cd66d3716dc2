// How the ERP requests carry this PC's bearer, and what one retry after a
// refusal may and may not do.

#include <gtest/gtest.h>

#include "Identity/PcAccessError.hpp"
#include "Net/HTTPStatusError.hpp"
#include "SnapshotFixture.hpp"

namespace orvenkast {
namespace {

using test::erpData;
using test::Route;

class AuthorizedRequests : public test::SnapshotFixture {};

// The local database and the server's cursor both stand at 100, so a request that gets through
// finds nothing to apply and applyIfNeeded returns false.
TEST_F(AuthorizedRequests, OneRetryOnlyAfterARefusalOfThisPC) {
    makeLocal(erpData("old", 100));
    routes().setCursor("100");
    // Makes one refusal body over 1200 characters long; its PC_ code has to be recognised all the
    // same.
    const std::string longDetail(1200, 'x');
    struct Case {
        const char* name;
        // Given out in order, one per request; once they are used up the route answers normally
        // again.
        std::vector<test::ErpSnapshotRoutes::Scripted> answers;
        const char* refreshed;
        std::string error;  // what applyIfNeeded throws; "<no error>" for false
        // One entry per request in order, so the length is also the number of requests expected.
        std::vector<std::string> bearers;
        int invalidations;
    };
    // Only a 401 or 403 whose JSON code begins PC_ leads to a retry. In "refused twice", A is
    // refused and invalidated, the forced refresh gives B, B is refused and invalidated too, and
    // the second refusal's code decides the error.
    const Case cases[] = {
        {"401 PC_UNKNOWN, then the new token passes", {{401, R"({"code":"PC_UNKNOWN"})"}}, "B", "<no error>",
         {"Bearer A", "Bearer B"}, 1},
        {"a refusal longer than its summary still counts", {{403, R"({"code":"PC_PENDING","detail":")" + longDetail + "\"}"}},
         "B", "<no error>", {"Bearer A", "Bearer B"}, 1},
        {"the same token after the refresh: no second request", {{403, R"({"code":"PC_REVOKED"})"}}, "A",
         "PcAccessError: El acceso de esta PC fue revocado.", {"Bearer A"}, 1},
        {"refused twice", {{401, R"({"code":"PC_UNKNOWN"})"}, {403, R"({"code":"PC_PENDING"})"}}, "B",
         "PcAccessError: Esta PC espera la aprobación de Velutra para descargar datos del servidor.",
         {"Bearer A", "Bearer B"}, 2},
        {"a code that does not begin PC_", {{403, R"({"code":"FORBIDDEN"})"}}, "B",
         "HTTPStatusError: HTTP 403 en ", {"Bearer A"}, 0},
        {"a body that is no JSON", {{403, "PC_UNKNOWN"}}, "B", "HTTPStatusError: HTTP 403 en ", {"Bearer A"}, 0},
        {"a PC_ code with status 500", {{500, R"({"code":"PC_UNKNOWN"})"}}, "B", "HTTPStatusError: HTTP 500 en ",
         {"Bearer A"}, 0},
        {"a refusal, then another error on the retry", {{401, R"({"code":"PC_UNKNOWN"})"}, {500, "x"}}, "B",
         "HTTPStatusError: HTTP 500 en ", {"Bearer A", "Bearer B"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new source for each case, because after one forced refresh a source never goes back to
        // its first token.
        test::ScriptedBearer bearer;
        bearer.refreshed = c.refreshed;
        SnapshotService::Settings settings = this->settings();
        settings.bearerSource = bearer.source();
        SnapshotService service(settings);
        for (const auto& answer : c.answers) routes().script(Route::cursor, answer);
        // The recorded headers pile up over the cases, so only those after this position belong to
        // the current one.
        const auto before = routes().authorizations(Route::cursor).size();

        std::string error = test::thrownError([&] { EXPECT_FALSE(service.applyIfNeeded(key_, {})); });
        // The HTTP message goes on after the expected part and is cut to that length. Where "<no
        // error>" is expected, the cut leaves "HTTPStatus", which still fails the comparison.
        if (error.starts_with("HTTPStatusError: ")) error = error.substr(0, std::string(c.error).size());
        EXPECT_EQ(error, c.error);
        const auto all = routes().authorizations(Route::cursor);
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.bearers);
        EXPECT_EQ(bearer.invalidations(), c.invalidations);
        // One forced refresh at most, even where two refusals caused two invalidations.
        EXPECT_EQ(bearer.forcedRefreshes(), c.invalidations > 0 ? 1 : 0);
    }
}

TEST_F(AuthorizedRequests, AServerThatKnowsOnlyTheFreshToken) {
    makeLocal(erpData("old", 100));
    routes().setCursor("100");
    // Here the token itself decides, not a scripted answer: A is refused and B passes.
    routes().acceptBearers({"B"});
    routes().setRefusal(403, R"({"code":"PC_PENDING"})");
    EXPECT_FALSE(service().applyIfNeeded(key_, {}));
    EXPECT_EQ(routes().authorizations(Route::cursor), (std::vector<std::string>{"Bearer A", "Bearer B"}));
    EXPECT_EQ(bearer_.invalidations(), 1);

    // Neither token: the refusal stands, after one retry.
    routes().acceptBearers({"C"});
    // bearer_ has been refreshed and would start with B; a new source starts with A again, so both
    // of its tokens are refused.
    test::ScriptedBearer other;
    SnapshotService::Settings settings = this->settings();
    settings.bearerSource = other.source();
    EXPECT_EQ(test::thrownError([&] { SnapshotService(settings).applyIfNeeded(key_, {}); }),
              "PcAccessError: Esta PC espera la aprobación de Velutra para descargar datos del servidor.");
    // Two requests from each of the two calls.
    EXPECT_EQ(routes().count(Route::cursor), 4);
    EXPECT_EQ(other.invalidations(), 2);
}

TEST_F(AuthorizedRequests, EveryRouteTakesTheRetryAndTheNameAsOneSegment) {
    makeLocal(erpData("old", 10));
    publish(erpData("new", 20));
    // Each route refused once with the first token, each with a source of
    // its own ("A", then "B").
    const auto withFreshBearer = [&](test::ScriptedBearer& bearer) {
        SnapshotService::Settings settings = this->settings();
        settings.bearerSource = bearer.source();
        return settings;
    };
    for (const Route route : {Route::metadata, Route::download}) {
        test::ScriptedBearer bearer;
        SnapshotService service(withFreshBearer(bearer));
        routes().script(route, {401, R"({"code":"PC_UNKNOWN"})"});
        // The metadata round also downloads, so by the second round the download route already has
        // a header on record.
        const auto before = routes().authorizations(route).size();
        service.restoreFromServer(key_, database_, {});
        const auto all = routes().authorizations(route);
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                  (std::vector<std::string>{"Bearer A", "Bearer B"}));
        EXPECT_EQ(bearer.invalidations(), 1);
        EXPECT_EQ(databases().marker(database_), "new");
        // Puts the old marker back, so that "new" in the next round can only come from that
        // round's restore.
        makeLocal(erpData("old", 10));
    }
    {
        test::ScriptedBearer bearer;
        SnapshotService service(withFreshBearer(bearer));
        routes().script(Route::initials, {401, R"({"code":"PC_UNKNOWN"})"});
        EXPECT_FALSE(service.restoreOnInstallationChange(key_, {}));
        // Compared from the start of the list, so nothing earlier in this test may have asked this
        // route.
        EXPECT_EQ(routes().authorizations(Route::initials), (std::vector<std::string>{"Bearer A", "Bearer B"}));
    }

    // A name with "/", "?", "#" and "%" stays one segment of the path.
    const ImplementationKey odd{"a/b?c#d%e", "x", "PROD"};
    // The 404 ends the call at its first request; only the path it used matters here.
    routes().script(Route::metadata, {404, "no"});
    EXPECT_EQ(test::thrownError([&] { service().restoreFromServer(odd, "odd_1", {}); }).substr(0, 20),
              "HTTPStatusError: HTT");
    // Unescaped, "/" would split the segment, "?" would start the query and "#" the fragment. "%"
    // becomes "%25", so that decoding gives the name back unchanged.
    EXPECT_EQ(routes().names().back(), "a%2Fb%3Fc%23d%25e");
}

}  // namespace
}  // namespace orvenkast
