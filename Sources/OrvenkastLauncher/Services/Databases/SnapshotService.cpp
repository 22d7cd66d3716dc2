#include "Services/Databases/SnapshotService.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <system_error>
#include <vector>

#include "Config/AppConfig.hpp"
#include "Config/Paths.hpp"
#include "Digest/FileHash.hpp"
#include "Erp/ErpAddress.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/JSON.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/UUID.hpp"
#include "Identity/PcAccessError.hpp"
#include "Logging/LogFile.hpp"
#include "Net/HTTP.hpp"
#include "Net/HTTPStatusError.hpp"
#include "Process/AbandonedFiles.hpp"
#include "Process/ProcessInspector.hpp"
#include "Services/Credentials/LegacyToken.hpp"
#include "Services/Credentials/PcCredentialService.hpp"
#include "Services/Databases/LineFilter.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "System/SystemSupport.hpp"
#include "Text/TextRules.hpp"

namespace orvenkast {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kRestoreThreshold = 10000;
constexpr std::int64_t kLocalReserve = 536870912;  // 512 MiB
constexpr std::int64_t kMiB = 1048576;
constexpr std::string_view kInstallationKey = "launcher.installation.id";
// Longer than any download may last (its whole-transfer limit), so a file
// untouched this long belongs to no running download.
constexpr auto kAbandonedAfter = 14400s;

constexpr auto kCursorTimeout = 15s;
constexpr auto kMetadataTimeout = 60s;
constexpr auto kDownloadIdleTimeout = 7200s;
constexpr auto kDownloadTimeout = 14400s;
constexpr auto kRestoreTimeout = 10800s;

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return difference;
}

std::string literal(std::string_view value) { return PostgresClient::literal(value); }
std::string identifier(std::string_view name) { return PostgresClient::identifier(name); }

std::string endSessions(std::string_view database) {
    return "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname=" + literal(database) +
           " AND pid<>pg_backend_pid();";
}

std::string existsQuery(std::string_view database) {
    return "CASE WHEN EXISTS (SELECT FROM pg_database WHERE datname=" + literal(database) + ") THEN 1 ELSE 0 END";
}

// For log lines: a database name may hold anything a test or a user gave.
std::string shown(std::string_view name) { return text::quotedForMessage(name); }

// A GET to the implementation's ERP server with this PC's bearer; a
// redirect is followed only below the server's base, so the token never
// leaves it.
HTTP::Request authorizedGet(const URL& base, const URL& url, const std::string& bearer) {
    HTTP::Request request = HTTP::request(url, "GET", bearer);
    request.redirectScope = base.appendingPathComponent("");
    return request;
}

// A JSON integer that fits in 64 signed bits (nlohmann reads larger ones as
// unsigned or as floating point).
std::optional<std::int64_t> jsonInteger(const json::Value& object, const char* name) {
    const auto member = object.find(name);
    if (member == object.end() || !member->is_number_integer()) return std::nullopt;
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    return member->get<std::int64_t>();
}

// The work files a restore names after its process, as `AbandonedFiles`
// namings: its work folder and the sanitised copy of an SQL file.
constexpr std::array<std::string_view, 2> workNamings{"work-{pid}-{name}", "sanitized-{pid}-{name}"};

bool isWorkName(std::string_view name) {
    return std::any_of(workNamings.begin(), workNamings.end(),
                       [&](std::string_view naming) { return AbandonedFiles::processOf(name, naming).has_value(); });
}

}  // namespace

SnapshotService::BearerSource SnapshotService::BearerSource::credentialService() {
    return BearerSource{
        [](const ImplementationKey& key, bool forceRefresh) {
            return PcCredentialService::shared().bearer(key, forceRefresh);
        },
        [](const ImplementationKey& key) { PcCredentialService::shared().invalidate(key); },
    };
}

SnapshotService::Settings SnapshotService::Settings::builtIn() {
    return Settings{
        PostgresClient(Paths::postgresRoot() / "pgsql" / "bin" / "psql"),
        [](std::string_view environment, std::string_view name) {
            return ErpAddress::shared().baseURL(environment, name);
        },
        BearerSource::credentialService(),
        Paths::snapshots(),
        Paths::postgresRoot(),
        [](const fs::path& location) { return SystemSupport::availableSpace(location); },
        ToolTable::builtIn(),
        GroupedNumberFormat::current(),
        Clock::system(),
    };
}

SnapshotService::SnapshotService(Settings settings) : settings_(std::move(settings)) {}

SnapshotService& SnapshotService::shared() {
    static SnapshotService* instance = new SnapshotService(Settings::builtIn());
    return *instance;
}

std::string SnapshotService::legacyToken() { return orvenkast::legacyToken(AppConfig::legacyJWTSecret()); }

std::string SnapshotService::tag(std::string_view database) {
    return digestHex(DigestAlgorithm::sha256, database).substr(0, 8);
}

std::string SnapshotService::temporaryName(std::string_view database, long long processID) {
    return "ovsnap_" + tag(database) + "_" + text::fromInteger(processID);
}

std::string SnapshotService::previousName(std::string_view database) { return "ovprev_" + tag(database); }

template <typename Request>
auto SnapshotService::authorized(const ImplementationKey& key, const Request& request)
    -> decltype(request(std::string())) {
    const std::string first = settings_.bearerSource.bearer(key, false);
    std::optional<std::string> code;
    try {
        return request(first);
    } catch (const HTTPStatusError& error) {
        code = PcAccessError::refusalCode(error);
        if (!code) throw;
    }
    settings_.bearerSource.invalidate(key);
    const std::string second = settings_.bearerSource.bearer(key, true);
    // The credential service had nothing better (the legacy token, a refusal
    // still fresh): asking again would only be refused again.
    if (second == first) throw PcAccessError(*code);
    try {
        return request(second);
    } catch (const HTTPStatusError& error) {
        const auto again = PcAccessError::refusalCode(error);
        if (!again) throw;
        settings_.bearerSource.invalidate(key);
        throw PcAccessError(*again);
    }
}

std::string SnapshotService::presenceQuery(const std::string& database) {
    return "SELECT " + existsQuery(database) + ", " + existsQuery(previousName(database)) + ";";
}

std::string SnapshotService::temporariesQuery(const std::string& database) {
    // LIKE would read "_" as a wildcard: the names are told apart here.
    return "SELECT datname FROM pg_database WHERE starts_with(datname, " + literal(temporaryPrefix(database)) + ");";
}

std::string SnapshotService::temporaryPrefix(const std::string& database) { return "ovsnap_" + tag(database) + "_"; }

SnapshotService::Presence SnapshotService::presence(const PostgresClient& client, const std::string& database) const {
    return Presence::of(client.query("postgres", presenceQuery(database)));
}

bool SnapshotService::recover(const PostgresClient& client, const std::string& database, const Presence& found) const {
    if (found.target || !found.previous) return false;
    const std::string previous = previousName(database);
    client.admin({endSessions(previous),
                  "ALTER DATABASE " + identifier(previous) + " RENAME TO " + identifier(database) + ";"});
    diag("Snapshot: la base " + shown(database) + " no existía; se recuperó su copia anterior " + previous + ".");
    return true;
}

bool SnapshotService::recoverDatabase(const std::string& database) {
    return recover(settings_.client, database, presence(settings_.client, database));
}

void SnapshotService::removeLeftovers(const std::string& database) { removeLeftovers(settings_.client, database); }

void SnapshotService::removeLeftovers(const PostgresClient& client, const std::string& database) const {
    try {
        removeTemporaries(client, database, client.query("postgres", temporariesQuery(database)));
    } catch (const std::exception& error) {
        diag("Snapshot: no se pudieron buscar bases temporales de " + shown(database) + ": " + errorDescription(error));
    }
    removeWorkFiles();
}

bool SnapshotService::recoverAndRemoveLeftovers(const PostgresClient& client, const std::string& database) const {
    // One psql run asks both: the presence on the first line, then the
    // temporary databases' names, one a line.
    const std::string answer = client.query("postgres", {presenceQuery(database), temporariesQuery(database)});
    const auto end = answer.find('\n');
    const bool recovered = recover(client, database, Presence::of(std::string_view(answer).substr(0, end)));
    if (end != std::string::npos) removeTemporaries(client, database, answer.substr(end + 1));
    removeWorkFiles();
    return recovered;
}

void SnapshotService::removeTemporaries(const PostgresClient& client, const std::string& database,
                                        const std::string& names) const {
    const std::string prefix = temporaryPrefix(database);
    for (const std::string& name : text::split(names, "\n")) {
        const auto pid = AbandonedFiles::processOf(name, prefix + "{pid}");
        if (!pid || !ProcessInspector::hasEnded(*pid)) continue;
        try {
            client.admin({endSessions(name), "DROP DATABASE IF EXISTS " + identifier(name) + ";"});
            diag("Snapshot: se eliminó la base temporal " + name + " de un proceso que ya no existe.");
        } catch (const std::exception& error) {
            diag("Snapshot: no se pudo eliminar la base temporal " + name + ": " + errorDescription(error));
        }
    }
}

void SnapshotService::removeWorkFiles() const {
    for (const fs::path& removed :
         AbandonedFiles::removeEnded(settings_.snapshots, workNamings, AbandonedFiles::Depth::folderOnly)) {
        diag("Snapshot: se eliminó el archivo de trabajo abandonado " + shown(removed.string()) + ".");
    }

    // An archive carries no pid: only its age, and its download partial's,
    // tells them from a download under way.
    std::error_code error;
    const auto now = settings_.clock->wallNow();
    for (fs::directory_iterator it(settings_.snapshots, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        bool remove = false;
        if (isWorkName(name)) continue;
        if (name.ends_with(".tar.gz.part") || (name.starts_with(".") && name.find(".download-") != std::string::npos)) {
            struct stat status {};
            if (::lstat(path.c_str(), &status) == 0) {
                const auto modified = std::chrono::system_clock::from_time_t(status.st_mtime);
                remove = now - modified >= kAbandonedAfter;
            }
        }
        if (remove) {
            removeQuietly(path);
            diag("Snapshot: se eliminó el archivo de trabajo abandonado " + shown(name) + ".");
        }
    }
}

fs::path SnapshotService::lockFile(const std::string& database) const {
    std::error_code ignored;
    fs::create_directories(settings_.lockFolder, ignored);  // a failure shows when the lock file is opened
    return settings_.lockFolder / ("restore-" + tag(database) + ".lock");
}

SnapshotService::LocalState SnapshotService::readLocalState(const std::string& database, std::int64_t branch) {
    const PostgresClient& client = settings_.client;
    const Presence found = presence(client, database);
    if (!found.target && !recover(client, database, found)) return LocalState{};

    LocalState state;
    state.exists = true;
    state.sizeBytes =
        text::toInteger<std::int64_t>(client.query("postgres", "SELECT pg_database_size(" + literal(database) + ");"))
            .value_or(0);
    if (client.query(database, "SELECT CASE WHEN to_regclass('public.ov_transaction') IS NULL THEN 0 ELSE 1 END;") !=
        "1") {
        return state;
    }
    const std::string answer = client.query(
        database, "SELECT COALESCE(MAX(tserverid),0), COUNT(*) FILTER (WHERE branch=" + text::fromInteger(branch) +
                      " AND tserverid=0 AND deleted=false) FROM ov_transaction;");
    std::vector<std::string> pieces;
    for (auto& piece : text::split(answer, "|")) {
        if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    if (pieces.size() == 2) {
        const auto cursor = textRules::decimalInteger(pieces[0]);
        const auto pending = textRules::decimalInteger(pieces[1]);
        if (cursor && pending) {
            state.cursor = *cursor;
            state.pending = *pending;
            return state;
        }
    }
    throw LauncherError("No se pudo interpretar el estado de sincronización local.");
}

void SnapshotService::setLocalInstallationId(const ImplementationKey& key, const std::string& id) {
    try {
        ImplementationConfig::update(key.name, [&](std::vector<ImplementationConfig::Entry> entries) {
            std::vector<ImplementationConfig::Entry> kept;
            for (auto& entry : entries) {
                if (entry.key != kInstallationKey) kept.push_back(std::move(entry));
            }
            kept.push_back({std::string(kInstallationKey), id});
            return kept;
        });
    } catch (const std::exception& error) {
        diag("No se pudo guardar " + std::string(kInstallationKey) + ": " + errorDescription(error));
    }
}

bool SnapshotService::restoreOnInstallationChange(const ImplementationKey& key, const StatusCallback& status,
                                                  std::stop_token stop) {
    const auto local = ImplementationConfig::localDatabase(key);
    if (!local) return false;

    std::string installationId;
    try {
        const URL base = settings_.baseURL(key.environment, key.name);
        const URL url = base.appendingPath("erp/get-initials").appendingPathComponent(key.name);
        const HTTP::Response answer = authorized(key, [&](const std::string& bearer) {
            HTTP::Response response = HTTP::send(authorizedGet(base, url, bearer), HTTP::session(kCursorTimeout), stop);
            // Only a refusal of this PC is an error here, so that the wrapper
            // sees it; every other status is the caller's to judge.
            if (PcAccessError::refusalCode(response.statusCode, response.body)) {
                std::string summary = HTTP::summarize(response.body);
                throw HTTPStatusError(response.statusCode, url, std::move(summary), std::move(response.body));
            }
            return response;
        });
        if (answer.statusCode < 200 || answer.statusCode > 299) return false;
        const json::Value data = json::parseAnswer(answer.body, url.absoluteString(), json::TopLevel::any);
        if (!data.is_object()) return false;
        if (const auto maintenance = data.find("maintenance");
            maintenance != data.end() && maintenance->is_boolean() && maintenance->get<bool>()) {
            return false;
        }
        const auto id = data.find("installationId");
        if (id == data.end() || !id->is_string() || id->get<std::string>().empty()) return false;
        installationId = id->get<std::string>();
    } catch (const std::exception& error) {
        if (!HTTP::isConnectivityError(error)) throw;
        Connectivity::markOffline();
        return false;
    }

    const auto stored = ImplementationConfig::value(key.name, kInstallationKey);
    if (!stored || stored->empty()) {
        setLocalInstallationId(key, installationId);
        return false;
    }
    if (*stored == installationId) return false;

    if (status) status("El servidor restauró esta implementación con datos nuevos. Descargando la copia actualizada...");
    // The server's new data wins; what the branch had not sent is lost, so
    // the log says how much.
    try {
        const LocalState state = readLocalState(local->database, local->branch);
        if (state.pending > 0) {
            diag("Cambio de instalación en " + shown(key.name) + ": se reemplaza la base local con " +
                 text::fromInteger(state.pending) + " transacciones sin enviar.");
        }
    } catch (const std::exception& error) {
        diag("Cambio de instalación en " + shown(key.name) + ": no se pudo leer el estado local: " +
             errorDescription(error));
    }
    restoreFromServer(key, local->database, status, std::nullopt, std::nullopt, stop);
    setLocalInstallationId(key, installationId);
    return true;
}

bool SnapshotService::applyIfNeeded(const ImplementationKey& key, const StatusCallback& status, std::stop_token stop) {
    const auto local = ImplementationConfig::localDatabase(key);
    if (!local) return false;
    const LocalState state = readLocalState(local->database, local->branch);

    std::int64_t serverCursor = 0;
    try {
        const URL base = settings_.baseURL(key.environment, key.name);
        const URL url = base.appendingPath("erp/last-transaction").appendingPathComponent(key.name);
        const std::string body = authorized(key, [&](const std::string& bearer) {
            return HTTP::data(authorizedGet(base, url, bearer), HTTP::session(kCursorTimeout), stop);
        });
        const auto cursor =
            textRules::decimalInteger(textRules::trimWhiteSpaceAndLineBreaks(text::sanitizeUTF8(body)));
        if (!cursor) throw LauncherError("El servidor devolvió un cursor de sincronización inválido.");
        serverCursor = *cursor;
    } catch (const std::exception& error) {
        if (!HTTP::isConnectivityError(error)) throw;
        Connectivity::markOffline();
        return false;
    }

    std::int64_t behind = saturatingSubtract(serverCursor, state.cursor);
    if (state.exists && behind <= kRestoreThreshold) return false;
    if (state.pending > 0) {
        if (status) {
            status("Hay " + text::fromInteger(state.pending) + " transacciones locales pendientes; se omitirá el snapshot.");
        }
        return false;
    }
    if (!state.exists && behind < 0) behind = 0;
    if (status) {
        status("La sucursal tiene " + settings_.groupedNumber.format(behind) + " transacciones pendientes. Preparando snapshot...");
    }

    try {
        fetchMetadata(key, stop);
    } catch (const HTTPStatusError& error) {
        if (error.statusCode() != 404) throw;
        if (state.exists) return false;
        if (status) status("No hay snapshot disponible todavía; creando base de datos vacía...");
        settings_.client.admin("CREATE DATABASE " + identifier(local->database) + " OWNER " +
                               identifier(AppConfig::postgresSuperuser) + ";");
        return true;
    }
    restoreFromServer(key, local->database, status, state.exists, state.sizeBytes, stop);
    return true;
}

bool SnapshotService::localDatabaseExists(const ImplementationKey& key) {
    try {
        const auto local = ImplementationConfig::localDatabase(key);
        if (!local) return false;
        const Presence found = presence(settings_.client, local->database);
        return found.target || recover(settings_.client, local->database, found);
    } catch (...) {
        return false;
    }
}

SnapshotService::Metadata SnapshotService::fetchMetadata(const ImplementationKey& key, std::stop_token stop) {
    const URL base = settings_.baseURL(key.environment, key.name);
    const URL url = base.appendingPath("erp/snapshot").appendingPathComponent(key.name).appendingPathComponent("metadata");
    const std::string body = authorized(key, [&](const std::string& bearer) {
        return HTTP::data(authorizedGet(base, url, bearer), HTTP::session(kMetadataTimeout), stop);
    });
    const auto data = json::parse(body);
    if (data && data->is_object()) {
        const auto compressed = jsonInteger(*data, "compressedBytes");
        const auto restored = jsonInteger(*data, "databaseBytes");
        const auto digest = data->find("sha256");
        if (compressed && restored && digest != data->end() && digest->is_string()) {
            return Metadata{*compressed, *restored, digest->get<std::string>()};
        }
    }
    throw LauncherError("El servidor no devolvió metadatos válidos del snapshot.");
}

std::int64_t SnapshotService::ensureFreeSpace(const Metadata& metadata, std::int64_t localDatabaseBytes) const {
    // Negative sizes count as none; an absurd sum stops at the 64-bit limit,
    // so it fails as too large instead of wrapping to a small number.
    const std::int64_t required =
        saturatingAdd(saturatingAdd(std::max<std::int64_t>(metadata.compressedBytes, 0),
                                    std::max<std::int64_t>(metadata.databaseBytes, 0)),
                      std::max<std::int64_t>(localDatabaseBytes, kLocalReserve));
    std::optional<std::int64_t> available;
    if (settings_.availableSpace) available = settings_.availableSpace(settings_.snapshots);
    if (available && *available < required) {
        throw LauncherError("Espacio insuficiente para restaurar el snapshot. Se requieren aproximadamente " +
                            text::fromInteger(required / kMiB) + " MB libres.");
    }
    return required;
}

fs::path SnapshotService::extractSingleDump(const fs::path& archive, const fs::path& folder) const {
    SystemSupport::extractTarGz(archive, folder, {}, settings_.tools);
    // lstat, not stat: a link in the archive is never counted or followed.
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        const fs::file_status status = it->symlink_status(statusError);
        if (!statusError && fs::is_regular_file(status)) files.push_back(it->path());
    }
    if (files.size() != 1 || FileHash::size(files.front()).value_or(0) <= 0) {
        throw LauncherError("El snapshot debe contener exactamente un dump SQL no vacío.");
    }
    return files.front();
}

void SnapshotService::restoreFromServer(const ImplementationKey& key, const std::string& database,
                                        const StatusCallback& status, std::optional<bool> knownExists,
                                        std::optional<std::int64_t> knownSize, std::stop_token stop) {
    const PostgresClient& client = settings_.client;
    const ExclusiveFileLock lock(lockFile(database), *settings_.clock, stop);

    const Metadata metadata = fetchMetadata(key, stop);
    // A database put back here is the caller's own, also when the caller
    // saw it missing (it saw the state that the recovery ends).
    const bool recovered = recoverAndRemoveLeftovers(client, database);
    const std::int64_t localSize = knownSize ? *knownSize : client.databaseSize(database);
    const std::int64_t required = ensureFreeSpace(metadata, localSize);

    if (!Paths::isSafeNameComponent(key.name)) throw LauncherError("Nombre de implementación inválido.");
    std::error_code error;
    fs::create_directories(settings_.snapshots, error);
    if (error) throw FileError(error, settings_.snapshots);
    const fs::path work = settings_.snapshots / ("work-" + text::fromInteger(::getpid()) + "-" + makeUUID());
    const fs::path archive = settings_.snapshots / (key.name + "-" + makeUUID() + ".tar.gz.part");
    if (::mkdir(work.c_str(), 0700) != 0) throw FileError(std::error_code(errno, std::generic_category()), work);
    // Declared in this order so that the archive goes first, then the folder.
    const ScopedRemoval removeWork(work);
    const ScopedRemoval removeArchive(archive);

    const URL base = settings_.baseURL(key.environment, key.name);
    const URL url = base.appendingPath("erp/snapshot").appendingPathComponent(key.name).appendingPathComponent("download");
    const HTTP::DownloadResult downloaded = authorized(key, [&](const std::string& bearer) {
        HTTP::DownloadOptions options;
        options.timeout = kDownloadIdleTimeout;
        options.resourceTimeout = kDownloadTimeout;
        options.bearer = bearer;
        options.stop = stop;
        options.digest = DigestAlgorithm::sha256;
        options.name = "snapshot.tar.gz";
        if (metadata.compressedBytes >= 1) {
            options.expectedSize = metadata.compressedBytes;
            options.maximumSize = std::numeric_limits<std::int64_t>::max();
        } else {
            // Published without a size: no more than the space it was given.
            options.maximumSize = required;
        }
        options.progress = [&](std::int64_t written, std::optional<std::int64_t> expected) {
            if (!status) return;
            const std::int64_t total = expected.value_or(metadata.compressedBytes);
            if (total < 1) {
                status("Descargando snapshot: " + text::fromInteger(written / kMiB) + " MB");
            } else {
                status("Descargando snapshot: " + text::fromInteger(written / kMiB) + " de " +
                       text::fromInteger(total / kMiB) + " MB");
            }
        };
        // With a bearer, the download follows redirects only below the URL's folder.
        return HTTP::download(url, archive, options);
    });

    if (metadata.compressedBytes >= 1 && FileHash::size(archive) != metadata.compressedBytes) {
        throw LauncherError("El tamaño del snapshot descargado no coincide con el informado por el servidor.");
    }
    const std::string expected = text::asciiLowercased(metadata.sha256);
    if (!isHexString(expected, 64)) throw LauncherError("El servidor no informó un SHA-256 válido para el snapshot.");
    if (downloaded.digest != expected) throw LauncherError("El SHA-256 del snapshot descargado no coincide con el servidor.");

    // The dump is extracted into a folder of its own, so that whatever its
    // name it never meets the filtered file.
    const fs::path dump = extractSingleDump(archive, work / "archive");
    removeQuietly(archive);
    const fs::path filtered = work / "restore-compatible.sql";
    removeUnsupportedSettings(dump, filtered);
    removeQuietly(work / "archive");

    const bool localExists = recovered || (knownExists ? *knownExists : presence(client, database).target);
    restoreHoldingLock(client, database, filtered, localExists, status);
}

void SnapshotService::restoreAtomically(const PostgresClient& client, const std::string& database,
                                        const fs::path& dump, bool localExists, const StatusCallback& status,
                                        std::stop_token stop) {
    const ExclusiveFileLock lock(lockFile(database), *settings_.clock, stop);
    const bool recovered = recoverAndRemoveLeftovers(client, database);
    restoreHoldingLock(client, database, dump, localExists || recovered, status);
}

void SnapshotService::restoreHoldingLock(const PostgresClient& client, const std::string& database,
                                         const fs::path& dump, bool localExists, const StatusCallback& status) const {
    const std::string temporary = temporaryName(database, ::getpid());
    const std::string previous = previousName(database);
    if (status) status("Restaurando snapshot en una base temporal...");
    // Three statements, one psql run: the first failure is thrown at once.
    client.admin({endSessions(temporary), "DROP DATABASE IF EXISTS " + identifier(temporary) + ";",
                  "CREATE DATABASE " + identifier(temporary) + " OWNER " + identifier(AppConfig::postgresSuperuser) +
                      ";"});

    std::int64_t cursor = 0;
    bool movedAside = false;
    try {
        // NOTICE lines of a large dump would push its ERROR out of the
        // error summary's 4000 characters. Commits do not wait for the WAL
        // flush (a dump of thousands of statements would wait for each):
        // nothing reads the temporary database before the swap, whose own
        // synchronous commit flushes the WAL of the whole load first, and a
        // crash before it leaves a temporary database the next restore drops.
        // The indexes of large tables are sorted in memory rather than in
        // temporary files, and the written pages go to the disk while the
        // load runs on, not all at once in the checkpoint that the drop of
        // the old database forces at the end.
        client.run(temporary, {"--quiet", "--set", "ON_ERROR_STOP=1", "--file", dump.string()}, kRestoreTimeout,
                   "La restauración del snapshot",
                   {{"PGOPTIONS", "-c client_min_messages=warning -c synchronous_commit=off "
                                  "-c maintenance_work_mem=256MB -c backend_flush_after=2MB"}});
        // One psql run: the cursor, the schema drop, and whether the target
        // exists, asked again now (the caller's answer may be hours old;
        // pg_database is the same from every database).
        const std::string answer =
            client.query(temporary, {"SELECT COALESCE(MAX(tserverid),0) FROM ov_transaction;",
                                     "DROP SCHEMA IF EXISTS mobile CASCADE;", "SELECT " + existsQuery(database) + ";"});
        const auto last = answer.rfind('\n');
        const auto restored =
            text::toInteger<std::int64_t>(text::trim(last == std::string::npos ? "" : answer.substr(0, last)));
        if (!restored || *restored < 0) {
            throw LauncherError("El snapshot restaurado no contiene un cursor de sincronización válido.");
        }
        cursor = *restored;
        const bool targetExists = answer.substr(last + 1) == "1";

        // One psql run, each statement in a transaction of its own, stopping
        // at the first failure. The renames share one: a failing second
        // rename undoes the first, so the target name is never left empty.
        // Without an old database, or with one the caller did not know of,
        // the one rename fails on an existing target, which is never
        // replaced unannounced. Only warnings and errors are reported, so
        // the error of a statement is not preceded by another's notice.
        std::vector<std::string> swap{"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname IN (" +
                                      literal(database) + "," + literal(previous) + ") AND pid<>pg_backend_pid();"};
        if (targetExists) swap.push_back("DROP DATABASE IF EXISTS " + identifier(previous) + ";");
        movedAside = targetExists && localExists;
        if (movedAside) {
            swap.push_back("ALTER DATABASE " + identifier(database) + " RENAME TO " + identifier(previous) +
                           "; ALTER DATABASE " + identifier(temporary) + " RENAME TO " + identifier(database) + ";");
        } else {
            swap.push_back("ALTER DATABASE " + identifier(temporary) + " RENAME TO " + identifier(database) + ";");
        }
        client.admin(swap, {{"PGOPTIONS", "-c client_min_messages=warning"}});
    } catch (...) {
        for (const std::string& statement :
             {endSessions(temporary), "DROP DATABASE IF EXISTS " + identifier(temporary) + ";"}) {
            try {
                client.admin(statement);
            } catch (...) {
                // The clean-up is best effort; the step's own error matters.
            }
        }
        throw;
    }
    if (movedAside) client.admin("DROP DATABASE IF EXISTS " + identifier(previous) + ";");

    if (!status) return;
    if (cursor != 0) {
        status("Snapshot aplicado. Cursor restaurado: " + settings_.groupedNumber.format(cursor) + ".");
    } else {
        status("Snapshot aplicado. La implementación todavía no tiene transacciones.");
    }
}

void SnapshotService::removeUnsupportedSettings(const fs::path& dump, const fs::path& output, std::size_t chunkSize) {
    using Rewrite = LineFilter::Rewrite;
    // COPY data never reaches the closure: the engine writes it as it came,
    // up to the block's end, which is kept like every line without a setting.
    LineFilter::transform(dump, output, [](std::string_view line) {
        const std::string_view test = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
        switch (test.empty() ? '\0' : test[0]) {
            case 'C':
                return test.starts_with("COPY ") && test.ends_with(" FROM stdin;")
                           ? Rewrite::keep().followedByCopyData()
                           : Rewrite::keep();
            case 'S':
                return test.starts_with("SET transaction_timeout") || test.starts_with("SET default_table_access_method")
                           ? Rewrite::drop()
                           : Rewrite::keep();
            case '\\':
                return test.starts_with("\\restrict") || test.starts_with("\\unrestrict") ? Rewrite::drop()
                                                                                          : Rewrite::keep();
            default:
                return Rewrite::keep();
        }
    }, chunkSize);
}

}  // namespace orvenkast
