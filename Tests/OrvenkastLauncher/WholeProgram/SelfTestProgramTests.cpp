// The launcher's main job from the outside: the built bundle's executable
// started with "--self-test" (among other arguments) and a fresh
// ORVENKAST_HOME, against a loopback stand-in of the download server on the
// development deployment's address serving the Java and PostgreSQL packages.
// Everything is real: the download, tar, the Java stand-in's "-version",
// initdb, the server's start on its fixed port, psql and the es-MX collation.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "Config/AppConfig.hpp"
#include "Foundation/Bundle.hpp"
#include "Foundation/Text.hpp"
#include "Process/ProcessRunner.hpp"
#include "SelfTestExpectations.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/RealPostgres.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SelfTestProgram : public test::RealPostgresTest {
protected:
    void SetUp() override {
        test::RealPostgresTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The self-test leaves the managed server running, as a start does;
        // its data folder goes with this test, so the server goes too.
        const fs::path postgres = home_ / ".orvenkast" / "postgres";
        stopAtEnd(postgres / "pgsql" / "bin" / "pg_ctl", postgres / "data");
    }

    const fs::path home_ = test::scratchDirectory() / "self-test-home";
};

TEST_F(SelfTestProgram, InstallsJavaAndPostgreSQLAndReportsOK) {
    const URL java = AppConfig::javaPackageURL();
    const URL postgres = AppConfig::postgresPackageURL();
    ASSERT_TRUE(java.port()) << java.absoluteString();
    test::TemporaryDirectory served;
    fs::copy_file(test::javaPackageFixture(), served / "java-8_macos-x64.tar.gz");
    fs::copy_file(test::postgresPackageFixture(), served / "postgresql-macos-universal.tar.gz");
    test::LoopbackServer server(test::LoopbackServer::Scheme::http, *java.port());
    const std::string folder = java.path().substr(0, java.path().rfind('/') + 1);
    server.serveFolder(folder, served.path());
    fs::create_directories(home_);

    ProcessOptions options;
    options.environment = Environment{{"ORVENKAST_HOME", home_.string()}};
    options.timeout = 300s;
    options.operation = "launcher --self-test";
    const fs::path launcher = test::appBundle() / "Contents" / "MacOS" / "OrvenkastLauncher";
    const ProcessResult result = ProcessRunner::runBlocking(launcher, {"--after-update", "--self-test"}, options);

    const auto lines = test::lines(result.standardOutput);
    ASSERT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
    ASSERT_GE(lines.size(), 12u) << result.standardOutput;
    // The version is the bundle's, as the build wrote it from the project's.
    const auto info = bundle::readInfoStrings(test::appBundle() / "Contents" / "Info.plist");
    ASSERT_TRUE(info && info->count("CFBundleShortVersionString"));
    EXPECT_EQ(lines[0], "Orvenkast launcher " + info->at("CFBundleShortVersionString") + " — autodiagnóstico");
    EXPECT_EQ(lines[1], "Carpeta: " + (home_ / ".orvenkast").string());
    EXPECT_EQ(test::slice(lines, 2, 6), test::javaStepFromScratch());
    const auto heading = std::find(lines.begin(), lines.end(), "[3/3] Soporte remoto");
    ASSERT_NE(heading, lines.end()) << result.standardOutput;
    for (auto line = lines.begin() + 8; line != heading - 1; ++line) EXPECT_TRUE(line->starts_with("  · ")) << *line;
    const std::string& ok = *(heading - 1);
    EXPECT_TRUE(ok.starts_with("  OK: PostgreSQL 15.")) << ok;
    EXPECT_TRUE(ok.ends_with(" en el puerto 25005; orden: Ángel,avión,nube,Ñandú,zeta")) << ok;
    EXPECT_EQ(std::vector<std::string>(heading, lines.end()),
              (std::vector<std::string>{"[3/3] Soporte remoto", "  RustDesk: no instalado", "  Vinculado: no",
                                        "Resultado: OK"}));
    EXPECT_EQ(result.standardError, "");

    // Both packages were fetched once, from the deployment's own paths.
    EXPECT_EQ(server.requests(java.path()).size(), 1u);
    EXPECT_EQ(server.requests(postgres.path()).size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(home_ / ".orvenkast" / "java" / "jdk1.8.0_202" / "bin" / "java"));
}

}  // namespace
}  // namespace orvenkast
