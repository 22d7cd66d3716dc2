// Installation of the server package: download from a loopback server,
// digest, extraction, placement and the completeness check, with small
// packages made here (their tools are fake; nothing is started for real).

#include <gtest/gtest.h>

#include "Digest/FileHash.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "Process/ProcessRunner.hpp"
#include "RuntimeTestSupport.hpp"
#include "Services/Runtimes/ManagedPostgres.hpp"
#include "Support/LoopbackServer.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeInstallation;

// Used for the archive, the served file and the URL alike; if they differed, the server would
// answer 404.
constexpr const char* packageName = "postgresql-macos-universal.tar.gz";

// Packs `files` (path relative to the package's top level → content) into
// <folder>/<packageName>. Tools below pgsql/bin are made executable.
fs::path makePackage(const fs::path& folder, const std::map<std::string, std::string>& files) {
    // The files are laid out below the target folder and removed again after packing, so that a
    // served folder ends up with the archive alone.
    const fs::path content = folder / "content";
    std::vector<std::string> topLevel;
    for (const auto& [path, text] : files) {
        test::writeFile(content / path, text);
        if (path.starts_with("pgsql/bin/")) fs::permissions(content / path, fs::perms::owner_all);
        // The part before the first slash, so "pgsql/bin/initdb" gives "pgsql". Without a slash
        // find returns npos and substr keeps the whole path. Each name is passed to tar once; a
        // repeated one would pack its folder twice.
        const std::string first = path.substr(0, path.find('/'));
        if (std::find(topLevel.begin(), topLevel.end(), first) == topLevel.end()) topLevel.push_back(first);
    }
    std::vector<std::string> arguments{"-czf", (folder / packageName).string(), "-C", content.string()};
    arguments.insert(arguments.end(), topLevel.begin(), topLevel.end());
    ProcessOptions options;
    options.operation = "Empaquetado de prueba";
    EXPECT_EQ(ProcessRunner::runBlocking("/usr/bin/tar", arguments, options).exitCode, 0);
    fs::remove_all(content);
    return folder / packageName;
}

std::map<std::string, std::string> completePackage() {
    std::map<std::string, std::string> files;
    // The list comes from ManagedPostgres itself, so the package stays complete when the required
    // files change. Exit code 2 is what pg_isready gives when no server responds.
    for (const auto& file : ManagedPostgres::requiredFiles()) files["pgsql/" + file] = "#!/bin/sh\nexit 2\n";
    // initdb fails at once: these tests stop after the installation.
    files["pgsql/bin/initdb"] = "#!/bin/sh\necho 'initdb de prueba' >&2\nexit 1\n";
    return files;
}

// The server is declared last and so destroyed first, while the folder it serves still exists. A
// test puts its package into served(), calls serve() and then runs ensure() with settings().
class ManagedPostgresInstall : public ::testing::Test {
public:  // the table rows of a test arrange through it
    ManagedPostgres::Settings settings() {
        auto settings = installation_.settings();
        settings.packageURL = server_.url(std::string("/install/") + packageName);
        return settings;
    }
    // Creates the folder on each call, because the table test removes it between rows; for an
    // existing folder this changes nothing.
    fs::path served() {
        fs::create_directories(installation_.folder() / "served");
        return installation_.folder() / "served";
    }
    void serve() { server_.serveFolder("/install/", served()); }
    std::vector<fs::path> temporaryFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(installation_.folder() / "tmp")) files.push_back(entry.path());
        return files;
    }

    FakeInstallation installation_;
    test::LoopbackServer server_;
};

TEST_F(ManagedPostgresInstall, InstallsThePackageButNeverItsDataOrOurOwnFolders) {
    // The package mixes three kinds of items: parts of pgsql that are dropped, names that belong
    // to the launcher, and one harmless extra. Each kind has its own check after the installation.
    auto files = completePackage();
    files["pgsql/doc/postgresql/README"] = "doc";
    files["pgsql/include/libpq-fe.h"] = "header";
    files["pgsql/pgAdmin 4/README"] = "pgadmin";
    files["pgsql/stackbuilder/README"] = "stackbuilder";
    files["data/keep"] = "the package's data";
    // On a file system that ignores case this is the same folder as "data", so the comparison of
    // names has to ignore case as well.
    files["Data/keep"] = "the package's data";
    files["install.tmp/evil"] = "would remove the extraction folder";
    files["data.failed-1/evil"] = "would replace a cluster moved aside";
    files["extra/file"] = "an item beside pgsql";
    makePackage(served(), files);
    serve();
    const fs::path root = installation_.root();
    test::writeFile(root / "data" / "base" / "1", "an existing data folder");
    // A folder from an earlier failure, whose name differs from the one this run gives to the data
    // folder; both must exist at the end.
    test::writeFile(root / "data.failed-1" / "precious", "a cluster moved aside");
    test::writeFile(root / "pgsql" / "old", "a previous, incomplete installation");

    std::vector<std::string> status;
    ManagedPostgres server(settings());
    // ensure() has to fail, since the packaged initdb exits with 1. That stage comes after the
    // installation, so reaching it shows that download, extraction and placement went through.
    const auto failure = test::stageFailureOf([&] { server.ensure([&](std::string line) { status.push_back(line); }); });
    EXPECT_EQ(failure.stage, "Inicialización de la base (initdb)") << "the installation itself succeeded";

    EXPECT_TRUE(server.isInstallationComplete());
    EXPECT_FALSE(fs::exists(root / "pgsql" / "old")) << "pgsql is replaced as a whole";
    // The doc and include folders are emptied but kept, whereas pgAdmin 4 and stackbuilder
    // disappear altogether.
    EXPECT_TRUE(fs::is_empty(root / "pgsql" / "doc"));
    EXPECT_TRUE(fs::is_empty(root / "pgsql" / "include"));
    EXPECT_FALSE(fs::exists(root / "pgsql" / "pgAdmin 4"));
    EXPECT_FALSE(fs::exists(root / "pgsql" / "stackbuilder"));
    EXPECT_EQ(test::readFile(root / "extra" / "file"), "an item beside pgsql");
    EXPECT_FALSE(fs::exists(root / "Data"));
    EXPECT_FALSE(fs::exists(root / "data" / "keep"));
    EXPECT_EQ(test::readFile(root / "data.failed-1" / "precious"), "a cluster moved aside");
    EXPECT_FALSE(fs::exists(root / "data.failed-1" / "evil"));
    EXPECT_FALSE(fs::exists(root / "install.tmp"));
    EXPECT_TRUE(temporaryFiles().empty());
    // The existing data folder (not a cluster: no PG_VERSION) was moved aside, never replaced.
    EXPECT_EQ(test::readFile(root / "data.failed-1700000000" / "base" / "1"), "an existing data folder");

    // ASSERT and not EXPECT: the index size() - 2 below would wrap around for a shorter list.
    ASSERT_GE(status.size(), 3u);
    EXPECT_EQ(status.front(), "Descargando PostgreSQL...");
    EXPECT_EQ(status[status.size() - 2], "Instalando PostgreSQL...");
    EXPECT_EQ(status.back(), "Inicializando ambiente PostgreSQL...");
    // Skips the first line and the last two. With five lines it checks indices 1 and 2, and with
    // three lines it checks none.
    for (std::size_t i = 1; i + 2 < status.size(); ++i) EXPECT_TRUE(status[i].starts_with("Descargando:   ")) << status[i];
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ManagedPostgresInstall, ChecksTheDigestBeforeExtractingAnything) {
    const fs::path package = makePackage(served(), completePackage());
    serve();
    const std::string digest = FileHash::sha256(package);

    auto wrong = settings();
    // It has the length of a SHA-256 in hex but not this package's value. The missing pgsql and
    // install.tmp folders then show that extraction did not leave anything behind.
    wrong.packageSHA256 = std::string(64, '0');
    const auto failure = test::stageFailureOf([&] { ManagedPostgres(wrong).ensure([](std::string) {}); });
    EXPECT_EQ(failure.stage, "Descarga de PostgreSQL");
    EXPECT_EQ(failure.message,
              "El paquete de PostgreSQL descargado no coincide con el publicado por Orvenkast (su huella SHA-256 es "
              "distinta); no se instaló.");
    EXPECT_FALSE(fs::exists(installation_.root() / "pgsql"));
    EXPECT_FALSE(fs::exists(installation_.root() / "install.tmp"));
    EXPECT_TRUE(temporaryFiles().empty());

    // The same package with its real digest must now get as far as initdb, so the refusal above
    // was due to the digest alone.
    auto right = settings();
    right.packageSHA256 = digest;
    const auto later = test::stageFailureOf([&] { ManagedPostgres(right).ensure([](std::string) {}); });
    EXPECT_EQ(later.stage, "Inicialización de la base (initdb)");
    // Asked of a new object, so the answer does not come from the one that installed.
    EXPECT_TRUE(ManagedPostgres(right).isInstallationComplete());
}

TEST_F(ManagedPostgresInstall, NamesTheStageThatFailed) {
    struct Case {
        const char* name;
        std::function<void(ManagedPostgresInstall&)> arrange;
        const char* stage;
        // Only the start is compared, because the rest may hold text that changes from run to run,
        // such as a URL or the name of a temporary file.
        std::string messageStart;
    };
    // The incomplete package shows that missing files are named relative to pgsql, with all of
    // them in one message.
    const Case cases[] = {
        {"the package lacks files",
         [](ManagedPostgresInstall& t) {
             auto files = completePackage();
             files.erase("pgsql/bin/pg_dump");
             files.erase("pgsql/share/postgresql/postgres.bki");
             makePackage(t.served(), files);
             t.serve();
         },
         "Verificación de archivos de PostgreSQL",
         "El paquete de PostgreSQL descargado está incompleto (faltan: bin/pg_dump, share/postgresql/postgres.bki)."},
        {"the server has no package", [](ManagedPostgresInstall& t) { t.serve(); }, "Descarga de PostgreSQL",
         "HTTP 404 en "},
        {"the package is no archive",
         [](ManagedPostgresInstall& t) {
             test::writeFile(t.served() / packageName, "not a tar.gz");
             t.serve();
         },
         "Extracción de PostgreSQL", "No se pudo extraer orvenkast-postgres-"},
        {"the postgres folder cannot be made",
         [](ManagedPostgresInstall& t) {
             // A regular file in the root's place makes it impossible to create the folder, so the
             // failure comes before any download.
             fs::remove_all(t.installation_.root());
             test::writeFile(t.installation_.root(), "a file where the folder should be");
         },
         "Verificación de espacio en disco", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with an empty root and no served folder. For the row without a package,
        // serve() makes the folder again but leaves it empty, which gives the 404.
        fs::remove_all(installation_.root());
        fs::create_directories(installation_.root());
        fs::remove_all(served());
        c.arrange(*this);
        const std::string logged = std::string("PostgreSQL: ") + c.stage + " falló: " + c.messageStart;
        // Counted before and after, since the log may already hold the same line. The difference
        // of 1 shows that a failure is logged once, not again on its way up.
        const std::size_t before = test::diagnosticCount(logged);
        const auto failure = test::stageFailureOf([&] { ManagedPostgres(settings()).ensure([](std::string) {}); });
        EXPECT_EQ(failure.stage, c.stage);
        EXPECT_TRUE(failure.message.starts_with(c.messageStart)) << failure.message;
        EXPECT_EQ(test::diagnosticCount(logged), before + 1);
        EXPECT_FALSE(fs::exists(installation_.root() / "install.tmp"));
        EXPECT_TRUE(temporaryFiles().empty());
    }
}

// Marks the whole process offline: CTest runs each test in a process of its own.
TEST_F(ManagedPostgresInstall, OfflineDownloadsNothing) {
    // A complete package is on offer, so only the offline flag can explain that the server saw no
    // request.
    makePackage(served(), completePackage());
    serve();
    Connectivity::markOffline();
    const auto failure = test::stageFailureOf([&] { ManagedPostgres(settings()).ensure([](std::string) {}); });
    EXPECT_EQ(failure.stage, "Descarga de PostgreSQL");
    EXPECT_EQ(failure.message, Connectivity::offlineMessage);
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_FALSE(fs::exists(installation_.root() / "install.tmp"));
}

}  // namespace
}  // namespace orvenkast
