#pragma once
// The launcher's console self-diagnosis ("--self-test"): does for real what
// a start needs of this computer (the Java 8 runtime, the managed PostgreSQL
// server and a query against it) and reports the remote-support installation,
// as plain lines on standard output, each flushed as it is written.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "RemoteSupport/RemoteSupportStore.hpp"
#include "RemoteSupport/RustDeskCLI.hpp"
#include "Services/Runtimes/JavaRuntime.hpp"
#include "Services/Runtimes/ManagedPostgres.hpp"

namespace orvenkast {

class SelfTest {
public:
    struct Settings {
        std::ostream* output = nullptr;
        JavaRuntime* java = nullptr;
        ManagedPostgres* postgres = nullptr;
        RustDeskCLI rustDesk;
        RemoteSupportStore remoteSupportStore;
        /// Shown in the header lines.
        std::string version;
        std::filesystem::path dataFolder;
        bool isAppleSilicon = false;

        /// Standard output, the shared Java runtime and managed server, the
        /// real remote-support installation, this launcher's version, data
        /// folder and processor.
        static Settings builtIn();
    };

    /// The three steps over the built-in settings.
    static int run();

    /// Prints the header, "[1/3] Java 8" (ensure, then "java -version"),
    /// "[2/3] PostgreSQL administrado" (ensure, then the server's version and
    /// the collation of five Spanish words), "[3/3] Soporte remoto" (RustDesk
    /// and the enrolment, which cannot fail) and "Resultado: OK"; returns 0.
    /// At the first failure prints "Resultado: ERROR — <description>" and
    /// returns 1; no later step runs. Never throws. Blocks for the whole run
    /// (downloads, initdb, the server's start): run it on a worker thread; it
    /// never needs the main thread. Leaves the managed server running.
    static int run(const Settings& settings);

    /// The status callback handed to the runtimes: "  · <text>" for every
    /// text but empty ones and download progress lines ("Descargando:…").
    /// Callable from any thread; lines never interleave.
    static StatusCallback progressPrinter(std::ostream& output);

    /// The first line of `text` holding more than white space, without its
    /// line end and trailing white space; "" when there is none.
    static std::string firstNonEmptyLine(std::string_view text);
};

}  // namespace orvenkast
