// The migration's steps that need no real server: the confirmation and the
// checks before any journal, the journal's first save, the error log, the
// completion mark, the configuration merge, the manual connection, and the
// installed server's tools as shell scripts (the queries, the pg_dump
// choice, the dump). The roads through real servers are in
// MigrationRealPostgres/.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "MigrationServiceProbe.hpp"
#include "MigrationTestSupport.hpp"
#include "Services/Databases/MigrationService.hpp"
#include "Services/Databases/SnapshotService.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/ManualClock.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ConfigEntries;

// Most tests migrate this key. Its name serves as the confirmation text and as the journal's file
// name, and with the stored branch 3 it gives the managed database name acme_3. The second field
// is what a manual connection stores as enterprise.name.
const ImplementationKey kAcme{"acme", "Acme S.A.", "PROD"};

// googletest builds a new fixture for each test, so the clock, the tools folder and the calls
// recorded in it start afresh every time. Services are made on demand by the helpers below, after
// a test has stored the configuration or written the scripts it needs.
class MigrationServiceTest : public ::testing::Test {
protected:
    // Uses the two tool paths of the fixture, where no program exists. A test that calls this form
    // therefore covers steps that end before psql or pg_dump could do any work.
    MigrationService service(std::vector<std::string> patterns = {}) {
        return MigrationService(test::migrationSettings(psql_, pgDump_, std::move(patterns), clock_));
    }
    // For tests that write their own scripts. The clock is still the fixture's, so advancing it
    // moves the time of these services too.
    MigrationService service(const fs::path& psql, const fs::path& pgDump, std::vector<std::string> patterns = {}) {
        return MigrationService(test::migrationSettings(psql, pgDump, std::move(patterns), clock_));
    }

    // The password holds an equals sign and a quote on purpose: it must reach the tools unchanged,
    // and a split at the equals sign or a pass through shell quoting would alter it.
    ExternalDatabaseProfile profile() const { return {"db.local", 5433, "acme_erp", "useracme", "s3cr=t'x", 3}; }

    // Shared with the services, so a test can move time after it has built one. The start shows in
    // the expected texts as 2023-11-14T22:13:20Z, and those change if the start does.
    std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
    // Must stay above psql_ and pgDump_: members are initialised in declaration order, and both
    // initialisers call tools_.folder().
    test::ScriptTools tools_;
    fs::path psql_ = tools_.folder() / "missing-psql";
    fs::path pgDump_ = tools_.folder() / "missing-pg_dump";
};

// --- before any journal --------------------------------------------------------

TEST_F(MigrationServiceTest, TheConfirmationIsTrimmedOfBlanksAndTabsAndComparedAfterNFC) {
    // The implementation's name is part of each case because normalisation has to work in both
    // directions, with the composed form on either side.
    struct Case {
        const char* name;
        std::string implementation;
        std::string confirmation;
        bool accepted;
    };
    // The two spellings look the same but differ in bytes: the composed é is C3 A9, the decomposed
    // one is the letter e followed by CC 81. A plain byte comparison would refuse one typed for
    // the other.
    const std::string composed = "Caf\xC3\xA9";      // "Café", é as one code point
    const std::string decomposed = "Cafe\xCC\x81";   // e and a combining acute accent
    // Trimming covers blanks, tabs and Unicode space separators but not line breaks, so "acme\n"
    // is refused. The literal with the no-break space is split before "acme" because a hexadecimal
    // escape takes every hex digit that follows, and the a and c would become part of it.
    const Case cases[] = {
        {"the name itself", "acme", "acme", true},
        {"blanks and tabs around it", "acme", " \t acme\t  ", true},
        {"a no-break space and an ideographic space (both Zs)", "acme", "\xC2\xA0" "acme\xE3\x80\x80", true},
        {"another letter case", "acme", "Acme", false},
        {"a line break after it", "acme", "acme\n", false},
        {"a blank inside", "acme", "ac me", false},
        {"empty", "acme", "", false},
        {"NFD typed for an NFC name", composed, decomposed, true},
        {"NFC typed for an NFD name", decomposed, composed, true},
        {"the accent in capitals", composed, "CAF\xC3\x89", false},
    };
    // No configuration is stored for any case. The two possible errors then tell the outcome
    // apart: a refused confirmation stops at its own text, while an accepted one gets as far as
    // reading the profile and fails there.
    for (const Case& c : cases) {
        const ImplementationKey key{c.implementation, "Acme", "PROD"};
        MigrationService migration = service();
        const std::string thrown = test::thrownError(
            [&] { migration.migrate(key, MigrationSource::sqlFile, std::nullopt, c.confirmation, {}); });
        // Accepted, the next check speaks: there is no stored profile.
        const std::string expected =
            c.accepted ? "LauncherError: Configuración anterior inválida: No existe " +
                             Paths::implementationConfig(c.implementation).string() + "."
                       : "LauncherError: La confirmación no coincide con la implementación.";
        EXPECT_EQ(thrown, expected) << c.name;
        // Holds for accepted confirmations as well, since the profile is read before the first
        // journal is saved.
        EXPECT_FALSE(fs::exists(migration.migrationsFolder())) << c.name << ": no journal";
    }
}

TEST_F(MigrationServiceTest, AProfileThatCannotBeReadIsRefusedWithItsOwnTextBeforeAnyJournal) {
    // Host, port and branch are left out. The file exists and can be parsed, so the error comes
    // from the missing values and not from a missing file as in the confirmation test.
    test::storeConfig("acme", {{"postgres.database", "acme_erp"}, {"postgres.user", "u"}, {"postgres.password", "p"}});
    MigrationService migration = service();
    EXPECT_EQ(test::thrownError([&] { migration.migrate(kAcme, MigrationSource::sqlFile, std::nullopt, "acme", {}); }),
              "LauncherError: Configuración anterior inválida: Faltan datos PostgreSQL o la sucursal no es válida.");
    EXPECT_FALSE(fs::exists(migration.migrationsFolder()));
}

// The managed database is named after the implementation and its branch, with dev_ in front in DEV
// mode. PostgreSQL keeps only 63 bytes of an identifier, so a longer name has to be refused and
// not cut.
TEST_F(MigrationServiceTest, ATargetThatIsNoSafeIdentifierIsRefusedBeforeAnyJournal) {
    // An empty target means that the expected name is built from the key in the loop, which spares
    // the case with the generated name from writing it twice.
    struct Case {
        const char* name;
        ImplementationKey key;
        std::string target;
    };
    // The three long names all come to 64 bytes, one too many: 62 letters plus "_3"; 31 times the
    // two-byte ñ plus "_3", which is only 33 characters; and "dev_" plus 58 letters plus "_3". The
    // ñ case shows that bytes are counted, not characters.
    const Case cases[] = {
        {"a hyphen", {"mi-empresa", "Mi Empresa", "PROD"}, "mi-empresa_3"},
        {"64 bytes with the branch", {std::string(62, 'a'), "A", "PROD"}, std::string(62, 'a') + "_3"},
        {"33 characters but 64 bytes", {[] { std::string n; for (int i = 0; i < 31; ++i) n += "\xC3\xB1"; return n; }(), "N", "PROD"}, ""},
        {"past 63 bytes with DEV's prefix", {std::string(58, 'b'), "B", "DEV"}, "dev_" + std::string(58, 'b') + "_3"},
    };
    for (const Case& c : cases) {
        const std::string target = c.target.empty() ? c.key.name + "_3" : c.target;
        test::resetProcessState();
        test::storeConfig(c.key.name, test::profileEntries("127.0.0.1", 5432, "erp", "u", "p", 3));
        MigrationService migration = service();
        // The confirmation is the key's own name and the stored profile is complete, so both
        // earlier checks pass and the target name is the first thing that can fail.
        EXPECT_EQ(test::thrownError(
                      [&] { migration.migrate(c.key, MigrationSource::sqlFile, std::nullopt, c.key.name, {}); }),
                  "LauncherError: No se puede migrar: el nombre de la base administrada (" + target +
                      ") no es un identificador seguro.")
            << c.name;
        EXPECT_FALSE(fs::exists(migration.migrationsFolder())) << c.name;
    }
    // The longest name that fits still passes this check (and stops at the missing file).
    test::resetProcessState();
    // 61 letters plus "_3" make exactly 63 bytes, the other side of the limit from the 64-byte
    // cases above.
    const ImplementationKey fits{std::string(61, 'c'), "C", "PROD"};
    test::storeConfig(fits.name, test::profileEntries("127.0.0.1", 5432, "erp", "u", "p", 3));
    MigrationService migration = service();
    EXPECT_EQ(test::thrownError([&] { migration.migrate(fits, MigrationSource::sqlFile, std::nullopt, fits.name, {}); }),
              "LauncherError: Seleccione un archivo SQL.");
}

TEST_F(MigrationServiceTest, AFileWhereTheMigrationsFolderShouldBeFailsTheFirstSaveWithoutAFailedRecord) {
    test::storeConfig("acme", test::profileEntries("127.0.0.1", 5432, "acme_erp", "useracme", "p", 3));
    MigrationService migration = service();
    // A regular file now has the folder's path, so the folder can't be created and the journal has
    // nowhere to go. This has to happen before migrate, whose first save is the step under test.
    test::writeFile(migration.migrationsFolder(), "not a folder");
    const std::string thrown =
        test::thrownError([&] { migration.migrate(kAcme, MigrationSource::sqlFile, std::nullopt, "acme", {}); });
    // The error keeps its own type and names the path. It isn't replaced by a second error from an
    // attempt to record the failure in the same unusable place.
    EXPECT_TRUE(thrown.starts_with("FileError: ")) << thrown;
    EXPECT_NE(thrown.find(migration.migrationsFolder().string()), std::string::npos) << thrown;
    // The file in the way is left as it was, neither replaced nor removed to make room for the
    // folder.
    EXPECT_EQ(test::readFile(migration.migrationsFolder()), "not a folder");
    EXPECT_EQ(test::storedConfig("acme"), test::profileEntries("127.0.0.1", 5432, "acme_erp", "useracme", "p", 3));
}

// Unlike the refusals above, this one comes after the journal has been opened, so the failure must
// be on disk as well as thrown.
TEST_F(MigrationServiceTest, TheSqlFileSourceWithoutAFileEndsFailedWithItsText) {
    test::storeConfig("acme", test::profileEntries("127.0.0.1", 5432, "acme_erp", "useracme", "p", 3));
    MigrationService migration = service();
    EXPECT_EQ(test::thrownError([&] { migration.migrate(kAcme, MigrationSource::sqlFile, std::nullopt, "acme", {}); }),
              "LauncherError: Seleccione un archivo SQL.");
    // The whole text is compared, which fixes the key order, the two-space indent and the absence
    // of a final line break. The Error value is the message without the type prefix that
    // thrownError puts before it.
    EXPECT_EQ(test::journalText(migration, "acme"),
              "{\n"
              "  \"Implementation\": \"acme\",\n"
              "  \"Branch\": 3,\n"
              "  \"SourceDatabase\": \"acme_erp\",\n"
              "  \"TargetDatabase\": \"acme_3\",\n"
              "  \"Source\": \"SqlFile\",\n"
              "  \"Stage\": \"FAILED\",\n"
              "  \"UpdatedAt\": \"2023-11-14T22:13:20Z\",\n"
              "  \"Error\": \"Seleccione un archivo SQL.\"\n"
              "}");
    // The journal is readable by its owner alone, and so is the folder, which also receives the
    // SQL dumps.
    EXPECT_EQ(test::fileMode(migration.journalFile("acme")), 0600);
    EXPECT_EQ(test::fileMode(migration.migrationsFolder()), 0700);
    // The configuration is only ever rewritten after a validated restore.
    EXPECT_EQ(test::storedConfig("acme"), test::profileEntries("127.0.0.1", 5432, "acme_erp", "useracme", "p", 3));
}

// restoreSQLFile is called directly here, without migrate, so no journal or profile plays a part
// and the file check is the first thing that can refuse.
TEST_F(MigrationServiceTest, AnEmptyOrMissingSqlFileIsRefusedBeforeAnyFolderOrWorkFile) {
    MigrationService migration = service();
    const test::TemporaryDirectory folder;
    test::writeFile(folder / "empty.sql", "");
    fs::create_directory(folder / "a-folder.sql");
    // A symbolic link can be made before its target exists. The target then gets real content, so
    // link.sql is refused for being a link and not for being empty or broken.
    fs::create_symlink(folder / "elsewhere.sql", folder / "link.sql");
    test::writeFile(folder / "elsewhere.sql", "SELECT 1;\n");
    for (const char* name : {"empty.sql", "missing.sql", "a-folder.sql", "link.sql"}) {
        EXPECT_EQ(test::thrownError([&] { migration.restoreSQLFile(folder / name, "acme_3", "useracme", {}); }),
                  "LauncherError: El archivo SQL no existe o está vacío.")
            << name;
    }
    // The check on the file comes first: a refused file leaves no snapshots folder behind.
    EXPECT_FALSE(fs::exists(migration.settings().snapshots));
}

TEST_F(MigrationServiceTest, ThePendingAnswerMustReadAsZeroAndIsQuotedAsReturnedOtherwise) {
    // A snapshot service whose server is nowhere: the fallback fails at once,
    // which shows that the pending check let the migration go on.
    const test::TemporaryDirectory locks;
    // Only the address, the token source and the lock folder are replaced. The token is a fixed
    // text, so the fallback gets as far as connecting, and the closed port then makes it fail
    // without any outside server.
    SnapshotService::Settings snapshotSettings = SnapshotService::Settings::builtIn();
    const URL nowhere = URL::fromTrusted("http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort()));
    snapshotSettings.baseURL = [nowhere](std::string_view, std::string_view) { return nowhere; };
    snapshotSettings.bearerSource = {[](const ImplementationKey&, bool) { return std::string("token"); },
                                     [](const ImplementationKey&) {}};
    snapshotSettings.lockFolder = locks.path();
    // Declared outside the loop because the migration settings hold a plain pointer to it; it has
    // to outlive every MigrationService built below.
    SnapshotService snapshots(snapshotSettings);

    // refusedWith is the answer as the error must quote it, or nullopt when the migration is to go
    // on. An empty string is a third state: refused, with nothing to quote.
    struct Case {
        const char* name;
        std::string tablePresent;  // the answer to the table test
        std::string count;         // the answer to the count, as psql prints it
        std::optional<std::string> refusedWith;
    };
    // The answer has to read as a whole number equal to zero, so "0.0" is refused although its
    // value is zero. In the two cases where the table test doesn't answer 1 the count would say 9;
    // if it were asked for, the migration would be refused, so going on shows that it is not.
    const Case cases[] = {
        {"0", "1", "0", std::nullopt},
        {"0 between blanks and line breaks", "1", " 0 \n", std::nullopt},
        {"+0 and -0 are 0", "1", "+0", std::nullopt},
        {"no table: 0 without counting", "0", "9", std::nullopt},
        {"a table test answer other than 1", "t", "9", std::nullopt},
        {"3", "1", "3", "3"},
        {"empty", "1", "", ""},
        {"not a number", "1", "muchas", "muchas"},
        {"a decimal point", "1", "0.0", "0.0"},
    };
    for (const Case& c : cases) {
        test::resetProcessState();
        test::storeConfig("acme", test::profileEntries("127.0.0.1", 5432, "acme_erp", "useracme", "p", 3));
        test::ScriptTools tools;
        // The script answers by the text of the query: first the table test, then the count, and
        // any other query fails with exit code 2. That last branch makes the installed server's
        // copy fail right after the pending check. The count serves as printf's format, so a new
        // case must not contain a percent sign or a single quote.
        const fs::path psql = tools.write(
            "psql", "case \"$command\" in\n"
                    "  *to_regclass*) printf '%s\\n' '" + c.tablePresent + "';;\n"
                    "  *'count(*)'*) printf '" + c.count + "';;\n"
                    "  *) echo 'psql: error: no version here' >&2; exit 2;;\n"
                    "esac");
        MigrationService::Settings settings = test::migrationSettings(psql, tools.folder() / "pg_dump", {}, clock_);
        // Without this the fallback would not use the service prepared above, and its part of the
        // error would not depend on the closed port.
        settings.snapshotService = &snapshots;
        MigrationService migration(settings);
        test::StatusRecorder status;
        const std::string thrown = test::thrownError(
            [&] { migration.migrate(kAcme, MigrationSource::systemPostgres, std::nullopt, "acme", status.callback()); });
        // Tests whether the optional has a value, not whether its text is empty. The case with an
        // empty answer therefore takes this branch and expects two blanks in a row in the message.
        if (c.refusedWith) {
            EXPECT_EQ(thrown, "LauncherError: La base instalada tiene " + *c.refusedWith +
                                  " transacciones pendientes de sincronización. Inicie la implementación con la base "
                                  "instalada hasta que se sincronicen y vuelva a migrar.")
                << c.name;
            // One status line only: the refusal comes before any copy is announced, and the
            // fallback isn't tried either.
            EXPECT_EQ(status.lines(), (std::vector<std::string>{"Comprobando transacciones pendientes..."})) << c.name;
        } else {
            // Both failures are joined in one message, the installed server's first. The line
            // break that psql's error output ends with has become a single blank. What follows the
            // prefix depends on the system's network error and isn't compared.
            EXPECT_TRUE(thrown.starts_with("LauncherError: La fuente seleccionada falló: La verificación de la base "
                                           "instalada falló: psql: error: no version here El fallback del servidor "
                                           "también falló: "))
                << c.name << ": " << thrown;
            const auto lines = status.lines();
            // ASSERT and not EXPECT, because the next check reads lines[1] and would go out of
            // bounds on a shorter list.
            ASSERT_GE(lines.size(), 2u) << c.name;
            EXPECT_EQ(lines[1], "Creando copia SQL de la base instalada...") << c.name;
        }
        const auto journal = migration.journal(kAcme);
        ASSERT_TRUE(journal) << c.name;
        EXPECT_EQ(journal->stage, MigrationStage::failed) << c.name;
        // The journal names the source tried last. A refusal stays with systemPostgres, while a
        // failed copy moves on to serverSnapshot before it fails for good.
        EXPECT_EQ(journal->source, c.refusedWith ? MigrationSource::systemPostgres : MigrationSource::serverSnapshot)
            << c.name;
        EXPECT_EQ(journal->sqlFile, std::nullopt) << c.name;
        // The folder is listed in full, so a dump left under any name makes the comparison fail
        // and not just one with an expected name.
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(migration.migrationsFolder())) {
            files.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(files, (std::vector<std::string>{"acme.json"})) << c.name << ": no dump left";
    }
}

// --- the error log and the completion mark ----------------------------------------

TEST_F(MigrationServiceTest, AFailureRecordIsByteExactAndANewLogIsPrivateWhateverTheUmask) {
    MigrationService migration = service();
    fs::create_directories(migration.settings().root);
    // The umask belongs to the whole process, so it is put back straight after the call and before
    // the test touches other files.
    const mode_t previous = ::umask(0177);  // open's mode alone would give 0400
    const std::string returned =
        migration.logFailure(kAcme, "Lectura y restauración de la fuente seleccionada",
                             std::make_exception_ptr(LauncherError("La base instalada tiene 3 transacciones.")));
    ::umask(previous);

    const std::string record =
        "Fecha: 2023-11-14T22:13:20Z\n"
        "Implementación: acme\n"
        "Etapa: Lectura y restauración de la fuente seleccionada\n"
        "\n"
        "La base instalada tiene 3 transacciones.";
    EXPECT_EQ(returned, record);
    // The date has only single hyphens, so a double one could come only from the separator.
    EXPECT_EQ(returned.find("--"), std::string::npos) << "no dash line";
    EXPECT_EQ(test::readFile(migration.errorLog()), record + "\n" + std::string(80, '-') + "\n");
    EXPECT_EQ(test::fileMode(migration.errorLog()), 0600);
    EXPECT_EQ(migration.errorLog(), Paths::root() / "migration-errors.log");

    // A second record is appended; an existing file keeps its mode.
    fs::permissions(migration.errorLog(), fs::perms(0644));
    // 65 seconds after 22:13:20 is 22:14:25, the time that the second record must carry.
    clock_->advance(65s);
    // Passes the error object itself, where the first call passed an exception_ptr; both forms
    // must give the same layout. Only the start is compared literally, because the rest contains
    // the system's own text for a full disk.
    const std::string second = migration.logFailure(kAcme, "Preparación de PostgreSQL administrado",
                                                    FileError(std::make_error_code(std::errc::no_space_on_device),
                                                              "/datos/x"));
    EXPECT_TRUE(second.starts_with("Fecha: 2023-11-14T22:14:25Z\nImplementación: acme\nEtapa: Preparación de "
                                   "PostgreSQL administrado\n\n"))
        << second;
    // The first record is still there unchanged, and each record is closed by its own line of
    // dashes.
    EXPECT_EQ(test::readFile(migration.errorLog()),
              record + "\n" + std::string(80, '-') + "\n" + second + "\n" + std::string(80, '-') + "\n");
    EXPECT_EQ(test::fileMode(migration.errorLog()), 0644);
}

// Logging runs while another error is being handled, so a log that can't be written must not raise
// a new one. The caller still gets the full record to show.
TEST_F(MigrationServiceTest, LoggingAFailureNeverCreatesTheRootNorFollowsALinkNorFails) {
    test::TemporaryDirectory elsewhere;
    MigrationService::Settings settings = test::migrationSettings(psql_, pgDump_, {}, clock_);
    // A path inside an existing temporary folder that is never created itself. If logging made its
    // own folders, no-root would appear.
    settings.root = elsewhere / "no-root";
    MigrationService noRoot(settings);
    EXPECT_EQ(noRoot.logFailure(kAcme, "Etapa", std::make_exception_ptr(LauncherError("x"))),
              "Fecha: 2023-11-14T22:13:20Z\nImplementación: acme\nEtapa: Etapa\n\nx");
    EXPECT_FALSE(fs::exists(settings.root));

    MigrationService migration = service();
    fs::create_directories(migration.settings().root);
    test::writeFile(elsewhere / "target.log", "ajeno\n");
    // The log's own path is now a link to a file elsewhere. An open that followed it would append
    // to that file, so its content is compared afterwards.
    fs::create_symlink(elsewhere / "target.log", migration.errorLog());
    // An empty exception_ptr holds nothing to rethrow or describe, yet a record must still come
    // back.
    EXPECT_FALSE(migration.logFailure(kAcme, "Etapa", std::exception_ptr()).empty());
    EXPECT_EQ(test::readFile(elsewhere / "target.log"), "ajeno\n");
}

TEST_F(MigrationServiceTest, MarkingCompletedClosesAJournalOnceAndCreatesNothingWithoutOne) {
    MigrationService migration = service();
    // With no journal on disk the call does nothing. Were it to write one, an implementation that
    // never migrated would appear as migrated.
    migration.markCompleted(kAcme);
    EXPECT_FALSE(fs::exists(migration.migrationsFolder()));

    // Stands for a migration whose target has been validated but not yet closed. The error from an
    // earlier try is there to show that completing clears it.
    MigrationJournal journal;
    journal.implementation = "acme";
    journal.branch = 3;
    journal.sourceDatabase = "acme_erp";
    journal.targetDatabase = "acme_3";
    journal.source = MigrationSource::serverSnapshot;
    journal.stage = MigrationStage::targetValidated;
    journal.updatedAt = clock_->wallNow();
    journal.error = "de un intento anterior";
    // Saved through the probe, since reaching this stage by way of migrate would need a real
    // restore.
    MigrationServiceProbe::save(migration, journal);

    // Moves the time on so that the completion's time stamp differs from the saved one and the
    // check on updatedAt means something.
    clock_->advance(10s);
    migration.markCompleted(kAcme);
    const std::string completed = test::journalText(migration, "acme");
    const auto read = migration.journal(kAcme);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->stage, MigrationStage::completed);
    EXPECT_EQ(read->error, std::nullopt);
    EXPECT_EQ(read->updatedAt, clock_->wallNow());
    EXPECT_EQ(read->source, MigrationSource::serverSnapshot);

    // Once more: the same bytes, the first time stamp.
    clock_->advance(10s);
    // The text alone would not reveal a rewrite with equal content, so the file's modification
    // time is compared too. The clock has moved again, so a repeated completion would also show in
    // UpdatedAt.
    const auto before = fs::last_write_time(migration.journalFile("acme"));
    migration.markCompleted(kAcme);
    EXPECT_EQ(test::journalText(migration, "acme"), completed);
    EXPECT_EQ(fs::last_write_time(migration.journalFile("acme")), before);

    // A journal that does not read is left alone.
    test::writeFile(migration.journalFile("acme"), "{\"Stage\": \"FAILED\"}");
    migration.markCompleted(kAcme);
    EXPECT_EQ(test::journalText(migration, "acme"), "{\"Stage\": \"FAILED\"}");
}

// --- configuration ---------------------------------------------------------------

TEST_F(MigrationServiceTest, SettingValuesReplacesTheFirstMatchIgnoringCaseAndAppendsTheRestInKeyOrder) {
    struct Case {
        const char* name;
        ConfigEntries before;
        std::map<std::string, std::string> values;
        ConfigEntries after;
    };
    // New keys follow the order of std::map, which compares bytes, so "Zeta" comes before "branch"
    // because capitals precede small letters in ASCII. In the last case Ó and ó are different
    // bytes outside ASCII, so the keys don't match and the value is appended as a second entry.
    const Case cases[] = {
        {"a capitalised key keeps its text and place",
         {{"Postgres.Host", "10.0.0.5"}, {"branch", "3"}},
         {{"postgres.host", "127.0.0.1"}},
         {{"Postgres.Host", "127.0.0.1"}, {"branch", "3"}}},
        {"a missing key goes after the existing entries",
         {{"postgres.host", "h"}, {"other", "x"}},
         {{"postgres.host", "127.0.0.1"}, {"postgres.user", "orvenkast"}},
         {{"postgres.host", "127.0.0.1"}, {"other", "x"}, {"postgres.user", "orvenkast"}}},
        {"new keys in ascending byte order",
         {},
         {{"postgres.port", "25005"}, {"branch", "3"}, {"Zeta", "z"}, {"postgres.database", "d"}},
         {{"Zeta", "z"}, {"branch", "3"}, {"postgres.database", "d"}, {"postgres.port", "25005"}}},
        {"only the first of duplicates",
         {{"branch", "1"}, {"BRANCH", "2"}, {"branch", "3"}},
         {{"branch", "7"}},
         {{"branch", "7"}, {"BRANCH", "2"}, {"branch", "3"}}},
        {"case is folded in ASCII only",
         {{"postgres.hóst", "a"}},
         {{"POSTGRES.HÓST", "b"}},
         {{"postgres.hóst", "a"}, {"POSTGRES.HÓST", "b"}}},
    };
    for (const Case& c : cases) {
        test::resetProcessState();
        test::storeConfig("acme", c.before);
        // Loosens the mode first, so that 0600 afterwards can only come from the rewrite.
        fs::permissions(Paths::implementationConfig("acme"), fs::perms(0644));
        MigrationServiceProbe::setValues(service(), kAcme, c.values);
        EXPECT_EQ(test::storedConfig("acme"), c.after) << c.name;
        EXPECT_EQ(test::fileMode(Paths::implementationConfig("acme")), 0600) << c.name;
    }
}

TEST_F(MigrationServiceTest, AManualConnectionStoresItsEightKeysAndKeepsTheBranchName) {
    const ManualPostgresConnection connection{"db.example", 6543, "erp_acme", "useracme", "clave", 12};
    // Two entries match keys to be written, one of them in another letter case, and
    // launcher.installation.id matches none. The first two are changed in place, the third stays
    // as it is, and the other six keys are added at the end in byte order.
    test::storeConfig("acme", {{"branch", "3"}, {"Postgres.Database", "viejo"}, {"launcher.installation.id", "i-1"}});
    MigrationService migration = service();
    migration.saveManualConnection(kAcme, connection);
    EXPECT_EQ(test::storedConfig("acme"), (ConfigEntries{{"branch", "12"},
                                                         {"Postgres.Database", "erp_acme"},
                                                         {"launcher.installation.id", "i-1"},
                                                         {"branch.name", ""},
                                                         {"enterprise.name", "Acme S.A."},
                                                         {"postgres.host", "db.example"},
                                                         {"postgres.password", "clave"},
                                                         {"postgres.port", "6543"},
                                                         {"postgres.user", "useracme"}}));
    EXPECT_EQ(test::fileMode(Paths::implementationConfig("acme")), 0600);

    // A stored branch name (exact key) stays; "Branch.Name" is another key to read but the same to write.
    test::storeConfig("acme", {{"Branch.Name", "Centro"}, {"branch.name", "Norte"}});
    migration.saveManualConnection(kAcme, connection);
    const ConfigEntries stored = test::storedConfig("acme");
    // Stops the test here if entries are missing, since the next two lines index into the list.
    ASSERT_GE(stored.size(), 2u);
    EXPECT_EQ(stored[0], (ImplementationConfig::Entry{"Branch.Name", "Norte"}));
    EXPECT_EQ(stored[1], (ImplementationConfig::Entry{"branch.name", "Norte"}));
}

// --- the installed server's tools ------------------------------------------------

TEST_F(MigrationServiceTest, TheInstalledServerIsQueriedWithItsConnectionWithoutPsqlrcAndThePasswordOnlyInTheEnvironment) {
    // Blanks before the number and two line breaks after it check that the answer is trimmed on
    // both sides.
    const fs::path psql = tools_.write("psql", "printf '  42 \\n\\n'");
    ::setenv("PGHOSTADDR", "10.9.9.9", 1);
    ::setenv("PGOPTIONS", "-c search_path=x", 1);
    // PGHOSTADDR and PGOPTIONS, set just above, are variables that libpq reads by itself. If psql
    // inherited them, the first would send the query to another address in spite of --host, and
    // the second would change the session's settings.
    const MigrationService migration = service(psql, pgDump_);
    const std::string answer = MigrationServiceProbe::querySource(migration, "SELECT 42;", profile());
    ::unsetenv("PGHOSTADDR");
    ::unsetenv("PGOPTIONS");
    EXPECT_EQ(answer, "42");
    // The exact list also shows that the password is not among the arguments, where other users of
    // the machine could read it in the process list. --no-psqlrc keeps a user's startup file from
    // adding output, and the two options after it leave the bare value to be read.
    EXPECT_EQ(tools_.arguments("psql"),
              (std::vector<std::string>{"--host", "db.local", "--port", "5433", "--username", "useracme", "--dbname",
                                        "acme_erp", "--no-psqlrc", "--tuples-only", "--no-align", "--command",
                                        "SELECT 42;"}));
    EXPECT_EQ(tools_.password("psql"), "s3cr=t'x");
    // The password's own equals sign is kept, and neither of the two variables set by the test
    // appears.
    EXPECT_EQ(tools_.environment("psql"), "PGPASSWORD=s3cr=t'x\n");
}

TEST_F(MigrationServiceTest, TheInstalledServersQueryFailuresCarryTheirTexts) {
    struct Case {
        const char* name;
        std::string body;  // "" for no psql at all
        ExternalDatabaseProfile profile;
        std::string thrown;
    };
    // Every case varies this profile or the script, so each error has a single cause.
    const ExternalDatabaseProfile good{"127.0.0.1", 5432, "acme_erp", "useracme", "p", 3};
    ExternalDatabaseProfile connectionString = good;
    // psql treats a --dbname value with an equals sign, or one that starts like a URI, as a whole
    // connection string, which could replace the host and user given beside it. Such names must be
    // refused before psql runs.
    connectionString.database = "host=10.0.0.1 dbname=x";
    ExternalDatabaseProfile uri = good;
    uri.database = "postgresql://elsewhere/x";
    const Case cases[] = {
        {"psql exits 2", "echo 'psql: error: connection refused' >&2; exit 2", good,
         "LauncherError: La verificación de la base instalada falló: psql: error: connection refused"},
        {"no psql", "", good, "LauncherError: No se encontró psql en la instalación administrada de PostgreSQL."},
        {"a connection string", "echo 1", connectionString, "LauncherError: Nombre de base de datos inválido."},
        {"a URI", "echo 1", uri, "LauncherError: Nombre de base de datos inválido."},
    };
    for (const Case& c : cases) {
        test::ScriptTools tools;
        // An empty body leaves the path without a file, which is how a missing psql is simulated.
        const fs::path psql = c.body.empty() ? tools.folder() / "psql" : tools.write("psql", c.body);
        const MigrationService migration = service(psql, pgDump_);
        EXPECT_EQ(test::thrownError([&] { MigrationServiceProbe::querySource(migration, "SELECT 1;", c.profile); }),
                  c.thrown)
            << c.name;
        // The scripts of these two cases would answer 1, so the error alone doesn't tell whether
        // psql was run first. The empty list of calls does.
        if (c.thrown.find("inválido") != std::string::npos) {
            EXPECT_TRUE(tools.calls().empty()) << c.name;
        }
    }
}

// A pg_dump refuses a server of a newer major version than its own, so the server's version is
// asked for first and the candidates are then run in order until one is new enough. The search
// stops there, even if a later candidate is newer.
TEST_F(MigrationServiceTest, PgDumpIsChosenByTheServersMajorVersionManagedFirstThenThePatternsInOrder) {
    // The path gives both the place of the script and the name under which its runs are recorded,
    // so it can be compared with the entries of probed.
    struct Candidate {
        std::string path;     // relative to the tools folder
        std::string version;  // the --version line; "exit 1" for a failing one
    };
    // probed fixes the order and the end of the search as well as its result: a candidate after
    // the chosen one must not be run at all.
    struct Case {
        const char* name;
        std::string serverVersion;
        std::vector<Candidate> candidates;  // the first is the managed pg_dump ("" version: none)
        std::vector<std::string> patterns;  // relative to the tools folder
        std::string chosen;
        std::vector<std::string> probed;  // the --version runs, in order
    };
    // The server's number is divided by 10000, so 150002 gives 15 and 90624 gives 9. Against 90624
    // the managed 8.4.22 counts as 8 and is too old, while 9.6.24 counts as 9 and fits. A version
    // that can't be read counts as 0, which is below any server's, so the search moves on to the
    // next candidate.
    const Case cases[] = {
        {"the managed one when it is new enough",
         "150002",
         {{"managed/pg_dump", "pg_dump (PostgreSQL) 15.1"}, {"pg/16/pg_dump", "pg_dump (PostgreSQL) 16.2"}},
         {"pg/*/pg_dump"},
         "managed/pg_dump",
         {"managed/pg_dump"}},
        {"90624 needs 9 or more",
         "90624",
         {{"managed/pg_dump", "pg_dump (PostgreSQL) 8.4.22"}, {"pg/9.6/pg_dump", "pg_dump (PostgreSQL) 9.6.24"}},
         {"pg/*/pg_dump"},
         "pg/9.6/pg_dump",
         {"managed/pg_dump", "pg/9.6/pg_dump"}},
        {"two matches of a pattern: 15 before 14, and 14 never runs",
         "140007",
         {{"managed/pg_dump", "pg_dump (PostgreSQL) 13.4"},
          {"pg/14/pg_dump", "pg_dump (PostgreSQL) 14.2"},
          {"pg/15/pg_dump", "pg_dump (PostgreSQL) 15.1"}},
         {"pg/*/pg_dump"},
         "pg/15/pg_dump",
         {"managed/pg_dump", "pg/15/pg_dump"}},
        {"plain text order: 9.6 comes before 16",
         "90600",
         {{"", ""}, {"pg/16/pg_dump", "pg_dump (PostgreSQL) 16.2"}, {"pg/9.6/pg_dump", "pg_dump (PostgreSQL) 9.6.1"}},
         {"pg/*/pg_dump"},
         "pg/9.6/pg_dump",
         {"pg/9.6/pg_dump"}},
        {"pattern order wins over versions",
         "140000",
         {{"", ""}, {"first/pg_dump", "pg_dump (PostgreSQL) 14.2"}, {"second/pg_dump", "pg_dump (PostgreSQL) 16.2"}},
         {"first/pg_dump", "second/pg_dump"},
         "first/pg_dump",
         {"first/pg_dump"}},
        {"no \") \" before the number reads 0",
         "150000",
         {{"managed/pg_dump", "pg_dump (PostgreSQL 15.1"}, {"pg/15/pg_dump", "pg_dump (PostgreSQL) 15.1"}},
         {"pg/*/pg_dump"},
         "pg/15/pg_dump",
         {"managed/pg_dump", "pg/15/pg_dump"}},
        {"a candidate that exits 1 reads 0",
         "150000",
         {{"managed/pg_dump", "exit 1"}, {"pg/15/pg_dump", "pg_dump (PostgreSQL) 15.18 (Debian 15.18-0+deb12u1)"}},
         {"pg/*/pg_dump"},
         "pg/15/pg_dump",
         {"managed/pg_dump", "pg/15/pg_dump"}},
        {"a version answer that is no number takes the managed one unchecked",
         "abc",
         {{"", ""}, {"pg/15/pg_dump", "pg_dump (PostgreSQL) 15.1"}},
         {"pg/*/pg_dump"},
         "managed/pg_dump",
         {}},
    };
    for (const Case& c : cases) {
        test::ScriptTools tools;
        const fs::path psql = tools.write("psql", "printf '%s\\n' '" + c.serverVersion + "'");
        for (const Candidate& candidate : c.candidates) {
            // An empty path stands for a managed pg_dump that isn't installed. The service is
            // still given its path below and has to pass over the missing file.
            if (candidate.path.empty()) continue;
            // The script prints a fitting version and then fails, so a check that read the output
            // without looking at the exit code would choose it wrongly.
            if (candidate.version == "exit 1") {
                tools.write(candidate.path, "echo 'pg_dump (PostgreSQL) 15.1'; exit 1");
            } else {
                tools.pgDump(candidate.path, candidate.version);
            }
        }
        std::vector<std::string> patterns;
        for (const std::string& pattern : c.patterns) patterns.push_back((tools.folder() / pattern).string());
        const MigrationService migration = service(psql, tools.folder() / "managed/pg_dump", patterns);
        EXPECT_EQ(MigrationServiceProbe::selectPgDump(migration, profile()), tools.folder() / c.chosen) << c.name;
        std::vector<std::string> probed = tools.calls();
        // psql was run to ask the server's version. Its entry is dropped so that the list holds
        // only the candidates' runs.
        std::erase(probed, "psql");
        EXPECT_EQ(probed, c.probed) << c.name;
    }
}

TEST_F(MigrationServiceTest, NoCompatiblePgDumpNamesTheServersMajorVersion) {
    // 160002 means major version 16, and both candidates are 15, so each is tried and turned down.
    // The second pattern matches nothing and must simply add no candidate.
    const fs::path psql = tools_.write("psql", "echo 160002");
    tools_.pgDump("managed/pg_dump", "pg_dump (PostgreSQL) 15.1");
    tools_.pgDump("pg/15/pg_dump", "pg_dump (PostgreSQL) 15.4");
    const MigrationService migration =
        service(psql, tools_.folder() / "managed/pg_dump", {(tools_.folder() / "pg/*/pg_dump").string(), "/nothing/*/here"});
    EXPECT_EQ(test::thrownError([&] { MigrationServiceProbe::selectPgDump(migration, profile()); }),
              "LauncherError: La base instalada usa PostgreSQL 16 y no se encontró un pg_dump compatible. Use la opción "
              "de archivo SQL generado con el pg_dump de esa instalación, o la copia del servidor.");
}

TEST_F(MigrationServiceTest, GlobMatchesComeInDescendingTextOrderAndNoMatchIsEmpty) {
    // The order is that of text, not of numbers: "9.6" comes first because 9 is greater than 1,
    // then 16, 15 and 10. The folders are created in another order, so the result can't come from
    // the order of creation.
    for (const char* version : {"9.6", "16", "15", "10"}) tools_.pgDump(std::string("pg/") + version + "/pg_dump", "x");
    const std::string folder = tools_.folder().string();
    EXPECT_EQ(MigrationServiceProbe::expand(folder + "/pg/*/pg_dump"),
              (std::vector<fs::path>{folder + "/pg/9.6/pg_dump", folder + "/pg/16/pg_dump", folder + "/pg/15/pg_dump",
                                     folder + "/pg/10/pg_dump"}));
    EXPECT_TRUE(MigrationServiceProbe::expand(folder + "/none/*/pg_dump").empty());
    // A program that can't be started counts as version 0, like one whose answer can't be read,
    // and raises no error. That lets the choice go on to the next candidate.
    EXPECT_EQ(MigrationServiceProbe::pgDumpMajor(tools_.folder() / "missing"), 0);
}

// Joins the steps tested above: psql gives the version, the choice takes the managed pg_dump, and
// its result is checked before it counts as a dump.
TEST_F(MigrationServiceTest, TheDumpRunsTheChosenPgDumpAndRefusesAnEmptyOrMissingResult) {
    const fs::path psql = tools_.write("psql", "echo 150004");
    // The script's body runs for the dump and writes to the path given by --file, so the content
    // read back shows that the path was passed on correctly.
    const fs::path pgDump = tools_.pgDump("managed/pg_dump", "pg_dump (PostgreSQL) 15.4", "printf 'SELECT 1;\\n' > \"$file\"");
    const MigrationService migration = service(psql, pgDump);
    const test::TemporaryDirectory out;
    MigrationServiceProbe::dumpSource(migration, profile(), out / "dump.sql");
    EXPECT_EQ(test::readFile(out / "dump.sql"), "SELECT 1;\n");
    // --no-owner and --no-acl leave out ownership and grants, which name roles that need not exist
    // on the managed server. The password again travels apart from the arguments.
    EXPECT_EQ(tools_.arguments("managed/pg_dump"),
              (std::vector<std::string>{"--host", "db.local", "--port", "5433", "--username", "useracme", "--dbname",
                                        "acme_erp", "--format=plain", "--no-owner", "--no-acl", "--encoding=UTF8",
                                        "--file", (out / "dump.sql").string()}));
    EXPECT_EQ(tools_.password("managed/pg_dump"), "s3cr=t'x");

    struct Case {
        const char* name;
        std::string versionAnswer;
        std::string dumpBody;  // "" for no managed pg_dump
        std::string thrown;
    };
    // In the last case the empty version answer is no number, so the managed pg_dump is taken
    // without a check. Its absence then shows only when the dump itself is started, with the error
    // for a missing tool and not the one for an incompatible version.
    const Case cases[] = {
        {"exit 0 and nothing written", "150004", "exit 0", "LauncherError: pg_dump no generó un archivo SQL válido."},
        {"a failing dump", "150004", "echo 'pg_dump: error: permission denied for table ov_transaction' >&2; exit 1",
         "LauncherError: El backup de la base instalada falló: pg_dump: error: permission denied for table "
         "ov_transaction"},
        {"no version and no managed pg_dump", "", "",
         "LauncherError: No se encontró pg_dump en la instalación administrada de PostgreSQL."},
    };
    for (const Case& c : cases) {
        test::ScriptTools tools;
        const fs::path fakePsql = tools.write("psql", "printf '%s\\n' '" + c.versionAnswer + "'");
        const fs::path managed = c.dumpBody.empty() ? tools.folder() / "managed/pg_dump"
                                                    : tools.pgDump("managed/pg_dump", "pg_dump (PostgreSQL) 15.4", c.dumpBody);
        const MigrationService failing = service(fakePsql, managed);
        // Creates the output empty before each run. A dump that exits 0 without writing is then
        // refused because the file has no content, although it exists.
        test::writeFile(out / "empty.sql", "");
        EXPECT_EQ(test::thrownError([&] { MigrationServiceProbe::dumpSource(failing, profile(), out / "empty.sql"); }),
                  c.thrown)
            << c.name;
    }
}

// A dump interrupted halfway stays in the folder, so old ones are cleared. Only names made of this
// implementation, a hyphen, a UUID and ".sql" count; anything else may belong to another
// implementation.
TEST_F(MigrationServiceTest, LeftoverDumpsOfThisImplementationGoOnceOldEnough) {
    MigrationService migration = service();
    const fs::path folder = migration.migrationsFolder();
    const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    struct Case {
        std::string name;
        std::chrono::seconds age;
        bool removed;
    };
    // 21600 seconds, six hours, is the age from which a dump goes, the limit included. The names
    // that must stay are given 30000 seconds, so only the name can save them: "acme-x-" and
    // "acmex-" begin like this implementation's, and the one ending in G has the right length but
    // is no UUID.
    const Case cases[] = {
        {"acme-" + uuid + ".sql", 21600s, true},
        {"acme-" + text::asciiLowercased(uuid) + ".sql", 30000s, true},
        {"acme-" + uuid + ".sql.part", 30000s, false},
        {"acme-x-" + uuid + ".sql", 30000s, false},
        {"acmex-" + uuid + ".sql", 30000s, false},
        {"other-" + uuid + ".sql", 30000s, false},
        {"acme-" + uuid.substr(0, 35) + "G.sql", 30000s, false},
        {"acme.json", 30000s, false},
    };
    const std::string young = "acme-11111111-2222-3333-4444-555555555555.sql";
    for (const Case& c : cases) {
        test::writeFile(folder / c.name, "datos");
        // Set after writing, which would otherwise renew the time. The file clock may count from
        // another epoch than the system clock, hence the conversion. Ages are relative to the
        // manual clock, so the service has to measure them by that clock too.
        fs::last_write_time(folder / c.name,
                            fs::file_time_type::clock::from_sys(clock_->wallNow() - c.age));
    }
    test::writeFile(folder / young, "datos");
    // One second below the limit. By the machine's real clock this file would be far older and
    // would go, so its survival also shows which clock is used.
    fs::last_write_time(folder / young, fs::file_time_type::clock::from_sys(clock_->wallNow() - 21599s));
    MigrationServiceProbe::removeLeftoverDumps(migration, kAcme);
    // The expectation is turned round: removed is true exactly when the file no longer exists.
    for (const Case& c : cases) EXPECT_EQ(!fs::exists(folder / c.name), c.removed) << c.name;
    EXPECT_TRUE(fs::exists(folder / young));
}

}  // namespace
}  // namespace orvenkast
