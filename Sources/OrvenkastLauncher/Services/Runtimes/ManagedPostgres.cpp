/*
 * Installs, initializes and starts a PostgreSQL server of the launcher's own, then confirms that
 * the server answering on the port is that one. ensure drives the steps in a fixed order under one
 * turn: binaries, a probe, the data folder, the start, a last probe and an ownership check. Later
 * steps run tools and use files that earlier ones put in place, so the order cannot change. A
 * stage string passed by reference follows the work, and a failure leaves ensure as a StageError
 * naming the step. Ownership rests on the process id in postmaster.pid and the path of that
 * process's executable.
 */
#include "Services/Runtimes/ManagedPostgres.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "Config/AppConfig.hpp"
#include "Config/Paths.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/UUID.hpp"
#include "Logging/LogFile.hpp"
#include "Net/HTTP.hpp"
#include "Process/ProcessInspector.hpp"
#include "Process/ProcessRunner.hpp"
#include "System/SystemSupport.hpp"
#include "Services/Runtimes/DownloadStatus.hpp"

namespace orvenkast {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The stage names are also quoted in the diagnostic log, where each is followed by "falló":
// "PostgreSQL: Descarga de PostgreSQL falló: ...".
constexpr std::string_view stageCheck = "Verificación de PostgreSQL";
constexpr std::string_view stageSpace = "Verificación de espacio en disco";
constexpr std::string_view stageDownload = "Descarga de PostgreSQL";
constexpr std::string_view stageExtract = "Extracción de PostgreSQL";
constexpr std::string_view stageInstall = "Instalación de archivos de PostgreSQL";
constexpr std::string_view stageVerify = "Verificación de archivos de PostgreSQL";
constexpr std::string_view stageInitdb = "Inicialización de la base (initdb)";
constexpr std::string_view stageStart = "Inicio del servidor PostgreSQL";

// Counted from the entry into waitUntilReady, so time that pg_ctl spent waiting before is not
// included. The timeout message there writes its 3 minutes separately; change both together.
constexpr auto readinessLimit = 180s;
// For this long a silent server is neither declared dead nor reported as slow.
constexpr auto deathCheckAfter = 10s;
constexpr std::size_t logTailLines = 5;
// The tail is looked for in at most this much of the log's end: five server
// lines are a few hundred bytes, and a message quoting more helps nobody.
constexpr std::size_t logTailWindow = 1 << 20;
// Sixteen of these chunks make up the 1 MiB window.
constexpr std::size_t logTailChunk = 64 * 1024;

// Runs one PostgreSQL tool without the PG* variables of our own environment.
ProcessResult runTool(const fs::path& tool, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds timeout, std::string_view operation, bool captureOutput) {
    return ProcessRunner::runBlocking(tool, arguments, postgresToolOptions(std::string(operation), timeout, captureOutput));
}

// Blank lines are passed over: "a\n\nb" gives 2, and a line feed at the very end adds nothing.
// logTail uses the count to decide when enough of the log has been read.
std::size_t nonEmptyLineCount(std::string_view text) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        const auto stop = end == std::string_view::npos ? text.size() : end;
        if (stop > start) ++count;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return count;
}

}  // namespace

ManagedPostgres::Settings ManagedPostgres::Settings::builtIn() {
    // The values are matched to the members by position, so a member added or moved in Settings
    // must be added or moved here too.
    return Settings{Paths::postgresRoot(),
                    PostgresConnection::managed(),
                    AppConfig::postgresPackageURL(),
                    std::string(AppConfig::postgresPackageSHA256()),
                    Paths::systemTemporaryDirectory(),
                    Clock::system()};
}

const std::vector<std::string>& ManagedPostgres::requiredFiles() {
    // The same list decides whether a download is needed and whether a new package is complete.
    // postgres.bki is on it because initdb cannot create a cluster without it.
    static const std::vector<std::string> files{"bin/pg_ctl",     "bin/postgres", "bin/initdb",
                                                "bin/pg_isready", "bin/psql",     "bin/pg_dump",
                                                "share/postgresql/postgres.bki"};
    return files;
}

ManagedPostgres::ManagedPostgres(Settings settings) : settings_(std::move(settings)) {}

ManagedPostgres& ManagedPostgres::shared() {
    static ManagedPostgres* instance = new ManagedPostgres(Settings::builtIn());
    return *instance;
}

fs::path ManagedPostgres::psql() const { return pgsqlFolder() / "bin" / "psql"; }

PostgresClient ManagedPostgres::client() const { return PostgresClient(psql(), settings_.connection); }

void ManagedPostgres::ensure(const StatusCallback& reportStatus, std::stop_token stop) {
    const StatusCallback status = reportStatus ? reportStatus : [](std::string) {};
    std::string stage(stageCheck);
    try {
        // Taken inside the try, so a cancelled wait for the turn also leaves as a StageError, with
        // the checking stage.
        const auto turn = ensureTurn_.take(stop);

        ensureBinaries(status, stage, stop);
        // An answer only shows that some server uses the port, so even this short path passes the
        // ownership check. The stage moves on first, so that a foreign server is reported as a
        // failure to start.
        if (probe() == State::accepting) {
            stage = stageStart;
            requireOwnServer();
            return;
        }
        stage = stageInitdb;
        initializeIfNeeded(status);
        stage = stageStart;
        start(status, stop);
        // start also returns when its own first probe gets an answer, so the state is read once
        // more before ownership is judged.
        if (probe() != State::accepting) {
            throw LauncherError("PostgreSQL se inició, pero no responde en el puerto configurado.");
        }
        requireOwnServer();
    } catch (const StageError&) {
        // Already carries its stage; the handler below would wrap it a second time.
        throw;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        diag("PostgreSQL: " + stage + " falló: " + errorDescription(error));
        throw StageError(stage, error);
    }
}

// The probe comes first, so the process lookup is made only when something answers on the port.
bool ManagedPostgres::isReady() const { return probe() == State::accepting && isOwnServerRunning(); }

bool ManagedPostgres::isOwnServerRunning() const {
    const auto pid = postmasterPID();
    return pid && isManagedPostgres(*pid);
}

void ManagedPostgres::requireOwnServer() const {
    if (isOwnServerRunning()) return;
    throw LauncherError("Otro servidor PostgreSQL ocupa el puerto " + text::fromInteger(settings_.connection.port) +
                        " de este equipo; no es el servidor de Orvenkast y no se usará. Detenga ese servidor e "
                        "intente de nuevo.");
}

void ManagedPostgres::ensureBinaries(const StatusCallback& status, std::string& stage, std::stop_token stop) {
    if (isInstallationComplete()) return;

    const fs::path archive = settings_.temporaryDirectory / ("orvenkast-postgres-" + makeUUID() + ".tar.gz");
    // Both removals are set up before the first write, so a failure in a later stage leaves
    // neither the archive nor the staging folder.
    const ScopedRemoval removeArchive(archive);
    const ScopedRemoval removeStaging(stagingFolder());

    stage = stageSpace;
    std::error_code error;
    // The root is created before the space check, which is made on that folder.
    fs::create_directories(settings_.root, error);
    if (error) throw FileError(error, settings_.root);
    SystemSupport::ensureFreeSpace(settings_.root, requiredFreeSpace);

    stage = stageDownload;
    // Reached only when files are missing, so a complete installation can still be started without
    // a network.
    if (Connectivity::isOffline()) throw LauncherError(std::string(Connectivity::offlineMessage));
    status("Descargando PostgreSQL...");
    downloadRuntimePackage(settings_.packageURL, archive, settings_.packageSHA256, settings_.maximumPackageSize, status,
                           stop,
                           "El paquete de PostgreSQL descargado no coincide con el publicado por Orvenkast (su huella "
                           "SHA-256 es distinta); no se instaló.");

    installPackage(archive, status, stage);
}

void ManagedPostgres::installPackage(const fs::path& archive, const StatusCallback& status, std::string& stage) {
    stage = stageExtract;
    status("Instalando PostgreSQL...");
    // Clears what an interrupted installation left, so that old files are not moved into the root
    // with the new ones.
    removeQuietly(stagingFolder());
    SystemSupport::extractTarGz(archive, stagingFolder(), {"*/pgAdmin 4*", "*/stackbuilder*", "*/doc/*", "*/include/*"});

    stage = stageInstall;
    std::vector<fs::path> items;
    std::error_code error;
    // The entries are listed in full before the first move, because a directory iterator need not
    // give a consistent view of a folder that changes under it.
    for (fs::directory_iterator it(stagingFolder(), error), end; !error && it != end; it.increment(error)) {
        items.push_back(it->path());
    }
    if (error) throw FileError(error, stagingFolder());
    std::sort(items.begin(), items.end());
    for (const auto& item : items) {
        const std::string name = item.filename().string();
        if (isSkippedPackageItem(name)) continue;
        const fs::path target = settings_.root / name;
        // Removed first because a rename cannot replace a directory that has entries. An update of
        // a damaged installation therefore replaces whole top-level items and does not merge them.
        removeQuietly(target);
        fs::rename(item, target, error);
        if (error) throw FileError(error, target);
    }

    stage = stageVerify;
    std::vector<std::string> missing;
    // Looks at the final place, after the moves. When something is missing, isInstallationComplete
    // stays false too, and the next ensure downloads the package again.
    for (const auto& file : requiredFiles()) {
        if (!fs::exists(pgsqlFolder() / file, error)) missing.push_back(file);
    }
    if (!missing.empty()) {
        throw LauncherError("El paquete de PostgreSQL descargado está incompleto (faltan: " + text::join(missing, ", ") +
                            ").");
    }
}

// Names in the package that must not be moved into the root: installPackage deletes the target
// before each move, so a "data" entry would take the existing item of that name with it. Case is
// ignored since "Data" names the same folder on a case-insensitive file system.
bool ManagedPostgres::isSkippedPackageItem(std::string_view name) {
    const std::string lower = text::asciiLowercased(name);
    return lower == "data" || lower == "install.tmp" || text::startsWith(lower, "data.failed-");
}

bool ManagedPostgres::isInstallationComplete() const {
    std::error_code error;
    return std::all_of(requiredFiles().begin(), requiredFiles().end(),
                       [&](const std::string& file) { return fs::exists(pgsqlFolder() / file, error); });
}

void ManagedPostgres::initializeIfNeeded(const StatusCallback& status) {
    std::error_code error;
    // PG_VERSION marks an initialized cluster; when it is there, the data folder is left alone.
    if (fs::exists(dataFolder() / "PG_VERSION", error)) return;

    bool holdsEntries = false;
    // A missing folder sets the error and an empty one starts at the end iterator; both leave the
    // flag false, and initdb accepts either. It refuses a folder with entries, which is why that
    // case is moved aside.
    if (fs::directory_iterator it(dataFolder(), error); !error && it != fs::directory_iterator()) holdsEntries = true;
    if (holdsEntries) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(settings_.clock->wallNow().time_since_epoch()).count();
        // The entries are kept under a name with the wall-clock seconds, such as
        // data.failed-1700000000, and not deleted. isSkippedPackageItem knows this prefix, so a
        // later package cannot overwrite them.
        const fs::path aside = settings_.root / ("data.failed-" + text::fromInteger(seconds));
        fs::rename(dataFolder(), aside, error);
        if (error) throw FileError(error, aside);
    }

    const fs::path secrets = Paths::privateTemporaryDirectory();
    // Lives until the function returns or throws, so the password file exists while initdb reads
    // it and not afterwards.
    const ScopedRemoval removeSecrets(secrets);
    const fs::path passwordFile = secrets / "pgpw";
    // Written beside its final name and renamed, so that initdb never reads
    // a half-written file.
    replaceFileAtomically(passwordFile, settings_.connection.password, 0600);

    status("Inicializando ambiente PostgreSQL...");
    // The password goes in by file because command-line arguments can be seen by other processes.
    // Encoding, locale and authentication are fixed here for the whole cluster; changing these
    // arguments does not alter one that already exists.
    const ProcessResult result = runTool(pgsqlFolder() / "bin" / "initdb",
                                         {"-D", dataFolder().string(), "-U", settings_.connection.superuser,
                                          "--pwfile=" + passwordFile.string(), "-E", "UTF8", "--auth=scram-sha-256",
                                          "--locale-provider=icu", "--icu-locale=es-MX", "--locale=es_MX.UTF-8"},
                                         120s, "La inicialización de PostgreSQL", true);
    if (result.exitCode != 0) throw LauncherError("initdb falló: " + result.errorSummary());
}

void ManagedPostgres::start(const StatusCallback& status, std::stop_token stop) {
    // A server that is still starting is only waited for; a second pg_ctl start would meet its
    // lock file.
    switch (probe()) {
        case State::accepting:
            return;
        case State::starting:
            waitUntilReady(status, stop);
            return;
        case State::notResponding:
            break;
    }
    // Must come before pg_ctl: a lock naming a process id that another program has since received
    // can make the server refuse to start.
    removeStaleLock();
    status("Iniciando PostgreSQL (tras un apagado inesperado puede tardar unos minutos)...");
    // The 210 s limit is longer than the 180 s that pg_ctl waits by itself, so pg_ctl normally
    // ends first and gives its own exit code.
    const ProcessResult result = runTool(pgsqlFolder() / "bin" / "pg_ctl",
                                         {"-D", dataFolder().string(), "-l", logFile().string(), "-o",
                                          "-p " + text::fromInteger(settings_.connection.port), "-w", "-t", "180",
                                          "start"},
                                         210s, "El inicio de PostgreSQL", false);
    // pg_ctl also fails when a server it did not start holds the data folder,
    // or when its own wait ran out while the server recovers: a live managed
    // server is up or coming up.
    if (result.exitCode != 0 && !isOwnServerRunning()) {
        // The server's log usually says more than pg_ctl does; pg_ctl's own summary is used only
        // when the log has no text.
        const std::string tail = logTail();
        throw LauncherError("No se pudo iniciar PostgreSQL: " + (tail.empty() ? result.errorSummary() : tail));
    }
    // Runs after a success too: it returns at the first accepting probe, and otherwise covers a
    // recovery that outlasted pg_ctl's wait.
    waitUntilReady(status, stop);
}

void ManagedPostgres::waitUntilReady(const StatusCallback& status, std::stop_token stop) {
    const auto began = settings_.clock->now();
    while (true) {
        // Tested before the probe, so an answer that would come after the limit is not looked for.
        if (settings_.clock->now() - began >= readinessLimit) {
            throw LauncherError("PostgreSQL no terminó de iniciar en " + text::fromInteger(3) +
                                " minutos: " + logTail());
        }
        const State state = probe();
        if (state == State::accepting) return;
        const auto elapsed = settings_.clock->now() - began;
        // All three conditions are needed. With no answer after 4 s the loop goes on; after 12 s
        // it ends if the process is gone, while a live one is waited for up to the limit. A server
        // in the starting state is never declared dead.
        if (state == State::notResponding && elapsed > deathCheckAfter && !isOwnServerRunning()) {
            const std::string tail = logTail();
            throw LauncherError("No se pudo iniciar PostgreSQL: " + (tail.empty() ? "el servidor se detuvo al iniciar" : tail));
        }
        if (elapsed > deathCheckAfter) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
            status("Esperando a que PostgreSQL termine de iniciar (" + text::fromInteger(seconds) + " s)...");
        }
        // The stop token goes only to this sleep; a probe in progress is not interrupted and can
        // take up to its 6 s.
        settings_.clock->sleep(1s, stop);
    }
}

ManagedPostgres::State ManagedPostgres::probe() const {
    const fs::path tool = pgsqlFolder() / "bin" / "pg_isready";
    // Before the first installation the tool does not exist; that counts as no server and not as
    // an error.
    if (!isExecutableFile(tool)) return State::notResponding;
    try {
        // pg_isready gives up after 3 s (-t), within the 6 s allowed to the process.
        const ProcessResult result = runTool(tool,
                                             {"-h", "127.0.0.1", "-p", text::fromInteger(settings_.connection.port),
                                              "-U", settings_.connection.superuser, "-d", "postgres", "-t", "3"},
                                             6s, "La verificación de PostgreSQL", true);
        // These are pg_isready's exit codes: 0 accepts connections, 1 rejects them, as during
        // startup. The others, 2 for no answer and 3 for no attempt made, count as no server.
        switch (result.exitCode) {
            case 0:
                return State::accepting;
            case 1:
                return State::starting;
            default:
                return State::notResponding;
        }
    } catch (...) {
        return State::notResponding;
    }
}

std::string ManagedPostgres::logTailOf(std::string_view logText) {
    // The tail may begin in the middle of a multibyte character, so the text is made valid UTF-8
    // before it is split.
    const std::string valid = text::sanitizeUTF8(logText);
    std::vector<std::string> lines;
    for (auto& line : text::split(valid, "\n")) {
        if (!line.empty()) lines.push_back(std::move(line));
    }
    const std::size_t first = lines.size() > logTailLines ? lines.size() - logTailLines : 0;
    return text::trimCharacters(text::join(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end()), " "),
                                " \t");
}

std::string ManagedPostgres::logTail() const {
    // Reading can stop once five non-empty lines are at hand, which leaves most of a large log
    // unread.
    const std::string end = readTail(logFile(), logTailWindow, logTailChunk,
                                    [](std::string_view complete) { return nonEmptyLineCount(complete) >= logTailLines; });
    return logTailOf(end);
}

// Takes the first non-empty line as the process id: "\n 512 \n/path" gives 512. Empty text, or a
// first line that is not a number, gives no id.
std::optional<std::int32_t> ManagedPostgres::postmasterPIDOf(std::string_view lockText) {
    std::string_view rest = lockText;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!line.empty()) {
            std::string number = text::trimCharacters(line, " \t");
            if (text::startsWith(number, "+")) {
                // One leading plus sign is accepted, so "+512" reads as 512; "+-512" is turned
                // down, since dropping the plus would leave a valid negative number.
                number.erase(0, 1);
                if (text::startsWith(number, "-")) return std::nullopt;
            }
            return text::toInteger<std::int32_t>(number);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<std::int32_t> ManagedPostgres::postmasterPID() const {
    // The process id is on the first line; a lock file is a few hundred bytes.
    const UniqueFd fd = openRegularFileForReading(dataFolder() / "postmaster.pid", FinalLink::follow);
    if (!fd) return std::nullopt;
    // A fixed limit on what is read; anything past 64 KiB is ignored, as the id stands at the
    // beginning.
    std::string content(64 * 1024, '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = read(fd.get(), content.data() + done, content.size() - done);
        // A signal interrupted the read before any data came, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Cuts off the unused zero bytes, which would otherwise be parsed as part of the text.
    content.resize(done);
    return postmasterPIDOf(text::sanitizeUTF8(content));
}

bool ManagedPostgres::isManagedPostgres(std::int32_t pid) const {
    // Zero and negative numbers can come out of the lock file's text but name no single process.
    if (pid <= 0) return false;
    const auto executable = ProcessInspector::executablePath(pid);
    if (!executable) return false;
    const fs::path& path = *executable;
    std::error_code error;
    if (!fs::exists(path, error) || path.filename() != "postgres") return false;
    // The root is resolved through its links so that it can be compared with the path of a running
    // executable. A root that cannot be resolved means no match.
    const fs::path root = fs::canonical(settings_.root, error);
    if (error) return false;
    // The added slash keeps a neighbour out: with root /a/pg, the path /a/pg2/bin/postgres does
    // not match.
    return text::startsWith(path.string(), root.string() + "/");
}

void ManagedPostgres::removeStaleLock() const {
    const fs::path lock = dataFolder() / "postmaster.pid";
    std::error_code error;
    // The link itself is examined, so a lock that is a dangling link is also found.
    if (!fs::exists(fs::symlink_status(lock, error))) return;
    // The lock of a live server has to stay, because it is what keeps a second server off the same
    // data folder. A process id reused by another program fails the path test, and that lock
    // counts as stale.
    if (isOwnServerRunning()) return;
    fs::remove(lock, error);
    diag("postmaster.pid obsoleto eliminado.");
}

}  // namespace orvenkast
