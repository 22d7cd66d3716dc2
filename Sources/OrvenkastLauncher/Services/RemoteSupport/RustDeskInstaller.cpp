/*
 * Installs RustDesk, registers this computer with the support portal and sets up a root daemon for
 * it. Enrolment is a chain in which each step needs the one before: the app and its service must
 * be present before the RustDesk id is read, the id goes to the portal, and the portal's reply is
 * checked before it goes into a file for root. The privileged steps run as shell scripts that are
 * built here as text and handed to one administrator runner. Failures travel as exceptions, while
 * scope objects release the temporary folders and the mounted image on the way out.
 */
#include "Services/RemoteSupport/RustDeskInstaller.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <optional>
#include <utility>

#include "Config/AppConfig.hpp"
#include "Config/Paths.hpp"
#include "Digest/FileHash.hpp"
#include "Foundation/Bundle.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Net/HTTP.hpp"
#include "Privileged/PrivilegedShell.hpp"
#include "Process/ProcessRunner.hpp"
#include "Services/Runtimes/DownloadStatus.hpp"
#include "Services/SelfUpdate/Workspace.hpp"
#include "System/SystemSupport.hpp"

namespace orvenkast {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kBundleAgentName = "orvenkast-remote-agent";
constexpr std::string_view kEnrollPath = "remote-support/enroll";
constexpr auto kDownloadIdleLimit = 60s;
constexpr auto kDownloadLimit = 14400s;
constexpr auto kAttachLimit = 120s;
constexpr auto kDetachLimit = 60s;
constexpr auto kEnrollRequestLimit = 30s;
constexpr std::size_t kScriptOutputLogged = 300;

constexpr std::string_view kEmptyReply = "Keswa devolvió una respuesta de enrolamiento vacía.";

ProcessOptions toolOptions(std::chrono::seconds timeout, std::string operation) {
    ProcessOptions options;
    options.timeout = timeout;
    options.operation = std::move(operation);
    options.captureOutput = true;
    return options;
}

// Detaches the mounted image when the scope ends; the result and every
// error are ignored, so it never throws.
class DetachAtEnd {
public:
    DetachAtEnd(fs::path hdiutil, fs::path mountFolder)
        : hdiutil_(std::move(hdiutil)), mountFolder_(std::move(mountFolder)) {}
    // A destructor is noexcept unless declared otherwise, so an exception leaving it would end the
    // process; hence the catch-all. The call blocks while hdiutil runs, and the folder that holds
    // the mount point must still exist at that time.
    ~DetachAtEnd() {
        try {
            (void)ProcessRunner::runBlocking(hdiutil_, {"detach", mountFolder_.string(), "-force"},
                                             toolOptions(kDetachLimit, "Desmontaje del instalador"));
        } catch (...) {
        }
    }
    DetachAtEnd(const DetachAtEnd&) = delete;
    DetachAtEnd& operator=(const DetachAtEnd&) = delete;

private:
    fs::path hdiutil_;
    fs::path mountFolder_;
};

// Any control character: C0, DEL and C1 (the text read as UTF-8).
bool hasControlCharacter(std::string_view value) {
    // Tests code points, not bytes: "À" is stored as C3 80, and a byte test would take the 80 for
    // a C1 control, while its code point U+00C0 passes.
    return std::ranges::any_of(text::decodeUTF8(value), [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

struct EnrollmentReply {
    std::string id;
    std::string password;
    std::string deviceToken;
    std::string idServer;
    std::string publicKey;
};

// The five texts of the portal's reply, when each is usable as it will be
// used: "idServer" and "publicKey" in RustDesk's "--config host=…,key=…"
// line run as root (a comma would add settings), "deviceToken" in an
// Authorization header, "password" as the argument after "--password".
std::optional<EnrollmentReply> usableReply(const json::Value& answer) {
    if (!answer.is_object()) return std::nullopt;
    // Treats an absent member, one of another type and an empty text alike, so each optional that
    // has a value holds at least one character.
    const auto member = [&answer](const char* name) -> std::optional<std::string> {
        const auto found = answer.find(name);
        if (found == answer.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    };
    auto id = member("id");
    auto password = member("password");
    auto deviceToken = member("deviceToken");
    auto idServer = member("idServer");
    auto publicKey = member("publicKey");
    if (!id || !password || !deviceToken || !idServer || !publicKey) return std::nullopt;
    for (const std::string* setting : {&*idServer, &*publicKey}) {
        if (setting->find(',') != std::string::npos || hasControlCharacter(*setting)) return std::nullopt;
    }
    // The length 3 is given because a view made from the bare literal would end at its NUL,
    // leaving that character out of the search. A CR or LF would end the header line early.
    if (deviceToken->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return std::nullopt;
    // front() needs a non-empty text, which member has ensured. A NUL would cut the argument
    // short, and a leading '-' could make the password look like another option.
    if (password->find('\0') != std::string::npos || password->front() == '-') return std::nullopt;
    return EnrollmentReply{std::move(*id), std::move(*password), std::move(*deviceToken), std::move(*idServer),
                           std::move(*publicKey)};
}

std::string quoted(const fs::path& path) { return PrivilegedShell::shellQuote(path.string()); }

// Writes the enrolment file whole into a new file of mode 0600: never an
// existing file, never through a link.
void writeEnrollmentFile(const fs::path& path, std::string_view bytes) {
    UniqueFd fd = createExclusive(path, 0600);
    writeAll(fd.get(), bytes, path);
    closeFile(fd, path);
}

// Overwrites a text that held a secret before it goes.
void erase(std::string& secret) {
    // clear() alone sets the length to zero and need not touch the other characters in the buffer,
    // so they are overwritten first.
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

}  // namespace

RustDeskInstaller::Settings RustDeskInstaller::Settings::builtIn() {
    const ToolTable& tools = ToolTable::builtIn();
    // Without a bundle path bundleAgent stays empty, and applyConfigurationAsRoot then refuses
    // before it writes a file or runs the administrator script.
    const auto app = bundle::mainBundlePath();
    return Settings{
        .layout = RemoteSupportPaths::builtIn(),
        .tools = tools,
        .rustDeskArm64URL = AppConfig::rustDeskArm64URL(),
        .rustDeskArm64SHA256 = std::string(AppConfig::rustDeskArm64SHA256()),
        .rustDeskX64URL = AppConfig::rustDeskX64URL(),
        .rustDeskX64SHA256 = std::string(AppConfig::rustDeskX64SHA256()),
        .isAppleSilicon = SystemSupport::isAppleSilicon(),
        .temporaryParent = Paths::systemTemporaryDirectory(),
        .portal = KeswaAPI(),
        .bundleAgent = app ? *app / "Contents/MacOS" / kBundleAgentName : fs::path(),
        .runAdministratorScript =
            [tools](std::string_view script, std::string_view prompt, std::chrono::milliseconds timeout) {
                return PrivilegedShell::run(script, prompt, timeout, tools);
            },
        .openApplication =
            [](const fs::path& application) {
                Workspace::openApplication(application, {}, {}, "RustDesk", Workspace::Instance::activate);
            },
        .openURL = [](const std::string& url) { Workspace::openURL(url); },
        .clock = Clock::system(),
        .log = &LogFile::remoteSupport(),
    };
}

RustDeskInstaller::RustDeskInstaller(Settings settings) : settings_(std::move(settings)) {}

RustDeskInstaller& RustDeskInstaller::shared() {
    static RustDeskInstaller* instance = new RustDeskInstaller(Settings::builtIn());
    return *instance;
}

// Address and digest are picked by the same flag in two methods; both must keep choosing the same
// side, or the download fails the digest check.
const URL& RustDeskInstaller::imageURL() const {
    return settings_.isAppleSilicon ? settings_.rustDeskArm64URL : settings_.rustDeskX64URL;
}

const std::string& RustDeskInstaller::imageSHA256() const {
    return settings_.isAppleSilicon ? settings_.rustDeskArm64SHA256 : settings_.rustDeskX64SHA256;
}

RustDeskCLI RustDeskInstaller::rustDesk() const {
    return RustDeskCLI({.layout = settings_.layout, .codesign = settings_.tools.codesign, .teamID = {}, .log = settings_.log});
}

void RustDeskInstaller::log(std::string_view line) const { settings_.log->write(line); }

// An existing installation is accepted whatever its version. Otherwise the image is downloaded,
// compared with its digest and mounted, and the administrator script copies the app out of it. An
// exception after the attach still detaches the image and then removes the folder.
void RustDeskInstaller::ensureInstalled(const StatusCallback& reportStatus, std::stop_token stop) const {
    const StatusCallback status = reportStatus ? reportStatus : [](std::string) {};
    const RustDeskCLI cli = rustDesk();
    if (cli.isInstalled()) {
        log("[INSTALL] Instalacion existente " + cli.version().value_or("?") + ".");
        return;
    }

    status("Descargando soporte remoto...");
    const fs::path folder = Paths::privateTemporaryDirectory(settings_.temporaryParent);
    // Declared first, so it goes last: after the detach below.
    const ScopedRemoval removeFolder(folder);
    // Stays empty until the attach has succeeded, so after a failed download or attach there is no
    // detach to run.
    std::optional<DetachAtEnd> detach;

    const fs::path image = folder / "rustdesk.dmg";
    HTTP::DownloadOptions download;
    download.timeout = kDownloadIdleLimit;
    download.resourceTimeout = kDownloadLimit;
    download.progress = [&status](std::int64_t written, std::optional<std::int64_t> expected) {
        status(downloadStatus(written, expected));
    };
    download.stop = stop;
    download.digest = DigestAlgorithm::sha256;
    // The digest comes with the result and is compared before the attach, so an image with another
    // digest is not mounted.
    const HTTP::DownloadResult downloaded = HTTP::download(imageURL(), image, download);
    // Exact and case-sensitive: an upper-case copy of the digest is no match.
    if (downloaded.digest != imageSHA256()) {
        log("[DOWNLOAD] SHA-256 invalido; actual=" + downloaded.digest + "; esperado=" + imageSHA256() + ".");
        throw LauncherError("El instalador de RustDesk no coincide con su firma SHA-256.");
    }

    status("Instalando soporte remoto...");
    const fs::path mount = folder / "mount";
    // A mount point of our own gives the script a known path, rather than one under /Volumes that
    // depends on the volume's name. mkdir fails if the folder is already there.
    if (::mkdir(mount.c_str(), 0700) != 0) throw FileError(std::error_code(errno, std::generic_category()), mount);
    const ProcessResult attached = ProcessRunner::runBlocking(
        settings_.tools.hdiutil,
        {"attach", "-readonly", "-nobrowse", "-noautoopen", "-mountpoint", mount.string(), image.string()},
        toolOptions(kAttachLimit, "Montaje del instalador de RustDesk"));
    if (attached.exitCode != 0) {
        throw LauncherError("No se pudo abrir el instalador de RustDesk: " + attached.errorSummary());
    }
    detach.emplace(settings_.tools.hdiutil, mount);

    // The script's result is not examined; RustDesk's presence is.
    (void)settings_.runAdministratorScript(installScript(mount), installPrompt, scriptTimeout);
    if (!cli.isInstalled()) throw LauncherError("RustDesk no quedó instalado en Aplicaciones.");
    log("[INSTALL] Instalacion finalizada; version=" + cli.version().value_or("?") + ".");
}

// Takes the service's plist as the sign that it is installed. If it is missing, RustDesk is opened
// so that the user can accept its own request, and the file is then polled for.
void RustDeskInstaller::ensureService(const StatusCallback& reportStatus, std::stop_token stop) const {
    const fs::path& service = settings_.layout.rustDeskServicePlist;
    const auto installed = [&service] {
        std::error_code error;
        return fs::exists(service, error);
    };
    if (installed()) return;

    if (reportStatus) {
        reportStatus("Se abrirá RustDesk: acepte su solicitud para instalar el servicio (pedirá la contraseña de "
                     "administrador).");
    }
    log("[SERVICE] Servicio no instalado; abriendo RustDesk.");
    try {
        settings_.openApplication(settings_.layout.rustDeskApp);
    } catch (...) {
        // The user may still open RustDesk; the wait runs all the same.
    }
    // The test comes before the pause, so a service that is there at once costs only the settling
    // pause. The whole wait is about serviceChecks times serviceCheckPause.
    for (int check = 0; check < serviceChecks; ++check) {
        if (installed()) {
            log("[SERVICE] Servicio RustDesk instalado.");
            // The file's presence shows that the service is registered, not that it is ready, and
            // enroll queries RustDesk right after this returns.
            settings_.clock->sleep(serviceSettlePause, stop);
            return;
        }
        settings_.clock->sleep(serviceCheckPause, stop);
    }
    throw LauncherError(
        "El servicio de RustDesk no quedó instalado. Abra RustDesk y acepte la instalación del servicio.");
}

void RustDeskInstaller::enroll(std::string_view token, const StatusCallback& reportStatus, std::stop_token stop) const {
    const StatusCallback status = reportStatus ? reportStatus : [](std::string) {};
    // Of the token only the length is logged, not its text.
    log(std::string("[ENROLL] Inicio. AppleSilicon=") + (settings_.isAppleSilicon ? "true" : "false") +
        "; tokenLength=" + text::fromInteger(text::characterCount(token)) + ".");
    ensureInstalled(status, stop);
    ensureService(status, stop);

    status("Conectando soporte remoto con Velutra...");
    const RustDeskCLI cli = rustDesk();
    const std::string rustDeskId = cli.getId();
    const std::optional<std::string> rustDeskVersion = cli.version();
    const KeswaAPI::Body body = {
        {"enrollmentToken", json::Value(std::string(token))},
        {"rustDeskId", json::Value(rustDeskId)},
        {"hostname", json::Value(SystemSupport::computerName())},
        {"launcherVersion", json::Value(AppConfig::appVersion())},
        {"rustDeskVersion", rustDeskVersion ? std::optional<json::Value>(*rustDeskVersion) : std::nullopt},
    };
    const URL url = settings_.portal.url(kEnrollPath);
    KeswaAPI::Answer answer = settings_.portal.postJSON(kEnrollPath, body, std::nullopt, kEnrollRequestLimit, stop);
    log("[API] remote-support/enroll HTTP=" + text::fromInteger(answer.statusCode) + ".");
    if (answer.statusCode < 200 || answer.statusCode > 299) {
        // The answer of a refusal is not read: it could carry anything.
        throw HTTPStatusError(answer.statusCode, url, "");
    }
    // The reader's message names the URL, never the body, which carries
    // the password and the device token.
    const json::Value document = json::parseAnswer(answer.body, url.absoluteString(), json::TopLevel::objectOrArray);
    // Has to follow the parse, which still needs the body; the rest of the method works from the
    // parsed document.
    erase(answer.body);
    std::optional<EnrollmentReply> reply = usableReply(document);
    if (!reply) throw LauncherError(std::string(kEmptyReply));

    status("Aplicando la configuración de soporte remoto (se pedirá la contraseña de administrador)...");
    // Two ids meet here: deviceId is the one from the portal's reply, rustDeskId the one the local
    // RustDesk gave. isConfigured looks for the same exact "ACTIVE", so the two texts must change
    // together.
    const RemoteSupportState state{
        .deviceId = reply->id,
        .deviceToken = reply->deviceToken,
        .rustDeskId = rustDeskId,
        .status = "ACTIVE",
        .accessEnabled = true,
        .lastSuccessfulContact = std::nullopt,
        .results = {},
    };
    applyConfigurationAsRoot(state, reply->idServer, reply->publicKey, reply->password);
    erase(reply->password);
    erase(reply->deviceToken);

    log("[ENROLL] Configuracion, estado y agente instalados.");
    status("Soporte remoto configurado. Autorice a RustDesk en Accesibilidad y Grabación de pantalla.");
    // Comes last and is noexcept, so a pane that does not open cannot turn a finished enrolment
    // into a failure.
    openPrivacySettings();
}

// Hands the reply to root through a file, so the script's text carries that file's path and digest
// and not the password. The folder must live until the script has returned, because the script
// copies from it; removeFolder sees to that.
void RustDeskInstaller::applyConfigurationAsRoot(const RemoteSupportState& state, std::string_view idServer,
                                                 std::string_view publicKey, std::string_view password) const {
    const fs::path& agent = settings_.bundleAgent;
    if (agent.empty() || !isExecutableFile(agent)) throw LauncherError("Falta el agente de soporte remoto en el launcher.");

    const fs::path folder = Paths::privateTemporaryDirectory(settings_.temporaryParent);
    const ScopedRemoval removeFolder(folder);

    // encode yields text; parsing it again nests the state as an object instead of a quoted
    // string. value() throws if that text does not parse.
    const json::Value file = {
        {"state", json::parse(RemoteSupportStore::encode(state)).value()},
        {"idServer", std::string(idServer)},
        {"publicKey", std::string(publicKey)},
        {"password", std::string(password)},
    };
    std::string bytes = json::compact(file);
    const fs::path enrollmentFile = folder / "enrollment.json";
    // Both ways out of the write overwrite bytes, which holds the password in plain text.
    try {
        writeEnrollmentFile(enrollmentFile, bytes);
    } catch (...) {
        erase(bytes);
        throw;
    }
    erase(bytes);

    // The digests are taken before the script runs and must describe the files in their final
    // form: a later write to either would make the script's check of its copies fail.
    EnrollmentFiles files{
        .agent = agent,
        .agentSHA256 = FileHash::sha256(agent),
        .enrollmentFile = enrollmentFile,
        .enrollmentFileSHA256 = FileHash::sha256(enrollmentFile),
        .agentTools = {},
    };
    if (settings_.tools.usesStandIns) {
        // The installed agent finds the stand-ins it runs beside itself.
        for (const auto& [name, source] : {std::pair<std::string, fs::path>{"launchctl", settings_.tools.launchctl},
                                           std::pair<std::string, fs::path>{"codesign", settings_.tools.codesign}}) {
            files.agentTools.push_back({.name = name, .source = source, .sha256 = FileHash::sha256(source)});
        }
    }

    ProcessResult result;
    try {
        result = settings_.runAdministratorScript(enrollmentScript(files), enrollmentPrompt, scriptTimeout);
    } catch (...) {
        settings_.log->write("ROOT", std::current_exception());
        throw;
    }
    log("[ENROLL] Script root terminado: " + text::prefixCharacters(result.standardOutput, kScriptOutputLogged));
}

// launchd starts the agent on load and again only after an unsuccessful exit: exit code 0 leaves
// it stopped, while a failure 5 s after its start is followed by a restart about 55 s later, as
// launches are kept 60 s apart. Label and paths enter the XML unescaped, so they must not contain
// & or <.
std::string RustDeskInstaller::daemonPlist() const {
    const std::string label(RemoteSupportPaths::daemonLabel);
    const std::string agent = settings_.layout.agentExecutable.string();
    const std::string agentLog = settings_.layout.agentLog.string();
    return text::join(
        {
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">",
            "<plist version=\"1.0\">",
            "<dict>",
            "    <key>Label</key><string>" + label + "</string>",
            "    <key>ProgramArguments</key>",
            "    <array><string>" + agent + "</string><string>--run</string></array>",
            "    <key>RunAtLoad</key><true/>",
            "    <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>",
            "    <key>ThrottleInterval</key><integer>60</integer>",
            "    <key>StandardOutPath</key><string>" + agentLog + "</string>",
            "    <key>StandardErrorPath</key><string>" + agentLog + "</string>",
            "</dict>",
            "</plist>",
        },
        "\n");
}

void RustDeskInstaller::openPrivacySettings() const noexcept {
    for (const std::string_view anchor : privacyAnchors) {
        const std::string url = std::string(privacyURLPrefix) + std::string(anchor);
        try {
            if (Workspace::isOpenableURL(url) && settings_.openURL) settings_.openURL(url);
        } catch (...) {
            // Opening a pane is a courtesy; its outcome is not reported.
        }
    }
}

// The script copies the app from the image into a stage folder, checks the signature of that copy
// and moves the same copy into place. The rm before the mv matters: mv onto an existing folder
// would put the new bundle inside the old one, as RustDesk.app/RustDesk.app. $STAGE is left for
// the shell to expand, so paths that contain it are written in double quotes and do not go through
// quoted().
std::string RustDeskInstaller::installScript(const fs::path& mountFolder) const {
    const std::string app = quoted(settings_.layout.rustDeskApp);
    return text::join(
        {
            "STAGE=\"$(mktemp -d /tmp/orvenkast-rustdesk.XXXXXX)\"",
            "trap 'rm -rf \"$STAGE\"' EXIT",
            PrivilegedShell::shellWord(settings_.tools.ditto) + " " + quoted(mountFolder / "RustDesk.app") +
                " \"$STAGE/RustDesk.app\"",
            rustDesk().verifySignatureCommand(ShellWord("\"$STAGE/RustDesk.app\"")),
            "rm -rf " + app,
            "mv \"$STAGE/RustDesk.app\" " + app,
            "chown -R root:" + settings_.tools.administratorGroup + " " + app,
        },
        "\n");
}

// The order of the lines matters: copy the files to the stage, check the copies, prepare app and
// folders, stop the old daemon, install the agent, enrol, then load the daemon. After the cp
// lines, agent and enrolment file are read from the stage and no longer from the user's folders.
std::string RustDeskInstaller::enrollmentScript(const EnrollmentFiles& files) const {
    const auto& layout = settings_.layout;
    const std::string& group = settings_.tools.administratorGroup;
    const std::string app = quoted(layout.rustDeskApp);
    const std::string agent = quoted(layout.agentExecutable);
    const std::string plist = quoted(layout.daemonPlist);
    const std::string launchctl = PrivilegedShell::shellWord(settings_.tools.launchctl);
    const std::string label(RemoteSupportPaths::daemonLabel);
    // Digest, two spaces and path form the line that shasum -c reads, as in "ab12...
    // $STAGE/agent". The double quotes let the shell fill in $STAGE, and -s leaves the exit status
    // as the only sign of the result.
    const auto digestCheck = [](const std::string& digest, const std::string& staged) {
        return "echo \"" + digest + "  $STAGE/" + staged + "\" | /usr/bin/shasum -a 256 -c -s";
    };
    const fs::path standIns = ToolTable::standInsFolder(layout.agentExecutable);

    std::vector<std::string> lines = {
        "STAGE=\"$(mktemp -d /tmp/orvenkast-enroll.XXXXXX)\"",
        "trap 'rm -rf \"$STAGE\"' EXIT",
        "cp " + quoted(files.agent) + " \"$STAGE/agent\"",
        // Root's new copy of our 0600 file is root's with at most 0600,
        // which the agent demands before it trusts the file's contents.
        "cp " + quoted(files.enrollmentFile) + " \"$STAGE/enrollment.json\"",
    };
    for (const auto& tool : files.agentTools) lines.push_back("cp " + quoted(tool.source) + " \"$STAGE/" + tool.name + "\"");
    // The digests are tested on the copies, after the cp lines: a source that changed between the
    // hashing and the copying shows up here.
    lines.push_back(digestCheck(files.agentSHA256, "agent"));
    lines.push_back(digestCheck(files.enrollmentFileSHA256, "enrollment.json"));
    for (const auto& tool : files.agentTools) lines.push_back(digestCheck(tool.sha256, tool.name));
    // bootout fails when no daemon is loaded, as on a first enrolment, and "|| true" turns that
    // into success. install sets owner, group and mode in the same command that puts a file or
    // folder in place.
    lines.insert(lines.end(), {
                                  rustDesk().verifySignatureCommand(layout.rustDeskApp),
                                  "chown -R root:" + group + " " + app,
                                  "chmod -R go-w " + app,
                                  "install -d -o root -g " + group + " -m 755 " + quoted(layout.directory),
                                  "install -d -o root -g " + group + " -m 755 " + quoted(layout.agentLog.parent_path()),
                                  // Before the new "--enroll": a daemon still running would
                                  // save its old device id and token over the new state.
                                  launchctl + " bootout system/" + label + " 2>/dev/null || true",
                                  "install -o root -g " + group + " -m 755 \"$STAGE/agent\" " + agent,
                              });
    if (!files.agentTools.empty()) {
        lines.push_back("install -d -o root -g " + group + " -m 755 " + quoted(standIns));
        for (const auto& tool : files.agentTools) {
            lines.push_back("install -o root -g " + group + " -m 755 \"$STAGE/" + tool.name + "\" " +
                            quoted(standIns / tool.name));
        }
    }
    // Must run before the daemon is loaded, since RunAtLoad starts it at once and it then needs
    // the new state, and before the shell exits, since the trap deletes the file it reads.
    lines.push_back(agent + " --enroll \"$STAGE/enrollment.json\"");
    // The quotes around PLIST keep the shell from expanding $ or backquotes in the plist text.
    lines.push_back("cat > " + plist + " <<'PLIST'");
    lines.push_back(daemonPlist());
    // The closing PLIST has to stand alone on its line to end the text. Owner and mode are set
    // before bootstrap because launchd refuses a system daemon's plist that users other than root
    // may write.
    lines.insert(lines.end(), {
                                  "PLIST",
                                  "chown root:" + group + " " + plist,
                                  "chmod 644 " + plist,
                                  launchctl + " bootstrap system " + plist,
                              });
    return text::join(lines, "\n");
}

bool RustDeskInstaller::isConfigured() { return isConfigured(RustDeskCLI(), RemoteSupportStore()); }

bool RustDeskInstaller::isConfigured(const Settings& settings) {
    return isConfigured(RustDeskCLI({.layout = settings.layout, .codesign = settings.tools.codesign, .teamID = {},
                                     .log = settings.log}),
                        RemoteSupportStore({.layout = settings.layout, .clock = Clock::system()}));
}

// Answers from the local store, without asking the portal. A missing status, an empty device id or
// a status other than exactly "ACTIVE" gives false, and without the app the store is not read at
// all.
bool RustDeskInstaller::isConfigured(const RustDeskCLI& rustDesk, const RemoteSupportStore& store) {
    if (!rustDesk.isInstalled()) return false;
    const auto status = store.loadPublicStatus();
    return status && !status->deviceId.empty() && status->status == "ACTIVE";
}

}  // namespace orvenkast
