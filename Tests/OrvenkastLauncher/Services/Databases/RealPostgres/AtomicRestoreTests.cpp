// The swap of a restored dump into the managed server: replaced or left as
// it was, never missing; the recovery of a database left under its previous
// name; what killed restores left; one restore of a database at a time.

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stop_token>
#include <thread>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "Services/Databases/SQLSanitizer.hpp"
#include "SnapshotFixture.hpp"
#include "Support/ManualClock.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::erpData;

class AtomicRestore : public test::SnapshotFixture {
protected:
    std::string restore(const std::string& database, const fs::path& dump, bool localExists,
                        const StatusCallback& status = {}) {
        return test::thrownError([&] { service().restoreAtomically(server().client(), database, dump, localExists, status); });
    }
    fs::path withTail(const fs::path& dump, const std::string& name, const std::string& head, const std::string& tail) {
        const fs::path changed = files_ / name;
        test::writeFile(changed, head + test::readFile(dump) + tail);
        return changed;
    }
    /// Sets a file's modification time `age` back.
    static void age(const fs::path& path, std::chrono::seconds age) {
        const auto when = std::chrono::system_clock::now() - age;
        const timeval times[2] = {{std::chrono::system_clock::to_time_t(when), 0},
                                  {std::chrono::system_clock::to_time_t(when), 0}};
        ASSERT_EQ(::lutimes(path.c_str(), times), 0);
    }
};

TEST_F(AtomicRestore, ReplacesOrLeavesTheDatabaseAsItWas) {
    const fs::path fresh = dumpOf(erpData("new", 77));
    const fs::path syntaxError = withTail(fresh, "syntax.sql", "", "SELEC roto;\n");
    std::string notices;
    for (int i = 0; i < 3000; ++i) notices += "DROP TABLE IF EXISTS nada_" + std::to_string(i) + ";\n";
    const fs::path flood = withTail(fresh, "flood.sql", notices, "SELEC roto;\n");
    test::ErpData noTable = erpData("new");
    noTable.transactionTable = false;
    const fs::path withoutTransactions = dumpOf(noTable);
    const fs::path empty = dumpOf(erpData("empty", 0));

    struct Case {
        const char* name;
        bool oldDatabase;
        fs::path dump;
        bool localExists;
        std::string error;   // prefix; "<no error>" for success
        std::string marker;  // what the target holds afterwards ("" for missing)
        std::string lastLine = {};
    };
    const Case cases[] = {
        {"replaces the old database", true, fresh, true, "<no error>", "new", "Snapshot aplicado. Cursor restaurado: 77."},
        {"creates a missing one", false, fresh, false, "<no error>", "new"},
        {"a database the caller knew of but that went meanwhile", false, fresh, true, "<no error>", "new"},
        {"a database the caller did not know of is never replaced", true, fresh, false,
         "LauncherError: La administración de PostgreSQL falló: ERROR:  ", "old"},
        {"a dump failing on its last line", true, syntaxError, true,
         "LauncherError: La restauración del snapshot falló: psql:", "old"},
        {"an ERROR after thousands of NOTICE lines still shows", true, flood, true,
         "LauncherError: La restauración del snapshot falló: psql:", "old"},
        {"a dump without ov_transaction", true, withoutTransactions, true,
         "LauncherError: La consulta a PostgreSQL falló: ERROR:  ", "old"},
        {"an empty ov_transaction", true, empty, true, "<no error>", "empty",
         "Snapshot aplicado. La implementación todavía no tiene transacciones."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.oldDatabase) makeLocal(erpData("old", 5));
        else databases().drop(database_);
        test::StatusRecorder status;
        const std::string error = restore(database_, c.dump, c.localExists, status.callback());
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
        // The server's own text names the database or the table (in the
        // cluster's language).
        if (error.find("La administración") != std::string::npos) {
            EXPECT_NE(error.find("acme_1"), std::string::npos) << error;
        }
        if (error.find("La consulta") != std::string::npos) {
            EXPECT_NE(error.find("ov_transaction"), std::string::npos) << error;
        }
        if (error.find("La restauración del snapshot falló") != std::string::npos) {
            EXPECT_NE(error.find("ERROR:"), std::string::npos) << error;
            EXPECT_NE(error.find("roto"), std::string::npos) << error;
            EXPECT_EQ(error.find("NOTICE"), std::string::npos) << error;
            EXPECT_EQ(error.find("NOTICIA"), std::string::npos) << error;
        }
        EXPECT_EQ(databases().exists(database_), !c.marker.empty());
        if (!c.marker.empty()) {
            EXPECT_EQ(databases().marker(database_), c.marker);
        }
        EXPECT_TRUE(restoreLeftovers().empty()) << restoreLeftovers().front();
        if (c.error == "<no error>") {
            EXPECT_EQ(databases().query(database_, "SELECT count(*) FROM pg_namespace WHERE nspname='mobile';"), "0");
            ASSERT_GE(status.lines().size(), 2u);
            EXPECT_EQ(status.lines().front(), "Restaurando snapshot en una base temporal...");
            if (!c.lastLine.empty()) {
                EXPECT_EQ(status.lines().back(), c.lastLine);
            }
        }
    }
}

TEST_F(AtomicRestore, NamesWithBothQuotesAreQuotedInEveryStatement) {
    const std::string odd = "we\"ird'na me";
    EXPECT_EQ(restore(odd, dumpOf(erpData("first", 3)), false), "<no error>");
    EXPECT_EQ(databases().marker(odd), "first");
    EXPECT_EQ(restore(odd, dumpOf(erpData("second", 4)), true), "<no error>");
    EXPECT_EQ(databases().marker(odd), "second");
    EXPECT_TRUE(restoreLeftovers().empty());
    EXPECT_EQ(SnapshotService::temporaryName(odd, 42), "ovsnap_" + SnapshotService::tag(odd) + "_42");
    EXPECT_EQ(SnapshotService::tag(odd), SnapshotService::tag(std::string(odd)));
    EXPECT_EQ(SnapshotService::tag("acme_1").size(), 8u);
}

TEST_F(AtomicRestore, ADatabaseLeftUnderItsPreviousNameIsPutBack) {
    const std::string previous = SnapshotService::previousName(database_);
    const auto moveAside = [&] {
        databases().drop(previous);
        makeLocal(erpData("old", 100, 3));
        server().client().admin("ALTER DATABASE acme_1 RENAME TO " + previous + ";");
    };

    moveAside();
    EXPECT_TRUE(service().localDatabaseExists(key_));
    EXPECT_EQ(databases().marker(database_), "old");
    EXPECT_FALSE(databases().exists(previous));
    EXPECT_EQ(diagnosticCount("no existía; se recuperó su copia anterior " + previous), 1u);

    // The start's decision finds it back with its unsent transactions.
    moveAside();
    routes().setCursor("20000");
    EXPECT_FALSE(service().applyIfNeeded(key_, status_.callback()));
    EXPECT_EQ(status_.lines(), (std::vector<std::string>{"Hay 3 transacciones locales pendientes; se omitirá el snapshot."}));
    EXPECT_EQ(databases().query(database_, "SELECT count(*) FROM ov_transaction WHERE tserverid=0 AND deleted=false AND branch=1;"),
              "3");

    // A restore puts it back first, then replaces it, also for a caller that
    // saw it missing.
    moveAside();
    EXPECT_EQ(restore(database_, dumpOf(erpData("new", 8)), false), "<no error>");
    EXPECT_EQ(databases().marker(database_), "new");
    EXPECT_TRUE(restoreLeftovers().empty());

    // Both present: nothing to put back.
    makeLocal(erpData("old", 1));
    databases().create(previous, erpData("older", 1));
    EXPECT_FALSE(service().recoverDatabase(database_));
    EXPECT_EQ(databases().marker(database_), "old");
}

TEST_F(AtomicRestore, WhatKilledRestoresLeftIsRemoved) {
    const std::string tag = SnapshotService::tag(database_);
    const std::string dead = "ovsnap_" + tag + "_" + std::to_string(test::deadProcessID());
    const std::string alive = "ovsnap_" + tag + "_" + std::to_string(::getppid());
    const std::string otherTag = "ovsnap_" + SnapshotService::tag("other_1") + "_" + std::to_string(test::deadProcessID());
    const std::string notAPid = "ovsnap_" + tag + "_12x";
    const std::string likeWildcards = "ovsnapX" + tag + "X" + std::to_string(test::deadProcessID());
    for (const auto& name : {dead, alive, otherTag, notAPid, likeWildcards}) databases().create(name, erpData("left"));

    const fs::path snapshots = Paths::snapshots();
    fs::create_directories(snapshots);
    const std::string deadPid = std::to_string(test::deadProcessID());
    const std::string livePid = std::to_string(::getppid());
    fs::create_directories(snapshots / ("work-" + deadPid + "-AAAA"));
    test::writeFile(snapshots / ("work-" + deadPid + "-AAAA") / "restore-compatible.sql", "x");
    fs::create_directories(snapshots / ("work-" + livePid + "-BBBB"));
    test::writeFile(snapshots / ("sanitized-" + deadPid + "-x.sql"), "x");
    test::writeFile(snapshots / ("sanitized-" + livePid + "-x.sql"), "x");
    test::writeFile(snapshots / "acme-OLD.tar.gz.part", "x");
    test::writeFile(snapshots / "acme-NEW.tar.gz.part", "x");
    test::writeFile(snapshots / ".acme-OLD.tar.gz.part.download-a1b2c3", "x");
    test::writeFile(snapshots / "keep.txt", "x");
    age(snapshots / "acme-OLD.tar.gz.part", 14400s);
    age(snapshots / ".acme-OLD.tar.gz.part.download-a1b2c3", 14401s);
    age(snapshots / "acme-NEW.tar.gz.part", 14390s);

    service().removeLeftovers(database_);

    auto names = databases().databases();
    EXPECT_EQ(std::count(names.begin(), names.end(), dead), 0);
    for (const auto& kept : {alive, otherTag, notAPid, likeWildcards}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), kept), 1) << kept;
    }
    EXPECT_EQ(snapshotFiles(), (std::vector<std::string>{"acme-NEW.tar.gz.part", "keep.txt",
                                                         "sanitized-" + livePid + "-x.sql", "work-" + livePid + "-BBBB"}));

    // A restore of the database does the same on its way.
    databases().create(dead, erpData("left"));
    EXPECT_EQ(restore(database_, dumpOf(erpData("new", 2)), false), "<no error>");
    names = databases().databases();
    EXPECT_EQ(std::count(names.begin(), names.end(), dead), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), alive), 1);
}

TEST_F(AtomicRestore, OneRestoreOfADatabaseAtATime) {
    makeLocal(erpData("old", 5));
    const fs::path dump = dumpOf(erpData("new", 6));
    const fs::path lockFile = server().settings().root / ("restore-" + SnapshotService::tag(database_) + ".lock");
    std::stop_source stop;
    std::string error;
    {
        // Another launcher holds the lock: the restore waits until its stop.
        const ExclusiveFileLock held(lockFile, *Clock::system(), {});
        auto waiting = test::runOnThread([&] {
            error = test::thrownError(
                [&] { service().restoreAtomically(server().client(), database_, dump, true, {}, stop.get_token()); });
        });
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(databases().marker(database_), "old");
        stop.request_stop();
        EXPECT_EQ(test::thrownError(waiting.join()), "<no error>");
    }
    EXPECT_EQ(error, "CancellationError: La operación fue cancelada.");
    EXPECT_EQ(databases().marker(database_), "old");
    EXPECT_EQ(test::fileMode(lockFile), 0600);

    // Once it is free the restore runs; the lock file stays for the next one.
    EXPECT_EQ(restore(database_, dump, true), "<no error>");
    EXPECT_EQ(databases().marker(database_), "new");
    EXPECT_TRUE(fs::exists(lockFile));
}

TEST_F(AtomicRestore, ARealDumpSanitisedAndRestored) {
    // A database owned by "useracme" with grants, dumped by the package's pg_dump.
    const fs::path dump = dumpOf(erpData("migrated", 9));
    const std::string text = test::readFile(dump);
    ASSERT_NE(text.find("OWNER TO useracme;"), std::string::npos);
    ASSERT_NE(text.find("GRANT "), std::string::npos);
    ASSERT_NE(text.find("\\restrict "), std::string::npos);
    const fs::path sanitized = files_ / "sanitized.sql";
    const SQLSanitizer::Result result = SQLSanitizer::sanitize(dump, sanitized, "useracme");
    // Two tables, the sequence, the schema and its table; the grant to
    // PUBLIC (the owner's own rights are its default and not dumped).
    EXPECT_EQ(result.owners, 5);
    EXPECT_EQ(result.permissions, 1);
    const std::string out = test::readFile(sanitized);
    EXPECT_EQ(out.find("OWNER TO useracme"), std::string::npos);
    EXPECT_EQ(out.find("GRANT "), std::string::npos);
    EXPECT_NE(out.find("OWNER TO orvenkast;"), std::string::npos);
    EXPECT_EQ(out.find("\\restrict"), std::string::npos);
    EXPECT_EQ(out.find("default_table_access_method"), std::string::npos);

    EXPECT_EQ(restore("acme_2", sanitized, false), "<no error>");
    EXPECT_EQ(databases().marker("acme_2"), "migrated");
    EXPECT_EQ(databases().query("acme_2", "SELECT string_agg(DISTINCT tableowner, ',') FROM pg_tables WHERE schemaname='public';"),
              "orvenkast");

    // Refused for another expected role, naming the line.
    const std::string error = test::thrownError([&] { SQLSanitizer::sanitize(dump, files_ / "x.sql", "userotro"); });
    EXPECT_TRUE(error.starts_with("LauncherError: El SQL referencia al usuario inesperado 'useracme' en la línea ")) << error;
}

}  // namespace
}  // namespace orvenkast
