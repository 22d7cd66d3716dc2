#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Config/Paths.hpp"
#include "Logging/LogFile.hpp"
#include "Models/Implementation.hpp"
#include "Services/Registry/ImplementationStore.hpp"
#include "Support/FileLockHolder.hpp"
#include "Support/ManualClock.hpp"
#include "Support/TestSupport.hpp"

extern char** environ;

using namespace orvenkast;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// (environment, iname) of each implementation, in order.
using Names = std::vector<std::pair<std::string, std::string>>;

Names namesOf(const ImplementationStore::List& list) {
    Names names;
    for (const auto& implementation : list) names.emplace_back(implementation->environment(), implementation->iname());
    return names;
}

// (Environment, Iname) of each object of a written list file.
Names namesInFile(const fs::path& file) {
    const json array = json::parse(test::readFile(file));
    Names names;
    for (const auto& object : array) names.emplace_back(object.at("Environment"), object.at("Iname"));
    return names;
}

std::shared_ptr<Implementation> make(std::string name, std::string environment = "PROD",
                                     DatabaseMode mode = DatabaseMode::managedPostgres) {
    return std::make_shared<Implementation>(name, "Empresa " + name, "", std::move(environment), mode);
}

ImplementationStore::Settings settingsFor(const fs::path& root) {
    ImplementationStore::Settings settings;
    settings.root = root;
    settings.lockTries = 3;
    settings.lockPause = std::chrono::milliseconds(10);
    settings.locale = QLocale(QStringLiteral("es_MX"));
    return settings;
}

// The names of the items in a folder.
std::vector<std::string> folderItems(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(ImplementationStore, LoadTable) {
    const std::string recovered(ImplementationStore::recoveredFromBackupNotice);
    const std::string brisquel(ImplementationStore::brisquelRemovedNotice);
    struct Case {
        const char* name;
        std::optional<std::string> list;
        std::optional<std::string> backup = std::nullopt;
        std::optional<std::string> legacy = std::nullopt;
        std::optional<std::string> legacyDev = std::nullopt;
        Names expected = {};
        std::optional<std::string> notice = std::nullopt;
        // The list file afterwards, in file order; none: as it was before.
        std::optional<Names> rewritten = std::nullopt;
    };
    const std::string backupB = R"([{"Iname": "b"}])";
    const Case cases[] = {
        {"an empty array is an empty list, no fallback", "[]", backupB},
        {"objects without a usable name are an empty list, no notice",
         R"([{"Iname": ""}, {"Iname": 5}, {"name": "x"}, {"Iname": "a/b"}])", backupB},
        {"array and implementations object read alike", R"({"implementations": [{"Iname": "a"}], "other": 1})",
         backupB, std::nullopt, std::nullopt, {{"PROD", "a"}}},
        {"capital Implementations is unreadable: backup", R"({"Implementations": [{"Iname": "a"}]})", backupB,
         std::nullopt, std::nullopt, {{"PROD", "b"}}, recovered, Names{{"PROD", "b"}}},
        {"a number before an entry makes the list unreadable", R"([1, {"Iname": "a"}])", backupB, std::nullopt,
         std::nullopt, {{"PROD", "b"}}, recovered, Names{{"PROD", "b"}}},
        {"empty file: backup", "", backupB, std::nullopt, std::nullopt, {{"PROD", "b"}}, recovered,
         Names{{"PROD", "b"}}},
        {"not JSON: backup", "[{", backupB, std::nullopt, std::nullopt, {{"PROD", "b"}}, recovered,
         Names{{"PROD", "b"}}},
        {"empty object: backup", "{}", backupB, std::nullopt, std::nullopt, {{"PROD", "b"}}, recovered,
         Names{{"PROD", "b"}}},
        {"a top-level text: backup", R"("a")", backupB, std::nullopt, std::nullopt, {{"PROD", "b"}}, recovered,
         Names{{"PROD", "b"}}},
        {"no list: backup, with the notice", std::nullopt, backupB, std::nullopt, std::nullopt, {{"PROD", "b"}},
         recovered, Names{{"PROD", "b"}}},
        {"Brisquel entries in the backup set no second notice", std::nullopt,
         R"([{"Iname": "b"}, {"Iname": "z", "apptype": 1}])", std::nullopt, std::nullopt, {{"PROD", "b"}}, recovered,
         Names{{"PROD", "b"}}},
        {"apptype orvenkasterp in lower case is dropped",
         R"([{"Iname": "a", "apptype": "orvenkasterp"}, {"Iname": "b"}])", std::nullopt, std::nullopt, std::nullopt,
         {{"PROD", "b"}}, brisquel, Names{{"PROD", "b"}}},
        {"APPTYPE 1 is dropped", R"([{"Iname": "b"}, {"Iname": "a", "APPTYPE": 1}])", std::nullopt, std::nullopt,
         std::nullopt, {{"PROD", "b"}}, brisquel, Names{{"PROD", "b"}}},
        {"apptype 1.0 is the number 1", R"([{"Iname": "a", "AppType": 1.0}])", std::nullopt, std::nullopt,
         std::nullopt, {}, brisquel, Names{}},
        {"apptype \"1\", 2 and true are kept, list not rewritten",
         R"([{"Iname": "a", "apptype": "1"}, {"Iname": "b", "apptype": 2}, {"Iname": "c", "apptype": true}])",
         std::nullopt, std::nullopt, std::nullopt, {{"PROD", "a"}, {"PROD", "b"}, {"PROD", "c"}}},
        {"a damaged backup leads to the legacy lists", "x", "y", R"([{"Iname": "c"}])", std::nullopt,
         {{"PROD", "c"}}, std::nullopt, Names{{"PROD", "c"}}},
        {"legacy DEV entries get DEV whatever they say, PROD entries saved first", std::nullopt, std::nullopt,
         R"([{"Iname": "z", "Environment": "QA"}])", R"({"implementations": [{"Iname": "a", "Environment": "PROD"}]})",
         {{"DEV", "a"}, {"PROD", "z"}}, std::nullopt, Names{{"PROD", "z"}, {"DEV", "a"}}},
        {"Brisquel entries of legacy lists are dropped without a notice", std::nullopt, std::nullopt,
         R"([{"Iname": "z", "apptype": "OrvenkastErp"}, {"Iname": "y"}])", std::nullopt, {{"PROD", "y"}},
         std::nullopt, Names{{"PROD", "y"}}},
        {"legacy lists without entries write nothing", std::nullopt, std::nullopt, "[]", "[1]"},
        {"nothing anywhere is an empty list and writes nothing", std::nullopt},
    };
    for (const auto& c : cases) {
        const test::TemporaryDirectory root;
        const ImplementationStore store(settingsFor(root.path()));
        if (c.list) test::writeFile(store.listFile(), *c.list);
        if (c.backup) test::writeFile(store.backupFile(), *c.backup);
        if (c.legacy) test::writeFile(root / "config-legacy.json", *c.legacy);
        if (c.legacyDev) test::writeFile(root / "config-legacy-dev.json", *c.legacyDev);

        const auto result = store.load();
        EXPECT_EQ(namesOf(result.implementations), c.expected) << c.name;
        EXPECT_EQ(result.notice, c.notice) << c.name;
        if (c.rewritten) {
            EXPECT_EQ(namesInFile(store.listFile()), *c.rewritten) << c.name;
        } else if (c.list) {
            EXPECT_EQ(test::readFile(store.listFile()), *c.list) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(store.listFile())) << c.name;
        }
        if (c.legacy) {
            EXPECT_EQ(test::readFile(root / "config-legacy.json"), *c.legacy) << c.name;
        }
        if (c.legacyDev) {
            EXPECT_EQ(test::readFile(root / "config-legacy-dev.json"), *c.legacyDev) << c.name;
        }
        EXPECT_EQ(fs::exists(store.lockFile()), c.rewritten.has_value()) << c.name;
    }
}

TEST(ImplementationStore, LoadedEntriesAreComplete) {
    const test::TemporaryDirectory root;
    const ImplementationStore store(settingsFor(root.path()));
    test::writeFile(store.listFile(), R"([{"iname": " acme ", "IENTERPRISENAME": "Acme SA", "icity": "León",
        "databasemode": "externalpostgres", "environment": "DEV", "apptype": 2}])");
    const auto result = store.load();
    ASSERT_EQ(result.implementations.size(), 1u);
    const auto& acme = *result.implementations[0];
    EXPECT_EQ(acme.iname(), "acme");
    EXPECT_EQ(acme.ienterprisename(), "Acme SA");
    EXPECT_EQ(acme.icity(), "León");
    EXPECT_EQ(acme.environment(), "DEV");
    EXPECT_EQ(acme.databaseMode(), DatabaseMode::externalPostgres);
    EXPECT_FALSE(acme.isReady());
    EXPECT_FALSE(acme.isStartBlocked());
    EXPECT_FALSE(acme.isInstalled());
}

TEST(ImplementationStore, WrittenFormat) {
    const test::TemporaryDirectory root;
    const ImplementationStore store(settingsFor(root.path()));
    auto acme = std::make_shared<Implementation>("acme", "Acme SA", "Mérida", "PROD", DatabaseMode::noDatabase);
    acme->setReady(true);
    store.save({make("zeta", "QA"), acme});
    EXPECT_EQ(test::readFile(store.listFile()),
              "[\n"
              "  {\n"
              "    \"DatabaseMode\": 0,\n"
              "    \"Environment\": \"QA\",\n"
              "    \"Icity\": \"\",\n"
              "    \"Ienterprisename\": \"Empresa zeta\",\n"
              "    \"Iname\": \"zeta\"\n"
              "  },\n"
              "  {\n"
              "    \"DatabaseMode\": 3,\n"
              "    \"Environment\": \"PROD\",\n"
              "    \"Icity\": \"Mérida\",\n"
              "    \"Ienterprisename\": \"Acme SA\",\n"
              "    \"Iname\": \"acme\"\n"
              "  }\n"
              "]")
        << "in the order given, keys sorted, no run-time flags";
    EXPECT_EQ(test::fileMode(store.listFile()), 0644);
    EXPECT_EQ(test::fileMode(store.lockFile()) & 0644, 0644);
    EXPECT_EQ(folderItems(root.path()),
              (std::vector<std::string>{"implementations.json", "implementations.json.backup", "implementations.lock"}))
        << "no temporary copy left";
}

TEST(ImplementationStore, FirstSaveLeavesListAndBackupEqual) {
    const test::TemporaryDirectory root;
    const ImplementationStore store(settingsFor(root / "not" / "yet"));
    store.save({make("a")});
    EXPECT_EQ(namesInFile(store.listFile()), (Names{{"PROD", "a"}}));
    EXPECT_EQ(test::readFile(store.backupFile()), test::readFile(store.listFile()));
}

TEST(ImplementationStore, AfterTwoSavesTheBackupIsTheFirst) {
    const test::TemporaryDirectory root;
    const ImplementationStore store(settingsFor(root.path()));
    store.save({make("a")});
    const std::string first = test::readFile(store.listFile());
    store.save({make("a"), make("b")});
    EXPECT_EQ(test::readFile(store.backupFile()), first);
    EXPECT_EQ(namesInFile(store.listFile()), (Names{{"PROD", "a"}, {"PROD", "b"}}));
    store.save({});
    EXPECT_EQ(namesInFile(store.backupFile()), (Names{{"PROD", "a"}, {"PROD", "b"}}));
    EXPECT_EQ(test::readFile(store.listFile()), "[]");
    EXPECT_EQ(store.load().implementations.size(), 0u) << "an empty list is a list";
}

TEST(ImplementationStore, RecoveryKeepsTheGoodBackup) {
    const test::TemporaryDirectory root;
    const ImplementationStore store(settingsFor(root.path()));
    store.save({make("a")});
    store.save({make("a"), make("b")});
    const std::string goodBackup = test::readFile(store.backupFile());  // [a]

    test::writeFile(store.listFile(), "{ damaged");
    auto result = store.load();
    EXPECT_EQ(namesOf(result.implementations), (Names{{"PROD", "a"}}));
    EXPECT_EQ(result.notice, std::string(ImplementationStore::recoveredFromBackupNotice));
    EXPECT_EQ(test::readFile(store.backupFile()), goodBackup) << "the damaged list never reaches the backup";
    EXPECT_EQ(namesInFile(store.listFile()), (Names{{"PROD", "a"}}));

    test::writeFile(store.listFile(), "[1]");
    result = store.load();
    EXPECT_EQ(namesOf(result.implementations), (Names{{"PROD", "a"}})) << "a second damage still recovers";
    EXPECT_EQ(test::readFile(store.backupFile()), goodBackup);

    fs::remove(store.listFile());
    result = store.load();
    EXPECT_EQ(namesOf(result.implementations), (Names{{"PROD", "a"}})) << "a list removed by hand recovers too";
    EXPECT_EQ(test::readFile(store.backupFile()), goodBackup);

    store.save({make("c")});
    EXPECT_EQ(namesInFile(store.backupFile()), (Names{{"PROD", "a"}})) << "a good list is rotated as usual";
}

TEST(ImplementationStore, DamagedListAndDamagedBackupRotate) {
    const test::TemporaryDirectory root;
    const ImplementationStore store(settingsFor(root.path()));
    test::writeFile(store.listFile(), "damaged list");
    test::writeFile(store.backupFile(), "damaged backup");
    store.save({make("a")});
    EXPECT_EQ(test::readFile(store.backupFile()), "damaged list")
        << "with no good backup to keep, the backup is the list as it was";
}

TEST(ImplementationStore, RemovedKeysAreGoneAfterTheNextSave) {
    const test::TemporaryDirectory root;
    const ImplementationStore store(settingsFor(root.path()));
    test::writeFile(store.listFile(), R"([{"Iname": "a", "apptype": 2, "extra": "x"}])");
    store.save(store.load().implementations);
    const json saved = json::parse(test::readFile(store.listFile()));
    EXPECT_EQ(saved, json::parse(R"([{"DatabaseMode": 0, "Environment": "PROD", "Icity": "",
                                      "Ienterprisename": "a", "Iname": "a"}])"));
}

TEST(ImplementationStore, SerialisationErrorTouchesNothing) {
    const test::TemporaryDirectory root;
    const ImplementationStore store(settingsFor(root.path()));
    store.save({make("a")});
    const auto before = test::folderSnapshot(root.path());
    EXPECT_NE(test::thrownError([&] { store.save({make("bad\xFF")}); }), "<no error>");
    EXPECT_EQ(test::folderSnapshot(root.path()), before);
}

TEST(ImplementationStore, WriteFailuresLeaveTheListAndNoTemporaryCopy) {
    {
        const test::TemporaryDirectory parent;
        test::writeFile(parent / "file", "x");
        const ImplementationStore store(settingsFor(parent / "file" / "root"));
        EXPECT_EQ(test::thrownError([&] { store.save({make("a")}); }).rfind("FileError: ", 0), 0u)
            << "a file where the root folder should be";
    }
    {
        const test::TemporaryDirectory root;
        const ImplementationStore store(settingsFor(root.path()));
        store.save({make("a")});
        const std::string list = test::readFile(store.listFile());
        fs::remove(store.backupFile());
        fs::create_directories(store.backupFile() / "inside");
        EXPECT_EQ(test::thrownError([&] { store.save({make("b")}); }).rfind("FileError: ", 0), 0u)
            << "a folder where the backup should be";
        EXPECT_EQ(test::readFile(store.listFile()), list);
        EXPECT_EQ(folderItems(root.path()),
                  (std::vector<std::string>{"implementations.json", "implementations.json.backup",
                                            "implementations.lock"}));
    }
    {
        const test::TemporaryDirectory root;
        const ImplementationStore store(settingsFor(root.path()));
        fs::create_directories(store.lockFile());
        EXPECT_EQ(test::thrownError([&] { store.save({make("a")}); }),
                  "LauncherError: No se pudo bloquear la configuración.");
        EXPECT_FALSE(fs::exists(store.listFile()));
    }
}

TEST(ImplementationStore, LockHeldByAnotherProcess) {
    const test::TemporaryDirectory root;
    auto clock = std::make_shared<test::ManualClock>();
    auto settings = settingsFor(root.path());
    settings.clock = clock;
    const ImplementationStore store(settings);
    store.save({make("a")});
    const std::string list = test::readFile(store.listFile());

    test::FileLockHolder other(store.lockFile());

    EXPECT_EQ(test::thrownError([&] { store.save({make("b")}); }),
              "LauncherError: Otra instancia del launcher está guardando la configuración.");
    const std::vector<std::chrono::steady_clock::duration> pauses(3, std::chrono::milliseconds(10));
    EXPECT_EQ(clock->sleeps(), pauses) << "three tries, each failure followed by its pause, the last one too";
    EXPECT_EQ(test::readFile(store.listFile()), list);
    EXPECT_EQ(folderItems(root.path()),
              (std::vector<std::string>{"implementations.json", "implementations.json.backup",
                                        "implementations.lock"}))
        << "no temporary copy left";

    ASSERT_TRUE(other.release());
    store.save({make("b")});
    EXPECT_EQ(namesInFile(store.listFile()), (Names{{"PROD", "b"}})) << "the next save, once the lock is free";
}

TEST(ImplementationStore, NextSaveRemovesTheCopiesOfAKilledSaveButNotOfALiveProcess) {
    struct Case {
        const char* name;
        std::string prefix;  // of the temporary copy the kill comes in
    };
    const Case cases[] = {
        {"killed while the list's copy is written", "implementations.json."},
        {"killed while the backup's copy is written", "implementations.json.backup."},
    };
    const auto isCopyOf = [](const std::string& name, const std::string& prefix) {
        const bool backup = name.starts_with("implementations.json.backup.");
        return name.starts_with(prefix) && name.ends_with(".tmp") &&
               (backup == (prefix == "implementations.json.backup."));
    };
    const auto ended = [](pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const test::TemporaryDirectory root;
        const ImplementationStore store(settingsFor(root.path()));

        // The child saves without end; it is stopped whenever such a copy is
        // seen, and killed once the copy is still there while it stands.
        const std::string rootText = root.path().string();
        const std::string program = test::helperProgram("ServiceRunChild").string();
        const char* argv[] = {program.c_str(), "saves", rootText.c_str(), nullptr};
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        std::vector<std::string> left;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (left.empty() && std::chrono::steady_clock::now() < until) {
            const auto copies = [&] {
                std::vector<std::string> found;
                std::error_code error;
                for (fs::directory_iterator it(root.path(), error), end; !error && it != end; it.increment(error)) {
                    const std::string name = it->path().filename().string();
                    if (isCopyOf(name, row.prefix)) found.push_back(name);
                }
                return found;
            };
            if (copies().empty()) continue;
            ::kill(child, SIGSTOP);
            ::waitpid(child, nullptr, WUNTRACED);
            left = copies();
            if (left.empty()) ::kill(child, SIGCONT);
        }
        const std::string childPid = std::to_string(child);
        ended(child);
        ASSERT_FALSE(left.empty()) << "no copy was ever seen";
        // The kill may also find a copy of the other kind half made; every
        // copy it left is the child's, and each goes with the next save.
        std::size_t abandoned = 0;
        for (const auto& name : folderItems(root.path())) {
            if (name.ends_with(".tmp")) {
                EXPECT_NE(name.find("." + childPid + "-"), std::string::npos) << name;
                ++abandoned;
            }
        }

        // A live process's copies, and a look-alike of no naming of ours.
        const char* sleepArgv[] = {"sleep", "30", nullptr};
        pid_t live = -1;
        ASSERT_EQ(posix_spawn(&live, "/bin/sleep", nullptr, nullptr, const_cast<char**>(sleepArgv), environ), 0);
        struct EndLive {
            pid_t& pid;
            ~EndLive() {
                if (pid <= 0) return;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        } endLive{live};
        const std::string uuid = "0C1E5B2A-7D3F-4E8A-9B6C-1D2E3F4A5B6C";
        const std::string livePid = std::to_string(live);
        const std::vector<std::string> kept{"implementations.json." + livePid + "-" + uuid + ".tmp",
                                            "implementations.json.backup." + livePid + "-" + uuid + ".tmp"};
        const std::string lookAlike = "implementations.json." + std::to_string(test::deadProcessID()) + "-x.tmp";
        for (const auto& name : kept) test::writeFile(root / name, "live");
        test::writeFile(root / lookAlike, "not ours");

        const std::size_t linesBefore = test::logMessages(LogFile::launcher()).size();
        store.save({make("b")});
        EXPECT_EQ(namesInFile(store.listFile()), (Names{{"PROD", "b"}}));
        std::vector<std::string> expected{"implementations.json", "implementations.json.backup",
                                          "implementations.lock", lookAlike};
        expected.insert(expected.end(), kept.begin(), kept.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folderItems(root.path()), expected) << "what the killed save left is gone, nothing else";
        const auto lines = test::logMessages(LogFile::launcher());
        EXPECT_EQ(std::count_if(lines.begin() + static_cast<long>(linesBefore), lines.end(),
                                [](const std::string& line) {
                                    return line.starts_with("Se eliminó la copia temporal abandonada ");
                                }),
                  static_cast<long>(abandoned));

        // Once that process has ended, its copies go too.
        ended(live);
        live = -1;
        store.save({make("c")});
        expected = {"implementations.json", "implementations.json.backup", "implementations.lock", lookAlike};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folderItems(root.path()), expected);
    }
}

TEST(ImplementationStore, LockIsReleasedWhenTheSaveEnds) {
    const test::TemporaryDirectory root;
    const ImplementationStore store(settingsFor(root.path()));
    store.save({make("a")});
    const int fd = ::open(store.lockFile().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

TEST(ImplementationStore, DisplayOrder) {
    struct Case {
        const char* name;
        const char* locale;
        Names input;
        Names expected;
    };
    const Case cases[] = {
        {"DEV first, then case-insensitive by name", "es_MX",
         {{"PROD", "beta"}, {"DEV", "Alfa"}, {"PROD", "alfa"}},
         {{"DEV", "Alfa"}, {"PROD", "alfa"}, {"PROD", "beta"}}},
        {"equal names keep their order", "es_MX",
         {{"PROD", "alfa"}, {"PROD", "Alfa"}, {"PROD", "ALFA"}},
         {{"PROD", "alfa"}, {"PROD", "Alfa"}, {"PROD", "ALFA"}}},
        {"only exactly DEV comes first", "es_MX",
         {{"dev", "a"}, {"QA", "b"}, {"DEV", "z"}},
         {{"DEV", "z"}, {"dev", "a"}, {"QA", "b"}}},
        {"Spanish order: ñ after n", "es_MX",
         {{"PROD", "Ñandú"}, {"PROD", "nube"}, {"PROD", "oro"}},
         {{"PROD", "nube"}, {"PROD", "Ñandú"}, {"PROD", "oro"}}},
        {"English order: ñ with n", "en_US",
         {{"PROD", "nube"}, {"PROD", "Ñandú"}},
         {{"PROD", "Ñandú"}, {"PROD", "nube"}}},
        {"accents are no letters of their own", "es_MX",
         {{"PROD", "Ébano"}, {"PROD", "dado"}, {"PROD", "edad"}, {"PROD", "faro"}},
         {{"PROD", "dado"}, {"PROD", "Ébano"}, {"PROD", "edad"}, {"PROD", "faro"}}},
    };
    for (const auto& c : cases) {
        auto settings = settingsFor("/nonexistent");
        settings.locale = QLocale(QString::fromUtf8(c.locale));
        const ImplementationStore store(settings);
        ImplementationStore::List input;
        for (const auto& [environment, name] : c.input) input.push_back(make(name, environment));
        EXPECT_EQ(namesOf(store.sorted(input)), c.expected) << c.name;
    }
}

TEST(ImplementationStore, BuiltInSettings) {
    const auto settings = ImplementationStore::Settings::builtIn();
    EXPECT_EQ(settings.root, Paths::root());
    EXPECT_EQ(settings.lockTries, 100);
    EXPECT_EQ(settings.lockPause, std::chrono::milliseconds(100));
    EXPECT_EQ(settings.locale, QLocale::system());
    EXPECT_EQ(ImplementationStore::shared().listFile(), Paths::implementationsConfig());
}
