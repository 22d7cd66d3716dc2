// The migration's roads for real: an installed PostgreSQL 15 (Debian's, on a
// port and socket folder of its own, scram-sha-256 over TCP) as the older
// installation, the managed server as the target, and the ERP stand-in for
// the server copy and the fallback.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <httplib.h>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "MigrationFixture.hpp"
#include "Support/TextPattern.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ConfigEntries;
using test::erpData;

class MigrationRoads : public test::MigrationFixture {
protected:
    // Success and failure both come back as text: "<no error>", or the error's type, a colon and
    // its message. Tests can then compare a refusal word for word. A source other than an SQL file
    // needs no path.
    std::string migrate(MigrationSource source, const std::optional<fs::path>& sqlFile = std::nullopt) {
        return test::thrownError([&] { migration().migrate(key_, source, sqlFile, "acme", status_.callback()); });
    }
    std::optional<MigrationJournal> journal() { return migration().journal(key_); }
    /// An installed database that may be migrated: rows of two branches, all sent.
    test::ErpData installedData(std::int64_t pending = 0, std::int64_t otherBranchPending = 0) {
        // `pending` counts unsent rows of the branch being migrated, `otherBranchPending` those of
        // the second branch. Both default to 0, so a plain `installedData()` passes the check for
        // unsent transactions.
        test::ErpData data = erpData("instalada", 40, pending);
        data.otherBranchSent = 5;
        data.otherBranchPending = otherBranchPending;
        return data;
    }
    // Backdates a file by setting both its access and its modification time, in whole seconds.
    // `lutimes` changes a symbolic link itself and not its target. A failed assertion here ends
    // this helper, not the calling test.
    static void age(const fs::path& path, std::chrono::seconds age) {
        const auto when = std::chrono::system_clock::now() - age;
        const timeval times[2] = {{std::chrono::system_clock::to_time_t(when), 0},
                                  {std::chrono::system_clock::to_time_t(when), 0}};
        ASSERT_EQ(::lutimes(path.c_str(), times), 0);
    }
};

TEST_F(MigrationRoads, TheInstalledServerRoad) {
    makeInstalled(installedData());
    // An entry that is no part of the connection, stored to see that the migration replaces its
    // own six pairs and keeps the rest.
    storeInstalledProfile({{"launcher.installation.id", "i-7"}});
    // Named like a dump the migration itself would make, implementation first and then an
    // identifier, as if a killed attempt had left it behind.
    const fs::path leftover = migration().migrationsFolder() / "acme-6F9619FF-8B86-D011-B42D-00C04FC964FF.sql";
    test::writeFile(leftover, "COPY de un intento matado\n");
    // 21601 s is 6 × 3600 + 1, so the file is one second past six hours old. The folder check
    // further down expects it to be gone.
    age(leftover, 21601s);

    ASSERT_EQ(migrate(MigrationSource::systemPostgres), "<no error>");

    ConfigEntries expected = managedPairs();
    // Kept entries follow the six managed pairs; the comparison includes the order.
    expected.push_back({"launcher.installation.id", "i-7"});
    EXPECT_EQ(test::storedConfig("acme"), expected);
    // The file contains the database password, so no one but its owner may read it.
    EXPECT_EQ(test::fileMode(Paths::implementationConfig("acme")), 0600);

    const auto written = journal();
    ASSERT_TRUE(written);
    // A migration ends at `targetValidated`. `completed` is a separate step that the caller takes
    // later through `markCompleted`, as the end of this test does.
    EXPECT_EQ(written->stage, MigrationStage::targetValidated);
    EXPECT_EQ(written->error, std::nullopt);
    EXPECT_EQ(written->source, MigrationSource::systemPostgres);
    EXPECT_EQ(written->sourceDatabase, "acme_erp");
    EXPECT_EQ(written->targetDatabase, "acme_1");
    // The journal still names the dump although the file itself is deleted after the restore, as
    // the folder listing below shows.
    ASSERT_TRUE(written->sqlFile);
    EXPECT_EQ(written->sqlFile->parent_path(), migration().migrationsFolder());
    EXPECT_TRUE(test::matchesPattern(written->sqlFile->filename().string(), "acme-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.sql"))
        << *written->sqlFile;
    // Checked in the raw text because a decoded journal could not tell a missing `Error` from one
    // written as null.
    EXPECT_EQ(test::journalText(migration(), "acme").find("\"Error\""), std::string::npos);
    EXPECT_EQ(migrationFiles(), (std::vector<std::string>{"acme.json"}));
    EXPECT_TRUE(snapshotFiles().empty());

    // The rows arrived, of both branches; the restore dropped "mobile".
    EXPECT_EQ(databases().query("acme_1", "SELECT count(*) FROM ov_transaction;"), "46");
    EXPECT_EQ(databases().query("acme_1", "SELECT count(*) FROM ov_transaction WHERE branch=2;"), "5");
    EXPECT_EQ(databases().marker("acme_1"), "instalada");
    EXPECT_EQ(databases().query("acme_1", "SELECT count(*) FROM pg_namespace WHERE nspname='mobile';"), "0");
    // The source is copied, not moved: it has the same 46 rows as the target afterwards.
    EXPECT_EQ(installedDatabases().query("acme_erp", "SELECT count(*) FROM ov_transaction;"), "46");

    // The full list in order. The zeros follow from the dump being made without owners and grants,
    // so the normalizing step finds nothing to rewrite; the SQL file test shows it with real
    // counts.
    EXPECT_EQ(status_.lines(), (std::vector<std::string>{"Comprobando transacciones pendientes...",
                                                          "Creando copia SQL de la base instalada...",
                                                          "SQL normalizado: 0 propietarios y 0 permisos.",
                                                          "Restaurando snapshot en una base temporal...",
                                                          "Snapshot aplicado. Cursor restaurado: 45."}));
    // As long as the installed database serves, the ERP server is not asked for anything.
    EXPECT_TRUE(erp().requests().empty());

    migration().markCompleted(key_);
    EXPECT_EQ(journal()->stage, MigrationStage::completed);
}

TEST_F(MigrationRoads, UnsentTransactionsOfTheInstalledDatabaseAreRefusedWithTheirCount) {
    struct Case {
        const char* name;
        std::int64_t pending;
        std::int64_t otherBranchPending;
        // Lets a case reach states that the `ErpData` counts cannot express, such as a row with a
        // server id that is still marked unsent.
        std::string change;  // SQL run on the installed database afterwards
        std::string count;
    };
    // The last case has no pending rows to begin with. Its SQL marks two rows unsent although they
    // have a server id and takes the id from a third that is marked sent: 2 + 1 = 3. Either sign
    // alone makes a row pending.
    const Case cases[] = {
        {"three of the branch", 3, 0, "", "3"},
        {"any branch counts", 0, 2, "", "2"},
        {"sent but without a server id, or with one but not sent", 0, 0,
         "UPDATE ov_transaction SET tsent=false WHERE tserverid IN (1, 2);"
         "UPDATE ov_transaction SET tserverid=0 WHERE tserverid=3;",
         "3"},
    };
    for (const Case& c : cases) {
        // Made afresh for each case, so the rows changed by one case do not add to the count of
        // the next.
        makeInstalled(installedData(c.pending, c.otherBranchPending));
        if (!c.change.empty()) installed().execute(installedDatabase_, c.change);
        EXPECT_EQ(migrate(MigrationSource::systemPostgres),
                  "LauncherError: La base instalada tiene " + c.count +
                      " transacciones pendientes de sincronización. Inicie la implementación con la base instalada "
                      "hasta que se sincronicen y vuelva a migrar.")
            << c.name;
        const auto written = journal();
        ASSERT_TRUE(written) << c.name;
        EXPECT_EQ(written->stage, MigrationStage::failed) << c.name;
        EXPECT_EQ(written->source, MigrationSource::systemPostgres) << c.name;
        // The optional is tested first, so a journal without an error fails the case instead of
        // being dereferenced.
        EXPECT_TRUE(written->error && written->error->starts_with("La base instalada tiene " + c.count + " ")) << c.name;
    }
    // No fallback: the server was never asked, nothing was dumped or restored.
    EXPECT_TRUE(erp().requests().empty());
    EXPECT_FALSE(databases().exists("acme_1"));
    EXPECT_EQ(migrationFiles(), (std::vector<std::string>{"acme.json"}));
    // The stored connection still points to the installed database, which is what lets the user
    // start with it and send the rows, as the message asks.
    EXPECT_EQ(test::storedConfig("acme"), installedProfile());
}

TEST_F(MigrationRoads, AnInstalledDatabaseWithoutTheTransactionTableHasNothingPending) {
    test::ErpData data = installedData();
    data.transactionTable = false;
    makeInstalled(data);
    // The copy the migration is to fall back to. Without it the fallback would fail as well and
    // the test would end in an error.
    publish(erpData("del servidor", 12));
    // Counted as 0, it is dumped; its restore then finds no cursor, and the
    // server's copy takes its place.
    ASSERT_EQ(migrate(MigrationSource::systemPostgres), "<no error>");
    const std::vector<std::string> lines = status_.lines();
    // The next two checks index into the list, so a shorter one must stop the test here.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Comprobando transacciones pendientes...");
    EXPECT_EQ(lines[1], "Creando copia SQL de la base instalada...");
    EXPECT_EQ(databases().marker("acme_1"), "del servidor");
    // The journal names the source that actually delivered the data, not the one that was asked
    // for.
    EXPECT_EQ(journal()->source, MigrationSource::serverSnapshot);
}

TEST_F(MigrationRoads, AFailedDumpFallsBackToTheServerCopy) {
    makeInstalled(installedData());
    const fs::path archive = publish(erpData("del servidor", 30));
    test::ScriptTools tools;
    MigrationService::Settings settings = migrationSettings();
    // A script that reports version 15.4, so it is accepted for the installed server, and then
    // fails when asked for the dump. The text it writes to stderr is expected inside the error
    // below.
    settings.pgDump = tools.pgDump("pg_dump", "pg_dump (PostgreSQL) 15.4",
                                   "echo 'pg_dump: error: connection to server lost' >&2; exit 1");
    remakeMigration(settings);

    // The journal as the download sees it.
    std::string duringDownload;
    // Read up front so that the replaced route can still serve the real archive and the fallback
    // can succeed.
    const std::string archiveBytes = test::readFile(archive);
    // The route takes the journal's text while the migration is waiting for the download. That is
    // the one moment at which the fallback stage can be seen, because the final journal overwrites
    // it.
    erp().server().handle("GET", "/erp/snapshot/acme/download", [&](const httplib::Request&, httplib::Response& response) {
        duringDownload = test::journalText(migration(), "acme");
        response.set_content(archiveBytes, "application/gzip");
    });

    ASSERT_EQ(migrate(MigrationSource::systemPostgres), "<no error>");

    const std::string dumpError = "El backup de la base instalada falló: pg_dump: error: connection to server lost";
    const auto during = MigrationJournal::decode(duringDownload);
    ASSERT_TRUE(during) << duringDownload;
    EXPECT_EQ(during->source, MigrationSource::serverSnapshot);
    // The switch to the server is on disk before the download starts, together with the reason, so
    // an interruption at this point leaves a record of both.
    EXPECT_EQ(during->stage, MigrationStage::serverFallback);
    EXPECT_EQ(during->error, dumpError);

    const auto written = journal();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->stage, MigrationStage::targetValidated);
    // The dump's error was needed during the fallback; once the target is validated it is cleared,
    // and a finished journal carries no old failure.
    EXPECT_EQ(written->error, std::nullopt);
    EXPECT_EQ(written->source, MigrationSource::serverSnapshot);
    EXPECT_EQ(databases().marker("acme_1"), "del servidor");
    EXPECT_EQ(test::storedConfig("acme"), managedPairs());
    EXPECT_EQ(migrationFiles(), (std::vector<std::string>{"acme.json"})) << "no dump left behind";
    const std::vector<std::string> lines = status_.lines();
    // Searched for rather than compared at an index, since the lines around it belong to other
    // steps.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "La fuente seleccionada falló: " + dumpError + ". Descargando snapshot del servidor..."),
              lines.end());
}

TEST_F(MigrationRoads, AFallbackThatFailsTooGivesBothTexts) {
    makeInstalled(installedData());
    publish(erpData("del servidor", 30));
    // A file where the snapshots folder should be: the restore of the dump
    // cannot make its work file, nor the server copy its work folder.
    test::writeFile(Paths::snapshots(), "no es una carpeta");

    const std::string thrown = migrate(MigrationSource::systemPostgres);
    const std::string prefix = "LauncherError: La fuente seleccionada falló: ";
    ASSERT_TRUE(thrown.starts_with(prefix)) << thrown;
    // The two errors are joined in one message, and the second sentence marks where the first
    // error ends.
    const std::size_t joint = thrown.find(" El fallback del servidor también falló: ");
    ASSERT_NE(joint, std::string::npos) << thrown;
    // From the end of the prefix up to the joint: what remains is the first error alone.
    const std::string first = thrown.substr(prefix.size(), joint - prefix.size());
    // The path of the snapshots folder shows that the restore failed and not the dump, whose work
    // is done elsewhere.
    EXPECT_NE(first.find(Paths::snapshots().string()), std::string::npos) << first;

    const auto written = journal();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->stage, MigrationStage::failed);
    // The source had already been switched when the fallback began, so the journal names the
    // server copy even though both attempts failed.
    EXPECT_EQ(written->source, MigrationSource::serverSnapshot);
    // The journal keeps the message without the type name that the test helper puts in front.
    EXPECT_EQ(written->error, thrown.substr(std::string("LauncherError: ").size()));
    EXPECT_EQ(migrationFiles(), (std::vector<std::string>{"acme.json"}));
    EXPECT_FALSE(databases().exists("acme_1"));
    EXPECT_EQ(test::storedConfig("acme"), installedProfile());
}

TEST_F(MigrationRoads, TheServerCopySource) {
    publish(erpData("del servidor", 9));
    ASSERT_EQ(migrate(MigrationSource::serverSnapshot), "<no error>");
    EXPECT_EQ(databases().marker("acme_1"), "del servidor");
    EXPECT_EQ(journal()->stage, MigrationStage::targetValidated);
    EXPECT_EQ(journal()->source, MigrationSource::serverSnapshot);
    EXPECT_EQ(test::storedConfig("acme"), managedPairs());

    // Nothing published: the download's error, FAILED, the config as it was.
    storeInstalledProfile();
    routes().unpublish();
    const std::string thrown = migrate(MigrationSource::serverSnapshot);
    // A server copy chosen by the user has nothing to fall back to, so the download's error
    // arrives as it is, without the sentences about a failed source.
    EXPECT_TRUE(thrown.starts_with("HTTPStatusError: HTTP 404 en ")) << thrown;
    EXPECT_EQ(journal()->stage, MigrationStage::failed);
    EXPECT_EQ(test::storedConfig("acme"), installedProfile());
    EXPECT_EQ(databases().marker("acme_1"), "del servidor") << "the earlier database stays";
}

TEST_F(MigrationRoads, TheSqlFileSourceRewritesOwnersAndDropsGrants) {
    makeInstalled(installedData());
    // Grants are added so that the dump has permission lines to drop; the owner lines come from
    // the objects that belong to "useracme".
    installed().execute(installedDatabase_, "GRANT SELECT ON ov_branch TO PUBLIC; GRANT ALL ON ov_transaction TO useracme;");
    const fs::path file = files_ / "respaldo de acme.sql";
    installed().dump(installedDatabase_, file);  // as a user makes one: owners and grants included

    // The expected counts are taken from the dump itself, by how its lines begin, because their
    // number depends on what pg_dump writes for this schema.
    std::int64_t owners = 0;
    std::int64_t permissions = 0;
    for (const std::string& line : test::lines(test::readFile(file))) {
        if (line.starts_with("ALTER ") && line.find(" OWNER TO ") != std::string::npos) ++owners;
        if (line.starts_with("GRANT ") || line.starts_with("REVOKE ")) ++permissions;
    }
    // Guards against an empty proof: with no such lines in the file, a status of 0 and 0 would
    // match and show nothing.
    ASSERT_GT(owners, 0);
    ASSERT_GT(permissions, 1);

    ASSERT_EQ(migrate(MigrationSource::sqlFile, file), "<no error>");
    const std::vector<std::string> lines = status_.lines();
    ASSERT_FALSE(lines.empty());
    // The first status line is already the normalizing one: a file has no installed database to
    // count pending rows in and no dump to make.
    EXPECT_EQ(lines.front(), "SQL normalizado: " + text::fromInteger(owners) + " propietarios y " +
                                 text::fromInteger(permissions) + " permisos.");
    // The file names "useracme" as owner, so this owner shows that the lines were rewritten and
    // not merely removed.
    EXPECT_EQ(databases().query("acme_1", "SELECT tableowner FROM pg_tables WHERE tablename='ov_transaction';"),
              "orvenkast");
    EXPECT_EQ(databases().query("acme_1", "SELECT count(*) FROM ov_transaction;"), "46");
    const auto written = journal();
    // The journal records the user's own path, not a copy in the migrations folder.
    EXPECT_EQ(written->sqlFile, file);
    EXPECT_EQ(written->source, MigrationSource::sqlFile);
    EXPECT_EQ(written->stage, MigrationStage::targetValidated);
    EXPECT_TRUE(snapshotFiles().empty());
    EXPECT_EQ(test::readFile(file).empty(), false) << "the user's file stays";
}

TEST_F(MigrationRoads, ARefusedSqlFileLeavesTheManagedDatabaseAsItWas) {
    // An existing database that a refused file must not touch; its marker is checked after each
    // attempt.
    makeLocal(erpData("local", 5));
    const fs::path file = files_ / "ajeno.sql";
    // The forbidden statement stands on the second line, between two harmless ones, so the number
    // in the message is checked too. Lines are counted from 1.
    test::writeFile(file, "SET client_encoding = 'UTF8';\nCREATE ROLE intruso;\nCREATE TABLE t (a int);\n");
    EXPECT_EQ(migrate(MigrationSource::sqlFile, file),
              "LauncherError: El SQL contiene una instrucción administrativa no permitida en la línea 2.");
    EXPECT_EQ(journal()->stage, MigrationStage::failed);
    EXPECT_EQ(journal()->error, "El SQL contiene una instrucción administrativa no permitida en la línea 2.");
    EXPECT_EQ(databases().marker("acme_1"), "local");
    EXPECT_TRUE(snapshotFiles().empty()) << "the work file went";

    const fs::path other = files_ / "otro dueño.sql";
    // The second kind of refusal: the statement is an allowed one, but its owner is neither the
    // implementation's user nor one the restore knows how to replace.
    test::writeFile(other, "ALTER TABLE public.t OWNER TO userotra;\n");
    EXPECT_EQ(migrate(MigrationSource::sqlFile, other),
              "LauncherError: El SQL referencia al usuario inesperado 'userotra' en la línea 1.");
    EXPECT_EQ(databases().marker("acme_1"), "local");
}

// A chosen SQL file is a real dump with psql commands put in: the shell
// command is never run, whether it stands alone or after blanks.
TEST_F(MigrationRoads, AnSqlFileWithAPsqlShellCommandIsRefusedBeforePsqlRunsIt) {
    makeLocal(erpData("local", 5));
    makeInstalled(installedData());
    const fs::path dump = files_ / "respaldo.sql";
    installed().dump(installedDatabase_, dump);
    const std::vector<std::string> lines = test::lines(test::readFile(dump));
    // Among the SET lines at the top, where psql is past its connection and
    // before any data.
    std::size_t at = 0;
    while (at < lines.size() && !lines[at].starts_with("SET ")) ++at;
    // Without a SET line the command would never be put in, and the loop below would test an
    // unchanged dump.
    ASSERT_LT(at, lines.size());

    for (const std::string indent : {"", "  "}) {
        SCOPED_TRACE("indent '" + indent + "'");
        // One marker per variant, so a file made by the first round could not be mistaken for the
        // second. The second name has blanks, which is why the command quotes it.
        const fs::path marker = files_ / (indent.empty() ? "ejecutado" : "ejecutado tras blancos");
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            text += lines[i] + "\n";
            // Goes in after the line at index `at`, so the lines before it keep their numbers.
            if (i == at) text += indent + "\\! touch '" + marker.string() + "'\n";
        }
        const fs::path file = files_ / "con comando.sql";
        test::writeFile(file, text);
        // `at` counts from 0 and the message from 1, so the SET line is number at + 1 and the
        // command at + 2. With `at` = 4, the SET line is the fifth and the command the sixth.
        const std::string refusal =
            "El SQL contiene una instrucción administrativa no permitida en la línea " + text::fromInteger(at + 2) + ".";
        EXPECT_EQ(migrate(MigrationSource::sqlFile, file), "LauncherError: " + refusal);
        // The refusal alone would not prove much, since psql could have run the command before
        // failing; the missing file shows that it did not.
        EXPECT_FALSE(fs::exists(marker)) << "psql ran the shell command";
        EXPECT_EQ(journal()->error, refusal);
        EXPECT_EQ(databases().marker("acme_1"), "local");
        EXPECT_TRUE(snapshotFiles().empty()) << "the work file went";
    }
}

TEST_F(MigrationRoads, AnSqlFileRestoreChecksSpaceAndQuotesTheDatabaseName) {
    const fs::path dump = dumpOf(erpData("con comilla", 4));
    // The name contains a single quote, which would end an SQL literal early if it were pasted in
    // unquoted. The restore is called directly because a migration for acme uses a plain name.
    migration().restoreSQLFile(dump, "acme'1", "useracme", status_.callback());
    EXPECT_EQ(databases().marker("acme'1"), "con comilla");
    // Again, now that it exists: replaced, not refused.
    migration().restoreSQLFile(dumpOf(erpData("otra vez", 4)), "acme'1", "useracme", status_.callback());
    EXPECT_EQ(databases().marker("acme'1"), "otra vez");

    // The fixture reports this value as free space: 100 × 1024 × 1024 bytes, the 100 MB of the
    // message and less than the 512 MB it asks for.
    freeSpace_ = 100 * 1024 * 1024;
    // An empty status callback is passed here, and the expected refusal must still come back as
    // the error.
    EXPECT_EQ(test::thrownError([&] { migration().restoreSQLFile(dump, "acme_1", "useracme", {}); }),
              "LauncherError: Espacio insuficiente: se necesitan al menos 512 MB libres y hay 100 MB.");
    // The refusal comes before any database or work file is created, so there is nothing to clean
    // up.
    EXPECT_FALSE(databases().exists("acme_1"));
    EXPECT_TRUE(snapshotFiles().empty());
}

TEST_F(MigrationRoads, TheRestoredDatabaseMustHoldTheTablesAndTheBranch) {
    test::ErpData noTransactions = erpData("x");
    noTransactions.transactionTable = false;
    test::ErpData deletedBranch = erpData("x");
    deletedBranch.branchDeleted = true;
    struct Case {
        const char* name;
        test::ErpData data;
        std::string change;  // SQL on the database afterwards
        // The branch to look for, not the one in the data: the case without a row asks for branch
        // 2 in a database made for branch 1.
        std::int64_t branch;
        bool passes;
    };
    // Four ways to lack a required table or branch row, and one where the table exists but in
    // another schema. All give the same message, so the case name is what tells them apart. A row
    // marked deleted counts as no row.
    const Case cases[] = {
        {"tables and the branch's row", erpData("x"), "", 1, true},
        {"no ov_transaction", noTransactions, "", 1, false},
        {"no ov_branch", erpData("x"), "DROP TABLE ov_branch;", 1, false},
        {"no row of the branch", erpData("x"), "", 2, false},
        {"the branch's row deleted", deletedBranch, "", 1, false},
        {"ov_branch in another schema only", erpData("x"), "CREATE SCHEMA otra; ALTER TABLE ov_branch SET SCHEMA otra;",
         1, false},
    };
    for (const Case& c : cases) {
        // The same name is used for each case and `create` starts it afresh, so a dropped or moved
        // table does not carry over.
        databases().create("validada", c.data);
        if (!c.change.empty()) databases().query("validada", c.change);
        EXPECT_EQ(test::thrownError([&] { MigrationServiceProbe::validateTarget(migration(), "validada", c.branch); }),
                  c.passes ? "<no error>"
                           : "LauncherError: La base restaurada no contiene la sucursal o las tablas requeridas.")
            << c.name;
    }
    // A database that cannot be opened is reported as a failed query, not as a missing table, so
    // the two causes stay distinct.
    const std::string missing =
        test::thrownError([&] { MigrationServiceProbe::validateTarget(migration(), "no_existe", 1); });
    EXPECT_TRUE(missing.starts_with("LauncherError: La consulta a PostgreSQL falló: ")) << missing;
}

TEST_F(MigrationRoads, TheInstalledServerIsReachedOnlyWithTheStoredPassword) {
    makeInstalled(installedData());
    // Differs from `right` below in the password alone, so the refusal can come from nothing else.
    // It also shows that the installed server does ask for a password over TCP.
    const ExternalDatabaseProfile wrong{"127.0.0.1", installed().port(), installedDatabase_, "useracme", "otra", 1};
    const std::string thrown = test::thrownError([&] { MigrationServiceProbe::querySource(migration(), "SELECT 1;", wrong); });
    // Queries on the source have their own opening words, different from those for the managed
    // server, so a reader can tell which of the two servers failed.
    EXPECT_TRUE(thrown.starts_with("LauncherError: La verificación de la base instalada falló: ")) << thrown;
    EXPECT_NE(thrown.find("password authentication failed"), std::string::npos) << thrown;

    const ExternalDatabaseProfile right{"127.0.0.1", installed().port(), installedDatabase_, "useracme",
                                        installedPassword_, 1};
    // The stored password has blanks, quotes and an equals sign, so this login also shows that it
    // reaches the server unaltered.
    EXPECT_EQ(MigrationServiceProbe::querySource(migration(), "SELECT current_user;", right), "useracme");
    // A real dump with the managed pg_dump, chosen for the server's 15.
    EXPECT_EQ(MigrationServiceProbe::selectPgDump(migration(), right), migration().settings().pgDump);
    MigrationServiceProbe::dumpSource(migration(), right, files_ / "real.sql");
    const std::string dump = test::readFile(files_ / "real.sql");
    EXPECT_NE(dump.find("CREATE TABLE public.ov_transaction"), std::string::npos);
    // Owners and grants are left out when the dump is made, which is why the installed road
    // reports 0 of each while a user's own file does not.
    EXPECT_EQ(dump.find("OWNER TO"), std::string::npos);
    EXPECT_EQ(dump.find("GRANT "), std::string::npos);
}

}  // namespace
}  // namespace orvenkast
