#include "Services/Registry/ImplementationConfig.hpp"

#include <QChar>
#include <QString>
#include <QTextBoundaryFinder>

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/JSON.hpp"
#include "Foundation/Text.hpp"
#include "Services/Text/TextRules.hpp"

namespace orvenkast {

namespace {

constexpr std::size_t maximumIdentifierLength = 63;

// The code point that begins `string` at `position` (a surrogate pair whole).
char32_t codePointAt(const QString& string, qsizetype position) {
    const QChar first = string.at(position);
    if (first.isHighSurrogate() && position + 1 < string.size() && string.at(position + 1).isLowSurrogate()) {
        return QChar::surrogateToUcs4(first, string.at(position + 1));
    }
    return first.unicode();
}

// config.json is a small local file; anything larger is not one.
constexpr std::size_t maximumFileSize = 16 * 1024 * 1024;

enum class FileState { missing, unreadable, readable };

struct LoadedFile {
    FileState state;
    json::Value document;  // an object when readable
};

LoadedFile loadFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return {FileState::missing, {}};
    const auto bytes = readWholeFile(path, maximumFileSize);
    if (!bytes) return {FileState::unreadable, {}};
    auto document = json::parse(*bytes);
    if (!document || !document->is_object()) return {FileState::unreadable, {}};
    return {FileState::readable, std::move(*document)};
}

// The reading rules: "confs" an array of objects; an element without a text
// "key" skipped; a "value" that is not a text read as "".
std::optional<std::vector<ImplementationConfig::Entry>> readableEntries(const json::Value& document) {
    const auto confs = document.find("confs");
    if (confs == document.end() || !confs->is_array()) return std::nullopt;
    std::vector<ImplementationConfig::Entry> list;
    for (const auto& element : *confs) {
        if (!element.is_object()) return std::nullopt;
    }
    for (const auto& element : *confs) {
        const auto key = element.find("key");
        if (key == element.end() || !key->is_string()) continue;
        const auto value = element.find("value");
        list.push_back({key->get<std::string>(),
                        value != element.end() && value->is_string() ? value->get<std::string>() : std::string()});
    }
    return list;
}

bool isPlainPair(const json::Value& element) {
    if (!element.is_object() || element.size() != 2) return false;
    const auto key = element.find("key");
    const auto value = element.find("value");
    return key != element.end() && key->is_string() && value != element.end() && value->is_string();
}

// One turn per implementation folder: names that differ only in case share
// it, as they are one folder on macOS's usual volumes.
std::mutex& updateTurn(std::string_view name) {
    static std::mutex registryMutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> turns;
    const std::lock_guard guard(registryMutex);
    auto& turn = turns[textRules::lowercased(name)];
    if (!turn) turn = std::make_unique<std::mutex>();
    return *turn;
}

}  // namespace

std::filesystem::path ImplementationConfig::file(std::string_view name) { return Paths::implementationConfig(name); }

std::optional<std::vector<ImplementationConfig::Entry>> ImplementationConfig::entries(std::string_view name) {
    if (!Paths::isSafeNameComponent(name)) return std::nullopt;
    const LoadedFile loaded = loadFile(Paths::implementationConfig(name));
    if (loaded.state != FileState::readable) return std::nullopt;
    return readableEntries(loaded.document);
}

std::optional<std::string> ImplementationConfig::value(std::string_view name, std::string_view key) {
    const auto list = entries(name);
    if (!list) return std::nullopt;
    for (const Entry& entry : *list) {
        if (entry.key == key) return entry.value;
    }
    return std::nullopt;
}

void ImplementationConfig::update(std::string_view name, const Transform& transform) {
    const std::filesystem::path path = Paths::implementationConfig(name);
    const std::lock_guard turn(updateTurn(name));

    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) throw FileError(error, path.parent_path());

    LoadedFile loaded = loadFile(path);
    if (loaded.state == FileState::unreadable) {
        throw LauncherError("No se pudo leer " + path.string() + "; no se modificó para no perder su contenido.");
    }
    json::Value document = loaded.state == FileState::readable ? std::move(loaded.document) : json::Value::object();

    std::vector<Entry> plain;
    json::Value carried = json::Value::array();
    if (const auto confs = document.find("confs"); confs != document.end()) {
        // A "confs" that is no list has no place for the entries; replacing
        // it would lose what the ERP client wrote there.
        if (!confs->is_array()) {
            throw LauncherError("No se pudo leer " + path.string() + "; no se modificó para no perder su contenido.");
        }
        for (auto& element : *confs) {
            if (isPlainPair(element)) {
                plain.push_back({element["key"].get<std::string>(), element["value"].get<std::string>()});
            } else {
                carried.push_back(std::move(element));
            }
        }
    }

    json::Value confs = json::Value::array();
    for (const Entry& entry : transform(std::move(plain))) {
        confs.push_back({{"key", entry.key}, {"value", entry.value}});
    }
    for (auto& element : carried) confs.push_back(std::move(element));
    document["confs"] = std::move(confs);

    // The file holds the stored password: 0600 whatever the old file's mode.
    replaceFileAtomically(path, json::pretty(document), 0600);
}

std::string ImplementationConfig::managedDatabaseName(const ImplementationKey& key, std::int64_t branch) {
    return (key.environment == "DEV" ? "dev_" : "") + key.name + "_" + text::fromInteger(branch);
}

bool ImplementationConfig::isSafeIdentifier(std::string_view candidate) {
    if (candidate.empty() || candidate.size() > maximumIdentifierLength || !text::isValidUTF8(candidate)) return false;
    const QString string = QString::fromUtf8(candidate.data(), static_cast<qsizetype>(candidate.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    std::size_t characters = 0;
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end > 0; start = end, end = finder.toNextBoundary()) {
        ++characters;
        const char32_t first = codePointAt(string, start);
        if (first != U'_' && !QChar::isLetterOrNumber(first)) return false;
    }
    return characters >= 1 && characters <= maximumIdentifierLength;
}

std::optional<ImplementationConfig::LocalDatabase> ImplementationConfig::localDatabase(const ImplementationKey& key) {
    const auto list = entries(key.name);
    if (!list) return std::nullopt;
    for (const Entry& entry : *list) {
        if (entry.key != "branch") continue;
        // Only the first "branch" counts, usable or not.
        const auto branch = textRules::decimalInteger(entry.value);
        if (!branch || *branch <= 0) return std::nullopt;
        std::string database = managedDatabaseName(key, *branch);
        if (!isSafeIdentifier(database)) return std::nullopt;
        return LocalDatabase{*branch, std::move(database)};
    }
    return std::nullopt;
}

ExternalDatabaseProfile ExternalDatabaseProfile::read(const ImplementationKey& key) {
    const std::filesystem::path path = ImplementationConfig::file(key.name);
    const auto list = ImplementationConfig::entries(key.name);
    if (!list) throw LauncherError("No existe " + path.string() + ".");

    std::map<std::string, std::string> byKey;
    for (const auto& entry : *list) byKey[textRules::lowercased(entry.key)] = entry.value;
    const auto present = [&](const char* name) -> const std::string* {
        const auto found = byKey.find(name);
        return found == byKey.end() || found->second.empty() ? nullptr : &found->second;
    };

    const std::string* branchText = present("branch");
    // A missing or unreadable branch reads as 0, which the check refuses.
    const std::int64_t branch = branchText ? textRules::decimalInteger(*branchText).value_or(0) : 0;
    const std::string* database = present("postgres.database");
    const std::string* user = present("postgres.user");
    const std::string* password = present("postgres.password");
    if (branch <= 0 || !database || !user || !password) {
        throw LauncherError("Faltan datos PostgreSQL o la sucursal no es válida.");
    }

    ExternalDatabaseProfile profile;
    const std::string* host = present("postgres.host");
    profile.host = host ? *host : "127.0.0.1";
    if (const std::string* portText = present("postgres.port")) {
        if (const auto port = textRules::decimalInteger(*portText)) {
            if (*port < 1 || *port > 65535) throw LauncherError("El puerto PostgreSQL no es válido.");
            profile.port = static_cast<std::int32_t>(*port);
        }
    }
    profile.database = *database;
    profile.user = *user;
    profile.password = *password;
    profile.branch = branch;
    return profile;
}

}  // namespace orvenkast
