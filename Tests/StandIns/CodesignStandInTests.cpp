#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Process/ProcessRunner.hpp"
#include "RemoteSupport/RustDeskCLI.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
namespace fs = std::filesystem;

namespace {

const std::string kRequirement = "anchor apple generic and certificate leaf[subject.OU] = \"TEAM123456\"";

ProcessResult codesign(const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.operation = "codesign";
    return ProcessRunner::runBlocking(test::standInProgram("codesign"), arguments, options);
}

// A small bundle with files in nested folders, signed for TEAM123456.
fs::path signedBundle(const test::TemporaryDirectory& dir) {
    const fs::path app = dir / "RustDesk.app";
    test::writeFile(app / "Contents/MacOS/RustDesk", "#!/bin/sh\necho 1\n");
    test::writeFile(app / "Contents/Info.plist", "<plist/>");
    test::writeFile(app / "Contents/Resources/nested/a file.txt", "datos");
    const auto result = codesign({"--sign", "TEAM123456", app.string()});
    EXPECT_EQ(result.exitCode, 0) << result.errorSummary();
    return app;
}

}  // namespace

TEST(CodesignStandIn, AcceptsTheSignedBundleAndFailsClosedOnAnyChange) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::string requirement;
        int exitCode;
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&) {}, kRequirement, 0},
        {"unchanged, no requirement", [](const fs::path&) {}, "", 0},
        {"a file changed", [](const fs::path& app) { test::writeFile(app / "Contents/Info.plist", "<plist />"); },
         kRequirement, 1},
        {"a file added", [](const fs::path& app) { test::writeFile(app / "Contents/Resources/extra.dylib", ""); },
         kRequirement, 1},
        {"a file removed", [](const fs::path& app) { fs::remove(app / "Contents/Resources/nested/a file.txt"); },
         kRequirement, 1},
        {"a link added",
         [](const fs::path& app) { fs::create_symlink("/bin/sh", app / "Contents/MacOS/helper"); }, kRequirement, 1},
        {"the signature removed",
         [](const fs::path& app) { fs::remove(app / "Contents/_CodeSignature/OrvenkastStandIn"); }, kRequirement, 1},
        {"the signature garbled",
         [](const fs::path& app) { test::writeFile(app / "Contents/_CodeSignature/OrvenkastStandIn", "x"); },
         kRequirement, 1},
        {"another team required", [](const fs::path&) {},
         "anchor apple generic and certificate leaf[subject.OU] = \"OTHER12345\"", 3},
        {"another requirement form", [](const fs::path&) {}, "anchor apple", 3},
        {"re-signed for another team",
         [](const fs::path& app) { codesign({"--sign", "OTHER12345", app.string()}); }, kRequirement, 3},
        {"not a folder", [](const fs::path& app) {
             fs::remove_all(app);
             test::writeFile(app, "x");
         },
         kRequirement, 1},
    };
    for (const auto& c : cases) {
        const test::TemporaryDirectory dir;
        const fs::path app = signedBundle(dir);
        c.change(app);
        std::vector<std::string> arguments{"--verify", "--deep", "--strict"};
        if (!c.requirement.empty()) arguments.push_back("-R=" + c.requirement);
        arguments.push_back(app.string());
        const auto result = codesign(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << ": " << result.errorSummary();
    }
}

TEST(CodesignStandIn, RefusesUsageItDoesNotKnow) {
    const test::TemporaryDirectory dir;
    const fs::path app = signedBundle(dir);
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"--verify"}, {"--verify", app.string(), app.string()}, {"--verify", "--force", app.string()},
             {"--sign", "TEAM 1", app.string()}, {"--sign", "TEAM123456", "--verify", app.string()}}) {
        EXPECT_EQ(codesign(arguments).exitCode, 2) << arguments.size();
    }
}

TEST(CodesignStandInAsRoot, SatisfiesRustDeskCLIWithTheDeploymentsTeam) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT("the trust test needs root-owned files");
    const test::TemporaryDirectory root;
    const auto layout = RemoteSupportPaths::Layout::underRoot(root.path());
    test::writeFile(layout.rustDeskExecutable, "#!/bin/sh\n");
    for (const auto& path : {layout.rustDeskApp, layout.rustDeskApp / "Contents", layout.rustDeskApp / "Contents/MacOS",
                             layout.rustDeskExecutable}) {
        ::chmod(path.c_str(), 0755);
    }
    // The deployment's team id, as the built-in RustDeskCLI requires; the
    // stand-in's place comes as a setting (a test process has no bundle).
    const RustDeskCLI cli({.layout = layout, .codesign = test::standInProgram("codesign"), .teamID = {}, .log = nullptr});
    EXPECT_FALSE(cli.isTrustedForRoot()) << "not signed yet";
    ASSERT_EQ(codesign({"--sign", cli.teamID(), layout.rustDeskApp.string()}).exitCode, 0);
    EXPECT_TRUE(cli.isTrustedForRoot());

    // The administrator scripts' line runs the same check.
    ProcessOptions options;
    options.operation = "bash";
    EXPECT_EQ(ProcessRunner::runBlocking("/bin/bash", {"-c", cli.verifySignatureCommand(layout.rustDeskApp)}, options)
                  .exitCode,
              0);
    test::writeFile(layout.rustDeskApp / "Contents/Info.plist", "añadido");
    EXPECT_FALSE(cli.isTrustedForRoot());
    EXPECT_NE(ProcessRunner::runBlocking("/bin/bash", {"-c", cli.verifySignatureCommand(layout.rustDeskApp)}, options)
                  .exitCode,
              0);
}
