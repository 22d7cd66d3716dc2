/*
 * Moves an implementation's branch database into the managed PostgreSQL server and records each
 * stage in a journal file. `migrate` first checks the typed confirmation, the stored profile and
 * the target name, then writes the journal, brings the data in from one of three sources,
 * validates the result and only then rewrites the configuration. An installed server's dump and a
 * chosen SQL file share one path, `restoreSanitized`; the installed server can also fall back to
 * the server snapshot. Progress travels in one `MigrationJournal` object that the steps update and
 * `save` writes out, so the failure handler records whatever point was reached. The journal and
 * log methods at the end serve the caller once a migration has finished or failed.
 */
#include "Services/Databases/MigrationService.hpp"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "Config/AppConfig.hpp"
#include "Config/Paths.hpp"
#include "Digest/FileHash.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/Time.hpp"
#include "Foundation/UUID.hpp"
#include "Process/ProcessRunner.hpp"
#include "Services/Databases/SQLSanitizer.hpp"
#include "Services/Databases/SnapshotService.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "System/SystemSupport.hpp"
#include "Text/TextRules.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// These labels name the operation for the process runner; the two for the installed base also open
// the "... falló: " messages.
constexpr std::string_view kInstalledCheck = "La verificación de la base instalada";
constexpr std::string_view kPgDumpCheck = "La verificación de pg_dump";
constexpr std::string_view kInstalledBackup = "El backup de la base instalada";
constexpr auto kQueryLimit = 120s;
constexpr auto kVersionLimit = 15s;
// Three hours, half of `leftoverDumpAge`: a dump still being written by a running pg_dump is
// therefore never old enough to be cleared as a leftover.
constexpr auto kDumpLimit = 10800s;
constexpr std::int64_t kRestoreReserve = 536870912;  // 512 MiB beside the sanitised copy
constexpr std::size_t kJournalReadLimit = 1024 * 1024;

// PostgreSQL answers to to_regclass tests in a statement of their own: a
// statement that names a missing table fails as a whole, before any CASE
// decides, so the table is looked for first and read afterwards.
constexpr std::string_view kTransactionTablePresent =
    "SELECT CASE WHEN to_regclass('public.ov_transaction') IS NULL THEN 0 ELSE 1 END;";
// A row counts as unsent when either sign is missing: `tsent` true with `tserverid` 0 is still
// pending. Rows marked deleted do not hold a migration back.
constexpr std::string_view kPendingTransactions =
    "SELECT count(*) FROM ov_transaction WHERE deleted=false AND (tsent=false OR tserverid=0);";
// Names both tables only as text given to to_regclass, so a missing table gives 0 instead of an
// SQL error.
constexpr std::string_view kRequiredTablesPresent =
    "SELECT CASE WHEN to_regclass('public.ov_transaction') IS NOT NULL AND to_regclass('public.ov_branch') IS NOT "
    "NULL THEN 1 ELSE 0 END;";

// An empty callback is accepted, so callers need not test it before every line.
void report(const StatusCallback& status, std::string line) {
    if (status) status(std::move(line));
}

std::string notInManagedInstallation(const fs::path& tool) {
    return "No se encontró " + tool.filename().string() + " en la instalación administrada de PostgreSQL.";
}

// Refused before anything runs: psql and pg_dump read such a database name
// as a whole connection string, which could send the connection, and the
// password in PGPASSWORD, to another server.
void requireDatabaseName(const ExternalDatabaseProfile& profile) {
    if (PostgresClient::isConnectionString(profile.database)) throw LauncherError("Nombre de base de datos inválido.");
}

// The connection arguments of the installed server, as both tools take them.
std::vector<std::string> connectionArguments(const ExternalDatabaseProfile& profile) {
    // The password is deliberately absent from this list, since arguments can be seen in the
    // process list; `installedToolOptions` supplies it as PGPASSWORD.
    return {"--host", profile.host, "--port", text::fromInteger(profile.port), "--username", profile.user,
            "--dbname", profile.database};
}

ProcessOptions installedToolOptions(std::string_view operation, std::chrono::milliseconds limit,
                                    const ExternalDatabaseProfile& profile) {
    return postgresToolOptions(std::string(operation), limit, true, {{"PGPASSWORD", profile.password}});
}

// "<name>-<UUID>.sql", the UUID in its standard 8-4-4-4-12 form.
bool isDumpOf(std::string_view fileName, std::string_view name) {
    // The exact length is name, dash, 36 for the UUID and 4 for ".sql": for "ACME" that is 4 + 1 +
    // 36 + 4 = 45. It keeps the indexing below in range, and keeps the dumps of an implementation
    // called "ACME-2" from passing as those of "ACME".
    if (!text::startsWith(fileName, name) || fileName.size() != name.size() + 1 + 36 + 4) return false;
    if (fileName[name.size()] != '-' || !text::endsWith(fileName, ".sql")) return false;
    const std::string_view uuid = fileName.substr(name.size() + 1, 36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? uuid[i] != '-' : !isHexString(uuid.substr(i, 1), 1)) return false;
    }
    return true;
}

// Makes `folder` (its parents as needed) and throws FileError naming it.
void createFolders(const fs::path& folder) {
    // A folder that already exists sets no error here, so repeated calls are harmless.
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw FileError(error, folder);
}

std::string describe(const std::exception_ptr& error) {
    if (!error) return "";
    return errorDescription(error);
}

// Also true for types derived from `CancellationError`. The installed server's path uses it to
// tell a stop from a failure that deserves the fallback.
bool isCancellation(const std::exception_ptr& error) {
    return visitHeldException(
        error, [](const std::exception& e) { return dynamic_cast<const CancellationError*>(&e) != nullptr; }, false,
        false);
}

}  // namespace

// The initialiser is positional: its values must stay in the order in which `Settings` declares
// its members. The same psql binary appears twice, once as a bare path for querying the installed
// server and once inside the client bound to the managed connection.
MigrationService::Settings MigrationService::Settings::builtIn() {
    const fs::path bin = Paths::postgresRoot() / "pgsql" / "bin";
    Settings settings{Paths::root(),
                      Paths::snapshots(),
                      bin / "psql",
                      bin / "pg_dump",
                      PostgresClient(bin / "psql", PostgresConnection::managed()),
                      &SnapshotService::shared(),
                      builtInPgDumpPatterns(),
                      [](const fs::path& location) { return SystemSupport::availableSpace(location); },
                      GroupedNumberFormat::current(),
                      Clock::system()};
    return settings;
}

MigrationService::MigrationService(Settings settings) : settings_(std::move(settings)) {
    // Later code dereferences the clock without a test, so a null one is replaced here.
    // `snapshotService` gets no such default and must be set by whoever builds the settings.
    if (!settings_.clock) settings_.clock = Clock::system();
}

MigrationService& MigrationService::shared() {
    // Initialisation of a local static runs once even if several threads arrive together. As the
    // object is never deleted, code running during program exit can still use it.
    static MigrationService* instance = new MigrationService(Settings::builtIn());
    return *instance;
}

fs::path MigrationService::errorLog() const { return settings_.root / "migration-errors.log"; }

fs::path MigrationService::migrationsFolder() const { return settings_.root / "migrations"; }

fs::path MigrationService::journalFile(std::string_view name) const {
    // Checked before the name becomes part of a path, so every caller that builds a journal path
    // gets the check. `journal` makes the same test first because it answers with no value instead
    // of throwing.
    if (!Paths::isSafeNameComponent(name)) throw LauncherError("Nombre de implementación inválido.");
    return migrationsFolder() / (std::string(name) + ".json");
}

// --- migrate -----------------------------------------------------------------

void MigrationService::migrate(const ImplementationKey& key, MigrationSource source,
                               const std::optional<fs::path>& sqlFile, std::string_view confirmation,
                               const StatusCallback& status, std::stop_token stop) {
    // The dialog trims the same set and compares the same way, so whatever
    // it accepted passes here; another letter case does not.
    if (!textRules::equalAfterNFC(textRules::trimBlanksAndTabs(confirmation), key.name)) {
        throw LauncherError("La confirmación no coincide con la implementación.");
    }

    // The reader's exception is replaced by a `LauncherError` that keeps its text behind a prefix,
    // so the user learns that the stored configuration is at fault and not the migration.
    ExternalDatabaseProfile profile;
    try {
        profile = ExternalDatabaseProfile::read(key);
    } catch (const std::exception& error) {
        throw LauncherError("Configuración anterior inválida: " + errorDescription(error));
    }

    // A name the branch-database lookup would refuse (too long, a character
    // outside letters, digits and "_") would be migrated into a database no
    // later start ever looks for.
    const std::string target = ImplementationConfig::managedDatabaseName(key, profile.branch);
    if (!ImplementationConfig::isSafeIdentifier(target)) {
        throw LauncherError("No se puede migrar: el nombre de la base administrada (" + text::quotedForMessage(target) +
                            ") no es un identificador seguro.");
    }

    // `sqlFile` is recorded whatever the source is; for an installed server it is replaced by the
    // dump's path once that exists.
    MigrationJournal journal;
    journal.implementation = key.name;
    journal.branch = profile.branch;
    journal.sourceDatabase = profile.database;
    journal.targetDatabase = target;
    journal.source = source;
    journal.sqlFile = sqlFile;
    journal.stage = MigrationStage::preflight;
    journal.updatedAt = settings_.clock->wallNow();
    save(journal);  // its failure passes as it is: there is no journal to mark

    // From here on every exception, a cancellation included, passes through the handler below and
    // leaves the journal at FAILED.
    try {
        journal.stage = MigrationStage::sourceReady;
        journal.updatedAt = settings_.clock->wallNow();
        save(journal);

        switch (source) {
            case MigrationSource::systemPostgres:
                migrateInstalledServer(key, profile, journal, status, stop);
                break;
            case MigrationSource::sqlFile:
                // The missing file is noticed only after the journal exists, so this refusal,
                // unlike the checks above, leaves a FAILED record.
                if (!sqlFile) throw LauncherError("Seleccione un archivo SQL.");
                restoreSQLFile(*sqlFile, target, "user" + key.name, status, stop);
                break;
            case MigrationSource::serverSnapshot:
                settings_.snapshotService->restoreFromServer(key, target, status, std::nullopt, std::nullopt, stop);
                break;
        }

        // Common to all three sources and placed before any configuration change: if it refuses,
        // config.json still points at the previous connection.
        validateTarget(target, profile.branch);

        journal.stage = MigrationStage::targetValidated;
        journal.updatedAt = settings_.clock->wallNow();
        // A fallback stored the first source's failure here. Once the target is validated that
        // text no longer applies, while `journal.source` goes on saying that the server snapshot
        // was used.
        journal.error.reset();
        save(journal);

        // Last on purpose: the implementation must not be pointed at the managed database before
        // its content has passed. If this write throws, the journal goes from TARGET_VALIDATED to
        // FAILED.
        setValues(key, {{"postgres.host", "127.0.0.1"},
                        {"postgres.port", text::fromInteger(AppConfig::postgresPort)},
                        {"postgres.database", target},
                        {"postgres.user", std::string(AppConfig::postgresSuperuser)},
                        {"postgres.password", std::string(AppConfig::postgresPassword())},
                        {"branch", text::fromInteger(profile.branch)}});
    } catch (...) {
        // Held in a variable because the save below has a handler of its own, and the original
        // exception must be rethrown with its type intact. The journal was passed by reference, so
        // its source and SQL file are those in use when the failure came.
        const std::exception_ptr failure = std::current_exception();
        journal.stage = MigrationStage::failed;
        journal.updatedAt = settings_.clock->wallNow();
        journal.error = describe(failure);
        try {
            save(journal);
        } catch (...) {
            // The failure itself is what the caller must hear of.
        }
        std::rethrow_exception(failure);
    }
}

void MigrationService::migrateInstalledServer(const ImplementationKey& key, const ExternalDatabaseProfile& profile,
                                              MigrationJournal& journal, const StatusCallback& status,
                                              std::stop_token stop) {
    // Unsent transactions would be lost with the installed database: no
    // fallback here, the user must sync first.
    report(status, "Comprobando transacciones pendientes...");
    // Counted outside the try block below, so a failed query or a refusal goes straight to
    // `migrate` and can never start the server fallback. The stop token is not used for this count
    // or for the dump; only the restores receive it.
    const std::string pending = pendingTransactions(profile);
    // An answer that is no number yields an empty optional, which also compares unequal to 0. So
    // "0" goes on, while "3" and an unreadable answer are both refused.
    if (textRules::decimalInteger(pending) != 0) {
        throw LauncherError("La base instalada tiene " + text::quotedForMessage(pending) +
                            " transacciones pendientes de sincronización. Inicie la implementación con la base "
                            "instalada hasta que se sincronicen y vuelva a migrar.");
    }

    std::exception_ptr sourceFailure;
    // Everything in this block can lead to the fallback: making the folder, the dump, the journal
    // write and the restore.
    try {
        const fs::path folder = ensureMigrationsFolder();
        removeLeftoverDumps(key);
        const fs::path dump = folder / (key.name + "-" + makeUUID() + ".sql");
        // A full copy of the business data: private before pg_dump writes
        // into it (pg_dump truncates the file and keeps its mode).
        UniqueFd created = createExclusive(dump, 0600);
        const ScopedRemoval removeDump(dump);
        // pg_dump opens the file by its path, so this descriptor is not needed any more. The
        // removal guard stands before the close, so a failing close still deletes the file.
        closeFile(created, dump);

        report(status, "Creando copia SQL de la base instalada...");
        dumpSource(profile, dump);
        // The path stays in the journal after the dump itself is removed; it tells which file was
        // used, not that it still exists.
        journal.sqlFile = dump;
        journal.stage = MigrationStage::sourceDumpCreated;
        journal.updatedAt = settings_.clock->wallNow();
        save(journal);
        // The sanitised copy is all the restore reads: the raw dump goes at
        // once, before the disk has written most of it, instead of competing
        // with the restore for the disk and the space.
        restoreSanitized(dump, journal.targetDatabase, "user" + key.name, status, stop,
                         [&dump] { removeQuietly(dump); });
        return;
    } catch (...) {
        // Only stored here, so that the long fallback runs outside the handler. Unwinding has
        // already removed the dump and the sanitised copy, which frees their space before the
        // snapshot is fetched.
        sourceFailure = std::current_exception();
    }
    // A stop is the user's (or the program's) wish, not a failure to work around.
    if (isCancellation(sourceFailure)) std::rethrow_exception(sourceFailure);

    const std::string first = describe(sourceFailure);
    report(status, "La fuente seleccionada falló: " + first + ". Descargando snapshot del servidor...");
    // Saved before the download starts, so a program killed during it leaves a journal showing
    // both the fallback and the reason for it.
    journal.source = MigrationSource::serverSnapshot;
    journal.stage = MigrationStage::serverFallback;
    journal.updatedAt = settings_.clock->wallNow();
    journal.error = first;
    save(journal);
    try {
        settings_.snapshotService->restoreFromServer(key, journal.targetDatabase, status, std::nullopt, std::nullopt,
                                                     stop);
    } catch (...) {
        const std::exception_ptr fallbackFailure = std::current_exception();
        // Rethrown as it is, so the caller can still recognise a stop by its type; the combined
        // message below would hide it.
        if (isCancellation(fallbackFailure)) throw;
        throw LauncherError("La fuente seleccionada falló: " + first +
                            " El fallback del servidor también falló: " + describe(fallbackFailure));
    }
}

std::string MigrationService::pendingTransactions(const ExternalDatabaseProfile& profile) const {
    // A database without the table has nothing unsent, and asking it for the count would be an SQL
    // error. The result stays text because the refusal quotes psql's answer as given.
    if (querySource(kTransactionTablePresent, profile) != "1") return "0";
    return querySource(kPendingTransactions, profile);
}

// --- the installed server ----------------------------------------------------

std::string MigrationService::querySource(std::string_view sql, const ExternalDatabaseProfile& profile) const {
    // Tested before the process starts so that the message names the missing tool rather than a
    // failed launch.
    if (!isExecutableFile(settings_.psql)) throw LauncherError(notInManagedInstallation(settings_.psql));
    requireDatabaseName(profile);

    std::vector<std::string> arguments = connectionArguments(profile);
    // A user's ~/.psqlrc ("\timing on", say) would change the answers.
    arguments.insert(arguments.end(), {"--no-psqlrc", "--tuples-only", "--no-align", "--command", std::string(sql)});
    const ProcessResult result =
        ProcessRunner::runBlocking(settings_.psql, arguments, installedToolOptions(kInstalledCheck, kQueryLimit, profile));
    if (result.exitCode != 0 || result.terminatedBySignal) {
        throw LauncherError(std::string(kInstalledCheck) + " falló: " + result.errorSummary());
    }
    // With tuples only and no alignment psql prints the bare value and a line break; without this
    // trim the comparisons with "1" would fail.
    return textRules::trimWhiteSpaceAndLineBreaks(result.standardOutput);
}

fs::path MigrationService::selectPgDump(const ExternalDatabaseProfile& profile) const {
    // pg_dump refuses a server of a newer major version than its own, so the server is asked for
    // its version before a tool is chosen.
    const std::string version = querySource("SHOW server_version_num;", profile);
    const auto number = textRules::decimalInteger(version);
    // An answer that is no number tells nothing: the managed pg_dump is the
    // best guess, and the dump names it when it is missing.
    if (!number) return settings_.pgDump;
    // 150018 gives 15 and 90624 gives 9: for servers before 10 only the first part of the version
    // is compared.
    const std::int64_t required = *number / 10000;

    // The order decides, not the closest version: the managed tool comes first, then each
    // pattern's matches. If 16 is required and the candidates are 15, 17 and 16, the 17 is taken.
    std::vector<fs::path> candidates{settings_.pgDump};
    for (const std::string& pattern : settings_.pgDumpPatterns) {
        const std::vector<fs::path> matches = expand(pattern);
        candidates.insert(candidates.end(), matches.begin(), matches.end());
    }
    for (const fs::path& candidate : candidates) {
        if (!isExecutableFile(candidate)) continue;
        // A candidate whose version cannot be read counts as 0 and is passed over. Versions are
        // asked one at a time, so no further tool is started after the first that fits.
        if (pgDumpMajor(candidate) >= required) return candidate;
    }
    throw LauncherError("La base instalada usa PostgreSQL " + text::fromInteger(required) +
                        " y no se encontró un pg_dump compatible. Use la opción de archivo SQL generado con el "
                        "pg_dump de esa instalación, o la copia del servidor.");
}

std::vector<fs::path> MigrationService::expand(const std::string& pattern) {
    glob_t found{};
    // No match is reported as an error too, so a pattern for an installation that is not there
    // simply adds nothing. A pattern without wildcards yields its path only when that exists.
    if (::glob(pattern.c_str(), 0, nullptr, &found) != 0) {
        ::globfree(&found);
        return {};
    }
    // Copied into strings because globfree releases the paths that glob returned.
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < found.gl_pathc; ++i) texts.emplace_back(found.gl_pathv[i]);
    ::globfree(&found);
    // Plain text order, last first: "16" before "15", and "9.6" before "16".
    std::sort(texts.begin(), texts.end(), std::greater<>());
    return std::vector<fs::path>(texts.begin(), texts.end());
}

int MigrationService::pgDumpMajor(const fs::path& pgDump) {
    ProcessResult result;
    // A candidate that cannot be started or runs out of time must not end the search for a usable
    // one, so every exception becomes version 0.
    try {
        result = ProcessRunner::runBlocking(pgDump, {"--version"},
                                            postgresToolOptions(std::string(kPgDumpCheck), kVersionLimit, true));
    } catch (...) {
        return 0;
    }
    if (result.exitCode != 0 || result.terminatedBySignal) return 0;

    // The first ") " followed by digits: "pg_dump (PostgreSQL) 15.18 (Debian
    // 15.18-0+deb12u1)" gives 15.
    const std::string& output = result.standardOutput;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // The bound keeps `output[i + 2]` inside the text, also for an output shorter than three
    // characters, where the loop does not run.
    for (std::size_t i = 0; i + 2 < output.size(); ++i) {
        if (output[i] != ')' || output[i + 1] != ' ' || !isDigit(output[i + 2])) continue;
        std::size_t end = i + 2;
        while (end < output.size() && isDigit(output[end])) ++end;
        // For "pg_dump (PostgreSQL) 15.18" the bracket is at 19 and the digits run from 21 up to
        // `end` at 23, so the length is 23 - 19 - 2 = 2 and the text "15". Digits too many for an
        // int give 0.
        return text::toInteger<int>(std::string_view(output).substr(i + 2, end - i - 2)).value_or(0);
    }
    return 0;
}

void MigrationService::dumpSource(const ExternalDatabaseProfile& profile, const fs::path& output) const {
    requireDatabaseName(profile);
    const fs::path pgDump = selectPgDump(profile);
    if (!isExecutableFile(pgDump)) throw LauncherError(notInManagedInstallation(pgDump));

    std::vector<std::string> arguments = connectionArguments(profile);
    // Plain format gives the SQL text that the sanitiser reads. Owners and grants are left out
    // because roles of the installed server may not exist in the managed one. `--file` names the
    // file already created with private permissions.
    arguments.insert(arguments.end(), {"--format=plain", "--no-owner", "--no-acl", "--encoding=UTF8", "--file",
                                       output.string()});
    const ProcessResult result =
        ProcessRunner::runBlocking(pgDump, arguments, installedToolOptions(kInstalledBackup, kDumpLimit, profile));
    if (result.exitCode != 0 || result.terminatedBySignal) {
        throw LauncherError(std::string(kInstalledBackup) + " falló: " + result.errorSummary());
    }
    // The file existed before pg_dump ran, so its presence proves nothing; only a size above zero
    // shows that something was written.
    const auto size = FileHash::size(output);
    if (!size || *size <= 0) throw LauncherError("pg_dump no generó un archivo SQL válido.");
}

void MigrationService::removeLeftoverDumps(const ImplementationKey& key) const {
    const auto now = settings_.clock->wallNow();
    std::error_code error;
    // Clearing is best effort: a folder that cannot be opened or read further ends the loop
    // quietly, and the migration goes on.
    for (fs::directory_iterator it(migrationsFolder(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!isDumpOf(name, key.name)) continue;
        struct stat status {};
        // lstat looks at the entry itself, so a symbolic link with a fitting name is left alone,
        // as is anything else that is no regular file.
        if (::lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        const auto modified = std::chrono::system_clock::from_time_t(status.st_mtime);
        // Six hours without a write: at 5 h 59 min a dump stays, at 6 h it goes. A modification
        // time in the future gives a negative age and keeps the file.
        if (now - modified >= leftoverDumpAge) removeQuietly(it->path());
    }
}

// --- the managed server ------------------------------------------------------

void MigrationService::restoreSQLFile(const fs::path& file, const std::string& database,
                                      const std::string& expectedRole, const StatusCallback& status,
                                      std::stop_token stop) {
    // The empty function matters: the file belongs to the user, so nothing may delete it once the
    // sanitised copy is written.
    restoreSanitized(file, database, expectedRole, status, std::move(stop), {});
}

void MigrationService::restoreSanitized(const fs::path& file, const std::string& database,
                                        const std::string& expectedRole, const StatusCallback& status,
                                        std::stop_token stop, const std::function<void()>& sanitized) {
    const auto size = FileHash::size(file);
    if (!size || *size < 1) throw LauncherError("El archivo SQL no existe o está vacío.");

    // Made before the space is measured, because the query below is about the volume that holds
    // this folder.
    createFolders(settings_.snapshots);
    // A copy of the business data that a killed restore left must not stay
    // for good, nor count against the space this one needs.
    settings_.snapshotService->removeLeftovers(database);

    const fs::path work = settings_.snapshots / ("sanitized-" + text::fromInteger(static_cast<long long>(::getpid())) +
                                                 "-" + makeUUID() + ".sql");
    // Set up before the sanitiser creates the file, so a partly written copy is removed as well
    // when sanitising throws.
    const ScopedRemoval removeWork(work);

    const std::optional<std::int64_t> available =
        settings_.availableSpace ? settings_.availableSpace(settings_.snapshots) : std::nullopt;
    // A file of 2 GiB needs 2147483648 + 536870912 = 2684354560 free bytes.
    SystemSupport::checkFreeSpace(available, *size + kRestoreReserve);

    const SQLSanitizer::Result result = SQLSanitizer::sanitize(file, work, expectedRole);
    // The caller may delete `file` in this call, so nothing below may read it; the restore works
    // from `work` alone.
    if (sanitized) sanitized();
    report(status, "SQL normalizado: " + settings_.groupedNumber.format(result.owners) + " propietarios y " +
                       settings_.groupedNumber.format(result.permissions) + " permisos.");

    // Asked through the "postgres" database, since the target may not exist yet and a connection
    // to it would then fail. The name goes in as a quoted literal.
    const bool exists = settings_.client.query("postgres", "SELECT CASE WHEN EXISTS (SELECT FROM pg_database WHERE "
                                                           "datname=" +
                                                               PostgresClient::literal(database) +
                                                               ") THEN 1 ELSE 0 END;") == "1";
    settings_.snapshotService->restoreAtomically(settings_.client, database, work, exists, status, stop);
}

void MigrationService::validateTarget(const std::string& database, std::int64_t branch) const {
    const auto refuse = [] { return LauncherError("La base restaurada no contiene la sucursal o las tablas requeridas."); };
    // Must come before the branch query, which names `ov_branch` directly and would fail with an
    // SQL error, not this message, if the table were missing.
    if (settings_.client.query(database, kRequiredTablesPresent) != "1") throw refuse();
    // EXISTS inside CASE always returns one row, so a missing or deleted branch reads as "0" and
    // not as empty output.
    const std::string row = settings_.client.query(
        database, "SELECT CASE WHEN EXISTS(SELECT 1 FROM ov_branch WHERE id=" + text::fromInteger(branch) +
                      " AND deleted=false) THEN 1 ELSE 0 END;");
    if (row != "1") throw refuse();
}

// --- configuration -----------------------------------------------------------

void MigrationService::setValues(const ImplementationKey& key, const std::map<std::string, std::string>& values) const {
    ImplementationConfig::update(key.name, [&](std::vector<ImplementationConfig::Entry> entries) {
        // std::map walks its keys in byte order.
        for (const auto& [name, value] : values) {
            const std::string lower = text::asciiLowercased(name);
            const auto found = std::find_if(entries.begin(), entries.end(), [&](const ImplementationConfig::Entry& entry) {
                return text::asciiLowercased(entry.key) == lower;
            });
            if (found != entries.end()) {
                // Only the value changes: an entry spelled "Postgres.Host" keeps its spelling and
                // its place, and no second entry differing only in case is added.
                found->value = value;
            } else {
                entries.push_back({name, value});
            }
        }
        return entries;
    });
    // The update writes 0600 already; the file holds passwords, so make sure
    // of it on the descriptor (never through a link).
    const fs::path file = ImplementationConfig::file(key.name);
    // Best effort: if the file cannot be opened or its mode cannot be changed, the values are
    // stored all the same and no error is raised.
    if (const UniqueFd fd = openRegularFileForReading(file)) (void)::fchmod(fd.get(), 0600);
}

void MigrationService::saveManualConnection(const ImplementationKey& key,
                                            const ManualPostgresConnection& connection) const {
    // Only stores the values: no connection is tried and no journal is written. "branch.name" is
    // written back with its present value, so the key exists afterwards even if it was never set.
    setValues(key, {{"postgres.host", connection.host},
                    {"postgres.port", text::fromInteger(connection.port)},
                    {"postgres.database", connection.database},
                    {"postgres.user", connection.user},
                    {"postgres.password", connection.password},
                    {"branch", text::fromInteger(connection.branch)},
                    {"enterprise.name", key.enterpriseName},
                    {"branch.name", ImplementationConfig::value(key.name, "branch.name").value_or("")}});
}

// --- journal and error log ---------------------------------------------------

fs::path MigrationService::ensureMigrationsFolder() const {
    // mkdir below makes a single level, so the parent must exist first. It is used for the last
    // level because it sets the private mode at creation.
    createFolders(settings_.root);
    const fs::path folder = migrationsFolder();
    // It holds full dumps of the business data while they exist.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // Kept before stat runs, which may overwrite errno.
        const int error = errno;
        struct stat status {};
        // An existing folder, or a link to one, is accepted and keeps its mode. If something else
        // has the name, "file exists" would mislead, so the error becomes ENOTDIR.
        if (error != EEXIST || ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            throw FileError(std::error_code(error == EEXIST ? ENOTDIR : error, std::generic_category()), folder);
        }
    }
    return folder;
}

void MigrationService::save(const MigrationJournal& journal) const {
    // Builds the path first, so an unsafe name is refused before any folder is made.
    const fs::path file = journalFile(journal.implementation);
    ensureMigrationsFolder();
    // Replaced as a whole, so an interrupted write leaves the previous stage readable instead of
    // half a JSON text.
    replaceFileAtomically(file, journal.encode(), 0600);
}

std::optional<MigrationJournal> MigrationService::journal(const ImplementationKey& key) const {
    if (!Paths::isSafeNameComponent(key.name)) return std::nullopt;
    const auto content = readWholeFile(journalFile(key.name), kJournalReadLimit);
    if (!content) return std::nullopt;
    return MigrationJournal::decode(*content);
}

void MigrationService::markCompleted(const ImplementationKey& key) const noexcept {
    try {
        std::optional<MigrationJournal> stored = journal(key);
        // A repeated call keeps the first completion time. Any other stage, FAILED included,
        // becomes COMPLETED, so call this only after `migrate` has returned normally.
        if (!stored || stored->stage == MigrationStage::completed) return;
        stored->stage = MigrationStage::completed;
        stored->updatedAt = settings_.clock->wallNow();
        stored->error.reset();
        save(*stored);
    } catch (...) {
        // The launcher has switched already; a journal left behind says only that.
    }
}

std::string MigrationService::logFailure(const ImplementationKey& key, std::string_view stage,
                                         const std::exception_ptr& error) const noexcept {
    // Describing the error can itself throw, for instance when memory runs out; the caller then
    // gets an empty record.
    try {
        return writeFailureRecord(key, stage, describe(error));
    } catch (...) {
        return {};
    }
}

// For callers that hold the exception itself and not a pointer to it; both overloads write the
// same record.
std::string MigrationService::logFailure(const ImplementationKey& key, std::string_view stage,
                                         const std::exception& error) const noexcept {
    try {
        return writeFailureRecord(key, stage, errorDescription(error));
    } catch (...) {
        return {};
    }
}

std::string MigrationService::writeFailureRecord(const ImplementationKey& key, std::string_view stage,
                                                 std::string_view description) const noexcept {
    // Declared outside the try block so that the text already built is returned even if writing it
    // fails.
    std::string record;
    try {
        record = "Fecha: " + iso8601::format(settings_.clock->wallNow()) + "\nImplementación: " +
                 text::sanitizeUTF8(key.name) + "\nEtapa: " + text::sanitizeUTF8(stage) + "\n\n" +
                 text::sanitizeUTF8(description);
        // The closing line of dashes goes only into the file; the returned record ends with the
        // description, ready to be shown.
        const std::string whole = record + "\n" + std::string(80, '-') + "\n";

        // One append of the whole record, so two writers never interleave.
        // A new log is made 0600 on its descriptor, whatever the umask.
        const fs::path log = errorLog();
        // O_NOFOLLOW refuses a symbolic link in the log's place, and O_NONBLOCK keeps the open
        // from waiting forever on a named pipe that has no reader.
        constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        // O_EXCL tells a new file from an existing one, so the mode is set only on a log created
        // here; an existing log is opened by the second call.
        UniqueFd fd(::open(log.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
        if (fd) {
            (void)::fchmod(fd.get(), 0600);  // open's mode already kept it at most 0600
        } else if (errno == EEXIST) {
            fd.reset(::open(log.c_str(), kFlags));
        }
        struct stat status {};
        // Checked on the open descriptor, so the file tested is the file written. Anything but a
        // regular file gets no record, and the caller still receives the text.
        if (fd && ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode)) (void)tryWriteAll(fd.get(), whole);
    } catch (...) {
        // Never fails towards the caller, who is reporting a failure already.
    }
    return record;
}

}  // namespace orvenkast
