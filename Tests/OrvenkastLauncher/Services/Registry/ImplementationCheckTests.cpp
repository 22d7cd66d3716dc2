// The check-implementation request and its two readings, side by side over
// one loopback server: what the start-up takes for "unknown", what the add
// dialog's search finds, and which failures leave the process offline.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Foundation/Connectivity.hpp"
#include "Services/Registry/ImplementationCheck.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/RawAnswerServer.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

using Found = ImplementationCheck::Found;

ImplementationCheck checkAt(const URL& base) {
    auto settings = ImplementationCheck::Settings::builtIn();
    settings.erpAddress = [base](std::string_view, std::string_view) {
        return ErpAddress::Resolution{base, ErpAddress::Source::nameDoesNotExist};
    };
    return ImplementationCheck(settings);
}

TEST(ImplementationCheck, OneAnswerReadByTheStartUpAndByTheSearch) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool unknown;
        std::optional<Found> found;
    };
    const Case cases[] = {
        {"404", 404, R"({"iname":"acme"})", true, std::nullopt},
        {"the name in capitals under INAME", 200, R"({"INAME":"ACME","ienterprisename":"Acme SA","icity":"León"})",
         false, Found{"ACME", "Acme SA", "León"}},
        {"the name padded: the search trims it, the start-up does not", 200, R"({"iname":" acme\t"})", true,
         Found{"acme", "acme", ""}},
        {"another name", 200, R"({"iname":"otra"})", true, Found{"otra", "otra", ""}},
        {"an empty object", 200, "{}", true, std::nullopt},
        {"a blank name", 200, R"({"iname":"  "})", true, std::nullopt},
        {"a name that is no text", 200, R"({"iname":5})", true, std::nullopt},
        {"an array", 200, R"([{"iname":"acme"}])", false, std::nullopt},
        {"no JSON", 200, "acme", false, std::nullopt},
        {"500", 500, R"({"iname":"acme"})", false, std::nullopt},
    };
    test::LoopbackServer server;
    const ImplementationCheck check = checkAt(server.baseURL());
    const ImplementationKey acme{"acme", "Acme SA", "PROD"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetProcessState();
        server.answer("GET", "/check-implementation", {c.status, c.body, "application/json"});
        server.clearRequests();
        EXPECT_EQ(check.isUnknown(acme, server.baseURL()), c.unknown);
        const ImplementationCheck::SearchResult searched = check.search("PROD", "acme");
        EXPECT_FALSE(searched.failed);
        EXPECT_EQ(searched.found, c.found);
        EXPECT_FALSE(Connectivity::isOffline());

        const auto requests = server.requests("/check-implementation");
        ASSERT_EQ(requests.size(), 2u);
        for (const auto& request : requests) {
            EXPECT_EQ(request.target, "/check-implementation?iname=acme");
            EXPECT_EQ(request.method, "GET");
            EXPECT_EQ(request.header("Authorization"), std::nullopt);
            EXPECT_TRUE(request.header("User-Agent").value_or("").starts_with("OrvenkastLauncher-macOS/"));
        }
    }
}

TEST(ImplementationCheck, AFailedRequestIsKnownToTheStartUpAndFailsTheSearch) {
    // No network puts both offline; an answer that is not HTTP only the search.
    struct Case {
        const char* name;
        bool noNetwork;
        bool offlineAfterTheStartUpsRequest;
    };
    const Case cases[] = {
        {"a closed port", true, true},
        {"an answer that is no HTTP", false, false},
    };
    test::RawAnswerServer garbage("no soy HTTP\r\n\r\n");
    const URL closed = URL::fromTrusted("http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort()));
    const URL notHTTP = garbage.url("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const URL base = c.noNetwork ? closed : notHTTP;
        const ImplementationCheck check = checkAt(base);
        test::resetProcessState();
        EXPECT_FALSE(check.isUnknown({"acme", "Acme SA", "PROD"}, base));
        EXPECT_EQ(Connectivity::isOffline(), c.offlineAfterTheStartUpsRequest);

        test::resetProcessState();
        const ImplementationCheck::SearchResult searched = check.search("PROD", "acme");
        EXPECT_TRUE(searched.failed);
        EXPECT_EQ(searched.found, std::nullopt);
        EXPECT_TRUE(Connectivity::isOffline()) << "any failure of the search";
    }
}

TEST(ImplementationCheck, TwelveSecondsWithoutAByteSixtyInAllAndTheNameAsTyped) {
    const ImplementationCheck check(ImplementationCheck::Settings::builtIn());
    const HTTP::Session session = check.session();
    EXPECT_EQ(session.timeout, std::chrono::milliseconds(12000));
    EXPECT_EQ(session.resourceTimeout, std::chrono::milliseconds(60000));
    const HTTP::Request request =
        HTTP::request(ImplementationCheck::requestURL(URL::fromTrusted("https://acme.erp.example.com"), "acme"), "GET");
    EXPECT_EQ(request.url.absoluteString(), "https://acme.erp.example.com/check-implementation?iname=acme");
    const HTTP::TransferLimits limits = HTTP::transferLimits(request, session);
    EXPECT_EQ(limits.idleTimeout, std::chrono::seconds(12));
    EXPECT_EQ(limits.totalTimeout, std::chrono::milliseconds(60000));
    EXPECT_EQ(ImplementationCheck::requestURL(URL::fromTrusted("https://acme.erp.example.com"), "a&b=c+d e#1")
                  .absoluteString(),
              "https://acme.erp.example.com/check-implementation?iname=a%26b%3Dc%2Bd%20e%231");
}

}  // namespace
}  // namespace orvenkast
