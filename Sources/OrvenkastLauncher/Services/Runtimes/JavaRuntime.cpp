/*
 * Gets a Java 8 runtime ready to run: ensure takes a turn, checks Rosetta on Apple silicon, proves
 * the installed executable by running it, and goes to install when it is absent or fails. install
 * downloads to a temporary archive, extracts it beside the home, hands the extracted tree to
 * replaceHome and runs the result through validate before validated_ is set. The turn serializes
 * this whole sequence, while mutex_ guards only the validated_ flag, which other threads may read
 * during a long installation. A failed first validation is logged and leads to a reinstallation;
 * later failures reach the caller as exceptions.
 */
#include "Services/Runtimes/JavaRuntime.hpp"

#include <utility>

#include "Config/AppConfig.hpp"
#include "Config/Paths.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/UUID.hpp"
#include "Logging/LogFile.hpp"
#include "Privileged/PrivilegedShell.hpp"
#include "Process/ProcessRunner.hpp"
#include "System/SystemSupport.hpp"

namespace orvenkast {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto validationLimit = 30s;
constexpr auto rosettaCheckLimit = 15s;
constexpr auto rosettaInstallLimit = 900s;

}  // namespace

// Designated initializers must follow the declaration order of Settings. maximumPackageSize is
// left out and so keeps its default of 4 GiB.
JavaRuntime::Settings JavaRuntime::Settings::builtIn() {
    return Settings{
        .javaFolder = Paths::java(),
        .packageURL = AppConfig::javaPackageURL(),
        .packageSHA256 = std::string(AppConfig::javaPackageSHA256()),
        .temporaryDirectory = Paths::systemTemporaryDirectory(),
        .tools = ToolTable::builtIn(),
        .isAppleSilicon = SystemSupport::isAppleSilicon(),
        .runAdministratorScript =
            [](std::string_view script, std::string_view prompt, std::chrono::milliseconds timeout) {
                PrivilegedShell::run(script, prompt, timeout);
            },
    };
}

JavaRuntime::JavaRuntime(Settings settings) : settings_(std::move(settings)) {}

JavaRuntime& JavaRuntime::shared() {
    // Never deleted, so the instance stays usable while other static objects are destroyed at
    // exit.
    static JavaRuntime* instance = new JavaRuntime(Settings::builtIn());
    return *instance;
}

fs::path JavaRuntime::javaHome() const { return settings_.javaFolder / AppConfig::java8FolderName; }

fs::path JavaRuntime::executable() const { return javaHome() / "bin" / "java"; }

bool JavaRuntime::isValidated() const {
    std::lock_guard lock(mutex_);
    return validated_;
}

std::string JavaRuntime::rosettaScript(const fs::path& softwareupdate) {
    return PrivilegedShell::shellWord(softwareupdate) + " --install-rosetta --agree-to-license\n";
}

void JavaRuntime::ensure(const StatusCallback& reportStatus, std::stop_token stop) {
    // Calling an empty std::function throws bad_function_call, so the steps below get a callable
    // that does nothing instead.
    const StatusCallback status = reportStatus ? reportStatus : [](std::string) {};
    const auto turn = ensureTurn_.take(stop);

    // Comes before java is run: without Rosetta the Intel build cannot start, and a good
    // installation would look broken and be downloaded again.
    if (settings_.isAppleSilicon) ensureRosetta(status);

    if (isExecutableFile(executable())) {
        // The file test above runs even for a proven runtime, so one that is deleted while the
        // launcher is open gets installed again.
        if (isValidated()) return;
        try {
            validate();
            // Locked after validate and not around it; isValidated would otherwise block for as
            // long as java runs, up to 30 s.
            std::lock_guard lock(mutex_);
            validated_ = true;
            return;
        } catch (const CancellationError&) {
            // A cancellation says nothing about the runtime, so it must not reach the next
            // handler, which would start a reinstallation.
            throw;
        } catch (const std::exception&) {
            diag("Java 8 instalado no pasa la validación; se reinstalará.");
        }
    }
    install(status, stop);
}

void JavaRuntime::ensureRosetta(const StatusCallback& status) const {
    if (isRosettaInstalled()) return;
    status("Instalando Rosetta 2 (requerido por Java 8). Se pedirá la contraseña de administrador...");
    try {
        settings_.runAdministratorScript(rosettaScript(settings_.tools.softwareupdate),
                                         "Orvenkast necesita instalar Rosetta 2 para ejecutar Java 8.",
                                         rosettaInstallLimit);
    } catch (const PrivilegedShell::Cancelled&) {
        throw LauncherError("Se canceló la instalación de Rosetta 2; Orvenkast necesita Rosetta para ejecutar Java 8.");
    }
    // A script that ends without an error is not taken as proof; the same test as before decides.
    if (!isRosettaInstalled()) {
        throw LauncherError("Rosetta 2 no quedó instalado. Instálelo con: softwareupdate --install-rosetta");
    }
}

bool JavaRuntime::isRosettaInstalled() const {
    try {
        ProcessOptions options;
        options.timeout = rosettaCheckLimit;
        options.operation = "Verificación de Rosetta";
        return ProcessRunner::runBlocking(settings_.tools.arch, {"-x86_64", "/usr/bin/true"}, options).exitCode == 0;
    } catch (const std::exception&) {
        // A run that fails counts as not installed, so ensureRosetta goes on to the administrator
        // script.
        return false;
    }
}

void JavaRuntime::validate() const {
    ProcessOptions options;
    options.timeout = validationLimit;
    options.operation = "La validación de Java 8";
    const ProcessResult result = ProcessRunner::runBlocking(executable(), {"-version"}, options);
    if (result.exitCode != 0) throw LauncherError("Java 8 no puede iniciar: " + result.errorSummary());
}

void JavaRuntime::install(const StatusCallback& status, std::stop_token stop) {
    if (Connectivity::isOffline()) throw LauncherError(std::string(Connectivity::offlineMessage));

    const fs::path archive = settings_.temporaryDirectory / ("orvenkast-java8-" + makeUUID() + ".tar.gz");
    const fs::path extraction = settings_.javaFolder / "install.tmp";
    // Both removals are set up before anything is written, so leaving by return or by exception
    // clears the archive and the extraction folder.
    const ScopedRemoval removeArchive(archive);
    const ScopedRemoval removeExtraction(extraction);

    SystemSupport::ensureFreeSpace(settings_.javaFolder, requiredFreeSpace);

    status("Descargando Java 8...");
    downloadRuntimePackage(settings_.packageURL, archive, settings_.packageSHA256, settings_.maximumPackageSize, status,
                           stop,
                           "El paquete de Java descargado no coincide con el publicado por Orvenkast (su huella SHA-256 "
                           "es distinta); no se instaló.");

    status("Instalando Java 8...");
    // Files left by a process that was killed here would otherwise mix with the newly extracted
    // ones.
    removeQuietly(extraction);
    SystemSupport::extractTarGz(archive, extraction, {}, settings_.tools);

    const fs::path staged = extraction / AppConfig::java8FolderName;
    // Tested while the installed home is still untouched, so a package with another layout ends
    // here without replacing it.
    if (!isExecutableFile(staged / "bin" / "java")) {
        throw LauncherError("Java se extrajo, pero no se encontró su ejecutable.");
    }
    replaceHome(staged);

    validate();
    {
        std::lock_guard lock(mutex_);
        validated_ = true;
    }
    status("");
}

void JavaRuntime::replaceHome(const fs::path& staged) const {
    // The old runtime is moved aside, not deleted, until the new one is in
    // place: a failed move puts it back, so there is always a runtime.
    const fs::path home = javaHome();
    // The home, this folder and the extraction folder all lie under javaFolder, so each move is a
    // rename and not a copy of the tree.
    const fs::path previous = settings_.javaFolder / (std::string(AppConfig::java8FolderName) + ".previous");
    std::error_code error;
    fs::create_directories(settings_.javaFolder, error);
    if (error) throw FileError(error, settings_.javaFolder);

    // A folder left by an interrupted replacement would make the rename below fail, since a
    // directory that has entries cannot be replaced by a rename.
    removeQuietly(previous);
    bool movedAside = false;
    // symlink_status does not follow links, so a dangling link at the home's path is still found
    // and moved out of the way.
    if (fs::symlink_status(home, error).type() != fs::file_type::not_found) {
        fs::rename(home, previous, error);
        if (error) {
            // Cannot be moved aside (a foreign item, say): delete it as the
            // plain replacement would.
            removeQuietly(home);
        } else {
            movedAside = true;
        }
    }
    fs::rename(staged, home, error);
    if (error) {
        if (movedAside) {
            // A separate code keeps the error of the failed move for the FileError below, whatever
            // the move back gives.
            std::error_code ignored;
            fs::rename(previous, home, ignored);
        }
        throw FileError(error, home);
    }
    if (movedAside) removeQuietly(previous);
}

}  // namespace orvenkast
