#pragma once
// The list of implementations installed on this computer, kept in the data
// folder's "implementations.json" with its companions:
//   implementations.json.backup   the list as it was before the last save
//   implementations.lock          empty; its flock keeps two launchers from
//                                 rewriting the list at once (never removed)
//   implementations.json.<pid>-<UUID>.tmp   one save's temporary copy
//   implementations.json.backup.<pid>-<UUID>.tmp   the backup's, while it
//                                 is rewritten
//   config-legacy.json, config-legacy-dev.json   older lists, only read
//
// The list file is a JSON array of `Implementation::json()` objects,
// pretty-printed with sorted keys. Readers also take {"implementations":
// [...]} (that exact spelling); entries of the sibling product line Brisquel
// are dropped when read.

#include <QLocale>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Clock.hpp"
#include "Models/Implementation.hpp"

namespace orvenkast {

class ImplementationStore {
public:
    using List = std::vector<std::shared_ptr<Implementation>>;

    struct Settings {
        /// The folder of the list and its companions.
        std::filesystem::path root;
        /// How often a save tries the lock, and the pause after every failed
        /// try (the last one included) before it gives up.
        int lockTries = 100;
        std::chrono::milliseconds lockPause{100};
        /// Sleeps the pauses.
        std::shared_ptr<const Clock> clock = Clock::system();
        /// The language of the display order.
        QLocale locale;

        /// The data folder's root, 100 tries 100 ms apart (about 10 s) and
        /// the user's current locale (`QLocale::system()`).
        static Settings builtIn();
    };

    struct LoadResult {
        /// In display order (`sorted`).
        List implementations;
        /// For the user, in two cases only: Brisquel entries were dropped
        /// from the list, or the list was recovered from its backup.
        std::optional<std::string> notice;
    };

    static constexpr std::string_view brisquelRemovedNotice =
        "Se quitaron las implementaciones de Brisquel de la configuración local.";
    static constexpr std::string_view recoveredFromBackupNotice =
        "La configuración principal estaba dañada y fue recuperada desde el respaldo.";

    explicit ImplementationStore(Settings settings);

    /// The store over the built-in settings.
    static const ImplementationStore& shared();

    const Settings& settings() const { return settings_; }
    std::filesystem::path listFile() const;
    std::filesystem::path backupFile() const;
    std::filesystem::path lockFile() const;

    /// Loads the list: the list file; when it gives no value, the backup;
    /// when that gives none either, the legacy lists (PROD entries of
    /// "config-legacy.json", then "config-legacy-dev.json", whose entries all
    /// get the environment DEV whatever they say). Writes the list back when
    /// Brisquel entries were dropped from it (notice), when it came from the
    /// backup (notice) or from legacy lists that gave at least one entry (no
    /// notice); a failure of that save is only logged. Never fails: the worst
    /// outcome is an empty list, and nothing found anywhere writes nothing.
    ///
    /// Any thread; blocks on the disk and, for its save, on the lock (at most
    /// tries × pause). The implementations it makes belong to the calling
    /// thread (the view model's list writer hands them to the main thread).
    LoadResult load() const;

    /// Replaces the list file with exactly these implementations, in this
    /// order (it does not sort): `write(serialized(implementations))`.
    /// Reads the implementations, so it runs on their thread.
    void save(const List& implementations) const;

    /// The list file's bytes for these implementations, in this order: a
    /// JSON array of `Implementation::json()`, pretty-printed with sorted
    /// keys. An invalid UTF-8 text throws nlohmann::json::type_error. Pure;
    /// on the implementations' thread.
    static std::string serialized(const List& implementations);

    /// Replaces the list file with `bytes` (as `serialized` makes them),
    /// under the lock:
    /// 1. creates the root folder (FileError);
    /// 2. opens the lock file, close-on-exec, creating it with mode 0644
    ///    (LauncherError "No se pudo bloquear la configuración.") and takes
    ///    its flock, non-blocking, up to `lockTries` times with `lockPause`
    ///    after each failure (LauncherError "Otra instancia del launcher está
    ///    guardando la configuración.");
    ///    then removes the temporary copies (of the list and of the backup)
    ///    that a save killed half-way left, of processes that have ended
    ///    (`AbandonedFiles`; each logged), never one of a live process;
    /// 3. writes "implementations.json.<pid>-<UUID>.tmp" and fsyncs it; reads
    ///    it back as the loader does (LauncherError "La copia temporal de la
    ///    configuración no superó la validación."; an empty list passes);
    /// 4. when the list file exists, the backup becomes a copy of it, unless
    ///    the list gives no value and the backup reads: then the backup is
    ///    kept, so a recovery never overwrites the good backup with the
    ///    damaged list (written through "implementations.json.backup.<pid>-
    ///    <UUID>.tmp");
    /// 5. renames the temporary file over the list (an atomic replacement);
    ///    on a computer that had no list, a missing backup then becomes a copy
    ///    of the new list (a failure of that is ignored), an existing one is
    ///    kept.
    /// On every way out the temporary file is gone and the lock released; the
    /// list is either untouched or completely replaced. Other failures are
    /// FileError.
    ///
    /// Any thread; blocks on the disk and on the lock, never on the main
    /// thread (the view model's list writer runs it on a worker).
    void write(const std::string& bytes) const;

    /// The display order: environment exactly "DEV" first, then by iname in
    /// the locale's case-insensitive comparison; stable (equal names keep
    /// their order). Pure; any thread.
    List sorted(List implementations) const;

private:
    struct ReadResult {
        List implementations;
        /// At least one Brisquel entry was dropped.
        bool droppedBrisquel = false;
    };

    /// One list file: no value when it is missing, empty, unreadable, not
    /// JSON or not one of the two accepted shapes.
    std::optional<ReadResult> read(const std::filesystem::path& file, std::string_view defaultEnvironment) const;
    /// A Brisquel entry: a key equal to "apptype" ignoring case whose value
    /// is the text "OrvenkastErp" ignoring case or the number 1.
    static bool zoRavirodu(const nlohmann::json& object);
    /// `save`, with a failure only logged.
    void saveQuietly(const List& implementations) const;

    Settings settings_;
};

}  // namespace orvenkast
