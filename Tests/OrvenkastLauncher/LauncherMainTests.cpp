// The built bundle's launcher as a real process, started without
// "--self-test": the hand-over to the copy in the user's Applications folder
// (with and without a copy there), and the line of a build without a window.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Foundation/Text.hpp"
#include "Process/ProcessRunner.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* noWindowLine =
    "Esta versión de Orvenkast ERP todavía no tiene ventana; use --self-test para el autodiagnóstico.\n";

// A copy of the built bundle at `bundle`.
void copyBundle(const fs::path& bundle) {
    fs::create_directories(bundle.parent_path());
    const auto result = ProcessRunner::runBlocking("/bin/cp", {"-a", "--", test::appBundle().string(), bundle.string()},
                                                   ProcessOptions{});
    ASSERT_EQ(result.exitCode, 0) << result.errorSummary();
}

ProcessResult runLauncher(const fs::path& bundle, const fs::path& workingFolder, const std::string& home,
                          Environment environment = {}) {
    ProcessOptions options;
    environment["ORVENKAST_HOME"] = home;
    options.environment = std::move(environment);
    options.currentDirectory = workingFolder;
    options.timeout = 60s;
    options.operation = "launcher";
    return ProcessRunner::runBlocking(bundle / "Contents" / "MacOS" / "OrvenkastLauncher", {}, options);
}

// The lines of a launch record, waiting for it to appear.
std::vector<std::string> launchRecord(const fs::path& executableFolder) {
    const fs::path record = executableFolder / "launch-record.txt";
    for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(50ms);
    auto lines = text::split(test::readFile(record), "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

TEST(LauncherRelocation, OpensTheInstalledCopyWithoutCopying) {
    test::TemporaryDirectory root;
    copyBundle(root / "Descargas" / "Orvenkast ERP.app");
    const fs::path installedMacOS = root / "home" / "Applications" / "Orvenkast ERP.app" / "Contents" / "MacOS";
    fs::create_directories(installedMacOS);
    fs::copy_file(test::helperProgram("LaunchRecorder"), installedMacOS / "OrvenkastLauncher");

    // A relative home: the new instance must get it made absolute.
    const auto result = runLauncher(root / "Descargas" / "Orvenkast ERP.app", root.path(), "home");
    EXPECT_EQ(result.exitCode, 0) << result.standardError;

    const auto record = launchRecord(installedMacOS);
    ASSERT_EQ(record.size(), 4u) << text::join(record, "\n");
    EXPECT_EQ(record[0], "argument=--after-update");
    EXPECT_EQ(record[1], "ORVENKAST_HOME=" + (root / "home").string());
    EXPECT_NE(record[2], "session=" + text::fromInteger(getsid(0))) << "the new instance has a session of its own";
    EXPECT_EQ(record[3], "fds=0,1,2");
    EXPECT_FALSE(fs::exists(installedMacOS.parent_path() / "Info.plist")) << "the installed copy was replaced";
    EXPECT_EQ(result.standardError.find("no tiene ventana"), std::string::npos);
}

TEST(LauncherRelocation, CopiesItselfThereAndOpensTheCopy) {
    test::TemporaryDirectory root;
    copyBundle(root / "Descargas" / "Orvenkast ERP.app");
    const fs::path installed = root / "home" / "Applications" / "Orvenkast ERP.app";

    const auto result = runLauncher(root / "Descargas" / "Orvenkast ERP.app", root.path(), (root / "home").string());
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(test::readFile(installed / "Contents" / "Info.plist"),
              test::readFile(test::appBundle() / "Contents" / "Info.plist"));
    EXPECT_EQ(test::fileMode(installed / "Contents" / "MacOS" / "OrvenkastLauncher") & 0111, 0111);
    EXPECT_FALSE(fs::exists(installed.parent_path() / ".Orvenkast ERP.app.install"));
    const std::string log = test::readFile(root / "home" / ".orvenkast" / "launcher-update.log");
    EXPECT_NE(log.find("Instalado en " + installed.string() + " desde " + (root / "Descargas" / "Orvenkast ERP.app").string() + "."),
              std::string::npos)
        << log;
    // The copy ran in its place: it found itself installed and, having no
    // window, said so on the standard error it inherited.
    EXPECT_EQ(result.standardError, noWindowLine);
}

TEST(LauncherEntry, SetsItsDefaultsAndReportsAMovedReleaseSourceAtStart) {
    test::TemporaryDirectory root;
    copyBundle(root / "Descargas" / "Orvenkast ERP.app");
    const fs::path home = root / "home";
    const auto result = runLauncher(root / "Descargas" / "Orvenkast ERP.app", root.path(), home.string(),
                                    {{"ORVENKAST_DOWNLOAD_BASE_URL", "http://127.0.0.1:9/rel"}});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;

    // Its children's lines are in its own diagnostic log.
    const std::string diagnostic = test::readFile(home / ".orvenkast" / "launcher-diag.log");
    EXPECT_NE(diagnostic.find("] START Instalación en Aplicaciones: "), std::string::npos) << diagnostic;
    EXPECT_NE(diagnostic.find("] EXITED Instalación en Aplicaciones code=0\n"), std::string::npos) << diagnostic;
    // Both the relocating launcher and the copy it opened say where updates come from.
    const std::string update = test::readFile(home / ".orvenkast" / "launcher-update.log");
    std::size_t reports = 0;
    for (const auto& line : test::lines(update)) {
        if (line.ends_with("] Origen de actualizaciones tomado de ORVENKAST_DOWNLOAD_BASE_URL: http://127.0.0.1:9/rel")) {
            ++reports;
        }
    }
    EXPECT_EQ(reports, 2u) << update;
}

TEST(LauncherEntry, WithoutAWindowSaysSoAndExitsWith2) {
    test::TemporaryDirectory root;
    // Installed already, and a bare executable outside any bundle.
    copyBundle(root / "home" / "Applications" / "Orvenkast ERP.app");
    fs::create_directories(root / "bin");
    fs::copy_file(test::appBundle() / "Contents" / "MacOS" / "OrvenkastLauncher", root / "bin" / "OrvenkastLauncher");
    fs::permissions(root / "bin" / "OrvenkastLauncher", fs::perms::owner_all);

    for (const fs::path& executable :
         {root / "home" / "Applications" / "Orvenkast ERP.app" / "Contents" / "MacOS" / "OrvenkastLauncher",
          root / "bin" / "OrvenkastLauncher"}) {
        SCOPED_TRACE(executable.string());
        ProcessOptions options;
        options.environment = Environment{{"ORVENKAST_HOME", (root / "home").string()}};
        options.operation = "launcher";
        const auto result = ProcessRunner::runBlocking(executable, {"--after-update"}, options);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.standardError, noWindowLine);
        EXPECT_EQ(result.standardOutput, "");
    }
    EXPECT_TRUE(fs::is_directory(root / "home" / ".orvenkast" / "java")) << "the base folders are created";
}

}  // namespace
}  // namespace orvenkast
