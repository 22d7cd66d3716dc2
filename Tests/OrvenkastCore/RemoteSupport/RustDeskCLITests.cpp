#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "Foundation/Errors.hpp"
#include "Foundation/JSON.hpp"
#include "Foundation/ProgramDefaults.hpp"
#include "Logging/LogFile.hpp"
#include "Process/ProcessRunner.hpp"
#include "RemoteSupport/RustDeskCLI.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
namespace fs = std::filesystem;

namespace {

// A RustDesk.app below a temporary root, made of real folders and the
// RustDesk stand-in as its executable, owned by whoever runs the test.
struct FakeInstall {
    test::TemporaryDirectory root;
    RemoteSupportPaths::Layout layout = RemoteSupportPaths::Layout::underRoot(root.path());
    fs::path codesignCalls = root / "codesign.calls";
    fs::path codesign = root / "codesign";

    FakeInstall() {
        fs::create_directories(layout.rustDeskExecutable.parent_path());
        fs::copy_file(test::helperProgram("RustDeskStandIn"), layout.rustDeskExecutable);
        for (const auto& path : {layout.rustDeskApp, layout.rustDeskApp / "Contents",
                                 layout.rustDeskApp / "Contents/MacOS", layout.rustDeskExecutable}) {
            ::chmod(path.c_str(), 0755);
        }
        setCodesignExit(0);
    }

    // A codesign stub that records its arguments, one per line, and exits.
    void setCodesignExit(int code) const {
        test::writeFile(codesign, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                      codesignCalls.string() + "'\nexit " + std::to_string(code) + "\n");
        ::chmod(codesign.c_str(), 0755);
    }

    void setScenario(const json::Value& scenario) const {
        test::writeFile(layout.rustDeskApp.parent_path() / "RustDesk.scenario.json", scenario.dump());
    }

    RustDeskCLI cli(LogFile* log = nullptr) const {
        return RustDeskCLI({.layout = layout, .codesign = codesign, .teamID = "TEAM123456", .log = log});
    }
};

}  // namespace

TEST(RustDeskCLI, RequirementNamesTheTeamInDoubleQuotes) {
    const RustDeskCLI cli({.layout = RemoteSupportPaths::builtIn(), .codesign = "/usr/bin/codesign",
                           .teamID = "ABCDE12345", .log = nullptr});
    EXPECT_EQ(cli.requirement(), "anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\"");
    EXPECT_EQ(cli.verifySignatureCommand(ShellWord("\"$STAGE/RustDesk.app\"")),
              "/usr/bin/codesign --verify --deep --strict "
              "-R='anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\"' \"$STAGE/RustDesk.app\"");
    EXPECT_EQ(cli.verifySignatureCommand(fs::path("/Applications/RustDesk.app")),
              "/usr/bin/codesign --verify --deep --strict "
              "-R='anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\"' '/Applications/RustDesk.app'");
    // The built-in team id is the deployment's.
    EXPECT_EQ(RustDeskCLI().teamID(), "DEVTEAM000");
}

TEST(RustDeskCLI, SignatureCommandSurvivesBashWithQuotesInTeamAndPath) {
    test::TemporaryDirectory dir;
    const fs::path printer = dir / "print args";  // a blank in the tool path too
    test::writeFile(printer, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
    ::chmod(printer.c_str(), 0755);
    const RustDeskCLI cli({.layout = RemoteSupportPaths::builtIn(), .codesign = printer,
                           .teamID = "O'Brien\"$(touch pwned)", .log = nullptr});
    const std::string expectedRequirement =
        "[-R=anchor apple generic and certificate leaf[subject.OU] = \"O'Brien\"$(touch pwned)\"]\n";

    struct Case {
        const char* name;
        std::string line;
        std::string lastArgument;
    };
    const fs::path evilPath = dir / "it's $(touch pwned) `touch pwned`.app";
    const Case cases[] = {
        {"a quoted path", cli.verifySignatureCommand(evilPath), "[" + evilPath.string() + "]\n"},
        {"the staged bundle", "STAGE='/tmp/st age'\n" + cli.verifySignatureCommand(ShellWord("\"$STAGE/RustDesk.app\"")),
         "[/tmp/st age/RustDesk.app]\n"},
    };
    for (const auto& c : cases) {
        ProcessOptions options;
        options.currentDirectory = dir.path();
        options.operation = "test";
        const auto result = ProcessRunner::runBlocking("/bin/bash", {"-c", c.line}, options);
        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.standardError;
        EXPECT_EQ(result.standardOutput, "[--verify]\n[--deep]\n[--strict]\n" + expectedRequirement + c.lastArgument)
            << c.name;
        EXPECT_FALSE(fs::exists(dir / "pwned")) << c.name;
    }
}

TEST(RustDeskCLIAsRoot, TrustNeedsRootOwnershipWithoutGroupOrOtherWriteAndAnAcceptedSignature) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT("the ownership cases need files owned by root and by another user");
    struct Case {
        const char* name;
        std::function<void(const FakeInstall&)> change;
        bool trusted;
        bool codesignRuns;
    };
    const auto chmodAt = [](const char* relative, mode_t mode) {
        return [=](const FakeInstall& f) { ::chmod((f.layout.rustDeskApp / relative).c_str(), mode); };
    };
    const Case cases[] = {
        {"all correct and the signature passes", [](const FakeInstall&) {}, true, true},
        {"the app belongs to another user",
         [](const FakeInstall& f) { ASSERT_EQ(::lchown(f.layout.rustDeskApp.c_str(), 65534, 65534), 0); }, false, false},
        {"the executable belongs to another user",
         [](const FakeInstall& f) { ASSERT_EQ(::lchown(f.layout.rustDeskExecutable.c_str(), 65534, 0), 0); }, false,
         false},
        {"the app is group-writable", chmodAt("", 0775), false, false},
        {"Contents is other-writable", chmodAt("Contents", 0757), false, false},
        {"Contents/MacOS is group-writable", chmodAt("Contents/MacOS", 0775), false, false},
        {"the executable is other-writable", chmodAt("Contents/MacOS/RustDesk", 0757), false, false},
        {"the app is missing", [](const FakeInstall& f) { fs::remove_all(f.layout.rustDeskApp); }, false, false},
        {"the app is a link to a good bundle",
         [](const FakeInstall& f) {
             fs::rename(f.layout.rustDeskApp, f.root / "Real.app");
             fs::create_symlink(f.root / "Real.app", f.layout.rustDeskApp);
         },
         false, false},
        {"the signature fails", [](const FakeInstall& f) { f.setCodesignExit(1); }, false, true},
        {"codesign is missing", [](const FakeInstall& f) { fs::remove(f.codesign); }, false, false},
    };
    for (const auto& c : cases) {
        const FakeInstall install;
        c.change(install);
        EXPECT_EQ(install.cli().isTrustedForRoot(), c.trusted) << c.name;
        EXPECT_EQ(fs::exists(install.codesignCalls), c.codesignRuns) << c.name;
        if (c.codesignRuns) {
            EXPECT_EQ(test::readFile(install.codesignCalls),
                      "--verify\n--deep\n--strict\n"
                      "-R=anchor apple generic and certificate leaf[subject.OU] = \"TEAM123456\"\n" +
                          install.layout.rustDeskApp.string() + "\n")
                << c.name;
        }
    }
}

TEST(RustDeskCLI, InstalledMeansAnExecutableFileAtThePath) {
    const FakeInstall install;
    EXPECT_TRUE(install.cli().isInstalled());
    ::chmod(install.layout.rustDeskExecutable.c_str(), 0644);
    EXPECT_FALSE(install.cli().isInstalled());
    fs::remove(install.layout.rustDeskExecutable);
    EXPECT_FALSE(install.cli().isInstalled());
    fs::create_directory(install.layout.rustDeskExecutable);
    EXPECT_FALSE(install.cli().isInstalled());
}

TEST(RustDeskCLI, VersionIsTheShortVersionStringWhenItIsAText) {
    const auto plist = [](const std::string& entries) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\"><dict>" +
               entries + "</dict></plist>\n";
    };
    struct Case {
        const char* name;
        std::optional<std::string> content;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"a text", plist("<key>CFBundleShortVersionString</key><string>1.4.2</string>"), "1.4.2"},
        {"a number", plist("<key>CFBundleShortVersionString</key><integer>14</integer>"), std::nullopt},
        {"the key missing", plist("<key>CFBundleVersion</key><string>1</string>"), std::nullopt},
        {"not a property list", std::string("RustDesk"), std::nullopt},
        {"the file missing", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const FakeInstall install;
        if (c.content) test::writeFile(install.layout.rustDeskApp / "Contents/Info.plist", *c.content);
        EXPECT_EQ(install.cli().version(), c.version) << c.name;
    }
}

TEST(RustDeskCLI, VersionIsAbsentAtOnceForANamedPipeOrALinkInPlaceOfInfoPlist) {
    // RustDesk may belong to the logged-in user, who could put a pipe there
    // that nothing ever writes: the root agent asks for the version in every
    // heartbeat and must not wait on it.
    struct Case {
        const char* name;
        std::function<void(const fs::path& plist, const fs::path& elsewhere)> prepare;
    };
    const Case cases[] = {
        {"a named pipe", [](const fs::path& plist, const fs::path&) { ASSERT_EQ(::mkfifo(plist.c_str(), 0644), 0); }},
        {"a link to a valid property list",
         [](const fs::path& plist, const fs::path& elsewhere) { fs::create_symlink(elsewhere, plist); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeInstall install;
        const fs::path elsewhere = install.root / "Info.plist";
        test::writeFile(elsewhere,
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>CFBundleShortVersionString</key><string>1.4.2</string></dict></plist>\n");
        c.prepare(install.layout.rustDeskApp / "Contents/Info.plist", elsewhere);
        EXPECT_EQ(install.cli().version(), std::nullopt);
    }
}

TEST(RustDeskCLI, GetIdKeepsAsciiDigitsAndRefusesShortOrFailedAnswers) {
    struct Case {
        const char* name;
        const char* output;
        int exitCode;
        std::optional<std::string> id;  // no value: refused
        int kept;
    };
    const Case cases[] = {
        {"grouped digits and a line break", "123 456 789\n", 0, "123456789", 9},
        {"six digits", "654321", 0, "654321", 6},
        {"five digits", "12345\n", 0, std::nullopt, 5},
        {"a valid ID with exit code 1", "123456789\n", 1, std::nullopt, 9},
        {"other numeric characters", "\xE2\x91\xA0\xE2\x91\xA1\xE2\x91\xA2\xE2\x91\xA3\xE2\x91\xA4\xE2\x91\xA5 12", 0,
         std::nullopt, 2},
        {"nothing", "", 0, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const FakeInstall install;
        LogFile log("remote-support.log", install.root / "logs", 1 << 20);
        install.setScenario({{"--get-id", {{"stdout", c.output}, {"exitCode", c.exitCode}}}});
        const std::string error = test::thrownError([&] {
            const std::string id = install.cli(&log).getId();
            EXPECT_EQ(id, c.id) << c.name;
        });
        EXPECT_EQ(error, c.id ? "<no error>" : "LauncherError: RustDesk no devolvió un ID válido.") << c.name;
        const auto lines = test::logMessages(log);
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0], "[COMMAND] --get-id termino con codigo " + std::to_string(c.exitCode) +
                                "; idLength=" + std::to_string(c.kept) + ".")
            << c.name;
        if (c.kept >= 6) {
            EXPECT_EQ(lines[0].find(RustDeskCLI::idDigits(c.output)), std::string::npos) << c.name;
        }
    }
}

TEST(RustDeskCLI, GetIdPassesOnTheRunnersErrorAndLogsNothingThen) {
    const FakeInstall install;
    LogFile log("remote-support.log", install.root / "logs", 1 << 20);
    fs::remove(install.layout.rustDeskExecutable);
    EXPECT_TRUE(test::thrownError([&] { install.cli(&log).getId(); })
                    .starts_with("LauncherError: No se pudo iniciar el proceso RustDesk"));
    EXPECT_TRUE(test::logMessages(log).empty());
}

TEST(RustDeskCLI, GetIdWritesToTheProgramsRemoteSupportLogWhenGivenNone) {
    const FakeInstall install;
    install.setScenario({{"--get-id", {{"stdout", "123456789\n"}, {"exitCode", 0}}}});
    LogFile agentLog("remote-support.log", install.root / "agent", 1 << 20);
    ProgramDefaults::set({.processLog = nullptr, .remoteSupportLog = &agentLog, .userAgent = "x/1"});
    EXPECT_EQ(install.cli().getId(), "123456789");
    EXPECT_EQ(test::logMessages(agentLog),
              (std::vector<std::string>{"[COMMAND] --get-id termino con codigo 0; idLength=9."}));
    EXPECT_TRUE(test::logMessages(LogFile::remoteSupport()).empty());

    // A program that names no remote-support log gets no line, and the ID still.
    ProgramDefaults::resetForTesting();
    EXPECT_EQ(install.cli().getId(), "123456789");
    EXPECT_EQ(test::logMessages(agentLog).size(), 1u);
}

TEST(RustDeskCLIAsRoot, RootOwnedIdentityNamesTheSameFilesUntilOneIsReplaced) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT("ownership cases are real only as root");
    struct Case {
        const char* name;
        std::function<void(const FakeInstall&)> change;
        bool sameIdentity;
        bool identityAtAll;
    };
    const auto replaceWithCopy = [](const char* relative) {
        return [=](const FakeInstall& f) {
            const fs::path path = *relative ? f.layout.rustDeskApp / relative : f.layout.rustDeskApp;
            const fs::path copy = path.string() + ".copy";
            fs::copy(path, copy, fs::copy_options::recursive);
            ::chmod(copy.c_str(), 0755);
            fs::remove_all(path);
            fs::rename(copy, path);
        };
    };
    const Case cases[] = {
        {"nothing changed", [](const FakeInstall&) {}, true, true},
        {"the executable rewritten in place",
         [](const FakeInstall& f) { test::writeFile(f.layout.rustDeskExecutable, "#!/bin/sh\n"); }, true, true},
        {"the executable replaced by a copy", replaceWithCopy("Contents/MacOS/RustDesk"), false, true},
        {"Contents/MacOS replaced by a copy", replaceWithCopy("Contents/MacOS"), false, true},
        {"Contents replaced by a copy", replaceWithCopy("Contents"), false, true},
        {"the app replaced by a copy", replaceWithCopy(""), false, true},
        {"Contents made group-writable", [](const FakeInstall& f) { ::chmod((f.layout.rustDeskApp / "Contents").c_str(), 0775); },
         false, false},
        {"the executable given away",
         [](const FakeInstall& f) { ASSERT_EQ(::lchown(f.layout.rustDeskExecutable.c_str(), 65534, 0), 0); }, false, false},
        {"a link in place of Contents/MacOS",
         [](const FakeInstall& f) {
             const fs::path macOS = f.layout.rustDeskApp / "Contents/MacOS";
             fs::rename(macOS, f.root / "elsewhere");
             fs::create_symlink(f.root / "elsewhere", macOS);
         },
         false, false},
    };
    for (const auto& c : cases) {
        FakeInstall install;
        const RustDeskCLI cli = install.cli();
        const auto before = cli.rootOwnedIdentity();
        ASSERT_TRUE(before.has_value()) << c.name;
        c.change(install);
        const auto after = cli.rootOwnedIdentity();
        EXPECT_EQ(after.has_value(), c.identityAtAll) << c.name;
        EXPECT_EQ(after == before, c.sameIdentity) << c.name;
    }
}
