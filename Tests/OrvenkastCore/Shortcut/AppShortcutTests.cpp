#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Config/Paths.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Shortcut/AppShortcut.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
namespace fs = std::filesystem;

namespace {

struct LinkStamp {
    ino_t inode;
    timespec modified;
    bool operator==(const LinkStamp& other) const {
        return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

LinkStamp stampOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return {info.st_ino, info.st_mtim};
}

}  // namespace

TEST(AppShortcut, EnsureLeavesACorrectAliasAndReplacesEverythingElse) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& alias, const fs::path& target, const fs::path& other)> prepare;
        bool untouched;
    };
    const std::vector<Case> cases = {
        {"nothing there", [](auto&, auto&, auto&) {}, false},
        {"correct link", [](auto& alias, auto& target, auto&) { fs::create_symlink(target, alias); }, true},
        {"correct through a symlinked target",
         [](auto& alias, auto& target, auto&) {
             fs::create_symlink(target, target.parent_path() / "enlace.app");
             fs::create_symlink(target.parent_path() / "enlace.app", alias);
         },
         true},
        {"link to another copy", [](auto& alias, auto&, auto& other) { fs::create_symlink(other, alias); }, false},
        {"dangling link",
         [](auto& alias, auto& target, auto&) { fs::create_symlink(target.parent_path() / "gone.app", alias); }, false},
        {"regular file", [](auto& alias, auto&, auto&) { test::writeFile(alias, "no es un alias"); }, false},
    };
    for (const auto& c : cases) {
        test::TemporaryDirectory dir;
        const auto target = dir / "Applications/Orvenkast ERP.app";
        const auto other = dir / "Downloads/Orvenkast ERP.app";
        fs::create_directories(target / "Contents");
        fs::create_directories(other / "Contents");
        const auto desktop = dir / "Desktop";
        fs::create_directories(desktop);
        const auto alias = desktop / "Orvenkast ERP";
        c.prepare(alias, target, other);
        const auto before = stampOf(alias);
        LogFile log("bootstrap.log", dir / "logs", 1 << 20);

        AppShortcut::ensure(target, desktop, log);

        EXPECT_EQ(AppShortcut::resolveAlias(alias), fs::canonical(target)) << c.name;
        if (c.untouched) {
            EXPECT_TRUE(stampOf(alias) == before) << c.name;
        }
        EXPECT_TRUE(test::logMessages(log).empty()) << c.name;
    }
}

TEST(AppShortcut, UsesTheHomeDesktopAndCreatesIt) {
    test::TemporaryDirectory dir;
    const auto target = dir / "Orvenkast ERP.app";
    fs::create_directories(target);
    ASSERT_FALSE(fs::exists(Paths::desktop()));
    AppShortcut::ensure(target);
    EXPECT_EQ(Paths::desktop(), Paths::home() / "Desktop");
    EXPECT_EQ(AppShortcut::resolveAlias(Paths::desktop() / "Orvenkast ERP"), fs::canonical(target));
}

TEST(AppShortcut, AFolderOfThatNameIsNeverDeleted) {
    test::TemporaryDirectory dir;
    const auto target = dir / "Orvenkast ERP.app";
    fs::create_directories(target);
    const auto desktop = dir / "Desktop";
    test::writeFile(desktop / "Orvenkast ERP/mis notas.txt", "importante");
    LogFile log("bootstrap.log", dir / "logs", 1 << 20);

    AppShortcut::ensure(target, desktop, log);

    EXPECT_EQ(test::readFile(desktop / "Orvenkast ERP/mis notas.txt"), "importante");
    const auto lines = test::logMessages(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(text::startsWith(lines[0], "No se pudo crear el acceso directo en " + desktop.string() + ": "))
        << lines[0];
}

TEST(AppShortcut, ADesktopThatCannotBeMadeIsOneBootstrapLine) {
    test::writeFile(Paths::desktop(), "un archivo en lugar de la carpeta");
    test::TemporaryDirectory dir;
    AppShortcut::ensure(dir / "Orvenkast ERP.app");
    const auto lines = test::logMessages(LogFile::bootstrap());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(text::startsWith(lines[0], "No se pudo crear el acceso directo en " + Paths::desktop().string() + ": "))
        << lines[0];
    EXPECT_EQ(test::readFile(Paths::desktop()), "un archivo en lugar de la carpeta");
}
