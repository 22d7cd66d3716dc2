#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Support/TestSupport.hpp"
#include "Support/TextPattern.hpp"

using namespace orvenkast;

TEST(Paths, ErpFolderIsTheDevFolderOnlyForExactDEV) {
    struct Case {
        const char* environment;
        const char* folder;
    };
    const Case cases[] = {{"DEV", "erp-legacy-dev"}, {"dev", "erp-legacy"}, {"PROD", "erp-legacy"},
                          {"", "erp-legacy"},       {"DEV ", "erp-legacy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Paths::erpFolder(c.environment), Paths::root() / c.folder) << c.environment;
    }
}

TEST(Paths, HomeRuleAndLayoutBelowIt) {
    const Paths::Path cwd = "/work/dir", user = "/home/ana";
    EXPECT_EQ(Paths::resolveHome({}, cwd, user), user);
    EXPECT_EQ(Paths::resolveHome({{"ORVENKAST_HOME", ""}}, cwd, user), user);
    EXPECT_EQ(Paths::resolveHome({{"ORVENKAST_HOME", "/srv/h"}}, cwd, user), "/srv/h");
    EXPECT_EQ(Paths::resolveHome({{"ORVENKAST_HOME", "rel/h"}}, cwd, user), "/work/dir/rel/h");
    EXPECT_EQ(Paths::resolveHome({{"orvenkast_home", "/x"}}, cwd, user), user);

    const auto l = Paths::Layout::forHome("/srv/h");
    EXPECT_EQ(l.root, "/srv/h/.orvenkast");
    EXPECT_EQ(l.installedApp, "/srv/h/Applications/Orvenkast ERP.app");
    EXPECT_EQ(l.desktop, "/srv/h/Desktop");
    EXPECT_EQ(l.java8Home, "/srv/h/.orvenkast/java/jdk1.8.0_202");
    EXPECT_EQ(l.postgresStaging, "/srv/h/.orvenkast/postgres/install.tmp");
    EXPECT_EQ(l.postgresLog, "/srv/h/.orvenkast/postgres/postgres.log");
    EXPECT_EQ(l.implementationsConfig, "/srv/h/.orvenkast/implementations.json");

    // This process's layout follows the ORVENKAST_HOME the test main set.
    EXPECT_EQ(Paths::home(), test::scratchDirectory() / "home");
}

TEST(Paths, ImplementationConfigCreatesNothingAndRefusesUnsafeNames) {
    const auto path = Paths::implementationConfig("acme");
    EXPECT_EQ(path, Paths::root() / "acme" / "config.json");
    EXPECT_FALSE(std::filesystem::exists(Paths::root() / "acme"));
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3), "a\nb", "\x7F", "\xFF"}) {
        EXPECT_THROW(Paths::implementationConfig(bad), LauncherError);
        EXPECT_FALSE(Paths::isSafeNameComponent(bad));
    }
    EXPECT_TRUE(Paths::isSafeNameComponent("Farmacia Núñez"));
}

TEST(Paths, PrivateTemporaryDirectoriesAreNewAndExactly0700WhateverTheUmask) {
    const std::string form = "orvenkast-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";
    for (mode_t mask : {mode_t(0), mode_t(077), mode_t(0777)}) {
        const mode_t previous = ::umask(mask);
        const auto a = Paths::privateTemporaryDirectory();
        const auto b = Paths::privateTemporaryDirectory();
        ::umask(previous);
        EXPECT_NE(a, b);
        for (const auto& dir : {a, b}) {
            EXPECT_TRUE(test::matchesPattern(dir.filename().string(), form)) << dir;
            EXPECT_EQ(test::fileMode(dir), 0700) << dir << " umask " << mask;
            std::filesystem::remove_all(dir);
        }
    }
}

TEST(Paths, PrivateTemporaryDirectoryFailsWithFileErrorWhenTheBaseIsAFile) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "file", "x");
    ::setenv("TMPDIR", (dir / "file").c_str(), 1);
    EXPECT_THROW(Paths::privateTemporaryDirectory(), FileError);
    ::unsetenv("TMPDIR");
}

TEST(Paths, PrivateTemporaryDirectoryBelowAGivenParentCreatesTheParent) {
    test::TemporaryDirectory dir;
    const auto parent = dir / "it's a parent" / "deeper";
    const auto made = Paths::privateTemporaryDirectory(parent);
    EXPECT_EQ(made.parent_path(), parent);
    EXPECT_TRUE(test::matchesPattern(made.filename().string(), "orvenkast-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))
        << made;
    EXPECT_EQ(test::fileMode(made), 0700);
}

TEST(Paths, EnsureBaseDirectoriesCreatesTheFourAndIgnoresAFileAtRoot) {
    Paths::ensureBaseDirectories();
    for (const auto* folder : {&Paths::root(), &Paths::bin(), &Paths::java(), &Paths::logs()}) {
        EXPECT_TRUE(std::filesystem::is_directory(*folder)) << *folder;
    }
    std::filesystem::remove_all(Paths::root());
    test::writeFile(Paths::root(), "not a folder");
    EXPECT_NO_THROW(Paths::ensureBaseDirectories());
    EXPECT_TRUE(std::filesystem::is_regular_file(Paths::root()));
}
