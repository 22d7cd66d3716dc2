#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Process/ProcessRunner.hpp"
#include "Support/TestSupport.hpp"
#include "System/SystemSupport.hpp"

using namespace orvenkast;
namespace fs = std::filesystem;

namespace {

/// A .tar.gz of everything below `folder`, made with the system's tar.
void makeArchive(const fs::path& folder, const fs::path& archive) {
    ProcessOptions options;
    options.operation = "Preparar archivo";
    const auto made = ProcessRunner::runBlocking("/usr/bin/tar", {"-czf", archive.string(), "-C", folder.string(), "."},
                                                 options);
    ASSERT_EQ(made.exitCode, 0) << made.errorSummary();
}

std::string diagnosticLog() {
    LogFile::launcher().flush();
    return test::readFile(Paths::root() / "launcher-diag.log");
}

}  // namespace

TEST(SystemSupport, HostFacts) {
    EXPECT_FALSE(SystemSupport::isAppleSilicon());
    EXPECT_FALSE(SystemSupport::computerName().empty());
}

TEST(SystemSupport, PrettyHostnameFromMachineInfo) {
    struct Case {
        const char* text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"CHASSIS=laptop\n", ""},
        {"PRETTY_HOSTNAME=Caja1\n", "Caja1"},
        {"PRETTY_HOSTNAME=\"Caja de Ana\"\nCHASSIS=desktop\n", "Caja de Ana"},
        {"PRETTY_HOSTNAME='Oficina \"B\"'\n", "Oficina \"B\""},
        {"PRETTY_HOSTNAME=\"Tienda \\\"Sur\\\"\"", "Tienda \"Sur\""},
        {"PRETTY_HOSTNAME=\"  \"\n", ""},
        {"ICON_NAME=computer\n  PRETTY_HOSTNAME=Almacén\n", "Almacén"},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemSupport::prettyHostnameFromMachineInfo(c.text), c.expected) << c.text;
}

TEST(SystemSupport, ChoiceOfAvailableSpace) {
    using SystemSupport::VolumeCapacity;
    struct Case {
        VolumeCapacity capacity;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {{0, 5}, 5},
        {{7, 5}, 7},
        {{std::nullopt, 0}, 0},
        {{std::nullopt, std::nullopt}, std::nullopt},
        {{0, std::nullopt}, std::nullopt},
        {{std::nullopt, 9}, 9},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemSupport::chooseAvailableSpace(c.capacity), c.expected);
}

TEST(SystemSupport, FreeSpaceCheck) {
    EXPECT_EQ(test::thrownError([] { SystemSupport::checkFreeSpace(0, 1'048'575); }),
              "LauncherError: Espacio insuficiente: se necesitan al menos 0 MB libres y hay 0 MB.");
    EXPECT_EQ(test::thrownError([] { SystemSupport::checkFreeSpace(5 * 1'048'576 + 1'048'575, 10 * 1'048'576 + 1); }),
              "LauncherError: Espacio insuficiente: se necesitan al menos 10 MB libres y hay 5 MB.");
    EXPECT_EQ(test::thrownError([] { SystemSupport::checkFreeSpace(std::nullopt, 1LL << 60); }), "<no error>");
    EXPECT_EQ(test::thrownError([] { SystemSupport::checkFreeSpace(100, 100); }), "<no error>");

    test::TemporaryDirectory dir;
    EXPECT_TRUE(text::startsWith(test::thrownError([&] { SystemSupport::ensureFreeSpace(dir / "x", 1LL << 62); }),
                                 "LauncherError: Espacio insuficiente: "));
    EXPECT_EQ(test::thrownError([&] { SystemSupport::ensureFreeSpace(dir / "x", 1); }), "<no error>");
}

TEST(SystemSupport, AvailableSpaceOfAPathThatDoesNotExistYet) {
    test::TemporaryDirectory dir;
    const auto space = SystemSupport::availableSpace(dir / "a/b/c/file.bin");
    struct statvfs info {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &info), 0);
    const auto expected = static_cast<std::int64_t>(info.f_bavail * info.f_frsize);
    ASSERT_TRUE(space.has_value());
    // Other tests write meanwhile; the figures must be of the same volume.
    EXPECT_NEAR(static_cast<double>(*space), static_cast<double>(expected), 256.0 * 1'048'576);
    EXPECT_TRUE(SystemSupport::availableSpace("relative/path/that/does/not/exist").has_value());
}

TEST(SystemSupport, TarArgumentsInOrder) {
    EXPECT_EQ(SystemSupport::tarArguments("/t/a b.tar.gz", "/d/x y", {}),
              (std::vector<std::string>{"-xzf", "/t/a b.tar.gz", "-C", "/d/x y", "--no-same-owner"}));
    EXPECT_EQ(SystemSupport::tarArguments("/a.tgz", "/d", {"*/doc/*", "*/include/*"}),
              (std::vector<std::string>{"-xzf", "/a.tgz", "-C", "/d", "--no-same-owner", "--exclude", "*/doc/*",
                                        "--exclude", "*/include/*"}));
}

TEST(SystemSupport, ExtractsWithExclusionsAndBlanksInNames) {
    test::TemporaryDirectory dir;
    const auto source = dir / "source";
    test::writeFile(source / "pgsql/bin/pg ctl", "binario");
    test::writeFile(source / "pgsql/pgAdmin 4/app.txt", "excluido");
    test::writeFile(source / "pgsql/stackbuilder/sb.txt", "excluido");
    test::writeFile(source / "pgsql/doc/manual.html", "excluido");
    test::writeFile(source / "pgsql/include/libpq-fe.h", "excluido");
    test::writeFile(source / "pgsql/share/datos con blancos.txt", "dato");
    const auto archive = dir / "paquete servidor.tar.gz";
    makeArchive(source, archive);

    const auto destination = dir / "install.tmp/nuevo";
    SystemSupport::extractTarGz(archive, destination,
                                {"*/pgAdmin 4*", "*/stackbuilder*", "*/doc/*", "*/include/*"});
    EXPECT_EQ(test::readFile(destination / "pgsql/bin/pg ctl"), "binario");
    EXPECT_EQ(test::readFile(destination / "pgsql/share/datos con blancos.txt"), "dato");
    EXPECT_FALSE(fs::exists(destination / "pgsql/pgAdmin 4"));
    EXPECT_FALSE(fs::exists(destination / "pgsql/stackbuilder"));
    EXPECT_FALSE(fs::exists(destination / "pgsql/doc/manual.html"));
    EXPECT_FALSE(fs::exists(destination / "pgsql/include/libpq-fe.h"));

    EXPECT_NE(diagnosticLog().find("START La extracción de paquete servidor.tar.gz: /usr/bin/tar -xzf " +
                                   archive.string() + " -C " + destination.string() +
                                   " --no-same-owner --exclude */pgAdmin 4* --exclude */stackbuilder*"
                                   " --exclude */doc/* --exclude */include/*\n"),
              std::string::npos);
}

TEST(SystemSupport, ExtractionFailures) {
    test::TemporaryDirectory dir;
    // A corrupt archive: our prefix, then tar's own text.
    test::writeFile(dir / "roto.tar.gz", "esto no es un archivo comprimido");
    const std::string corrupt = test::thrownError([&] { SystemSupport::extractTarGz(dir / "roto.tar.gz", dir / "out", {}); });
    EXPECT_TRUE(text::startsWith(corrupt, "LauncherError: No se pudo extraer roto.tar.gz: ")) << corrupt;
    EXPECT_NE(corrupt.find("gzip"), std::string::npos) << corrupt;

    // A member that climbs out of the destination is refused by tar's defaults.
    test::writeFile(dir / "evil-src/f", "fuera");
    ProcessOptions options;
    options.operation = "Preparar archivo";
    ASSERT_EQ(ProcessRunner::runBlocking("/usr/bin/tar",
                                         {"-czPf", (dir / "evil.tar.gz").string(), "-C", (dir / "evil-src").string(),
                                          "--transform", "s,^,../,", "f"},
                                         options)
                  .exitCode,
              0);
    const std::string climbing = test::thrownError([&] { SystemSupport::extractTarGz(dir / "evil.tar.gz", dir / "in/x", {}); });
    EXPECT_TRUE(text::startsWith(climbing, "LauncherError: No se pudo extraer evil.tar.gz: ")) << climbing;
    EXPECT_FALSE(fs::exists(dir / "in/f"));

    // A destination that cannot be created: the file error, and tar never starts.
    test::writeFile(dir / "blocked", "archivo en lugar de carpeta");
    const std::string blocked =
        test::thrownError([&] { SystemSupport::extractTarGz(dir / "roto.tar.gz", dir / "blocked/sub", {}); });
    EXPECT_TRUE(text::startsWith(blocked, "FileError: ")) << blocked;
    EXPECT_EQ(diagnosticLog().find(" -C " + (dir / "blocked/sub").string()), std::string::npos);
}
