#pragma once
// The launcher's own Java 8 runtime (the Intel build that the ERP client
// needs), kept in the data folder: proven once per process by running
// "java -version", downloaded from the maker's download server and put in
// place when it is missing or broken. On Apple silicon, Rosetta 2 is made
// sure of first, at every call, with the administrator's approval when it
// must be installed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "Foundation/URL.hpp"
#include "Platform/Tools.hpp"
#include "Services/Runtimes/RuntimePackage.hpp"
#include "Services/StatusCallback.hpp"

namespace orvenkast {

/// The Java 8 runtime as the view model and the start road use it.
/// `JavaRuntime` is the one the launcher uses; a test gives its own to hold
/// the preparation at this step until it lets it go on, or to fail it there,
/// and to count the calls.
class JavaInstallation {
public:
    virtual ~JavaInstallation() = default;
    /// Makes sure a working runtime is installed. Blocks; throws its failure.
    virtual void ensure(const StatusCallback& status, std::stop_token stop = {}) = 0;
    /// The runtime's home, the client's JAVA_HOME.
    virtual std::filesystem::path javaHome() const = 0;
};

class JavaRuntime final : public JavaInstallation {
public:
    /// Runs a script as root behind the administrator prompt; throws
    /// `PrivilegedShell::Cancelled` when the user dismisses the prompt and
    /// the script's error when it fails (the shape of `PrivilegedShell::run`).
    using AdministratorScriptRunner =
        std::function<void(std::string_view script, std::string_view prompt, std::chrono::milliseconds timeout)>;

    struct Settings {
        /// The "java" folder of the data folder: the runtime's home and the
        /// extraction folder lie in it.
        std::filesystem::path javaFolder;
        URL packageURL;
        /// Lower-case hex SHA-256 the downloaded package must have; empty
        /// checks nothing (a development deployment only).
        std::string packageSHA256;
        /// Where the package is downloaded to before it is extracted.
        std::filesystem::path temporaryDirectory;
        /// The most bytes the package download takes (it is published without
        /// a size): past it the download stops with "La respuesta de <url> es
        /// demasiado grande (más de <n> bytes).". 4 GiB built in.
        std::int64_t maximumPackageSize = std::int64_t{4} * 1024 * 1024 * 1024;
        /// arch, softwareupdate and tar come from here.
        ToolTable tools;
        /// Whether Rosetta 2 is needed (always false on Linux and on Intel Macs).
        bool isAppleSilicon = false;
        AdministratorScriptRunner runAdministratorScript;

        /// The data folder's java folder, the deployment's package URL and
        /// digest, the system's temporary folder, the built-in tool table,
        /// this machine's processor and `PrivilegedShell::run`.
        static Settings builtIn();
    };

    /// Free space the installation needs before the download starts (800 MiB).
    static constexpr std::int64_t requiredFreeSpace = 838'860'800;

    explicit JavaRuntime(Settings settings);
    JavaRuntime(const JavaRuntime&) = delete;
    JavaRuntime& operator=(const JavaRuntime&) = delete;

    /// The single instance over the built-in settings, made at first use.
    static JavaRuntime& shared();

    /// Makes sure that a working runtime is installed:
    /// 1. on Apple silicon only, at every call: Rosetta 2 ("Instalando
    ///    Rosetta 2 ..." and the administrator script when it is missing);
    /// 2. an installed runtime not yet proven in this process is run once
    ///    with "-version"; when that fails, the failure goes to the
    ///    diagnostic log only and the runtime is reinstalled;
    /// 3. a missing or broken runtime is downloaded ("Descargando Java 8...",
    ///    then the download's progress lines), extracted ("Instalando Java
    ///    8..."), put in place and proven; then "" is reported.
    /// A proven runtime costs one file test and reports nothing.
    ///
    /// Blocks for all of that (a download of about a hundred MB): never call
    /// it on the main thread. Calls on one instance never overlap; a second
    /// caller waits for the first (and its wait ends with CancellationError
    /// when its stop is requested). `status` (none: nothing is reported) is
    /// called on the calling thread and on the download's thread.
    ///
    /// Throws LauncherError for the failures of this runtime ("Java se
    /// extrajo, pero no se encontró su ejecutable.", "Java 8 no puede
    /// iniciar: …", the Rosetta and offline messages, a package whose digest
    /// differs), and the underlying error otherwise (download, tar, free
    /// space, file system, the process runner's time limit). A failed
    /// installation leaves neither the archive nor the extraction folder
    /// behind, and the runtime that was installed before stays in place
    /// until a new one has been extracted, found and moved in.
    void ensure(const StatusCallback& status, std::stop_token stop = {}) override;

    /// Runs arch "-x86_64" "/usr/bin/true" (15 s, "Verificación de Rosetta"):
    /// true when it exits with 0; false for any other code and when the run
    /// fails. Blocks; never throws.
    bool isRosettaInstalled() const;

    /// <java folder>/jdk1.8.0_202.
    std::filesystem::path javaHome() const override;
    /// bin/java in the home.
    std::filesystem::path executable() const;
    /// Whether the runtime was proven in this process.
    bool isValidated() const;

    /// The administrator script that installs Rosetta 2 with this
    /// softwareupdate: one line ending in a line feed.
    static std::string rosettaScript(const std::filesystem::path& softwareupdate);

private:
    void ensureRosetta(const StatusCallback& status) const;
    void validate() const;
    void install(const StatusCallback& status, std::stop_token stop);
    void replaceHome(const std::filesystem::path& staged) const;

    Settings settings_;

    // One turn over the whole of `ensure`: installations share the
    // extraction folder, and a second caller should find the runtime that
    // the first one installs.
    ExclusiveTurn ensureTurn_;
    mutable std::mutex mutex_;
    bool validated_ = false;
};

}  // namespace orvenkast
