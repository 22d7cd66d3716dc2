#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Process/ProcessRunner.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
namespace fs = std::filesystem;

namespace {

ProcessResult run(const fs::path& program, const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.operation = "hdiutil";
    return ProcessRunner::runBlocking(program, arguments, options);
}

ProcessResult hdiutil(const std::vector<std::string>& arguments) { return run(test::standInProgram("hdiutil"), arguments); }

ProcessResult attach(const fs::path& image, const fs::path& mountPoint) {
    return hdiutil({"attach", "-readonly", "-nobrowse", "-noautoopen", "-mountpoint", mountPoint.string(), image.string()});
}

// A volume like RustDesk's: an application with an executable and nested files.
fs::path makeVolume(const fs::path& folder) {
    test::writeFile(folder / "RustDesk.app/Contents/MacOS/RustDesk", "#!/bin/sh\necho rustdesk\n");
    fs::permissions(folder / "RustDesk.app/Contents/MacOS/RustDesk", fs::perms(0755));
    test::writeFile(folder / "RustDesk.app/Contents/Info.plist", "<plist/>");
    test::writeFile(folder / "RustDesk.app/Contents/Resources/a b/c.txt", "datos");
    fs::create_symlink("RustDesk.app/Contents/MacOS/RustDesk", folder / "enlace");
    return folder;
}

// What a mode looks like without its write and set-id bits.
std::map<std::string, std::string> withoutWriteBits(std::map<std::string, std::string> snapshot) {
    for (auto& [name, value] : snapshot) {
        const auto at = value.rfind(" mode ");
        if (at == std::string::npos) continue;
        const int mode = std::stoi(value.substr(at + 6));
        value = value.substr(0, at) + " mode " + std::to_string(mode & ~0222 & ~06000);
    }
    return snapshot;
}

}  // namespace

TEST(HdiutilStandIn, AttachesACreatedImageReadOnlyAndDetachEmptiesTheMountFolder) {
    test::TemporaryDirectory dir;
    const fs::path volume = makeVolume(dir / "volume");
    const fs::path image = dir / "rustdesk.dmg";
    auto result = hdiutil({"create", "-volname", "RustDesk", "-srcfolder", volume.string(), "-ov", image.string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(test::readFile(image).substr(0, 26), "orvenkast-hdiutil-image 1\n");

    const fs::path mountPoint = dir / "mnt";
    fs::create_directories(mountPoint);
    result = attach(image, mountPoint);
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(test::folderSnapshot(mountPoint), withoutWriteBits(test::folderSnapshot(volume)));
    EXPECT_EQ(test::fileMode(mountPoint / "RustDesk.app/Contents/MacOS/RustDesk"), 0555);
    // Nothing below the mount folder, nor the folder itself, keeps a write bit.
    EXPECT_EQ(test::fileMode(mountPoint) & 0222, 0);
    for (const auto& entry : fs::recursive_directory_iterator(mountPoint)) {
        if (!entry.is_symlink()) {
            EXPECT_EQ(test::fileMode(entry.path()) & 0222, 0) << entry.path();
        }
    }

    result = hdiutil({"detach", mountPoint.string(), "-force"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    ASSERT_TRUE(fs::is_directory(mountPoint));
    EXPECT_TRUE(fs::is_empty(mountPoint));
    // The link was removed itself: its target in the volume is still there.
    EXPECT_TRUE(fs::exists(volume / "RustDesk.app/Contents/MacOS/RustDesk"));
}

TEST(HdiutilStandIn, RefusesWhatIsNotOneOfItsImages) {
    test::TemporaryDirectory dir;
    const fs::path volume = makeVolume(dir / "volume");
    const fs::path plainTar = dir / "plain.tar";
    ASSERT_EQ(run("/usr/bin/tar", {"-cf", plainTar.string(), "-C", volume.string(), "."}).exitCode, 0);
    test::writeFile(dir / "text.dmg", "hola\n");
    test::writeFile(dir / "empty.dmg", "");
    test::writeFile(dir / "later-version.dmg", "orvenkast-hdiutil-image 2\n" + test::readFile(plainTar));

    struct Case {
        const char* name;
        fs::path image;
    };
    const Case cases[] = {
        {"a plain tar file", plainTar},
        {"a text file", dir / "text.dmg"},
        {"an empty file", dir / "empty.dmg"},
        {"another version of the format", dir / "later-version.dmg"},
        {"a missing file", dir / "missing.dmg"},
    };
    for (const auto& c : cases) {
        const fs::path mountPoint = dir / ("mnt-" + std::string(c.name));
        fs::create_directories(mountPoint);
        const auto result = attach(c.image, mountPoint);
        EXPECT_EQ(result.exitCode, 1) << c.name;
        EXPECT_TRUE(result.standardError.starts_with("hdiutil: attach failed - ")) << c.name << ": " << result.standardError;
        EXPECT_TRUE(fs::is_empty(mountPoint)) << c.name;
    }
    EXPECT_EQ(attach(dir / "text.dmg", dir / "mnt-a plain tar file").standardError,
              "hdiutil: attach failed - image not recognized\n");
}

TEST(HdiutilStandIn, WritesNothingOutsideTheMountFolder) {
    test::TemporaryDirectory dir;
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    test::writeFile(outside / "keep.txt", "original");
    const auto outsideBefore = test::folderSnapshot(outside);
    const fs::path stage = dir / "stage";
    test::writeFile(stage / "payload", "malicioso");
    fs::create_symlink(outside, stage / "link");

    // Each image is made with tar's own options for names that reach out.
    struct Case {
        const char* name;
        std::vector<std::string> tarArguments;
    };
    const std::string absolute = (outside / "absolute.txt").string();
    const Case cases[] = {
        {"an absolute member", {"-P", "--transform", "s,^payload," + absolute + ",", "payload"}},
        {"a member with ..", {"-P", "--transform", "s,^payload,../../outside/dotdot.txt,", "payload"}},
        {"a file through a link to outside",
         {"--no-recursion", "--transform", "s,^payload,link/through-link.txt,", "link", "payload"}},
    };
    for (const auto& c : cases) {
        const fs::path tarFile = dir / "evil.tar";
        std::vector<std::string> arguments = {"-cf", tarFile.string(), "-C", stage.string()};
        arguments.insert(arguments.end(), c.tarArguments.begin(), c.tarArguments.end());
        ASSERT_EQ(run("/usr/bin/tar", arguments).exitCode, 0) << c.name;
        const fs::path image = dir / "evil.dmg";
        test::writeFile(image, "orvenkast-hdiutil-image 1\n" + test::readFile(tarFile));

        const fs::path mountPoint = dir / "mnt" / "deep" / "m";
        fs::create_directories(mountPoint);
        attach(image, mountPoint);
        EXPECT_EQ(test::folderSnapshot(outside), outsideBefore) << c.name;
        EXPECT_FALSE(fs::exists(dir / "dotdot.txt")) << c.name;
        EXPECT_FALSE(fs::exists(dir / "mnt/outside")) << c.name;
        EXPECT_EQ(hdiutil({"detach", mountPoint.string()}).exitCode, 0) << c.name;
        EXPECT_EQ(test::folderSnapshot(outside), outsideBefore) << c.name;
    }
}

TEST(HdiutilStandIn, DetachFailsOnlyWhenTheMountFolderIsNoFolder) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "file", "x");
    EXPECT_EQ(hdiutil({"detach", (dir / "missing").string()}).exitCode, 1);
    EXPECT_EQ(hdiutil({"detach", (dir / "file").string(), "-force"}).exitCode, 1);
    EXPECT_EQ(test::readFile(dir / "file"), "x");
    fs::create_directories(dir / "empty");
    EXPECT_EQ(hdiutil({"detach", (dir / "empty").string()}).exitCode, 0);
}
