#pragma once
// The launcher's side of remote support: RustDesk on this Mac, its own
// service, and the enrolment with the maker's portal that installs the
// remote-support agent as a root launch daemon.
//
// `enroll` is the one flow: it makes sure RustDesk is installed
// (`ensureInstalled`: the disk image for the processor, its SHA-256, a
// mount, a root copy after a check of the staged copy's code signature) and
// that RustDesk's service is installed (`ensureService`: RustDesk opened so
// that the user accepts it), reads RustDesk's ID, registers the device with
// the portal, and runs one administrator script that installs the agent
// from the launcher's bundle, runs it once with "--enroll" and starts it as
// a launch daemon; then it opens the privacy panes RustDesk needs.
// `isConfigured` tells whether this Mac is enrolled.
//
// Threads: every operation but `isConfigured`, `daemonPlist` and the script
// texts BLOCKS the calling thread, for minutes when the user takes time to
// answer a prompt: call them off the UI thread. Several threads may use one
// installer; it keeps no state between calls, and two enrolments at once
// are not prevented. Status lines reach the callback from the calling
// thread and, during the download, from the download's thread.
//
// Security: here the launcher hands secrets to root and runs downloaded
// code as root.
// - The image is used only after its SHA-256 matched the setting exactly,
//   and RustDesk is replaced only after the root script checked the code
//   signature of its staged, root-owned copy.
// - The portal's reply is checked before anything is written or any prompt
//   shows: five non-empty texts, none that could add settings to RustDesk's
//   "--config" line, forge a header or read as an option.
// - Scripts carry paths, digests and constants only: `do shell script` runs
//   them as "/bin/sh -c <script>", which any local user can read in the
//   process table. The secrets (the RustDesk password, the device token,
//   RustDesk's key) reach root only in "enrollment.json", created
//   exclusively with mode 0600 in a private 0700 folder that is removed on
//   every way out; the script checks its digest in root's stage. No code,
//   token, password or key is ever logged; the code's length is.
// - Not guaranteed: the agent's digest is taken by this unprivileged
//   process from its own bundle, which its user can write; it ties root's
//   copy to what the launcher read a moment before, and the agent's
//   authenticity rests on the launcher's own update check.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Clock.hpp"
#include "Foundation/URL.hpp"
#include "Platform/Tools.hpp"
#include "Process/ProcessResult.hpp"
#include "RemoteSupport/KeswaAPI.hpp"
#include "RemoteSupport/RemoteSupportPaths.hpp"
#include "RemoteSupport/RemoteSupportRecords.hpp"
#include "RemoteSupport/RemoteSupportStore.hpp"
#include "RemoteSupport/RustDeskCLI.hpp"
#include "Services/StatusCallback.hpp"

namespace orvenkast {

class LogFile;

/// The remote-support enrolment as the start-up, the window and the
/// remote-support dialog use it. `RustDeskInstaller` is the one the launcher
/// uses; a test gives its own to hold the enrolment between its status
/// lines until it lets it go on, to choose how it ends and to count how
/// often the enrolled state is read.
class RemoteSupportEnrollment {
public:
    virtual ~RemoteSupportEnrollment() = default;
    /// Installs what is missing and enrols this Mac with `token`. Blocks;
    /// throws on any failure.
    virtual void enroll(std::string_view token, const StatusCallback& status, std::stop_token stop = {}) const = 0;
    /// `isConfigured` over this enrolment's own installation, read afresh.
    /// Only reads; never fails; any thread.
    virtual bool isEnrolled() const = 0;
};

class RustDeskInstaller final : public RemoteSupportEnrollment {
public:
    /// Runs a script as root behind the administrator prompt and returns its
    /// result; throws `PrivilegedShell::Cancelled` when the user dismisses
    /// the prompt and the script's `LauncherError` when it fails (the shape
    /// of `PrivilegedShell::run`).
    using AdministratorScriptRunner =
        std::function<ProcessResult(std::string_view script, std::string_view prompt, std::chrono::milliseconds timeout)>;
    /// Opens the application bundle at a path and returns once it was opened
    /// (the workspace's open); may throw, which the caller ignores.
    using ApplicationOpener = std::function<void(const std::filesystem::path& application)>;
    /// Hands a URL to the system to open; never fails.
    using URLOpener = std::function<void(const std::string& url)>;

    struct Settings {
        /// Where RustDesk, its service's property list, the agent, its
        /// daemon's property list, its log and its state lie (the real
        /// installation's fixed paths, built in).
        RemoteSupportPaths::Layout layout;
        /// hdiutil, ditto, codesign, launchctl and osascript, and the
        /// administrator group of the scripts.
        ToolTable tools;
        /// The disk images and their expected SHA-256 (64 lower-case hex
        /// characters, compared exactly).
        URL rustDeskArm64URL;
        std::string rustDeskArm64SHA256;
        URL rustDeskX64URL;
        std::string rustDeskX64SHA256;
        /// Chooses the arm64 image (false on Intel Macs and on Linux).
        bool isAppleSilicon = false;
        /// Where the private temporary folders are made
        /// ("orvenkast-<UUID>", 0700).
        std::filesystem::path temporaryParent;
        /// The portal's client; "remote-support/enroll" lies below its base.
        KeswaAPI portal;
        /// The agent that the script installs: the running bundle's
        /// "Contents/MacOS/orvenkast-remote-agent" (empty outside a bundle,
        /// which is the missing agent).
        std::filesystem::path bundleAgent;
        AdministratorScriptRunner runAdministratorScript;
        ApplicationOpener openApplication;
        URLOpener openURL;
        /// The pauses of the service wait.
        std::shared_ptr<const Clock> clock;
        /// Every line of the installation and the enrolment (never null).
        LogFile* log = nullptr;

        /// The real installation (`RemoteSupportPaths::builtIn()`), the
        /// built-in tool table, the deployment's image URLs and digests,
        /// this machine's processor, the system's temporary folder, the
        /// built-in portal, the running bundle's agent, `PrivilegedShell::run`
        /// with the built-in tools, the workspace (RustDesk brought forward,
        /// `Workspace::openURL`), the system clock and
        /// `LogFile::remoteSupport()`.
        static Settings builtIn();
    };

    /// The administrator prompts.
    static constexpr std::string_view installPrompt = "Orvenkast necesita instalar RustDesk en Aplicaciones.";
    static constexpr std::string_view enrollmentPrompt = "Orvenkast necesita configurar el soporte remoto de Velutra.";
    /// The most each administrator script may take, the user's answer included.
    static constexpr std::chrono::seconds scriptTimeout{900};
    /// The service wait: this many checks, one second apart, and the pause
    /// after the service was found.
    static constexpr int serviceChecks = 300;
    static constexpr std::chrono::seconds serviceCheckPause{1};
    static constexpr std::chrono::seconds serviceSettlePause{3};
    /// The two privacy panes, in the order they are opened.
    static constexpr std::string_view privacyURLPrefix = "x-apple.systempreferences:com.apple.preference.security?";
    static constexpr std::string_view privacyAnchors[] = {"Privacy_Accessibility", "Privacy_ScreenCapture"};

    explicit RustDeskInstaller(Settings settings);

    /// The installer over the built-in settings, made at first use.
    static RustDeskInstaller& shared();

    /// Makes sure RustDesk is installed ("Contents/MacOS/RustDesk" in the
    /// layout's RustDesk.app exists and is executable):
    /// - present: logs "[INSTALL] Instalacion existente <version or ?>." and
    ///   returns; nothing is reported, nothing is requested;
    /// - otherwise reports "Descargando soporte remoto...", downloads the
    ///   image for the processor into a private temporary folder
    ///   ("rustdesk.dmg"; 60 s idle, 14,400 s whole; progress as
    ///   `downloadStatus` lines) with its SHA-256 taken on the way, compares
    ///   it exactly with the setting, reports "Instalando soporte
    ///   remoto...", attaches it read-only at "mount" in that folder
    ///   (hdiutil, 120 s), runs `installScript` as root (`installPrompt`,
    ///   900 s) and requires RustDesk present afterwards: "[INSTALL]
    ///   Instalacion finalizada; version=<v or ?>.".
    /// After an attach that succeeded the image is detached exactly once
    /// (blocking, 60 s; its outcome ignored), before the temporary folder is
    /// removed; the folder is removed on every way out. Nothing installed
    /// before an error is undone.
    /// Throws: the download's errors (URLError, HTTPStatusError,
    /// LauncherError; CancellationError on `stop`); FileError for the
    /// folders; LauncherError "El instalador de RustDesk no coincide con su
    /// firma SHA-256." (after "[DOWNLOAD] SHA-256 invalido; actual=<a>;
    /// esperado=<e>.", before anything is mounted); "No se pudo abrir el
    /// instalador de RustDesk: <errorSummary>" when the attach exits
    /// non-zero; the runner's errors for hdiutil; `PrivilegedShell::Cancelled`
    /// and the script's LauncherError; "RustDesk no quedó instalado en
    /// Aplicaciones.".
    void ensureInstalled(const StatusCallback& status, std::stop_token stop = {}) const;

    /// Makes sure RustDesk's service is installed (its property list in the
    /// layout exists): when it is missing, reports "Se abrirá RustDesk:
    /// acepte su solicitud para instalar el servicio (pedirá la contraseña
    /// de administrador).", logs "[SERVICE] Servicio no instalado; abriendo
    /// RustDesk.", opens RustDesk (a failure to open is ignored) and checks
    /// up to `serviceChecks` times, sleeping `serviceCheckPause` on the
    /// clock after each miss; once found logs "[SERVICE] Servicio RustDesk
    /// instalado." and sleeps `serviceSettlePause`. Throws LauncherError "El
    /// servicio de RustDesk no quedó instalado. Abra RustDesk y acepte la
    /// instalación del servicio." after the last check and its pause, and
    /// CancellationError when `stop` ends a pause.
    void ensureService(const StatusCallback& status, std::stop_token stop = {}) const;

    /// Enrols this Mac with the portal code `token`, taken as given (any
    /// text; only its length is logged): "[ENROLL] Inicio.
    /// AppleSilicon=<true|false>; tokenLength=<n>.", `ensureInstalled`,
    /// `ensureService`, "Conectando soporte remoto con Velutra...", RustDesk's
    /// ID, POST "remote-support/enroll" (no bearer, 30 s) with
    /// {enrollmentToken, rustDeskId, hostname, launcherVersion,
    /// rustDeskVersion or null}, "[API] remote-support/enroll HTTP=<n>.", the
    /// reply's checks, "Aplicando la configuración de soporte remoto (se
    /// pedirá la contraseña de administrador)...", `applyConfigurationAsRoot`
    /// with the new ACTIVE state, "[ENROLL] Configuracion, estado y agente
    /// instalados.", "Soporte remoto configurado. Autorice a RustDesk en
    /// Accesibilidad y Grabación de pantalla." and `openPrivacySettings`.
    /// Throws the first error, unchanged: those of the steps above; the
    /// RustDeskCLI's "RustDesk no devolvió un ID válido."; the portal
    /// call's transport errors; HTTPStatusError with the status, the
    /// request's URL and an empty body for a status outside 2xx (the answer
    /// is not read); the JSON reader's "La respuesta de <url> no es JSON
    /// válido." (it never quotes the body, which carries secrets);
    /// LauncherError "Keswa devolvió una respuesta de enrolamiento vacía."
    /// unless the answer is an object whose "id", "password", "deviceToken",
    /// "idServer" and "publicKey" are non-empty texts, "idServer" and
    /// "publicKey" without a comma or a control character, "deviceToken"
    /// without CR, LF or NUL and "password" without NUL and not beginning
    /// with "-". A failure after the agent's "--enroll" leaves an ACTIVE
    /// state without a daemon (nothing is undone).
    void enroll(std::string_view token, const StatusCallback& status, std::stop_token stop = {}) const override;

    /// The administrator step of `enroll`: the bundle's agent must be there
    /// (else LauncherError "Falta el agente de soporte remoto en el
    /// launcher."); "enrollment.json" ({state as the store encodes it,
    /// idServer, publicKey, password}, compact) is created exclusively with
    /// mode 0600 in a private temporary folder that is removed on every way
    /// out; the digests of the agent and of that file go into
    /// `enrollmentScript`, which runs as root (`enrollmentPrompt`, 900 s).
    /// Logs "[ENROLL] Script root terminado: <first 300 characters of its
    /// output>" on success; on failure "[ROOT] <type>: <description>" and
    /// throws the error again (`PrivilegedShell::Cancelled` for a dismissed
    /// prompt). Throws FileError and the encoder's errors for the file.
    void applyConfigurationAsRoot(const RemoteSupportState& state, std::string_view idServer,
                                  std::string_view publicKey, std::string_view password) const;

    /// The launch daemon's property list: 14 lines joined by line feeds, no
    /// final one; the label, the installed agent and its log put in as they
    /// are (constants of the layout, not escaped). Pure.
    std::string daemonPlist() const;

    /// Opens the two privacy panes (`privacyURLPrefix` and each anchor, in
    /// order) through the settings' URL opener. Never fails.
    void openPrivacySettings() const noexcept;

    /// The root install script for an image mounted at `mountFolder`: a
    /// stage made by mktemp under /tmp and removed by its trap, the copy of
    /// "<mount>/RustDesk.app" into it (ditto), the signature check of the
    /// staged copy (codesign), then "rm -rf", "mv" into place and
    /// "chown -R root:<administrator group>". Lines joined by line feeds, no
    /// final one; every path quoted. Pure.
    std::string installScript(const std::filesystem::path& mountFolder) const;

    /// What the enrolment script installs from the launcher's side.
    struct EnrollmentFiles {
        std::filesystem::path agent;
        std::string agentSHA256;
        std::filesystem::path enrollmentFile;
        std::string enrollmentFileSHA256;
        /// With a stand-in tool table: the stand-ins the agent runs
        /// (launchctl, codesign) by the name they get beside it.
        struct Tool {
            std::string name;
            std::filesystem::path source;
            std::string sha256;
        };
        std::vector<Tool> agentTools;
    };

    /// The root enrolment script: the agent, the enrolment file (and the
    /// agent's stand-ins) staged by mktemp under /tmp and checked against
    /// their digests (shasum), RustDesk's signature checked and RustDesk
    /// made root's without group or other write, the folders made, the old
    /// daemon booted out (its failure ignored), the agent installed (with
    /// its stand-ins in a "StandIns" folder beside it), run once with
    /// "--enroll", the daemon's property list written (root's, 0644) and
    /// bootstrapped. Lines joined by line feeds, no final one; every path
    /// quoted; it holds no secret. Pure.
    std::string enrollmentScript(const EnrollmentFiles& files) const;

    /// Whether this Mac is enrolled: RustDesk installed and a public status
    /// with a non-empty device id whose status is exactly "ACTIVE". Read
    /// afresh at every call: it only reads (two small file tests), never
    /// fails, and a missing or unreadable public status counts as not
    /// configured. Any thread. The first form reads the real installation.
    static bool isConfigured();
    static bool isConfigured(const Settings& settings);
    static bool isConfigured(const RustDeskCLI& rustDesk, const RemoteSupportStore& store);
    bool isEnrolled() const override { return isConfigured(settings_); }

    const Settings& settings() const { return settings_; }

private:
    const URL& imageURL() const;
    const std::string& imageSHA256() const;
    RustDeskCLI rustDesk() const;
    void log(std::string_view line) const;

    Settings settings_;
};

}  // namespace orvenkast
