#include "Services/Registry/ImplementationConfig.hpp"

#include <QChar>
#include <QString>
#include <QTextBoundaryFinder>

#include <sys/stat.h>

#include <atomic>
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
#include "Text/TextRules.hpp"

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

// Each reading of a file has its own number, so that an entry can keep an
// element only of the reading whose list went to the transform.
std::atomic<std::uint64_t> readings{0};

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

// One reading of config.json: the whole document and the entries in it, each
// remembering its element. Readers and `update` share it, so they can never
// disagree on what the entries are.
struct ImplementationConfig::Document {
    enum class State { missing, unreadable, readable };

    State state = State::missing;
    json::Value content;                        // an object when readable
    std::optional<std::vector<Entry>> entries;  // none: the file gives no entries
    std::uint64_t reading = 0;

    static Document load(const std::filesystem::path& path) {
        Document document;
        document.reading = ++readings;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return document;
        document.state = State::unreadable;
        const auto bytes = readWholeFile(path, maximumFileSize);
        if (!bytes) return document;
        auto parsed = json::parse(*bytes);
        if (!parsed || !parsed->is_object()) return document;
        document.state = State::readable;
        document.content = std::move(*parsed);

        const auto confs = document.content.find("confs");
        if (confs == document.content.end() || !confs->is_array()) return document;
        for (const auto& element : *confs) {
            if (!element.is_object()) return document;
        }
        std::vector<Entry> list;
        for (std::size_t index = 0; index < confs->size(); ++index) {
            const json::Value& element = (*confs)[index];
            const auto key = element.find("key");
            if (key == element.end() || !key->is_string()) continue;
            const auto value = element.find("value");
            Entry entry(key->get<std::string>(),
                        value != element.end() && value->is_string() ? value->get<std::string>() : std::string());
            entry.origin_ = Entry::Origin{document.reading, index};
            list.push_back(std::move(entry));
        }
        document.entries = std::move(list);
        return document;
    }

    // The "confs" whose entries are exactly `result`: a kept entry in its own
    // element, a made one as a new element, every skipped element carried
    // after the nearest kept entry that preceded it in the file.
    json::Value confsHolding(const std::vector<Entry>& result) const {
        static const json::Value noElements = json::Value::array();
        const json::Value& old = entries ? content.at("confs") : noElements;

        std::vector<const Entry*> readFrom(old.size(), nullptr);  // none: a skipped element
        if (entries) {
            for (const Entry& entry : *entries) readFrom[entry.origin_->element] = &entry;
        }

        // Each element is kept by the first entry of the result that came
        // from it; the kept ones in rising file order hold the skipped
        // elements that follow them.
        std::vector<bool> taken(old.size(), false);
        std::vector<std::optional<std::size_t>> keeps(result.size());
        std::vector<bool> holdsFollowers(result.size(), false);
        std::vector<std::size_t> holders;
        for (std::size_t index = 0; index < result.size(); ++index) {
            const auto& origin = result[index].origin_;
            if (!origin || origin->read != reading || origin->element >= old.size() || !readFrom[origin->element] ||
                taken[origin->element]) {
                continue;
            }
            taken[origin->element] = true;
            keeps[index] = origin->element;
            if (holders.empty() || origin->element > holders.back()) {
                holdsFollowers[index] = true;
                holders.push_back(origin->element);
            }
        }

        json::Value written = json::Value::array();
        const auto carrySkipped = [&](std::size_t from, std::size_t to) {
            for (std::size_t element = from; element < to; ++element) {
                if (!readFrom[element]) written.push_back(old[element]);
            }
        };
        carrySkipped(0, holders.empty() ? old.size() : holders.front());
        std::size_t nextHolder = 0;
        for (std::size_t index = 0; index < result.size(); ++index) {
            const Entry& entry = result[index];
            if (!keeps[index]) {
                written.push_back(json::Value{{"key", entry.key}, {"value", entry.value}});
                continue;
            }
            const Entry& read = *readFrom[*keeps[index]];
            json::Value element = old[*keeps[index]];
            // Only what changed is rewritten: a numeric "value" read as ""
            // and handed back as "" stays the ERP client's number.
            if (entry.key != read.key) element["key"] = entry.key;
            if (entry.value != read.value) element["value"] = entry.value;
            written.push_back(std::move(element));
            if (holdsFollowers[index]) {
                ++nextHolder;
                carrySkipped(*keeps[index] + 1, nextHolder < holders.size() ? holders[nextHolder] : old.size());
            }
        }
        return written;
    }
};

std::filesystem::path ImplementationConfig::file(std::string_view name) { return Paths::implementationConfig(name); }

std::optional<std::vector<ImplementationConfig::Entry>> ImplementationConfig::entries(std::string_view name) {
    if (!Paths::isSafeNameComponent(name)) return std::nullopt;
    return Document::load(Paths::implementationConfig(name)).entries;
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

    Document document = Document::load(path);
    // A file that gives the readers no entries has no place for the result;
    // rewriting it would lose what the ERP client wrote there, or write
    // entries that the readers still would not see.
    if (document.state != Document::State::missing && !document.entries) {
        throw LauncherError("No se pudo leer " + path.string() + "; no se modificó para no perder su contenido.");
    }
    json::Value confs = document.confsHolding(transform(document.entries.value_or(std::vector<Entry>{})));
    json::Value written =
        document.state == Document::State::readable ? std::move(document.content) : json::Value::object();
    written["confs"] = std::move(confs);

    // The file holds the stored password: 0600 whatever the old file's mode.
    replaceFileAtomically(path, json::pretty(written), 0600);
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
