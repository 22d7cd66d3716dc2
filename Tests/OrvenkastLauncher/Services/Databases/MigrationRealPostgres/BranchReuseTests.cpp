// The reuse of a kept database after a branch change, on a real managed
// server: renamed, or one of the lines that say why not, and the reuse key
// gone afterwards in every case.

#include <gtest/gtest.h>

#include "Foundation/Text.hpp"
#include "MigrationTestSupport.hpp"
#include "Services/Databases/BranchChangeService.hpp"
#include "SnapshotFixture.hpp"
#include "Text/TextRules.hpp"

namespace orvenkast {
namespace {

using test::ConfigEntries;
using test::erpData;

class BranchReuse : public test::SnapshotFixture {
protected:
    // Builds the service under test around the given client, so a test can hand in one that fails
    // to log in. The snapshot service gets the same client and must outlive the returned object,
    // which holds a plain pointer to it. A second call replaces `snapshots_`, so a service from an
    // earlier call must not be used after that.
    BranchChangeService service(const PostgresClient& client) {
        // The lambda is called on the spot to change one field of the fixture's settings. `this->`
        // is needed because the local `settings` hides the method of that name.
        snapshots_ = std::make_unique<SnapshotService>([&] {
            SnapshotService::Settings settings = this->settings();
            settings.client = client;
            return settings;
        }());
        return BranchChangeService(BranchChangeService::Settings{
            KeswaAPI({.baseURL = URL::fromTrusted("http://127.0.0.1:9/api/")}),
            RemoteSupportPaths::Layout::underRoot(files_.path()), client, snapshots_.get(),
            [] { return std::string("caja"); }});
    }
    std::unique_ptr<SnapshotService> snapshots_;
};

TEST_F(BranchReuse, TheKeptDatabaseTakesTheNewNameOrALineSaysWhyNot) {
    test::ErpData noTransactions = erpData("vieja");
    noTransactions.transactionTable = false;
    test::ErpData otherBranches = erpData("vieja");
    otherBranches.otherBranchPending = 3;
    struct Case {
        const char* name;
        std::string reuse;                   // the reuse key's value
        std::optional<test::ErpData> old;    // acme_<old>, when it exists
        std::optional<test::ErpData> fresh;  // acme_2, when it exists
        // Unset means that nothing is reported. That covers the rename and also the case where
        // acme_2 already exists and the old database is simply left alone.
        std::optional<std::string> line;
        std::vector<std::string> databasesAfter;
        std::string markerOfNew;  // "" when acme_2 is missing afterwards
    };
    // The expected text for one unsent transaction; the wording keeps its plural even for a count
    // of 1.
    const std::string five =
        "La sucursal 1 tiene 1 transacciones sin enviar al servidor, así que no se reutilizó su base: se descargará la "
        "de la sucursal 2. La base de la sucursal 1 se conserva.";
    // What blocks the reuse is unsent rows of the old branch itself: one of them is enough, while
    // three of another branch do not matter. The last case stores "+7", which has to be read as 7
    // for acme_7 to be found and renamed.
    const Case cases[] = {
        {"renamed", "1", erpData("vieja"), std::nullopt, std::nullopt, {"acme_2"}, "vieja"},
        {"the new branch has a database already", "1", erpData("vieja"), erpData("nueva"), std::nullopt,
         {"acme_1", "acme_2"}, "nueva"},
        {"one unsent transaction of the old branch", "1", erpData("vieja", 3, 1), std::nullopt, five, {"acme_1"}, ""},
        {"unsent transactions of other branches do not count", "1", otherBranches, std::nullopt, std::nullopt,
         {"acme_2"}, "vieja"},
        {"no transaction table", "1", noTransactions, std::nullopt,
         "La base local de la sucursal 1 no es una base de Orvenkast; se descargará la de la sucursal 2.", {"acme_1"},
         ""},
        {"no old database", "1", std::nullopt, std::nullopt,
         "No se encontró la base local de la sucursal 1; se descargará la de la sucursal 2.", {}, ""},
        {"a leading plus", "+7", erpData("siete"), std::nullopt, std::nullopt, {"acme_2"}, "siete"},
    };
    for (const Case& c : cases) {
        // The cases share one server, and `databasesAfter` is compared with the full list, so a
        // database left by the case before would make this one fail.
        for (const std::string& name : databases().databases()) databases().drop(name);
        // Parsed with the text rules rather than written out per case, so "+7" creates acme_7. A
        // value that is no number would give acme_0.
        const std::int64_t oldBranch = textRules::decimalInteger(c.reuse).value_or(0);
        if (c.old) databases().create("acme_" + text::fromInteger(oldBranch), *c.old);
        if (c.fresh) databases().create("acme_2", *c.fresh);
        // The reuse key is stored twice on purpose. The first value counts, since a 9 would look
        // for acme_9 and report it missing, and both entries must be gone afterwards.
        test::storeConfig("acme", {{"branch", "2"}, {"launcher.branch.reuse.from", c.reuse}, {"otra", "x"},
                                   {"launcher.branch.reuse.from", "9"}});

        EXPECT_EQ(service(server().client()).reuseDatabaseIfRequested(key_), c.line) << c.name;
        EXPECT_EQ(databases().databases(), c.databasesAfter) << c.name;
        // The marker tells whose data acme_2 holds, which the name alone cannot: after a rename it
        // must still be "vieja". It is read only when the database exists.
        EXPECT_EQ(databases().exists("acme_2") ? databases().marker("acme_2") : "", c.markerOfNew) << c.name;
        // The key is removed even when the reuse was refused, while the other entries keep their
        // values and their order.
        EXPECT_EQ(test::storedConfig("acme"), (ConfigEntries{{"branch", "2"}, {"otra", "x"}})) << c.name;
    }
}

// acme_1 is present as well, so the order of steps shows. If the reuse looked for acme_2 before
// putting it back, it would find the name free and rename acme_1 to it, and the newer data would
// stay under the previous name.
TEST_F(BranchReuse, ADatabaseLeftUnderItsPreviousNameIsPutBackFirst) {
    // A restore of acme_2 killed between its renames left it as ovprev_<tag>.
    databases().create(SnapshotService::previousName("acme_2"), erpData("nueva"));
    databases().create("acme_1", erpData("vieja"));
    test::storeConfig("acme", {{"branch", "2"}, {"launcher.branch.reuse.from", "1"}});
    EXPECT_EQ(service(server().client()).reuseDatabaseIfRequested(key_), std::nullopt);
    EXPECT_EQ(databases().databases(), (std::vector<std::string>{"acme_1", "acme_2"}));
    EXPECT_EQ(databases().marker("acme_2"), "nueva");
    EXPECT_EQ(databases().marker("acme_1"), "vieja");
}

TEST_F(BranchReuse, AFailingQueryIsTheFirstLineWithItsError) {
    databases().create("acme_1", erpData("vieja"));
    test::storeConfig("acme", {{"branch", "2"}, {"launcher.branch.reuse.from", "1"}});
    // A copy of the managed connection with nothing but the password changed, so the server is
    // reached and the login is what fails.
    PostgresConnection wrong = server().settings().connection;
    wrong.password = "no-es-la-clave";
    const auto line = service(PostgresClient(server().psql(), wrong)).reuseDatabaseIfRequested(key_);
    ASSERT_TRUE(line);
    // The error's own words depend on PostgreSQL, so the line is checked by its fixed start and
    // end, with the error in parentheses between them.
    EXPECT_TRUE(line->starts_with("No se pudo reutilizar la base local de la sucursal 1 (La consulta a PostgreSQL falló: "))
        << *line;
    EXPECT_TRUE(line->ends_with("); se descargará la de la sucursal 2.")) << *line;
    // The line is meant to be shown, so the password that was tried must not appear in it.
    EXPECT_EQ(line->find("no-es-la-clave"), std::string::npos);
    EXPECT_EQ(databases().databases(), (std::vector<std::string>{"acme_1"}));
    // The key is used up by a failure too, so the same reuse is not requested again from the
    // stored connection.
    EXPECT_EQ(test::storedConfig("acme"), (ConfigEntries{{"branch", "2"}}));
}

}  // namespace
}  // namespace orvenkast
