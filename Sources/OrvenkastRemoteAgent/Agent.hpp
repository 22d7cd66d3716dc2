#pragma once
// The remote-support agent: the root daemon that keeps an enrolled Mac in
// touch with the maker's portal and applies the portal's commands to
// RustDesk.
//
// - `enroll` applies an enrolment file once (RustDesk's ID server, key and
//   password) and stores the device state;
// - `run` is the daemon's loop: every cycle reloads the state, sends a
//   heartbeat, fetches at most one command, executes it against RustDesk,
//   stores and reports the result; about 30 s between good cycles, a
//   back-off of 30, 60, 120, 300 and then 900 s after failed ones. It ends
//   when no active state is left, or after a revocation, for which it first
//   removes its own launch daemon.
//
// Threads: an Agent is used by one thread at a time (the program's one
// worker); every operation BLOCKS that thread on the network, on RustDesk
// and on the disk. It keeps nothing between cycles but the state file.
//
// Safety: it runs as root and reads what the portal sends, so
// - an enrolment file is read only when root alone can have written it;
// - every id from the portal enters a request path as one percent-encoded
//   segment, and `KeswaAPI::url` refuses what could still leave the API;
// - answers are bounded (1 MiB, JSON depth 64) and server text reaches a
//   message only quoted;
// - RustDesk runs as root only after `RustDeskCLI::isTrustedForRoot`, and
//   before every further root run of the same call the bundle is checked to
//   be the same root-owned files (see RustDeskCLI.hpp for what remains);
// - no password, key or token reaches a log. Passwords are erased
//   (OPENSSL_cleanse) once RustDesk has had them. Not in reach: the copies
//   that the process runner makes, the child's own argv (any local user can
//   read RustDesk's command line in the process table while it runs, up to
//   three runs of 60 s: RustDesk's command line is its interface), the
//   portal's answer while it is parsed, and memory that a growing string
//   gave back to the allocator.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Foundation/Clock.hpp"
#include "Foundation/JSON.hpp"
#include "Platform/Tools.hpp"
#include "RemoteSupport/KeswaAPI.hpp"
#include "RemoteSupport/RemoteSupportPaths.hpp"
#include "RemoteSupport/RemoteSupportRecords.hpp"
#include "RemoteSupport/RemoteSupportStore.hpp"
#include "RemoteSupport/RustDeskCLI.hpp"

namespace orvenkast {

class LogFile;

class Agent {
public:
    /// The pause after the n-th failed cycle in a row (counted from 0), the
    /// last one for every further failure.
    static constexpr std::array<std::chrono::seconds, 5> backoff{
        std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(120), std::chrono::seconds(300),
        std::chrono::seconds(900)};

    /// The times of the daemon; tests shorten the RustDesk attempt limit.
    struct Timing {
        std::chrono::seconds cyclePause{30};
        std::array<std::chrono::seconds, 5> backoff = Agent::backoff;
        /// Each of RustDesk's up to three runs.
        std::chrono::milliseconds rustDeskAttemptLimit = std::chrono::seconds(60);
        /// The pauses after the first and the second failed run.
        std::array<std::chrono::milliseconds, 2> rustDeskRetryPauses{std::chrono::seconds(2), std::chrono::seconds(4)};
        std::chrono::milliseconds bootoutLimit = std::chrono::seconds(10);
        /// Heartbeat, next command and result: each an idle limit of this
        /// long, the whole request at most 60 s.
        std::chrono::seconds portalTimeout{30};
    };

    /// Fills the buffer from the system's secure random source; false when
    /// the source fails (the buffer is then not used).
    using RandomSource = std::function<bool(std::span<std::uint8_t> buffer)>;
    /// A factor drawn uniformly from [0.9, 1.1] for every pause.
    using Jitter = std::function<double()>;

    struct Settings {
        RemoteSupportPaths::Layout layout;
        KeswaAPI portal;
        ToolTable tools;
        RustDeskCLI rustDesk;
        RemoteSupportStore store;
        /// Every pause and every time the agent reads (expiry, completedAt,
        /// lastSuccessfulContact).
        std::shared_ptr<const Clock> clock;
        RandomSource randomBytes;
        Jitter jitter;
        /// The agent's own log (never null).
        LogFile* log = nullptr;
        /// The version the heartbeat reports (the agent's own).
        std::string version;
        Timing timing;

        /// The real installation: the fixed paths under "/", the built-in
        /// portal, tool table, RustDesk and store, the system clock, OpenSSL's
        /// RAND_bytes, a Mersenne Twister seeded from std::random_device for
        /// the jitter (not security-relevant), this program's version.
        static Settings builtIn(LogFile& log);
    };

    explicit Agent(Settings settings);

    /// Applies the enrolment file at `file` (an absolute path): reads it (an
    /// object with "state", "idServer", "publicKey", "password"), runs
    /// RustDesk with "--config host=<idServer>,key=<publicKey>" and then
    /// "--password <password>", stores the state unchanged and logs
    /// "[ENROLL] Configuracion y estado guardados; device=<id>.". The file
    /// is neither changed nor removed. Throws LauncherError with the text
    /// the program ends with:
    /// - "El archivo de enrolamiento no es válido." when the file cannot be
    ///   read, is a link, is owned by another user than root or may be
    ///   written by its group or others, is not a JSON object, its "state" is no device state, or one
    ///   of the three texts is missing, not a string, empty, holds a control
    ///   character or a comma (server and key), or a NUL or a leading "-"
    ///   (password); RustDesk has then not been run;
    /// - "No se pudo aplicar la configuración de RustDesk: <description>"
    ///   when a RustDesk call or the store fails; what was applied stays.
    void enroll(const std::filesystem::path& file);

    /// The daemon's loop (see the file comment); returns when it ends, or
    /// soon after a stop is requested (for tests; the daemon never asks).
    /// Logs "[RUN] Sin estado activo; el agente termina." when no active
    /// state is there, "[RUN] <description>" for every failed cycle. Never
    /// throws.
    void run(std::stop_token stop = {});

    /// POSTs remote-support/devices/<deviceId>/heartbeat with the version,
    /// RustDesk's version (or null) and accessEnabled; on 2xx sets
    /// lastSuccessfulContact and saves the state. Throws LauncherError
    /// "Heartbeat HTTP <n>." for another status, and what the portal call
    /// and the store throw.
    void heartbeat(RemoteSupportState& state);

    /// GETs remote-support/device/commands/next: 204 is no command (true).
    /// A command whose id has a stored result is reported again (`confirm`)
    /// without running; else it is executed, its result stored and saved,
    /// then reported. Returns `confirm`'s answer: false once a revocation
    /// has been carried out. Throws LauncherError "Commands HTTP <n>." for a
    /// status outside 2xx (and not 204), the JSON reader's error for a body
    /// that is not JSON or whose top level is neither object nor array,
    /// "Keswa devolvió una orden vacía." for an array, the portal-address
    /// error for a command id that cannot form the result path (nothing is
    /// executed then), and what the portal calls and the store throw.
    bool pollOnce(RemoteSupportState& state);

    /// POSTs the result to remote-support/device/commands/<id>/result. On
    /// 2xx: after a successful REVOKE_ACCESS deletes the state, logs
    /// "[RUN] Acceso revocado; se desinstala el agente.", removes the daemon
    /// (`disableDaemon`) and returns false; otherwise sets
    /// lastSuccessfulContact, saves and returns true. Throws LauncherError
    /// "Result HTTP <n>." for another status (the result stays stored).
    bool confirm(RemoteSupportState& state, const std::string& id, const RemoteSupportCommandResult& result,
                 const std::string& type);

    /// Removes the daemon's property list and runs "launchctl bootout
    /// system/com.velutra.orvenkast.remote-support" (10 s, blocking); every
    /// failure is ignored. launchd (or the stand-in's supervisor) normally
    /// ends this very process during the call.
    void disableDaemon() noexcept;

    /// Validates and carries out one command object: ROTATE_CREDENTIAL sets
    /// the portal's password and reads RustDesk's ID back; REVOKE_ACCESS
    /// sets a random one and clears `state.accessEnabled`. Every refusal and
    /// failure is a FAILED result with its code and Spanish message
    /// ("RUSTDESK_CONFIG_UPDATE_FAILED" messages cut to 300 characters on a
    /// code point). Only `accessEnabled` of the state is written. Never throws.
    RemoteSupportCommandResult execute(const json::Value& command, RemoteSupportState& state) noexcept;

    /// Runs RustDesk as root with `arguments`: the trust test once, then up
    /// to three runs ("RustDesk <arg0>", 60 s each) with 2 s and 4 s between
    /// them, each after checking that the bundle is still the same
    /// root-owned files. Returns when a run exits with 0. Throws
    /// LauncherError "RustDesk no es de root o su firma no es la del
    /// desarrollador; no se ejecuta como root." (nothing, or nothing more, is
    /// run), or "RustDesk no pudo aplicar la configuración: <last error>"
    /// ("RustDesk terminó con el código <n>.", the runner's time-out or
    /// start failure); CancellationError when a stop ends a pause.
    void rustDesk(const std::vector<std::string>& arguments);

    /// The errorMessage of an update failure: `description` with invalid
    /// UTF-8 replaced, cut to its first 300 code points (no ellipsis). Pure.
    static std::string resultMessage(std::string_view description);

private:
    RustDeskCLI::BundleIdentity runTrustedRustDesk(const std::vector<std::string>& arguments);
    void requireSameBundle(const RustDeskCLI::BundleIdentity& identity) const;
    RemoteSupportCommandResult rotate(const std::string& password, const RemoteSupportState& state);
    RemoteSupportCommandResult revoke(RemoteSupportState& state);
    RemoteSupportCommandResult failed(std::string code, std::string message) const;
    void pause(std::chrono::seconds duration);

    Settings settings_;
    std::stop_token stop_;
};

}  // namespace orvenkast
