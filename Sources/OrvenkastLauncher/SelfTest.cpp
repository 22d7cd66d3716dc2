/*
 * Checks Java, PostgreSQL and remote support in that order, on the calling thread, over
 * collaborators passed in one settings object. The first two steps make their runtime ready before
 * using it; an exception from a step skips the rest and becomes the error line and the result 1.
 * The steps' own lines and the runtimes' progress texts pass through one locked print function, so
 * a callback on another thread can't break into a line.
 */
#include "SelfTest.hpp"

#include <exception>
#include <iostream>
#include <memory>
#include <mutex>

#include "Config/AppConfig.hpp"
#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Process/ProcessRunner.hpp"
#include "Services/RemoteSupport/RustDeskInstaller.hpp"
#include "System/SystemSupport.hpp"

namespace orvenkast {

using namespace std::chrono_literals;

namespace {

// One lock for every line of the self-test, so that a progress line from a
// download's thread never splits another line.
std::mutex& outputLock() {
    // Built on the first call, which the language makes thread-safe, and shared by all streams
    // rather than kept per stream.
    static std::mutex lock;
    return lock;
}

void printLine(std::ostream& output, std::string_view line) {
    std::lock_guard guard(outputLock());
    output << line << '\n' << std::flush;
}

}  // namespace

SelfTest::Settings SelfTest::Settings::builtIn() {
    Settings settings;
    settings.output = &std::cout;
    settings.java = &JavaRuntime::shared();
    settings.postgres = &ManagedPostgres::shared();
    settings.version = AppConfig::appVersion();
    settings.dataFolder = Paths::root();
    settings.isAppleSilicon = SystemSupport::isAppleSilicon();
    return settings;
}

int SelfTest::run() { return run(Settings::builtIn()); }

StatusCallback SelfTest::progressPrinter(std::ostream& output) {
    // The callback holds a reference to the stream, so the stream must outlive every runtime that
    // may still call it.
    return [&output](std::string text) {
        if (text.empty() || text::startsWith(text, "Descargando:")) return;
        printLine(output, "  · " + text);
    };
}

std::string SelfTest::firstNonEmptyLine(std::string_view text) {
    for (const auto& line : text::split(text, "\n")) {
        // The trimmed copy only decides whether the line is blank; the result is cut from the line
        // itself.
        std::string trimmed = text::trim(line);
        if (trimmed.empty()) continue;
        // Keep the line's own leading blanks; drop only its end.
        const auto end = line.find_last_not_of(" \t\r\v\f");
        // For "  abc \r" the last kept character is at index 4, so the first 5 characters, "
        // abc", are returned.
        return std::string(line.substr(0, end + 1));
    }
    return "";
}

int SelfTest::run(const Settings& settings) {
    // `output`, `java` and `postgres` must be set: they are used without a null check, and a null
    // pointer is not an exception that the handler below could report.
    std::ostream& output = *settings.output;
    const auto print = [&output](std::string_view line) { printLine(output, line); };
    const StatusCallback progress = progressPrinter(output);
    try {
        print("Orvenkast launcher " + settings.version + " — autodiagnóstico");
        print("Carpeta: " + settings.dataFolder.string());
        print(std::string("Apple Silicon: ") + (settings.isAppleSilicon ? "sí" : "no"));

        print("[1/3] Java 8");
        // Must come before `executable()` is run below, as this call is what puts the runtime in
        // place.
        settings.java->ensure(progress);
        ProcessOptions options;
        options.timeout = 30s;
        options.operation = "java -version";
        const ProcessResult version = ProcessRunner::runBlocking(settings.java->executable(), {"-version"}, options);
        // Java 8 writes its version text to standard error, not to standard output.
        print("  OK: " + firstNonEmptyLine(version.standardError));

        print("[2/3] PostgreSQL administrado");
        settings.postgres->ensure(progress);
        const PostgresClient client = settings.postgres->client();
        const std::string serverVersion = client.query("postgres", "SHOW server_version;");
        // Shows which collation the server sorts by. Spanish rules give Ángel, avión, nube, Ñandú,
        // zeta; plain byte order gives avión, nube, zeta, Ángel, Ñandú. The order is only printed,
        // so an unexpected one does not fail the run.
        const std::string order = client.query(
            "postgres", "SELECT string_agg(x, ',' ORDER BY x) FROM unnest(ARRAY['zeta','Ángel','avión','Ñandú','nube']) x;");
        print("  OK: PostgreSQL " + serverVersion + " en el puerto " +
              text::fromInteger(settings.postgres->settings().connection.port) + "; orden: " + order);

        print("[3/3] Soporte remoto");
        std::string rustDesk = "no instalado";
        // An installation whose version can't be told still counts as installed and prints
        // "instalado".
        if (settings.rustDesk.isInstalled()) rustDesk = settings.rustDesk.version().value_or("instalado");
        print("  RustDesk: " + rustDesk);
        const bool enrolled = RustDeskInstaller::isConfigured(settings.rustDesk, settings.remoteSupportStore);
        print(std::string("  Vinculado: ") + (enrolled ? "sí" : "no"));
        print("Resultado: OK");
        return 0;
    } catch (...) {
        print("Resultado: ERROR — " + errorDescription(std::current_exception()));
        return 1;
    }
}

}  // namespace orvenkast
