// The self-test's output in-process: its progress filter, the Java step
// against the Java package over loopback, and the first failure ending the
// run. The whole run against a real PostgreSQL is in WholeProgram/.

#include <gtest/gtest.h>

#include <sstream>

#include "Foundation/Text.hpp"
#include "SelfTest.hpp"
#include "SelfTestExpectations.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;

// progressPrinter returns a callable bound to the stream. It drops a text that is empty or starts
// with exactly "Descargando:", and writes any other with a bullet before it and a line feed after
// it. The colon decides: "Descargando Java 8..." is a step and is printed, while a leading blank
// or a small first letter also keeps a text out of the filter.
TEST(SelfTestPrinter, PrintsEveryTextButEmptyOnesAndDownloadProgress) {
    struct Case {
        const char* text;
        const char* printed;
    };
    const std::vector<Case> cases = {
        {"Descargando Java 8...", "  · Descargando Java 8...\n"},
        {"Instalando PostgreSQL...", "  · Instalando PostgreSQL...\n"},
        {"", ""},
        {"Descargando:   12 MB de 100 MB  (12.0%)", ""},
        {"Descargando:   3 MB...", ""},
        {"Descargando:", ""},
        {" Descargando: con un blanco delante", "  ·  Descargando: con un blanco delante\n"},
        {"descargando: en minúsculas", "  · descargando: en minúsculas\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        // A new stream for each row, so an empty expectation means that nothing was written, not
        // even a line feed.
        std::ostringstream output;
        SelfTest::progressPrinter(output)(row.text);
        EXPECT_EQ(output.str(), row.printed);
    }
}

// Lines holding only blanks count as empty. The line found keeps its leading tab but loses the
// carriage return of a "\r\n" ending; without such a line the result is empty.
TEST(SelfTestPrinter, FirstNonEmptyLine) {
    struct Case {
        const char* text;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"java version \"1.8.0_202\"\nJava(TM) SE Runtime Environment\n", "java version \"1.8.0_202\""},
        {"\n  \n\topenjdk version \"17\"\r\nmore\n", "\topenjdk version \"17\""},
        {"", ""},
        {"\n \n", ""},
        {"una línea sin salto", "una línea sin salto"},
    };
    for (const auto& row : cases) EXPECT_EQ(SelfTest::firstNonEmptyLine(row.text), row.line) << row.text;
}

// The Java step is real; the managed server's package is not served, so the
// run ends at the download of PostgreSQL, before initdb (which would refuse
// root).
class SelfTestRun : public ::testing::Test {
protected:
    // Only the Java package is put into the served folder, so a request for any other name below
    // /install/ is answered with 404.
    void SetUp() override {
        fs::create_directories(directory_ / "served");
        fs::copy_file(test::javaPackageFixture(), directory_ / "served" / "java-8_macos-x64.tar.gz");
        server_.serveFolder("/install/", directory_ / "served");
        fs::create_directories(directory_ / "tmp");
    }

    JavaRuntime::Settings javaSettings() const {
        auto settings = JavaRuntime::Settings::builtIn();
        settings.javaFolder = directory_ / "java";
        settings.packageURL = server_.url("/install/java-8_macos-x64.tar.gz");
        settings.temporaryDirectory = directory_ / "tmp";
        // Set explicitly to agree with the "Apple Silicon: no" line in javaStepFromScratch().
        settings.isAppleSilicon = false;
        return settings;
    }
    ManagedPostgres::Settings postgresSettings() const {
        auto settings = ManagedPostgres::Settings::builtIn();
        // SetUp does not create this folder, so a test can take its absence as a sign that the
        // PostgreSQL step left nothing behind.
        settings.root = directory_ / "postgres";
        settings.packageURL = server_.url("/install/postgresql-macos-universal.tar.gz");
        settings.temporaryDirectory = directory_ / "tmp";
        return settings;
    }
    // Stores the addresses of both runtimes and of output_, so they must outlive the run. Version
    // and data folder are fixed texts because the first two printed lines are compared whole.
    SelfTest::Settings selfTestSettings(JavaRuntime& java, ManagedPostgres& postgres) {
        auto settings = SelfTest::Settings::builtIn();
        settings.output = &output_;
        settings.java = &java;
        settings.postgres = &postgres;
        settings.version = "9.8.7";
        settings.dataFolder = "/datos/.orvenkast";
        return settings;
    }

    // Members are destroyed in reverse order: the server goes before the directory it serves from.
    test::TemporaryDirectory directory_;
    test::LoopbackServer server_;
    std::ostringstream output_;
};

TEST_F(SelfTestRun, JavaPassesAndTheFirstFailureEndsTheRun) {
    JavaRuntime java(javaSettings());
    ManagedPostgres postgres(postgresSettings());
    EXPECT_EQ(SelfTest::run(selfTestSettings(java, postgres)), 1);

    const auto lines = test::lines(output_.str());
    // Two opening lines, six of the Java step (indexes 2 to 7, ending with the PostgreSQL
    // heading), the download line and the result make ten. Asserted because the lines are indexed
    // below.
    ASSERT_EQ(lines.size(), 10u) << output_.str();
    EXPECT_EQ(lines[0], "Orvenkast launcher 9.8.7 — autodiagnóstico");
    EXPECT_EQ(lines[1], "Carpeta: /datos/.orvenkast");
    EXPECT_EQ(test::slice(lines, 2, 6), test::javaStepFromScratch());
    EXPECT_EQ(lines[8], "  · Descargando PostgreSQL...");
    EXPECT_TRUE(text::startsWith(lines[9], "Resultado: ERROR — Descarga de PostgreSQL: HTTP 404")) << lines[9];
}

// With the Java package answered by 404, the run prints six lines: two opening ones, the
// processor, the Java heading, the download and the result. Neither an installation line nor the
// next heading may follow.
TEST_F(SelfTestRun, JavaFailureStopsBeforePostgreSQL) {
    auto settings = javaSettings();
    settings.packageURL = server_.url("/install/missing.tar.gz");
    JavaRuntime java(settings);
    ManagedPostgres postgres(postgresSettings());
    EXPECT_EQ(SelfTest::run(selfTestSettings(java, postgres)), 1);

    const auto lines = test::lines(output_.str());
    ASSERT_EQ(lines.size(), 6u) << output_.str();
    EXPECT_EQ(lines[3], "[1/3] Java 8");
    EXPECT_EQ(lines[4], "  · Descargando Java 8...");
    EXPECT_TRUE(text::startsWith(lines[5], "Resultado: ERROR — HTTP 404 en ")) << lines[5];
    EXPECT_EQ(output_.str().find("[2/3]"), std::string::npos);
    EXPECT_FALSE(fs::exists(directory_ / "postgres"));
}

TEST_F(SelfTestRun, EmptyVersionOutputStillPasses) {
    // A runtime whose "java -version" prints nothing and exits 1: proven
    // already in this process, so only the self-test's own run sees it.
    JavaRuntime java(javaSettings());
    java.ensure([](std::string) {});
    test::writeFile(java.executable(), "#!/bin/sh\nexit 1\n");
    // The replaced file must be executable, or the self-test could not start it at all.
    fs::permissions(java.executable(), fs::perms::owner_all);
    ManagedPostgres postgres(postgresSettings());
    // The 1 comes from the PostgreSQL download that fails later, not from the script's exit code:
    // the lines below show the Java step passing with an empty version and the next heading
    // following it.
    EXPECT_EQ(SelfTest::run(selfTestSettings(java, postgres)), 1);
    const auto lines = test::lines(output_.str());
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[4], "  OK: ");
    EXPECT_EQ(lines[5], "[2/3] PostgreSQL administrado");
}

}  // namespace
}  // namespace orvenkast
