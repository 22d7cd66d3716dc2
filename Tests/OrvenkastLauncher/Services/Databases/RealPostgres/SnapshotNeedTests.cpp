// When a start replaces the branch database: the decision on the sync
// cursor, the empty database of a server without snapshot, the
// installation id, offline, and how the cursor's text is read.

#include <gtest/gtest.h>

#include "Config/Paths.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/Text.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "SnapshotFixture.hpp"
#include "Support/LoopbackServer.hpp"

namespace orvenkast {
namespace {

using test::erpData;
using test::Route;

// Adds no members: key_, database_, status_ and the helpers routes(), databases() and service()
// are inherited, and the name only groups the tests below.
class SnapshotNeed : public test::SnapshotFixture {};

// Each row sets up a local database and a server cursor, then checks the decision, the status
// lines, the requests made and the data left behind. A present database is replaced only when it
// is more than 10000 behind and has nothing pending; a missing one is restored at whatever
// distance.
TEST_F(SnapshotNeed, DecisionGrid) {
    publish(erpData("new", 50));
    const std::string restored = "Snapshot aplicado. Cursor restaurado: 50.";
    struct Case {
        const char* name;
        bool exists;
        // Server cursor minus local cursor, so a negative value puts the branch ahead of the
        // server.
        std::int64_t behind;
        // Reaches the service only through the rows that makeLocal writes, so it has no effect
        // where exists is false.
        std::int64_t pending;
        bool result;
        std::string firstLine;  // "" for no status line at all
        bool restores;          // metadata twice, one download, the new data in place
    };
    const Case cases[] = {
        {"present, 5 ahead", true, -5, 0, false, "", false},
        {"present, 5 ahead, pending", true, -5, 3, false, "", false},
        {"present, exactly 10000 behind", true, 10000, 0, false, "", false},
        {"present, exactly 10000 behind, pending", true, 10000, 3, false, "", false},
        {"present, 10001 behind", true, 10001, 0, true,
         "La sucursal tiene 10,001 transacciones pendientes. Preparando snapshot...", true},
        {"present, 10001 behind, pending", true, 10001, 3, false,
         "Hay 3 transacciones locales pendientes; se omitirá el snapshot.", false},
        {"missing, server 5 below zero", false, -5, 0, true,
         "La sucursal tiene 0 transacciones pendientes. Preparando snapshot...", true},
        {"missing, 10000", false, 10000, 0, true,
         "La sucursal tiene 10,000 transacciones pendientes. Preparando snapshot...", true},
        {"missing, 10001", false, 10001, 0, true,
         "La sucursal tiene 10,001 transacciones pendientes. Preparando snapshot...", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A present database starts at 100, so 10001 behind means a server cursor of 10101. A
        // missing one counts from 0, so -5 is sent as it stands and the status line shows it as 0.
        const std::int64_t localCursor = c.exists ? 100 : 0;
        if (c.exists) {
            makeLocal(erpData("old", localCursor, c.pending));
        } else {
            // Needed because the rows share one database name: the restore of one missing row
            // would leave a present database for the next.
            databases().drop(database_);
        }
        routes().setCursor(text::fromInteger(localCursor + c.behind));
        // The route counters run on over the whole loop, so each row compares against the values
        // taken just before its own call.
        const int metadata = routes().count(Route::metadata);
        const int downloads = routes().count(Route::download);
        test::StatusRecorder status;

        EXPECT_EQ(service().applyIfNeeded(key_, status.callback()), c.result);

        const auto lines = status.lines();
        if (c.firstLine.empty()) {
            // The streamed lines.front() is evaluated only when the expectation fails, which is
            // when there is a line to show.
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            // ASSERT rather than EXPECT, because front() and back() below need at least one line.
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), c.firstLine);
        }
        EXPECT_EQ(routes().count(Route::metadata) - metadata, c.restores ? 2 : 0);
        EXPECT_EQ(routes().count(Route::download) - downloads, c.restores ? 1 : 0);
        if (c.restores) {
            // The restored cursor is the snapshot's own 50, not the server's: with the server at
            // 10101 the branch still resumes from 50.
            EXPECT_EQ(lines.back(), restored);
            EXPECT_EQ(databases().marker(database_), "new");
        } else if (c.exists) {
            // Besides the false result, the old marker proves that a declined snapshot left the
            // data alone.
            EXPECT_EQ(databases().marker(database_), "old");
        }
        // Holds for declined rows as well as restored ones.
        EXPECT_TRUE(restoreLeftovers().empty());
        EXPECT_TRUE(snapshotFiles().empty());
    }
}

// Creating the empty database counts as success: the call returns true although nothing was
// downloaded.
TEST_F(SnapshotNeed, WithoutAPublishedSnapshotAMissingDatabaseIsCreatedEmpty) {
    routes().unpublish();
    routes().setCursor("0");
    test::StatusRecorder status;
    EXPECT_TRUE(service().applyIfNeeded(key_, status.callback()));
    EXPECT_EQ(status.lines(), (std::vector<std::string>{
                                  "La sucursal tiene 0 transacciones pendientes. Preparando snapshot...",
                                  "No hay snapshot disponible todavía; creando base de datos vacía..."}));
    // Asked in the postgres database because pg_database lists the whole cluster. A match proves
    // both that the database exists and that its owner is the superuser role.
    EXPECT_EQ(databases().query("postgres",
                                "SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname='acme_1';"),
              "orvenkast");
    EXPECT_EQ(routes().count(Route::download), 0);

    // Present but far behind, still nothing published: nothing changes.
    makeLocal(erpData("old", 10));
    // 20000 against a local 10 is 19990 behind with nothing pending, so only the lack of a
    // published snapshot can hold the replacement back.
    routes().setCursor("20000");
    EXPECT_FALSE(service().applyIfNeeded(key_, {}));
    EXPECT_EQ(databases().marker(database_), "old");
}

// The steps build on each other: the id stored by one is what the next compares with, and i2 has
// to survive everything after its restore. Moving a step changes what the later ones prove.
TEST_F(SnapshotNeed, TheInstallationIdSequence) {
    // Reads the configuration anew on every call, so each check sees what the service has written
    // by then.
    const auto stored = [&] { return ImplementationConfig::value(key_.name, "launcher.installation.id"); };
    // The 3 pending transactions would stop applyIfNeeded, but they do not stop a changed
    // installation id. The same 3 is expected in the log message further down.
    makeLocal(erpData("old", 100, 3));
    publish(erpData("new", 50));

    // The first id seen is stored, nothing restored.
    routes().setInitials(R"({"installationId":"i1","other":1})");
    EXPECT_FALSE(service().restoreOnInstallationChange(key_, status_.callback()));
    EXPECT_EQ(stored(), "i1");
    // No metadata request means that no restore was even begun.
    EXPECT_EQ(routes().count(Route::metadata), 0);

    // The same id: nothing.
    EXPECT_FALSE(service().restoreOnInstallationChange(key_, status_.callback()));
    EXPECT_TRUE(status_.lines().empty());

    // A new id restores, then stores; the unsent transactions it replaces
    // are counted in the log.
    routes().setInitials(R"({"installationId":"i2","maintenance":false})");
    EXPECT_TRUE(service().restoreOnInstallationChange(key_, status_.callback()));
    EXPECT_EQ(stored(), "i2");
    EXPECT_EQ(databases().marker(database_), "new");
    ASSERT_FALSE(status_.lines().empty());
    // front() is the first line of this restore, because status_ was shown to be empty just before
    // it.
    EXPECT_EQ(status_.lines().front(),
              "El servidor restauró esta implementación con datos nuevos. Descargando la copia actualizada...");
    EXPECT_EQ(diagnosticCount("Cambio de instalación en acme: se reemplaza la base local con 3 transacciones sin "
                              "enviar."),
              1u);

    // A new id whose restore fails keeps the old one, so the next start tries again.
    routes().setInitials(R"({"installationId":"i3"})");
    // The failure comes at the download, after the changed id has been noticed, which is the point
    // where storing i3 too early would show.
    routes().script(Route::download, {500, "falla"});
    // Only the first 20 characters are compared: the error's type and the start of its message.
    EXPECT_EQ(test::thrownError([&] { service().restoreOnInstallationChange(key_, {}); }).substr(0, 20),
              "HTTPStatusError: HTT");
    EXPECT_EQ(stored(), "i2");

    // Maintenance wins over a changed id.
    routes().setInitials(R"({"installationId":"i4","maintenance":true})");
    // Since i2 stays stored, i4 still counts as a change once maintenance is over.
    EXPECT_FALSE(service().restoreOnInstallationChange(key_, {}));
    EXPECT_EQ(stored(), "i2");

    // Answers that give false, and change nothing.
    struct Case {
        const char* name;
        int status;
        std::string body;
        // The start of the expected error; empty means the call has to return false without
        // throwing.
        std::string error = {};
    };
    const Case cases[] = {
        {"maintenance only as JSON true: a text is no maintenance", 200,
         R"({"installationId":"i2","maintenance":"true"})"},
        {"an id that is no text", 200, R"({"installationId":5})"},
        {"an empty id", 200, R"({"installationId":""})"},
        {"no id", 200, R"({"maintenance":false})"},
        {"an array", 200, R"(["i5"])"},
        {"a JSON text", 200, R"("i5")"},
        {"503 is handed back", 503, R"({"installationId":"i5"})"},
        {"404", 404, "no"},
        {"a 403 that is no refusal of this PC", 403, R"({"code":"FORBIDDEN"})"},
        {"not JSON", 200, "<html>", "LauncherError: La respuesta de "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        routes().script(Route::initials, {c.status, c.body});
        // Starts as true so that only a value really returned by the call can satisfy the check
        // for false.
        bool result = true;
        const std::string error = test::thrownError([&] { result = service().restoreOnInstallationChange(key_, {}); });
        if (c.error.empty()) {
            EXPECT_EQ(error, "<no error>");
            EXPECT_FALSE(result);
        } else {
            EXPECT_TRUE(error.starts_with(c.error)) << error;
        }
        EXPECT_EQ(stored(), "i2");
    }
    // A total for the whole test, so a download started by any row of the table would show up
    // here.
    EXPECT_EQ(routes().count(Route::download), 2) << "the restore of i2 and the failed one of i3";
}

TEST_F(SnapshotNeed, OfflineMarksTheProcessAndChangesNothing) {
    makeLocal(erpData("old", 10));
    // With i0 already stored, a false result below cannot come from the case where a first id is
    // merely recorded.
    ImplementationConfig::update(key_.name, [](std::vector<ImplementationConfig::Entry> entries) {
        entries.push_back({"launcher.installation.id", "i0"});
        return entries;
    });
    SnapshotService::Settings offline = settings();
    const URL closed = URL::fromTrusted("http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort()));
    // Ignores both arguments and holds its own copy of the URL, so every base address the service
    // asks for leads to the closed port.
    offline.baseURL = [closed](std::string_view, std::string_view) { return closed; };
    // This local object hides the fixture's service(), so the calls below, written without
    // parentheses, go to the offline one.
    SnapshotService service(offline);

    EXPECT_FALSE(service.restoreOnInstallationChange(key_, status_.callback()));
    EXPECT_TRUE(Connectivity::isOffline());
    // Clears the mark left by the first call; otherwise the second isOffline() check would pass
    // even if applyIfNeeded never set it.
    Connectivity::resetForTesting();
    EXPECT_FALSE(service.applyIfNeeded(key_, status_.callback()));
    EXPECT_TRUE(Connectivity::isOffline());
    EXPECT_TRUE(status_.lines().empty());
    EXPECT_EQ(databases().marker(database_), "old");
    // Whether the local database exists is answered without the server.
    EXPECT_TRUE(service.localDatabaseExists(key_));
}

// With no local database the local cursor counts as 0, so the number in the status line is the
// parsed server cursor itself, and the text can be checked through it.
TEST_F(SnapshotNeed, HowTheSyncCursorIsRead) {
    routes().unpublish();
    struct Case {
        const char* body;
        std::string behind;  // "" when the cursor is refused
    };
    // Blanks around the number and a single sign are accepted, and a negative value is shown as 0.
    // Inner blanks, fractions, a second sign and numbers beyond 64 bits are refused.
    const Case cases[] = {
        {" 12345 \n", "12,345"}, {"+12345", "12,345"},  {"\t12345\r\n", "12,345"}, {"-5", "0"},
        {"abc", ""},             {"", ""},              {"12 345", ""},           {"1.5", ""},
        {"++1", ""},             {"99999999999999999999", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // An accepted row leaves an empty database behind. Without the drop, "-5" would meet a
        // present database that is not behind, and no status line would appear.
        databases().drop(database_);
        routes().setCursor(c.body);
        test::StatusRecorder status;
        const std::string error = test::thrownError([&] { service().applyIfNeeded(key_, status.callback()); });
        if (c.behind.empty()) {
            EXPECT_EQ(error, "LauncherError: El servidor devolvió un cursor de sincronización inválido.");
            EXPECT_TRUE(status.lines().empty());
        } else {
            EXPECT_EQ(error, "<no error>");
            ASSERT_FALSE(status.lines().empty());
            EXPECT_EQ(status.lines().front(),
                      "La sucursal tiene " + c.behind + " transacciones pendientes. Preparando snapshot...");
        }
    }
}

// The request counts accumulate through the steps, so their order matters: the single cursor
// request belongs to the first step, and the later checks rely on it staying at 1.
TEST_F(SnapshotNeed, TheLocalStateOfUnusualDatabases) {
    routes().unpublish();
    routes().setCursor("10001");

    // Without ov_transaction: cursor 0 and nothing pending, so 10001 behind.
    test::ErpData noTable = erpData("old");
    noTable.transactionTable = false;
    makeLocal(noTable);
    // The distance is over the limit, so the status line appears, but with nothing published the
    // present database stays and the result is false.
    EXPECT_FALSE(service().applyIfNeeded(key_, status_.callback()));
    EXPECT_EQ(status_.lines(),
              (std::vector<std::string>{"La sucursal tiene 10,001 transacciones pendientes. Preparando snapshot..."}));

    // A cursor that is no integer.
    databases().query(database_, "CREATE TABLE ov_transaction (branch bigint, tserverid numeric, deleted boolean);"
                                 "INSERT INTO ov_transaction VALUES (1, 1.5, false);");
    // The only row holds 1.5 in a numeric column, so the local cursor comes back as a fraction and
    // is refused instead of being rounded.
    EXPECT_EQ(test::thrownError([&] { service().applyIfNeeded(key_, {}); }),
              "LauncherError: No se pudo interpretar el estado de sincronización local.");
    EXPECT_EQ(routes().count(Route::cursor), 1) << "the local state is read before any request";

    // A query costly enough for JIT (a MAX over a large branch) runs: the
    // package carries no half of a JIT provider.
    EXPECT_EQ(databases().query(database_, "SET jit_above_cost = 0; SELECT COALESCE(MAX(tserverid), 0) FROM "
                                           "(SELECT g AS tserverid FROM generate_series(1, 10) AS g) AS t;"),
              "SET\n10");

    // No configured branch: nothing at all.
    for (const char* branch : {"0", "abc", ""}) {
        // Zero, a text and an empty value all count as no branch.
        configureBranch(branch);
        EXPECT_FALSE(service().applyIfNeeded(key_, {}));
        EXPECT_FALSE(service().restoreOnInstallationChange(key_, {}));
        // False even though the database used above has not been dropped: without a branch there
        // is none to look for.
        EXPECT_FALSE(service().localDatabaseExists(key_));
    }
    EXPECT_EQ(routes().count(Route::cursor), 1);
    EXPECT_EQ(routes().count(Route::initials), 0);
}

}  // namespace
}  // namespace orvenkast
