#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Process/ProcessRunner.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
namespace fs = std::filesystem;

namespace {

ProcessResult ditto(const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.operation = "Copiar";
    return ProcessRunner::runBlocking(test::standInProgram("ditto"), arguments, options);
}

}  // namespace

TEST(DittoStandIn, MergesABundleIntoTheTarget) {
    test::TemporaryDirectory dir;
    const auto source = dir / "Orvenkast ERP.app";
    test::writeFile(source / "Contents/MacOS/OrvenkastLauncher", "nuevo");
    fs::permissions(source / "Contents/MacOS/OrvenkastLauncher", fs::perms(0755));
    test::writeFile(source / "Contents/Info.plist", "plist nuevo");
    fs::create_symlink("MacOS/OrvenkastLauncher", source / "Contents/enlace");

    const auto target = dir / "Applications/Orvenkast ERP.app";
    test::writeFile(target / "Contents/Info.plist", "plist viejo");
    test::writeFile(target / "Contents/Resources/queda.txt", "de antes");

    const auto result = ditto({"--norsrc", source.string(), target.string()});
    ASSERT_EQ(result.exitCode, 0) << result.errorSummary();
    EXPECT_EQ(test::readFile(target / "Contents/MacOS/OrvenkastLauncher"), "nuevo");
    EXPECT_EQ(test::fileMode(target / "Contents/MacOS/OrvenkastLauncher"), 0755);
    EXPECT_EQ(test::readFile(target / "Contents/Info.plist"), "plist nuevo");
    EXPECT_EQ(test::readFile(target / "Contents/Resources/queda.txt"), "de antes");
    ASSERT_TRUE(fs::is_symlink(target / "Contents/enlace"));
    EXPECT_EQ(fs::read_symlink(target / "Contents/enlace"), "MacOS/OrvenkastLauncher");
    // The source folder itself is not nested inside the target.
    EXPECT_FALSE(fs::exists(target / "Orvenkast ERP.app"));

    // A new target is created with its parents.
    ASSERT_EQ(ditto({source.string(), (dir / "a/b/Copia.app").string()}).exitCode, 0);
    EXPECT_EQ(test::readFile(dir / "a/b/Copia.app/Contents/Info.plist"), "plist nuevo");
}

TEST(DittoStandIn, FilesAndRefusals) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "f.txt", "uno");
    ASSERT_EQ(ditto({(dir / "f.txt").string(), (dir / "x/y/g.txt").string()}).exitCode, 0);
    EXPECT_EQ(test::readFile(dir / "x/y/g.txt"), "uno");
    ASSERT_EQ(ditto({(dir / "f.txt").string(), (dir / "x").string()}).exitCode, 0);
    EXPECT_EQ(test::readFile(dir / "x/f.txt"), "uno");

    EXPECT_NE(ditto({(dir / "missing").string(), (dir / "t").string()}).exitCode, 0);
    EXPECT_NE(ditto({"-x", "-k", (dir / "f.txt").string(), (dir / "t").string()}).exitCode, 0);
    EXPECT_NE(ditto({(dir / "f.txt").string()}).exitCode, 0);
    // A folder cannot be merged into a file.
    test::writeFile(dir / "src/a", "a");
    EXPECT_NE(ditto({(dir / "src").string(), (dir / "f.txt").string()}).exitCode, 0);
    EXPECT_EQ(test::readFile(dir / "f.txt"), "uno");
}
