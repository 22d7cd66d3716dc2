// The Java 8 runtime against the package served over loopback, real tar and
// real child processes: the installed runtime's states, the package checks
// and the Rosetta 2 branch through an injected processor flag, a recorder as
// arch and an injected administrator-script runner.

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "Digest/FileHash.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Privileged/PrivilegedShell.hpp"
#include "Process/ProcessRunner.hpp"
#include "RuntimeTestSupport.hpp"
#include "Services/Runtimes/JavaRuntime.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The last part must equal the file name that serve() writes, because the same path builds the URL
// and selects the requests to count.
constexpr const char* packagePath = "/install/java-8_macos-x64.tar.gz";
constexpr const char* validationFailure = "Java 8 instalado no pasa la validación; se reinstalará.";

// Status lines with the download progress lines folded into one "<progress>".
std::vector<std::string> folded(const test::StatusRecorder& status) {
    // A run of progress lines of any length becomes one entry, so the expected lists do not depend
    // on how often the download reports. Progress that resumes after another line would give a
    // second entry.
    std::vector<std::string> result;
    for (const auto& line : status.lines()) {
        const bool progress = text::startsWith(line, "Descargando:   ");
        if (progress && !result.empty() && result.back() == "<progress>") continue;
        result.push_back(progress ? "<progress>" : line);
    }
    return result;
}

// The permissions replace those the new file got, so the result is 0755 whatever the umask of the
// test run.
void makeExecutable(const fs::path& path, std::string_view content) {
    test::writeFile(path, content);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// A tar.gz of `folder`'s contents, made with the system's tar.
fs::path packFolder(const fs::path& folder, const fs::path& archive) {
    // Packing "." from inside the folder puts the folder's contents at the top of the archive,
    // without the folder's own name.
    const auto result = ProcessRunner::runBlocking("/usr/bin/tar", {"-czf", archive.string(), "-C", folder.string(), "."},
                                                   ProcessOptions{});
    // An ASSERT is not possible here, since it returns without a value and this function has to
    // return the path.
    EXPECT_EQ(result.exitCode, 0) << result.errorSummary();
    return archive;
}

// The folder is declared before the server, so the server is destroyed first and does not outlive
// the files it serves. Tests change the installed runtime, the served package or the settings,
// then call ensure().
class JavaRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so a missing fixture is
        // reported as such and not as a failed download.
        ASSERT_TRUE(fs::exists(test::javaPackageFixture())) << test::javaPackageFixture();
        fs::create_directories(directory_ / "tmp");
        server_.serveFolder("/install/", directory_ / "served");
        serve(test::javaPackageFixture());
    }

    // The package that the download server answers from now on.
    void serve(const fs::path& package) {
        fs::create_directories(directory_ / "served");
        // Each package is stored under the one published name. Overwriting lets a test change
        // packages several times while the URL stays the same.
        fs::copy_file(package, directory_ / "served" / "java-8_macos-x64.tar.gz", fs::copy_options::overwrite_existing);
    }

    // Starts from the built-in values and replaces what would touch the real machine: folders,
    // URL, tools and the administrator runner. A test changes its own copy before it builds the
    // JavaRuntime.
    JavaRuntime::Settings settings() const {
        auto settings = JavaRuntime::Settings::builtIn();
        // Fixed to false, so that these tests take the same branch on both kinds of Mac; the
        // Rosetta tests turn it on.
        settings.isAppleSilicon = false;
        settings.javaFolder = directory_ / "java";
        settings.packageURL = server_.url(packagePath);
        settings.temporaryDirectory = directory_ / "tmp";
        settings.tools = test::standInTools();
        // By default a request for administrator rights fails the test and shows no password
        // prompt.
        settings.runAdministratorScript = [](std::string_view, std::string_view, std::chrono::milliseconds) {
            ADD_FAILURE() << "no administrator script expected";
        };
        return settings;
    }

    fs::path home() const { return directory_ / "java" / "jdk1.8.0_202"; }
    fs::path javaRuns() const { return directory_ / "java-runs"; }

    // An installed runtime whose java counts its runs and exits with `code`.
    void installScriptRuntime(int code) {
        // Every run appends one line to java-runs. The version text goes to standard error, where
        // the real java prints it too.
        makeExecutable(home() / "bin" / "java", "#!/bin/sh\necho run >> '" + javaRuns().string() +
                                                    "'\necho 'java version \"1.8.0_202\"' >&2\nexit " +
                                                    text::fromInteger(code) + "\n");
        // The marker lies inside the runtime's folder, so it survives only as long as that folder
        // is not replaced. The tests read it to tell the old runtime from a new one.
        test::writeFile(home() / "marker", "installed before");
    }
    // Each run leaves "run" and a line feed, so the split has one empty part at the end: two runs
    // give three parts, less one is 2. With no file the text must come back empty, which gives 0.
    std::size_t runCount() const { return text::split(test::readFile(javaRuns()), "\n").size() - 1; }

    // Nothing of an installation is left in the temporary or java folder.
    void expectNoLeftovers() const {
        // is_empty throws if the folder itself is gone, so this also requires that the temporary
        // folder from SetUp is still there.
        EXPECT_TRUE(fs::is_empty(directory_ / "tmp"));
        EXPECT_FALSE(fs::exists(directory_ / "java" / "install.tmp"));
        EXPECT_FALSE(fs::exists(directory_ / "java" / "jdk1.8.0_202.previous"));
    }

    test::TemporaryDirectory directory_;
    test::LoopbackServer server_;
};

TEST_F(JavaRuntimeTest, MissingRuntimeIsDownloadedInstalledAndProven) {
    JavaRuntime java(settings());
    test::StatusRecorder status;
    java.ensure(status.callback());

    EXPECT_EQ(folded(status), (std::vector<std::string>{"Descargando Java 8...", "<progress>", "Instalando Java 8...", ""}));
    EXPECT_TRUE(java.isValidated());
    EXPECT_EQ(java.executable(), home() / "bin" / "java");
    // Runs the installed program directly, so the proof does not rest on isValidated() alone.
    const auto result = ProcessRunner::runBlocking(java.executable(), {"-version"}, ProcessOptions{});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(text::startsWith(result.standardError, "java version \"1.8.0_202\"")) << result.standardError;
    EXPECT_EQ(server_.requests(packagePath).size(), 1u);
    expectNoLeftovers();

    // A second call finds the runtime proven: nothing is sent or reported.
    const std::size_t reported = status.lines().size();
    java.ensure(status.callback());
    EXPECT_EQ(status.lines().size(), reported);
    EXPECT_EQ(server_.requests(packagePath).size(), 1u);
}

TEST_F(JavaRuntimeTest, PresentRuntimeIsProvenOncePerProcessWithoutReports) {
    installScriptRuntime(0);
    JavaRuntime java(settings());
    test::StatusRecorder status;

    // The first call has to run java once to prove it. The second must rely on that result, so the
    // count stays at 1, and an empty request list shows that the present runtime was not
    // downloaded again.
    java.ensure(status.callback());
    EXPECT_TRUE(status.lines().empty());
    EXPECT_EQ(runCount(), 1u);
    java.ensure(status.callback());
    EXPECT_EQ(runCount(), 1u);
    EXPECT_TRUE(status.lines().empty());
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(test::readFile(home() / "marker"), "installed before");
}

TEST_F(JavaRuntimeTest, BrokenRuntimeIsLoggedAndReplaced) {
    installScriptRuntime(1);
    JavaRuntime java(settings());
    test::StatusRecorder status;

    java.ensure(status.callback());
    // The reports equal those of a first installation: the user is not told about the broken
    // runtime, which appears only in the diagnostics.
    EXPECT_EQ(folded(status), (std::vector<std::string>{"Descargando Java 8...", "<progress>", "Instalando Java 8...", ""}));
    // This is an absolute count, so it holds only if nothing logged the same line earlier.
    EXPECT_EQ(test::diagnosticCount(validationFailure), 1u);
    EXPECT_FALSE(fs::exists(home() / "marker"));
    EXPECT_TRUE(java.isValidated());
    expectNoLeftovers();
}

TEST_F(JavaRuntimeTest, BrokenRuntimeStaysWhileOffline) {
    installScriptRuntime(1);
    Connectivity::markOffline();
    JavaRuntime java(settings());
    test::StatusRecorder status;

    // The offline state has to be noticed before the old runtime is touched. The marker, the empty
    // status and the empty request list show that ensure() gave up before it removed, reported or
    // fetched anything.
    EXPECT_EQ(test::thrownError([&] { java.ensure(status.callback()); }),
              "LauncherError: " + std::string(Connectivity::offlineMessage));
    EXPECT_EQ(test::readFile(home() / "marker"), "installed before");
    EXPECT_TRUE(status.lines().empty());
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(java.isValidated());
}

// Packages that must not replace the installed (broken) runtime.
TEST_F(JavaRuntimeTest, RejectedPackagesLeaveTheInstalledRuntime) {
    test::TemporaryDirectory packages;
    // This java would start without trouble; only the name of its top-level folder is wrong, so
    // the rejection must come from the folder check.
    makeExecutable(packages / "wrong" / "jdk1.8.0_201" / "bin" / "java", "#!/bin/sh\nexit 0\n");
    const fs::path wrongFolder = packFolder(packages / "wrong", packages / "wrong.tar.gz");
    // The opposite case: the folder is right and the program starts, but it exits with 3 and a
    // message on standard error.
    makeExecutable(packages / "failing" / "jdk1.8.0_202" / "bin" / "java", "#!/bin/sh\necho 'no arranca' >&2\nexit 3\n");
    const fs::path failing = packFolder(packages / "failing", packages / "failing.tar.gz");
    test::writeFile(packages / "garbage.tar.gz", "not a tar archive");

    struct Case {
        const char* name;
        fs::path package;
        std::string digest;
        std::string error;
    };
    // The digest row uses the good package with 64 letters, the length of a SHA-256 in hex, so
    // only the comparison can refuse it. The errors are compared by their start, because tar's own
    // words may follow.
    const std::vector<Case> cases = {
        {"wrong top-level folder", wrongFolder, "", "LauncherError: Java se extrajo, pero no se encontró su ejecutable."},
        {"digest differs", test::javaPackageFixture(), std::string(64, 'a'),
         "LauncherError: El paquete de Java descargado no coincide con el publicado por Orvenkast (su huella SHA-256 "
         "es distinta); no se instaló."},
        {"not a tar archive", packages / "garbage.tar.gz", "", "LauncherError: No se pudo extraer"},
    };
    // Installed once for all rows, so the same marker has to survive every rejected package in
    // turn.
    installScriptRuntime(1);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        serve(row.package);
        auto configured = settings();
        configured.packageSHA256 = row.digest;
        JavaRuntime java(configured);
        test::StatusRecorder status;
        // The streamed part is evaluated only if the check fails. It then calls ensure() a second
        // time, just to show the whole message.
        EXPECT_TRUE(text::startsWith(test::thrownError([&] { java.ensure(status.callback()); }), row.error))
            << test::thrownError([&] { java.ensure(status.callback()); });
        EXPECT_EQ(test::readFile(home() / "marker"), "installed before");
        EXPECT_FALSE(java.isValidated());
        expectNoLeftovers();
    }

    // A package whose java fails "-version" is installed, and its own
    // failure reaches the caller.
    serve(failing);
    // This package passes extraction and the folder check, so it takes the place of the old
    // runtime before its java is tried. The expected error ends with what the script wrote to
    // standard error.
    JavaRuntime java(settings());
    test::StatusRecorder status;
    EXPECT_EQ(test::thrownError([&] { java.ensure(status.callback()); }),
              "LauncherError: Java 8 no puede iniciar: no arranca");
    EXPECT_FALSE(java.isValidated());
    expectNoLeftovers();
}

TEST_F(JavaRuntimeTest, APackageOverItsSizeLimitStopsAndLeavesTheInstalledRuntime) {
    installScriptRuntime(1);  // broken, so a new package is fetched
    auto configured = settings();
    // The braces make the product 64-bit; 4 GiB is 4,294,967,296, which does not fit into a 32-bit
    // int.
    EXPECT_EQ(configured.maximumPackageSize, std::int64_t{4} * 1024 * 1024 * 1024) << "4 GiB built in";
    // Far below the size of the fixture, so the download has to be stopped. The limit in force,
    // not the built-in one, is quoted in the error.
    configured.maximumPackageSize = 1000;
    JavaRuntime java(configured);
    test::StatusRecorder status;
    EXPECT_EQ(test::thrownError([&] { java.ensure(status.callback()); }),
              "LauncherError: La respuesta de " + configured.packageURL.absoluteString() +
                  " es demasiado grande (más de 1000 bytes).");
    EXPECT_EQ(test::readFile(home() / "marker"), "installed before");
    expectNoLeftovers();
}

TEST_F(JavaRuntimeTest, MatchingDigestIsInstalled) {
    auto configured = settings();
    // The configured digest is in capital letters, so the installation succeeds only if the
    // comparison accepts them.
    configured.packageSHA256 = text::asciiUppercased(FileHash::sha256(test::javaPackageFixture()));
    JavaRuntime java(configured);
    test::StatusRecorder status;
    java.ensure(status.callback());
    EXPECT_TRUE(java.isValidated());
}

TEST_F(JavaRuntimeTest, SecondCallerWaitsForTheInstallationUnderWay) {
    // The 300 ms pause keeps the first installation open while the second caller arrives, about 50
    // ms after the thread was started.
    server_.handle("GET", packagePath, [this](const httplib::Request&, httplib::Response& response) {
        server_.pause(300ms);
        response.set_content(test::readFile(test::javaPackageFixture()), "application/gzip");
    });
    JavaRuntime java(settings());
    test::StatusRecorder first;
    test::StatusRecorder second;
    auto other = test::runOnThread([&] { java.ensure(first.callback()); });
    std::this_thread::sleep_for(50ms);
    java.ensure(second.callback());
    EXPECT_EQ(test::thrownError(other.join()), "<no error>");
    EXPECT_EQ(server_.requests(packagePath).size(), 1u);
    // On a slow machine either caller may come first, so the test does not say which one. One must
    // do the reporting, and the one that waited must have reported nothing.
    EXPECT_TRUE(second.lines().empty() || first.lines().empty());
}

// Models Rosetta as a marker file: the fake arch succeeds once the file exists, and the injected
// runner decides whether it is created. That plays both a working and a failed installation
// without changing the Mac.
class RosettaTest : public JavaRuntimeTest {
protected:
    // arch answers 0 once "rosetta" exists in the folder, and logs each run.
    JavaRuntime::Settings appleSilicon(JavaRuntime::AdministratorScriptRunner runner) {
        // "test -e" comes last, so its result is the script's exit code: 0 with the marker, 1
        // without it. The arguments are logged before that, in both cases.
        makeExecutable(directory_ / "arch", "#!/bin/sh\necho \"$*\" >> '" + (directory_ / "arch-runs").string() +
                                                "'\ntest -e '" + rosettaMarker().string() + "'\n");
        auto configured = settings();
        configured.isAppleSilicon = true;
        configured.tools.arch = directory_ / "arch";
        // Only the path matters, as part of the script text handed to the runner. None of the
        // runners in these tests executes it.
        configured.tools.softwareupdate = "/usr/sbin/softwareupdate";
        configured.runAdministratorScript = std::move(runner);
        return configured;
    }
    fs::path rosettaMarker() const { return directory_ / "rosetta"; }
    std::vector<std::string> archRuns() const {
        // The last part after the final line feed is empty and is dropped. With no log the split
        // must still give one empty part, since pop_back on an empty vector is undefined.
        auto lines = text::split(test::readFile(directory_ / "arch-runs"), "\n");
        lines.pop_back();
        return lines;
    }
};

TEST_F(RosettaTest, MissingRosettaIsInstalledWithTheAdministratorScript) {
    std::vector<std::string> scripts;
    // Creating the marker is what makes the next arch check succeed; without this line ensure()
    // would end as in the "still missing after the script" row.
    auto configured = appleSilicon([&](std::string_view script, std::string_view prompt, std::chrono::milliseconds timeout) {
        scripts.push_back(std::string(script));
        EXPECT_EQ(prompt, "Orvenkast necesita instalar Rosetta 2 para ejecutar Java 8.");
        EXPECT_EQ(timeout, 900s);
        test::writeFile(rosettaMarker(), "");
    });
    installScriptRuntime(0);
    JavaRuntime java(configured);
    test::StatusRecorder status;
    java.ensure(status.callback());

    EXPECT_EQ(scripts, (std::vector<std::string>{"/usr/sbin/softwareupdate --install-rosetta --agree-to-license\n"}));
    EXPECT_EQ(status.lines(), (std::vector<std::string>{
                                  "Instalando Rosetta 2 (requerido por Java 8). Se pedirá la contraseña de administrador..."}));
    // Two runs: the first finds Rosetta missing, the second checks again after the script, because
    // a script that ends without an error is not enough.
    EXPECT_EQ(archRuns(), (std::vector<std::string>{"-x86_64 /usr/bin/true", "-x86_64 /usr/bin/true"}));
    EXPECT_TRUE(java.isValidated());
}

TEST_F(RosettaTest, FailuresOfTheInstallation) {
    struct Case {
        const char* name;
        JavaRuntime::AdministratorScriptRunner runner;
        std::string error;
    };
    // A cancelled prompt is turned into a message of its own, while a LauncherError from the
    // script passes through unchanged. A runner that does nothing is caught by the second arch
    // check.
    const std::vector<Case> cases = {
        {"prompt cancelled", [](auto, auto, auto) { throw PrivilegedShell::Cancelled(); },
         "LauncherError: Se canceló la instalación de Rosetta 2; Orvenkast necesita Rosetta para ejecutar Java 8."},
        {"still missing after the script", [](auto, auto, auto) {},
         "LauncherError: Rosetta 2 no quedó instalado. Instálelo con: softwareupdate --install-rosetta"},
        {"script fails", [](auto, auto, auto) { throw LauncherError("softwareupdate: sin red"); },
         "LauncherError: softwareupdate: sin red"},
    };
    installScriptRuntime(0);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        JavaRuntime java(appleSilicon(row.runner));
        test::StatusRecorder status;
        EXPECT_EQ(test::thrownError([&] { java.ensure(status.callback()); }), row.error);
        EXPECT_EQ(runCount(), 0u) << "java must not run without Rosetta";
        EXPECT_FALSE(java.isValidated());
    }
}

// Three calls give three arch runs but one java run: the remembered proof covers java only, and
// Rosetta is looked for again each time.
TEST_F(RosettaTest, ArchRunsAtEveryCallAlsoOnceProven) {
    test::writeFile(rosettaMarker(), "");
    installScriptRuntime(0);
    JavaRuntime java(appleSilicon([](auto, auto, auto) { ADD_FAILURE() << "Rosetta is present"; }));
    test::StatusRecorder status;
    java.ensure(status.callback());
    java.ensure(status.callback());
    java.ensure(status.callback());
    EXPECT_EQ(archRuns().size(), 3u);
    EXPECT_EQ(runCount(), 1u);
    EXPECT_TRUE(status.lines().empty());
}

TEST_F(RosettaTest, IntelRunsNoArch) {
    auto configured = appleSilicon([](auto, auto, auto) { ADD_FAILURE(); });
    // The marker does not exist here, so a call to arch would leave a log line and then lead to
    // the runner, which fails the test.
    configured.isAppleSilicon = false;
    installScriptRuntime(0);
    JavaRuntime java(configured);
    test::StatusRecorder status;
    java.ensure(status.callback());
    EXPECT_TRUE(archRuns().empty());
    EXPECT_TRUE(java.isValidated());
}

// The space is what calls for quotes: the first path stays bare, the second is wrapped in single
// quotes so that the shell reads it as one word.
TEST(JavaRuntimeRosetta, ScriptQuotesOnlyPathsThatNeedIt) {
    EXPECT_EQ(JavaRuntime::rosettaScript("/usr/sbin/softwareupdate"),
              "/usr/sbin/softwareupdate --install-rosetta --agree-to-license\n");
    EXPECT_EQ(JavaRuntime::rosettaScript("/opt/mis herramientas/softwareupdate"),
              "'/opt/mis herramientas/softwareupdate' --install-rosetta --agree-to-license\n");
}

}  // namespace
}  // namespace orvenkast
