#include "Services/Databases/BranchChangeService.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/JSON.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/URL.hpp"
#include "Net/HTTP.hpp"
#include "Net/HTTPStatusError.hpp"
#include "RemoteSupport/RemoteSupportStore.hpp"
#include "Services/Databases/SnapshotService.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "System/SystemSupport.hpp"
#include "Text/TextRules.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPortalLimit = 20s;

bool isBranchKey(std::string_view key) {
    return key == "branch" || key == "branch.name" || key == "postgres.database" ||
           key == BranchChangeService::reuseKey;
}

HTTPStatusError statusError(const KeswaAPI::Answer& answer, const URL& url) {
    return HTTPStatusError(answer.statusCode, url, HTTP::summarize(answer.body),
                           answer.body.substr(0, std::min(answer.body.size(), HTTPStatusError::rawBodyLimit)));
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

std::string reuseFailed(std::int64_t oldBranch, std::int64_t newBranch, std::string_view error) {
    return "No se pudo reutilizar la base local de la sucursal " + text::fromInteger(oldBranch) + " (" +
           std::string(error) + "); se descargará la de la sucursal " + text::fromInteger(newBranch) + ".";
}

}  // namespace

BranchChangeService::Settings BranchChangeService::Settings::builtIn() {
    return Settings{KeswaAPI(),
                    RemoteSupportPaths::builtIn(),
                    PostgresClient(Paths::postgresRoot() / "pgsql" / "bin" / "psql", PostgresConnection::managed()),
                    &SnapshotService::shared(),
                    [] { return SystemSupport::computerName(); }};
}

BranchChangeService::BranchChangeService(Settings settings) : settings_(std::move(settings)) {}

BranchChangeService& BranchChangeService::shared() {
    static BranchChangeService* instance = new BranchChangeService(Settings::builtIn());
    return *instance;
}

// --- the portal --------------------------------------------------------------

std::string BranchChangeService::request(const ImplementationKey& key, std::string_view requester,
                                         std::string_view description, std::stop_token stop) const {
    const auto status = RemoteSupportStore({.layout = settings_.remoteSupportLayout}).loadPublicStatus();
    std::optional<json::Value> deviceId;
    if (status && !status->deviceId.empty()) deviceId = status->deviceId;

    const KeswaAPI::Body body{
        {"companyName", json::Value(key.enterpriseName)},
        {"deviceName", json::Value(settings_.computerName ? settings_.computerName() : std::string())},
        {"deviceId", deviceId},
        {"requesterName", json::Value(std::string(requester))},
        {"description", json::Value(std::string(description))},
    };
    const KeswaAPI::Answer answer = settings_.api.postJSON(requestsPath, body, std::nullopt, kPortalLimit, std::move(stop));
    const URL url = settings_.api.url(requestsPath);
    if (!isSuccess(answer.statusCode)) throw statusError(answer, url);

    const json::Value document = json::parseAnswer(answer.body, url.absoluteString());
    if (document.is_object()) {
        const auto id = document.find("id");
        if (id != document.end() && id->is_string()) return id->get<std::string>();
    }
    throw LauncherError("Keswa devolvió una solicitud vacía.");
}

BranchChangeService::CodeResult BranchChangeService::validate(std::string_view requestId, std::string_view code,
                                                              std::stop_token stop) const {
    // One segment whatever the portal put into the id: "a/b" or "../x" must
    // not reach another endpoint (the portal client refuses what could).
    const std::string path = std::string(requestsPath) + "/" + percentEncode(requestId) + "/validate";
    const KeswaAPI::Answer answer = settings_.api.postJSON(path, {{"code", json::Value(std::string(code))}},
                                                           std::nullopt, kPortalLimit, std::move(stop));
    if (answer.statusCode == 400) return CodeResult::invalid;
    if (answer.statusCode == 429) return CodeResult::rateLimited;
    const URL url = settings_.api.url(path);
    if (!isSuccess(answer.statusCode)) throw statusError(answer, url);

    const json::Value document = json::parseAnswer(answer.body, url.absoluteString());
    if (document.is_object()) {
        const auto valid = document.find("valid");
        if (valid != document.end() && valid->is_boolean() && valid->get<bool>()) return CodeResult::valid;
    }
    return CodeResult::invalid;
}

// --- configuration -----------------------------------------------------------

void BranchChangeService::clearBranch(const ImplementationKey& key, bool keepDatabase) const {
    const fs::path file = ImplementationConfig::file(key.name);
    std::error_code error;
    if (fs::symlink_status(file, error).type() == fs::file_type::not_found) return;

    // A branch whose database name is no safe identifier counts as none.
    const auto local = ImplementationConfig::localDatabase(key);
    const std::int64_t oldBranch = local ? local->branch : 0;
    ImplementationConfig::update(key.name, [&](std::vector<ImplementationConfig::Entry> entries) {
        std::erase_if(entries, [](const ImplementationConfig::Entry& entry) { return isBranchKey(entry.key); });
        if (keepDatabase && oldBranch > 0) entries.push_back({std::string(reuseKey), text::fromInteger(oldBranch)});
        return entries;
    });
}

// --- the reuse at a start ----------------------------------------------------

std::optional<std::string> BranchChangeService::reuseDatabaseIfRequested(const ImplementationKey& key) const noexcept {
    try {
        const auto entries = ImplementationConfig::entries(key.name);
        if (!entries) return std::nullopt;
        const auto found = std::find_if(entries->begin(), entries->end(),
                                        [](const ImplementationConfig::Entry& entry) { return entry.key == reuseKey; });
        if (found == entries->end()) return std::nullopt;

        // Tried once: the key goes whatever the outcome (a failure to write
        // leaves it for the next start, which tries again).
        struct RemoveReuseKey {
            const std::string& name;
            ~RemoveReuseKey() {
                try {
                    ImplementationConfig::update(name, [](std::vector<ImplementationConfig::Entry> all) {
                        std::erase_if(all, [](const ImplementationConfig::Entry& entry) { return entry.key == reuseKey; });
                        return all;
                    });
                } catch (...) {
                }
            }
        } removeKey{key.name};

        // The branch enters SQL from its parsed value, never as written.
        const auto oldBranch = textRules::decimalInteger(found->value);
        if (!oldBranch || *oldBranch <= 0) return std::nullopt;
        return reuse(key, *oldBranch);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> BranchChangeService::reuse(const ImplementationKey& key, std::int64_t oldBranch) const {
    const auto local = ImplementationConfig::localDatabase(key);
    if (!local || local->branch == oldBranch) return std::nullopt;
    const std::int64_t newBranch = local->branch;
    const std::string oldDatabase = ImplementationConfig::managedDatabaseName(key, oldBranch);
    if (!ImplementationConfig::isSafeIdentifier(oldDatabase)) return std::nullopt;

    const std::string oldText = text::fromInteger(oldBranch);
    const std::string newText = text::fromInteger(newBranch);
    const PostgresClient& client = settings_.client;
    try {
        // A restore killed between its renames leaves a database under its
        // previous name only: put it back first, so that it never reads as
        // missing (and the old branch's is not renamed over it).
        settings_.snapshotService->recoverDatabase(local->database);
        settings_.snapshotService->recoverDatabase(oldDatabase);

        if (databaseExists(local->database)) return std::nullopt;
        if (!databaseExists(oldDatabase)) {
            return "No se encontró la base local de la sucursal " + oldText + "; se descargará la de la sucursal " +
                   newText + ".";
        }
        if (client.query(oldDatabase, "SELECT to_regclass('public.ov_transaction') IS NOT NULL;") != "t") {
            return "La base local de la sucursal " + oldText +
                   " no es una base de Orvenkast; se descargará la de la sucursal " + newText + ".";
        }
        const auto unsent = textRules::decimalInteger(client.query(
            oldDatabase, "SELECT COUNT(*) FROM ov_transaction WHERE branch=" + oldText +
                             " AND tserverid=0 AND deleted=false;"));
        if (!unsent) {
            return "No se pudo leer el estado de sincronización de la sucursal " + oldText +
                   "; se descargará la de la sucursal " + newText + ".";
        }
        if (*unsent != 0) {
            return "La sucursal " + oldText + " tiene " + text::fromInteger(*unsent) +
                   " transacciones sin enviar al servidor, así que no se reutilizó su base: se descargará la de la "
                   "sucursal " +
                   newText + ". La base de la sucursal " + oldText + " se conserva.";
        }
        client.admin("ALTER DATABASE " + PostgresClient::identifier(oldDatabase) + " RENAME TO " +
                     PostgresClient::identifier(local->database) + ";");
        return std::nullopt;
    } catch (const std::exception& error) {
        return reuseFailed(oldBranch, newBranch, errorDescription(error));
    }
}

bool BranchChangeService::databaseExists(const std::string& database) const {
    return settings_.client.query("postgres", "SELECT CASE WHEN EXISTS (SELECT FROM pg_database WHERE datname=" +
                                                  PostgresClient::literal(database) + ") THEN 1 ELSE 0 END;") == "1";
}

}  // namespace orvenkast
