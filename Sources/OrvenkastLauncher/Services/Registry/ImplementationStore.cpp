/*
 * Loads and saves a list of implementations as JSON under one root folder. Loading falls back from
 * the list to its backup and then to the legacy files, and tries to save the result when it had to
 * drop, recover or convert something. A save holds a file lock from before the old list is
 * examined until the new one and its backup are in place. Loading reads without the lock and
 * relies on the list being replaced in one atomic step. The same parser serves loading and the
 * check of a temporary copy before it becomes the list.
 */
#include "Services/Registry/ImplementationStore.hpp"

#include <QCollator>
#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <limits>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/JSON.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/UUID.hpp"
#include "Logging/LogFile.hpp"
#include "Process/AbandonedFiles.hpp"
#include "Text/TextRules.hpp"

namespace orvenkast {

namespace {

constexpr mode_t listMode = 0644;
// The list is a small local file; anything larger is not one.
constexpr std::size_t maximumListSize = 16 * 1024 * 1024;

// The temporary copies a save writes, as `AbandonedFiles` namings.
constexpr std::array<std::string_view, 2> temporaryNamings{"implementations.json.{pid}-{UUID}.tmp",
                                                           "implementations.json.backup.{pid}-{UUID}.tmp"};

// This process's temporary name for `file`, of those namings.
std::string temporaryNameFor(const std::filesystem::path& file) {
    // For the list and process 812 this gives "implementations.json.812-", a UUID and ".tmp",
    // which fits the first naming above. Change the two together: the cleanup in write searches by
    // those namings.
    return file.filename().string() + "." + text::fromInteger(::getpid()) + "-" + makeUUID() + ".tmp";
}

// A backup written through a temporary copy of the store's naming, so a save
// killed meanwhile leaves nothing that the next one cannot tell apart.
void writeBackup(const std::filesystem::path& backup, std::string_view bytes) {
    AtomicReplaceOptions options;
    options.temporaryName = temporaryNameFor(backup);
    replaceFileAtomically(backup, bytes, listMode, options);
}

// lstat looks at the entry itself, so a symbolic link counts as existing even when its target is
// gone. Any failure of the call reads as absent.
bool pathExists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Holds the flock of the lock file for one save; closing the descriptor
// releases it.
class ListLock {
public:
    // Each busy try is followed by one pause, so 3 tries of 100 ms wait about 300 ms before the
    // throw. A try broken off by a signal (EINTR) is given back and does not count.
    ListLock(const std::filesystem::path& file, int tries, std::chrono::milliseconds pause, const Clock& clock) {
        fd_.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
        if (!fd_) throw LauncherError("No se pudo bloquear la configuración.");
        for (int attempt = 0; attempt < tries; ++attempt) {
            if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
            if (errno == EINTR) {
                --attempt;
                continue;
            }
            clock.sleep(pause, {});
        }
        throw LauncherError("Otra instancia del launcher está guardando la configuración.");
    }
    ~ListLock() { ::flock(fd_.get(), LOCK_UN); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    UniqueFd fd_;
};

}  // namespace

ImplementationStore::Settings ImplementationStore::Settings::builtIn() {
    Settings settings;
    settings.root = Paths::root();
    settings.locale = QLocale::system();
    return settings;
}

ImplementationStore::ImplementationStore(Settings settings) : settings_(std::move(settings)) {}

const ImplementationStore& ImplementationStore::shared() {
    static const ImplementationStore instance(Settings::builtIn());
    return instance;
}

std::filesystem::path ImplementationStore::listFile() const { return settings_.root / "implementations.json"; }
std::filesystem::path ImplementationStore::backupFile() const {
    return settings_.root / "implementations.json.backup";
}
std::filesystem::path ImplementationStore::lockFile() const { return settings_.root / "implementations.lock"; }

// Walks the object in key order, which puts upper case before lower case: in {"AppType": 0,
// "apptype": 1} it meets "AppType" first and answers false without reading the second.
bool ImplementationStore::zoRavirodu(const nlohmann::json& object) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (textRules::lowercased(it.key()) != "apptype") continue;
        // Only the first such key is looked at.
        const nlohmann::json& value = it.value();
        if (value.is_string()) return textRules::equalIgnoringCase(value.get_ref<const std::string&>(), "OrvenkastErp");
        // The parser stores 1 as unsigned and 1.0 as a float, so each number kind has its own
        // test. The unsigned one comes first because is_number_integer is also true for unsigned
        // values. A boolean or null falls through to false.
        if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
        if (value.is_number_integer()) return value.get<std::int64_t>() == 1;
        if (value.is_number_float()) return value.get<double>() == 1.0;
        return false;
    }
    return false;
}

// No value means the file cannot serve as a list, and load then turns to its next source; an empty
// array is a value with no entries and ends that search.
std::optional<ImplementationStore::ReadResult> ImplementationStore::read(const std::filesystem::path& file,
                                                                         std::string_view defaultEnvironment) const {
    const auto bytes = readWholeFile(file, maximumListSize, FinalLink::follow);
    if (!bytes || bytes->empty()) return std::nullopt;
    const auto document = json::parse(*bytes);
    if (!document) return std::nullopt;

    const json::Value* array = nullptr;
    if (document->is_array()) {
        array = &*document;
    } else if (document->is_object()) {
        const auto found = document->find("implementations");
        if (found != document->end() && found->is_array()) array = &*found;
    }
    if (!array) return std::nullopt;
    // One element that is not an object rejects the whole file, so [{}, 3] gives no value, while
    // an object that fromJSON turns down is only left out and the rest is kept.
    if (!std::all_of(array->begin(), array->end(), [](const json::Value& element) { return element.is_object(); })) {
        return std::nullopt;
    }

    ReadResult result;
    for (const auto& object : *array) {
        if (zoRavirodu(object)) {
            result.droppedBrisquel = true;
            continue;
        }
        if (auto implementation = Implementation::fromJSON(object, defaultEnvironment)) {
            result.implementations.push_back(std::move(implementation));
        }
    }
    return result;
}

std::string ImplementationStore::serialized(const List& implementations) {
    json::Value array = json::Value::array();
    for (const auto& implementation : implementations) array.push_back(implementation->json());
    return json::pretty(array);
}

void ImplementationStore::save(const List& implementations) const { write(serialized(implementations)); }

void ImplementationStore::write(const std::string& bytes) const {
    std::error_code error;
    std::filesystem::create_directories(settings_.root, error);
    if (error) throw FileError(error, settings_.root);

    // Taken before the old list is looked at: everything below, from the existence test to the
    // backup, assumes that no other save runs in between.
    const ListLock lock(lockFile(), settings_.lockTries, settings_.lockPause, *settings_.clock);
    // What a killed save left; the lock keeps every other save out meanwhile.
    for (const auto& removed :
         AbandonedFiles::removeEnded(settings_.root, temporaryNamings, AbandonedFiles::Depth::folderOnly)) {
        diag("Se eliminó la copia temporal abandonada " + text::quotedForMessage(removed.string()) + ".");
    }

    const std::filesystem::path list = listFile();
    const std::filesystem::path backup = backupFile();
    const bool listExisted = pathExists(list);

    AtomicReplaceOptions options;
    options.temporaryName = temporaryNameFor(list);
    // Runs on the finished temporary copy before it takes the list's name, so an exception here
    // leaves the old list in place. It is also the last moment at which the old list can be copied
    // to the backup.
    options.verify = [&](const std::filesystem::path& temporary) {
        if (!read(temporary, "PROD")) throw LauncherError("La copia temporal de la configuración no superó la validación.");
        if (!listExisted) return;
        // A damaged list beside a good backup is what a recovery replaces:
        // that backup is kept, or one more damage would lose the list.
        if (!read(list, "PROD") && read(backup, "PROD")) return;
        const auto previous = readWholeFile(list, std::numeric_limits<std::size_t>::max(), FinalLink::follow);
        if (!previous) throw FileError(std::make_error_code(std::errc::io_error), list);
        writeBackup(backup, *previous);
    };
    replaceFileAtomically(list, bytes, listMode, options);

    // With no list before, the verify step had nothing to back up. After a first save into an
    // empty folder both files hold the same bytes; the second save then puts the first list into
    // the backup.
    if (!listExisted && !pathExists(backup)) {
        try {
            writeBackup(backup, bytes);
        } catch (const std::exception&) {
            // The list is in place; a backup follows with the next save.
        }
    }
}

void ImplementationStore::saveQuietly(const List& implementations) const {
    try {
        save(implementations);
    } catch (const std::exception& error) {
        diag("No se pudo guardar la lista de implementaciones: " + errorDescription(error));
    }
}

ImplementationStore::LoadResult ImplementationStore::load() const {
    if (auto list = read(listFile(), "PROD")) {
        LoadResult result{sorted(list->implementations), std::nullopt};
        // The save gets the entries in file order; only the returned copy is sorted. Until a save
        // succeeds the dropped entries stay in the file, so the next load drops and reports them
        // again.
        if (list->droppedBrisquel) {
            saveQuietly(list->implementations);
            result.notice = std::string(brisquelRemovedNotice);
        }
        return result;
    }
    if (auto backup = read(backupFile(), "PROD")) {
        saveQuietly(backup->implementations);
        return {sorted(backup->implementations), std::string(recoveredFromBackupNotice)};
    }

    List combined;
    const std::pair<const char*, const char*> legacyFiles[] = {{"config-legacy.json", "PROD"},
                                                               {"config-legacy-dev.json", "DEV"}};
    // PROD entries come first, and duplicates between the two files are kept. Once the combined
    // list has been saved, later loads do not reach these files as long as the list or its backup
    // can be read.
    for (const auto& [name, environment] : legacyFiles) {
        const auto legacy = read(settings_.root / name, environment);
        if (!legacy) continue;
        // A legacy file's environment holds for every entry, whatever it says.
        for (const auto& entry : legacy->implementations) {
            combined.push_back(std::make_shared<Implementation>(entry->iname(), entry->ienterprisename(),
                                                                entry->icity(), environment, entry->databaseMode()));
        }
    }
    if (!combined.empty()) saveQuietly(combined);
    return {sorted(std::move(combined)), std::nullopt};
}

ImplementationStore::List ImplementationStore::sorted(List implementations) const {
    struct Item {
        bool isDev;
        QString name;
        std::shared_ptr<Implementation> implementation;
    };
    std::vector<Item> items;
    items.reserve(implementations.size());
    for (auto& implementation : implementations) {
        // The name and the environment are read before the pointer is moved: a braced list
        // evaluates its members from left to right, so the move must stay last.
        const std::string& name = implementation->iname();
        items.push_back({implementation->environment() == "DEV",
                         QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                         std::move(implementation)});
    }
    QCollator collator(settings_.locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // DEV goes first: "beta" (DEV), "Alfa" and "alfa" (both PROD) come out in that order, and as
    // the last two compare equal they keep the order they arrived in.
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.isDev != b.isDev) return a.isDev;
        return collator.compare(a.name, b.name) < 0;
    });
    List result;
    result.reserve(items.size());
    for (auto& item : items) result.push_back(std::move(item.implementation));
    return result;
}

}  // namespace orvenkast
