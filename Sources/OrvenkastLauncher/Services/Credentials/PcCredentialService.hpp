#pragma once
// The bearer tokens of this PC's requests to an implementation's ERP server.
// The service loads the PC identity, enrols the PC with the server once per
// process and implementation branch, asks for short-lived PC tokens with a
// signed challenge, caches them, remembers refusals, and maps the server's
// refusal codes onto the small status the PC approval dialog shows. When no
// PC token can be had it answers with the legacy bearer token.
//
// Everything is kept in memory for the life of the process; nothing is
// persisted, so a new process enrols again before its first token request.
// A cache key is "<environment>/<lower-cased name>/<branch>"; the enterprise
// name plays no part.
//
// Threads: every operation may be called from any thread, several at once.
// One mutex guards the cached state and is held only while it is read or
// written, never across the identity load, the address resolution or a
// request: two calls for one key may each send their own requests, and
// whichever finishes last writes last. `bearer`, `poll` and `enroll` BLOCK
// for their requests (the address resolution up to about 6 s, each request
// up to about 60 s): never call them on the Qt main thread.
//
// Secrets: the private key, the PC tokens, the legacy token and its secret
// never reach a log line, a status text or a command line. Server texts in
// log lines and in the texts handed to the dialog go through
// `text::quotedForMessage`, so that one answer cannot add or forge lines.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Clock.hpp"
#include "Foundation/URL.hpp"
#include "Identity/PcCredentialAPI.hpp"
#include "Identity/PcIdentity.hpp"
#include "Models/ImplementationKey.hpp"
#include "Services/Registry/ImplementationConfig.hpp"

namespace orvenkast {

class LogFile;

/// The PC credential as the PC approval dialog uses it.
/// `PcCredentialService` is the one the launcher uses; its ERP server is
/// reached over HTTPS only, so a dialog test gives its own to script the
/// server's answers, to hold a check that is still running and to see when
/// each check was asked.
class PcCredentials {
public:
    /// The approval state of this PC for one implementation branch: the
    /// answer of `poll`.
    class Status {
    public:
        enum class Kind {
            approved,  ///< a PC token was obtained and cached
            pending,   ///< the server waits for the maker's approval ("PC_PENDING") or does not know the PC ("PC_UNKNOWN")
            revoked,   ///< "PC_REVOKED"
            message,   ///< any other outcome, with the Spanish text to show
        };
        static Status approved() { return Status(Kind::approved, {}); }
        static Status pending() { return Status(Kind::pending, {}); }
        static Status revoked() { return Status(Kind::revoked, {}); }
        static Status message(std::string text) { return Status(Kind::message, std::move(text)); }

        Kind kind() const { return kind_; }
        /// The text of `message`; "" for the other kinds.
        const std::string& text() const { return text_; }
        bool operator==(const Status&) const = default;

    private:
        Status(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
        Kind kind_;
        std::string text_;
    };

    /// The answer of `enroll`.
    class CodeResult {
    public:
        enum class Kind {
            ok,      ///< the code approved this PC and a token was obtained
            failed,  ///< with the Spanish text to show
        };
        static CodeResult ok() { return CodeResult(Kind::ok, {}); }
        static CodeResult failed(std::string text) { return CodeResult(Kind::failed, std::move(text)); }

        Kind kind() const { return kind_; }
        /// The text of `failed`; "" for `ok`.
        const std::string& text() const { return text_; }
        bool operator==(const CodeResult&) const = default;

    private:
        CodeResult(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
        Kind kind_;
        std::string text_;
    };

    virtual ~PcCredentials() = default;
    /// Asks the server now for this PC's status. Blocks; never fails.
    virtual Status poll(const ImplementationKey& key) = 0;
    /// Registers this PC with an installation code. Blocks; never fails.
    virtual CodeResult enroll(const ImplementationKey& key, const std::string& code) = 0;
    /// The fingerprint as the dialog shows it. May block on the identity's
    /// first load.
    virtual std::string fingerprintDisplay() = 0;
};

class PcCredentialService final : public PcCredentials {
public:
    /// The configuration entries of an implementation name, as
    /// `ImplementationConfig::entries` reads them.
    using ConfigurationReader =
        std::function<std::optional<std::vector<ImplementationConfig::Entry>>(std::string_view name)>;
    /// The base URL of an implementation's ERP server; may block.
    using BaseURLResolver = std::function<URL(std::string_view environment, std::string_view name)>;

    struct Settings {
        std::shared_ptr<const Clock> clock;
        BaseURLResolver baseURL;
        /// The folder of "identity.json".
        std::filesystem::path identityDirectory;
        ConfigurationReader configuration;
        /// The bearer of the enrolment and token requests, and the fallback
        /// bearer. Called afresh whenever one is needed.
        std::function<std::string()> legacyToken;
        /// Sent at enrolment; must be valid UTF-8 (the body's serialiser
        /// refuses anything else).
        std::string pcName;
        std::string appVersion;
        /// Where the "PC: …" lines go; never null.
        LogFile* diagnosticLog = nullptr;

        /// The system clock, `ErpAddress::shared().baseURL` (the blocking
        /// resolution), `PcIdentity::defaultDirectory()`,
        /// `ImplementationConfig::entries`, the deployment's legacy token,
        /// `pcName()`, `AppConfig::appVersion()` and `LogFile::launcher()`.
        static Settings builtIn();
    };

    explicit PcCredentialService(Settings settings);
    PcCredentialService(const PcCredentialService&) = delete;
    PcCredentialService& operator=(const PcCredentialService&) = delete;

    /// The one instance over the built-in settings, made at first use and
    /// never destroyed.
    static PcCredentialService& shared();

    /// The branch of an implementation: of `entries`, the first entry whose
    /// key is exactly "branch"; its value must be a decimal integer (an
    /// optional "+" or "-", ASCII digits, nothing else, within 64 bits)
    /// greater than 0. No value otherwise (no entries, no such entry, an
    /// empty value, not a number, 0 or below); a later "branch" entry is
    /// never consulted. Pure, any thread.
    static std::optional<std::int64_t> branch(const std::optional<std::vector<ImplementationConfig::Entry>>& entries);
    /// The same over `ImplementationConfig::entries(key.name)`. Reads one
    /// small file; never throws.
    static std::optional<std::int64_t> branch(const ImplementationKey& key);

    /// The computer's name (`SystemSupport::computerName`) made valid UTF-8,
    /// computed once per process. Any thread.
    static const std::string& pcName();

    /// "<environment>/<lower-cased name>/<branch>" (the name lower-cased as
    /// an implementation's id is).
    static std::string cacheKey(const ImplementationKey& key, std::int64_t branch);

    /// The bearer text for one request to the implementation's ERP server:
    /// the cached PC token while it expires more than 300 s from now, else
    /// (after a refresh) a fresh one, else the legacy token: without a
    /// configured branch, within 60 s of a refusal, while the process is
    /// offline, or when the refresh obtained none. `forceRefresh` skips the
    /// cache and the refusal window, not the offline test. Blocks for the
    /// refresh; never fails.
    std::string bearer(const ImplementationKey& key, bool forceRefresh = false);

    /// Drops the cached token of the implementation's configured branch;
    /// nothing without a branch. Reads the configuration; never blocks on
    /// the network.
    void invalidate(const ImplementationKey& key);

    /// Asks the server now (ignoring the cached token, the refusal window and
    /// the offline flag) and answers this PC's status for the configured
    /// branch; "La sucursal de este equipo no está configurada." without one.
    /// Blocks; never fails.
    Status poll(const ImplementationKey& key) override;

    /// Registers this PC with an installation code (passed as given). When
    /// the server answers "APPROVED", a token is requested at once: `ok`
    /// only when it comes. Records no refusal and never marks the process
    /// offline. Blocks; never fails.
    CodeResult enroll(const ImplementationKey& key, const std::string& code) override;

    /// The fingerprint as the approval dialog shows it ("3f2a 9c01 b7e4
    /// 05d8"), or "—" when there is no identity. May block on the first
    /// identity load (file I/O).
    std::string fingerprintDisplay() override;

private:
    struct Token {
        std::string value;
        std::chrono::sys_time<std::chrono::milliseconds> expiresAt;
    };
    struct Refusal {
        std::string code;
        std::chrono::steady_clock::time_point at;
    };
    /// What the enrolment and token requests of one refresh share.
    struct Attempt;

    std::optional<PcIdentity> loadIdentity();
    Status refresh(const ImplementationKey& key, std::int64_t branch);
    /// The enrolment step of a refresh: a status when the refresh ends there.
    std::optional<Status> enrollForRefresh(const Attempt& attempt);
    Status handleTokenOutcome(const Attempt& attempt, const PcTokenOutcome& outcome);
    std::optional<std::int64_t> configuredBranch(const ImplementationKey& key) const;
    void recordRefusal(const std::string& cacheKey, std::string code);
    void log(const std::string& line) const;

    Settings settings_;
    /// Only one identity load at a time, so that its line is written once and
    /// a damaged file's retries are not paid twice. Never held with `mutex_`.
    std::mutex identityTurn_;

    mutable std::mutex mutex_;
    // Guarded by mutex_:
    std::optional<PcIdentity> identity_;
    std::optional<std::string> identityError_;
    std::map<std::string, std::chrono::steady_clock::time_point> enrolledAt_;
    std::map<std::string, Token> tokens_;
    std::map<std::string, Refusal> lastRefusal_;
    std::map<std::string, std::string> lastRefusalLogged_;
};

}  // namespace orvenkast
