#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "Config/AppConfig.hpp"
#include "Foundation/Text.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;

namespace {

std::string runAndCapture(const std::filesystem::path& program, const std::string& arguments = "") {
    std::string command = "'" + program.string() + "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "";
    std::string out;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    ::pclose(pipe);
    return out;
}

}  // namespace

TEST(AppConfig, DownloadBaseURLOverrideTable) {
    const URL builtIn = AppConfig::urlSettings({}).downloadBaseURL;
    ASSERT_TRUE(text::endsWith(builtIn.absoluteString(), "/orvenkast"));
    struct Case {
        const char* name;
        Environment environment;
        std::string expected;  // "" means the built-in value
    };
    const Case cases[] = {
        {"absent", {}, ""},
        {"empty", {{"ORVENKAST_DOWNLOAD_BASE_URL", ""}}, ""},
        {"another https server", {{"ORVENKAST_DOWNLOAD_BASE_URL", "https://mirror.example.com/x"}},
         "https://mirror.example.com/x"},
        {"http to loopback", {{"ORVENKAST_DOWNLOAD_BASE_URL", "http://127.0.0.1:9000/rel"}}, "http://127.0.0.1:9000/rel"},
        {"http elsewhere is refused", {{"ORVENKAST_DOWNLOAD_BASE_URL", "http://mirror.example.com/x"}}, ""},
        {"file URL is refused", {{"ORVENKAST_DOWNLOAD_BASE_URL", "file:///tmp/x"}}, ""},
        {"unparsable", {{"ORVENKAST_DOWNLOAD_BASE_URL", "no es una url"}}, ""},
        {"other letter case is not the variable", {{"orvenkast_download_base_url", "https://m.example.com"}}, ""},
    };
    for (const auto& c : cases) {
        const auto settings = AppConfig::urlSettings(c.environment);
        EXPECT_EQ(settings.downloadBaseURL.absoluteString(), c.expected.empty() ? builtIn.absoluteString() : c.expected)
            << c.name;
        EXPECT_EQ(settings.downloadBaseOverridden, !c.expected.empty()) << c.name;
        // The override never moves the runtime packages.
        EXPECT_EQ(settings.javaPackageURL.absoluteString(),
                  settings.installBaseURL.absoluteString() + "/java-8_macos-x64.tar.gz")
            << c.name;
    }
}

TEST(AppConfig, BuiltInURLsAndNames) {
    const auto s = AppConfig::urlSettings({});
    EXPECT_FALSE(text::endsWith(s.downloadBaseURL.absoluteString(), "/"));
    EXPECT_TRUE(text::endsWith(s.installBaseURL.absoluteString(), "/install"));
    EXPECT_TRUE(text::endsWith(s.keswaAPIBaseURL.absoluteString(), "/api/"));
    EXPECT_EQ(s.downloadBaseURL.host(), s.installBaseURL.host());
    EXPECT_TRUE(text::endsWith(s.postgresPackageURL.absoluteString(), "/install/postgresql-macos-universal.tar.gz"));
    EXPECT_TRUE(text::endsWith(s.rustDeskArm64URL.absoluteString(), "/install/rustdesk-macos-arm64.dmg"));
    EXPECT_TRUE(text::endsWith(s.rustDeskX64URL.absoluteString(), "/install/rustdesk-macos-x64.dmg"));
    EXPECT_EQ(AppConfig::postgresPort, 25005);
    EXPECT_EQ(AppConfig::postgresSuperuser, "orvenkast");
    EXPECT_EQ(AppConfig::postgresPassword().size(), 11u);
    EXPECT_EQ(AppConfig::legacyJWTSecret().size(), 47u);
    EXPECT_EQ(AppConfig::rustDeskArm64SHA256().size(), 64u);
    EXPECT_EQ(AppConfig::rustDeskX64SHA256().size(), 64u);
}

TEST(AppConfig, DevelopmentEnvironmentKeepsTheTwoExactNames) {
    EXPECT_EQ(AppConfig::developmentEnvironment({{"ORVENKAST_HOME", "/h"}, {"orvenkast_home", "/x"}, {"PATH", "/bin"}}),
              (Environment{{"ORVENKAST_HOME", "/h"}}));
    EXPECT_EQ(AppConfig::developmentEnvironment({{"ORVENKAST_HOME", "/h"}, {"ORVENKAST_DOWNLOAD_BASE_URL", "u"}}).size(),
              2u);
    EXPECT_TRUE(AppConfig::developmentEnvironment({}).empty());
}

TEST(AppConfig, VersionComesFromTheBundleAndStaysAsFirstRead) {
    test::TemporaryDirectory dir;
    const auto probe = test::helperProgram("BundleVersionProbe");
    EXPECT_EQ(runAndCapture(probe), "0.0.0\n");

    const auto app = dir / "Probe.app";
    std::filesystem::create_directories(app / "Contents" / "MacOS");
    std::filesystem::copy_file(probe, app / "Contents" / "MacOS" / "BundleVersionProbe");
    test::writeFile(app / "Contents" / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleShortVersionString</key><string>2.7.1</string>
</dict></plist>
)");
    EXPECT_EQ(runAndCapture(app / "Contents" / "MacOS" / "BundleVersionProbe"), "2.7.1\n");
    // After its bundle is rewritten on disk the process still reports the version it is.
    EXPECT_EQ(runAndCapture(app / "Contents" / "MacOS" / "BundleVersionProbe", "--rewrite-between 9.9.9"),
              "2.7.1\n2.7.1\n");
    EXPECT_EQ(runAndCapture(app / "Contents" / "MacOS" / "BundleVersionProbe"), "9.9.9\n");

    // A version that is not a text counts as missing.
    test::writeFile(app / "Contents" / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleShortVersionString</key><integer>3</integer></dict></plist>
)");
    EXPECT_EQ(runAndCapture(app / "Contents" / "MacOS" / "BundleVersionProbe"), "0.0.0\n");
}

TEST(AppConfig, AnEmbeddedListWinsOverTheSurroundingBundle) {
    test::TemporaryDirectory dir;
    const auto probe = test::helperProgram("BundleVersionProbe");
    // Bare, as the installed agent runs.
    EXPECT_EQ(runAndCapture(probe, "--embedded 0.1.10"), "0.1.10\n");
    // Inside another program's bundle, as the agent lies in the launcher's.
    const auto app = dir / "Host.app";
    std::filesystem::create_directories(app / "Contents" / "MacOS");
    std::filesystem::copy_file(probe, app / "Contents" / "MacOS" / "orvenkast-remote-agent");
    test::writeFile(app / "Contents" / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>1.0.0</string></dict></plist>
)");
    EXPECT_EQ(runAndCapture(app / "Contents" / "MacOS" / "orvenkast-remote-agent", "--embedded 0.1.10"), "0.1.10\n");
    // A program that registers none keeps reading its bundle.
    EXPECT_EQ(runAndCapture(app / "Contents" / "MacOS" / "orvenkast-remote-agent"), "1.0.0\n");
}

TEST(AppConfig, BareTestBinaryReportsZeroVersion) { EXPECT_EQ(AppConfig::appVersion(), "0.0.0"); }
