#pragma once
// Each implementation's key/value configuration, "config.json" in its own
// folder of the data folder (`Paths::implementationConfig`): the PC's branch,
// the stored PostgreSQL connection and the launcher's markers. The ERP client
// shares the file (it writes "branch" in branch-setup mode).
//
// Format: {"confs": [{"key": "...", "value": "..."}, ...]}, an ordered list in
// which a key may appear more than once. Keys and values are texts, taken as
// they stand (no trimming, no case folding).
//
// The readers and the writer see the file the same way: the entries are the
// elements of "confs" that hold a text member named exactly "key", whatever
// else they hold; every other element is skipped. A file whose "confs" is
// missing, is no array or holds an element that is no object gives no entries
// to anyone: the readers see none and the writer refuses it, so what the
// launcher writes is always what it reads back.
//
// Every operation blocks on the disk (small files) and may run on any thread;
// nothing is kept in memory between calls.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Models/ImplementationKey.hpp"

namespace orvenkast {

class ImplementationConfig {
    struct Document;  // the file as one update or one read sees it

public:
    /// One entry of the file. An entry of the list that `update` hands to its
    /// transform remembers the element of "confs" it came from, so that the
    /// update keeps that element's other members and its place; a copy
    /// remembers it too. An entry built from a key and a value, or read
    /// outside that update, is a new one to it.
    struct Entry {
        std::string key;
        std::string value;

        Entry() = default;
        Entry(std::string entryKey, std::string entryValue)
            : key(std::move(entryKey)), value(std::move(entryValue)) {}

        /// The key and the value; where an entry came from does not count.
        bool operator==(const Entry& other) const { return key == other.key && value == other.value; }

    private:
        friend struct ImplementationConfig::Document;
        struct Origin {
            std::uint64_t read;   // which reading of a file handed the entry out
            std::size_t element;  // its index in that file's "confs"
        };
        std::optional<Origin> origin_;
    };

    /// The branch database on the managed server.
    struct LocalDatabase {
        std::int64_t branch;
        std::string database;
        bool operator==(const LocalDatabase&) const = default;
    };

    using Transform = std::function<std::vector<Entry>(std::vector<Entry>)>;

    ImplementationConfig() = delete;

    /// The file of an implementation name: root/<name>/config.json. Throws
    /// LauncherError "Nombre de implementación inválido." for a name that is
    /// no safe path component.
    static std::filesystem::path file(std::string_view name);

    /// The entries in file order. No value (which differs from an empty
    /// list) when the name is unsafe, or the file is missing, unreadable, not
    /// JSON, not an object, has no member named exactly "confs", or "confs"
    /// is not an array whose elements are all objects. An element without a
    /// text member named exactly "key" is skipped; one with it is an entry
    /// whatever other members it holds; "value" is taken when it is a text,
    /// else "" (a number reads as ""). Never throws.
    static std::optional<std::vector<Entry>> entries(std::string_view name);

    /// The value of the first entry whose key equals `key` exactly
    /// (case-sensitive); no value when there is none or no entries at all.
    /// Never throws.
    static std::optional<std::string> value(std::string_view name, std::string_view key);

    /// The one writer of the file. Calls `transform` once with exactly the
    /// entries that `entries` gives, in file order, duplicates included (an
    /// empty list when the file is missing), and writes the file so that
    /// `entries` then gives exactly the list it returns, in its order:
    /// - an entry of the handed list that the result keeps (changed or not)
    ///   is written in its own element, which keeps its other members; a
    ///   member "key" or "value" is rewritten only when the entry's text
    ///   differs from what was read (a numeric "value" left as "" stays);
    /// - an entry the result drops takes its whole element with it;
    /// - an entry the transform makes (or a second copy of a handed one) is a
    ///   new element {"key", "value"} at its place in the result, so one
    ///   appended to the list lands at the end of "confs";
    /// - a skipped element stays, untouched, right after the nearest entry
    ///   before it in the file that the result keeps (in file order; at the
    ///   front when there is none), so it keeps its place among the entries
    ///   that stay;
    /// - top-level members other than "confs" are kept.
    /// What the launcher does not understand belongs to the ERP client, so it
    /// is carried; only an entry that the transform drops takes its element's
    /// other members with it.
    ///
    /// The new file is written beside the old one, given mode 0600, fsynced
    /// and renamed over it: readers see the old or the new content, and the
    /// stored password is never readable by other users, whatever the old
    /// file's mode. Creates the implementation's folder when missing. Updates
    /// of one name within this process take turns (names that differ only in
    /// case too, as they are one folder on macOS's usual volumes); between
    /// processes the later write wins.
    ///
    /// Throws, leaving the file as it was:
    /// - LauncherError "No se pudo leer <path>; no se modificó para no perder
    ///   su contenido." when the file exists but gives no entries (it cannot
    ///   be read, is not a JSON object, has no "confs", or its "confs" is no
    ///   array or holds an element that is no object), before `transform`
    ///   is called;
    /// - LauncherError "Nombre de implementación inválido." for an unsafe name;
    /// - FileError when the folder or the file cannot be written;
    /// - nlohmann::json::type_error when a text of the result is not valid UTF-8.
    static void update(std::string_view name, const Transform& transform);

    /// "dev_" + name + "_" + branch for the environment exactly "DEV", else
    /// name + "_" + branch; the name as stored (case kept), the branch in
    /// decimal. The ERP client derives the same names.
    static std::string managedDatabaseName(const ImplementationKey& key, std::int64_t branch);

    /// Whether a text may serve as a managed database name: 1 to 63
    /// user-perceived characters, each a letter or number by its first code
    /// point (Unicode categories L and N) or "_", and at most 63 UTF-8 bytes
    /// (PostgreSQL cuts identifiers at 63 bytes, so a longer name would be
    /// created under a cut name and never found again). Callers still
    /// double-quote it: it may begin with a digit or hold capitals.
    static bool isSafeIdentifier(std::string_view text);

    /// The managed branch database: only the first entry whose key is exactly
    /// "branch" counts (a later one is never consulted); its value must be a
    /// decimal integer (`textRules::decimalInteger`) greater than 0, and the
    /// derived name a safe identifier. No value otherwise. Never throws.
    static std::optional<LocalDatabase> localDatabase(const ImplementationKey& key);
};

/// A stored PostgreSQL connection (a system or external database). The
/// password is a secret: never log it or show it.
struct ExternalDatabaseProfile {
    std::string host;
    std::int32_t port = 5432;
    std::string database;
    std::string user;
    std::string password;
    std::int64_t branch = 0;

    bool operator==(const ExternalDatabaseProfile&) const = default;

    /// Reads the connection from the implementation's configuration. Keys
    /// are compared ignoring case and, of two entries on the same key, the
    /// later wins. "branch" must be a decimal integer greater than 0 and
    /// "postgres.database", "postgres.user" and "postgres.password" present
    /// and not empty (values are not trimmed: blanks count); "postgres.host"
    /// defaults to "127.0.0.1" when missing or empty; "postgres.port" is 5432
    /// unless it is a decimal integer, which must then lie in 1 to 65535.
    /// Throws LauncherError:
    /// - "No existe <path>." when the file gives no entries;
    /// - "Faltan datos PostgreSQL o la sucursal no es válida.";
    /// - "El puerto PostgreSQL no es válido.";
    /// - "Nombre de implementación inválido." for an unsafe name.
    static ExternalDatabaseProfile read(const ImplementationKey& key);
};

}  // namespace orvenkast
