#include "Services/Credentials/PcCredentialService.hpp"

#include <exception>
#include <variant>

#include "Config/AppConfig.hpp"
#include "Erp/ErpAddress.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Net/HTTP.hpp"
#include "Services/Credentials/LegacyToken.hpp"
#include "System/SystemSupport.hpp"
#include "Text/TextRules.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::milliseconds;

/// A cached token is used only while it expires later than this from now.
constexpr Milliseconds kTokenMargin = 300s;
/// A refusal holds requests back for this long.
constexpr Milliseconds kRefusalWindow = 60s;
/// A pending answer this long after the enrolment sends the enrolment again.
constexpr Milliseconds kEnrollmentAge = 300s;

constexpr std::string_view kNoBranch = "La sucursal de este equipo no está configurada.";
constexpr std::string_view kUnreachable = "No se pudo contactar al servidor.";

std::string decimal(std::int64_t value) { return text::fromInteger(value); }

/// Whole milliseconds between two steady times (the later minus the earlier).
Milliseconds elapsed(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<Milliseconds>(to - from);
}

std::chrono::sys_time<Milliseconds> wallMilliseconds(const Clock& clock) {
    return std::chrono::floor<Milliseconds>(clock.wallNow());
}

}  // namespace

struct PcCredentialService::Attempt {
    const ImplementationKey& key;
    std::int64_t branch;
    std::string cacheKey;
    PcIdentity identity;
    URL base;
};

PcCredentialService::Settings PcCredentialService::Settings::builtIn() {
    Settings settings;
    settings.clock = Clock::system();
    settings.baseURL = [](std::string_view environment, std::string_view name) {
        return ErpAddress::shared().baseURL(environment, name);
    };
    settings.identityDirectory = PcIdentity::defaultDirectory();
    settings.configuration = [](std::string_view name) { return ImplementationConfig::entries(name); };
    settings.legacyToken = [] { return orvenkast::legacyToken(AppConfig::legacyJWTSecret()); };
    settings.pcName = PcCredentialService::pcName();
    settings.appVersion = AppConfig::appVersion();
    settings.diagnosticLog = &LogFile::launcher();
    return settings;
}

PcCredentialService::PcCredentialService(Settings settings) : settings_(std::move(settings)) {}

PcCredentialService& PcCredentialService::shared() {
    // Never destroyed: worker threads may still be inside a call at exit.
    static PcCredentialService* instance = new PcCredentialService(Settings::builtIn());
    return *instance;
}

std::optional<std::int64_t> PcCredentialService::branch(
    const std::optional<std::vector<ImplementationConfig::Entry>>& entries) {
    if (!entries) return std::nullopt;
    for (const auto& entry : *entries) {
        if (entry.key != "branch") continue;
        const auto value = textRules::decimalInteger(entry.value);
        if (!value || *value <= 0) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<std::int64_t> PcCredentialService::branch(const ImplementationKey& key) {
    return branch(ImplementationConfig::entries(key.name));
}

const std::string& PcCredentialService::pcName() {
    static const std::string name = text::sanitizeUTF8(SystemSupport::computerName());
    return name;
}

std::string PcCredentialService::cacheKey(const ImplementationKey& key, std::int64_t branch) {
    return key.environment + "/" + textRules::lowercased(key.name) + "/" + decimal(branch);
}

std::optional<std::int64_t> PcCredentialService::configuredBranch(const ImplementationKey& key) const {
    return branch(settings_.configuration(key.name));
}

void PcCredentialService::log(const std::string& line) const { settings_.diagnosticLog->write(line); }

std::optional<PcIdentity> PcCredentialService::loadIdentity() {
    {
        std::lock_guard lock(mutex_);
        if (identity_) return identity_;
    }
    std::lock_guard turn(identityTurn_);
    {
        std::lock_guard lock(mutex_);
        if (identity_) return identity_;  // loaded by the call we waited for
    }
    try {
        PcIdentity loaded = PcIdentity::loadOrCreate(settings_.identityDirectory);
        {
            std::lock_guard lock(mutex_);
            identity_ = loaded;
            identityError_.reset();
        }
        log("PC: identidad " + loaded.pcId + ", huella " + loaded.fingerprintDisplay());
        return loaded;
    } catch (const std::exception& error) {
        const std::string description = errorDescription(error);
        {
            std::lock_guard lock(mutex_);
            identityError_ = description;
        }
        log("PC: no se pudo preparar la identidad: " + description);
        return std::nullopt;
    }
}

void PcCredentialService::recordRefusal(const std::string& cacheKey, std::string code) {
    const auto now = settings_.clock->now();
    std::lock_guard lock(mutex_);
    lastRefusal_[cacheKey] = Refusal{std::move(code), now};
}

std::optional<PcCredentialService::Status> PcCredentialService::enrollForRefresh(const Attempt& attempt) {
    PcCredentialAPI::EnrollmentRequest request{attempt.base,
                                               attempt.key.name,
                                               attempt.branch,
                                               settings_.pcName,
                                               settings_.appVersion,
                                               std::nullopt,
                                               settings_.legacyToken()};
    const PcEnrollOutcome outcome = PcCredentialAPI::enroll(request, attempt.identity);
    if (const auto* enrolled = std::get_if<PcEnrolled>(&outcome)) {
        const auto now = settings_.clock->now();
        {
            std::lock_guard lock(mutex_);
            enrolledAt_[attempt.cacheKey] = now;
        }
        log("PC: registrada en " + attempt.key.name + " sucursal " + decimal(attempt.branch) + " (" +
            text::quotedForMessage(enrolled->enrollment.state) + "), huella " + attempt.identity.fingerprintDisplay());
        return std::nullopt;
    }
    if (const auto* rejected = std::get_if<PcEnrollRejected>(&outcome)) {
        // The API hands the server's text over already quoted.
        recordRefusal(attempt.cacheKey, "BAD_REQUEST");
        log("PC: el servidor rechazó el registro en " + attempt.key.name + ": " + rejected->message);
        return Status::message(rejected->message);
    }
    if (const auto* failed = std::get_if<PcRequestFailed>(&outcome)) {
        recordRefusal(attempt.cacheKey, "HTTP " + decimal(failed->status));
        return Status::message("El servidor no recibió el registro de la PC (HTTP " + decimal(failed->status) + ").");
    }
    recordRefusal(attempt.cacheKey, "TOO_MANY_REQUESTS");
    return Status::message("Demasiados intentos desde esta red; se reintentará más tarde.");
}

PcCredentialService::Status PcCredentialService::handleTokenOutcome(const Attempt& attempt,
                                                                    const PcTokenOutcome& outcome) {
    const auto now = settings_.clock->now();
    if (const auto* token = std::get_if<PcToken>(&outcome)) {
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            first = !tokens_.contains(attempt.cacheKey);
            tokens_[attempt.cacheKey] = Token{token->token, token->expiresAt};
            lastRefusal_.erase(attempt.cacheKey);
        }
        if (first) log("PC: token obtenido para " + attempt.key.name + " sucursal " + decimal(attempt.branch));
        return Status::approved();
    }
    if (const auto* refused = std::get_if<PcRefused>(&outcome)) {
        const std::string& code = refused->code;
        const bool pending = code == "PC_PENDING" || code == "PC_UNKNOWN";
        bool newCode = false;
        {
            std::lock_guard lock(mutex_);
            tokens_.erase(attempt.cacheKey);
            lastRefusal_[attempt.cacheKey] = Refusal{code, now};
            const auto logged = lastRefusalLogged_.find(attempt.cacheKey);
            newCode = logged == lastRefusalLogged_.end() || logged->second != code;
            if (newCode) lastRefusalLogged_[attempt.cacheKey] = code;
            if (pending) {
                // An enrolment the server has long forgotten is sent again by the next refresh.
                const auto enrolled = enrolledAt_.find(attempt.cacheKey);
                if (enrolled != enrolledAt_.end() && elapsed(enrolled->second, now) > kEnrollmentAge) {
                    enrolledAt_.erase(enrolled);
                }
            }
        }
        if (newCode) {
            log("PC: el servidor no entregó token en " + attempt.key.name + " sucursal " + decimal(attempt.branch) +
                ": " + text::quotedForMessage(code));
        }
        if (code == "PC_REVOKED") return Status::revoked();
        if (pending) return Status::pending();
        if (code == "PC_CLOCK") return Status::message("La hora de esta PC difiere más de 5 minutos de la del servidor.");
        return Status::message("El servidor rechazó la firma de esta PC (" + text::quotedForMessage(code) + ").");
    }
    if (const auto* failed = std::get_if<PcRequestFailed>(&outcome)) {
        recordRefusal(attempt.cacheKey, "HTTP " + decimal(failed->status));
        return Status::message("El servidor no entregó token (HTTP " + decimal(failed->status) + ").");
    }
    recordRefusal(attempt.cacheKey, "TOO_MANY_REQUESTS");
    return Status::message("Demasiados intentos desde esta red; se reintentará más tarde.");
}

PcCredentialService::Status PcCredentialService::refresh(const ImplementationKey& key, std::int64_t branch) {
    const auto identity = loadIdentity();
    if (!identity) {
        std::lock_guard lock(mutex_);
        return Status::message(identityError_.value_or("Sin identidad de PC."));
    }
    try {
        const Attempt attempt{key, branch, cacheKey(key, branch), *identity,
                              settings_.baseURL(key.environment, key.name)};
        bool enrolled = false;
        {
            std::lock_guard lock(mutex_);
            enrolled = enrolledAt_.contains(attempt.cacheKey);
        }
        if (!enrolled) {
            if (auto status = enrollForRefresh(attempt)) return *status;
        }
        auto requestToken = [&] {
            const PcCredentialAPI::TokenRequest request{attempt.base, key.name, branch, settings_.legacyToken(),
                                                        settings_.clock->wallNow()};
            return PcCredentialAPI::requestToken(request, attempt.identity);
        };
        PcTokenOutcome outcome = requestToken();
        const auto* refused = std::get_if<PcRefused>(&outcome);
        if (refused && refused->code == "PC_UNKNOWN") {
            // The server lost this PC: enrol again and ask once more, once per refresh.
            {
                std::lock_guard lock(mutex_);
                enrolledAt_.erase(attempt.cacheKey);
            }
            if (auto status = enrollForRefresh(attempt)) return *status;
            outcome = requestToken();
        }
        return handleTokenOutcome(attempt, outcome);
    } catch (const std::exception& error) {
        if (HTTP::isConnectivityError(error)) Connectivity::markOffline();
        return Status::message(std::string(kUnreachable));
    }
}

std::string PcCredentialService::bearer(const ImplementationKey& key, bool forceRefresh) {
    const auto branch = configuredBranch(key);
    if (!branch) return settings_.legacyToken();
    const std::string cacheKey = PcCredentialService::cacheKey(key, *branch);
    if (!forceRefresh) {
        const auto wallNow = wallMilliseconds(*settings_.clock);
        const auto now = settings_.clock->now();
        bool refusedJustNow = false;
        {
            std::lock_guard lock(mutex_);
            const auto token = tokens_.find(cacheKey);
            if (token != tokens_.end() && token->second.expiresAt > wallNow + kTokenMargin) return token->second.value;
            const auto refusal = lastRefusal_.find(cacheKey);
            refusedJustNow = refusal != lastRefusal_.end() && elapsed(refusal->second.at, now) < kRefusalWindow;
        }
        // A PC that was just refused is not asked for again within a minute.
        if (refusedJustNow) return settings_.legacyToken();
    }
    if (Connectivity::isOffline()) return settings_.legacyToken();
    const Status status = refresh(key, *branch);
    {
        // A token that expires within the margin is not sent: a refresh that
        // got no new one falls back to the legacy token.
        const auto wallNow = wallMilliseconds(*settings_.clock);
        std::lock_guard lock(mutex_);
        const auto token = tokens_.find(cacheKey);
        if (token != tokens_.end() &&
            (status.kind() == Status::Kind::approved || token->second.expiresAt > wallNow + kTokenMargin)) {
            return token->second.value;
        }
    }
    return settings_.legacyToken();
}

void PcCredentialService::invalidate(const ImplementationKey& key) {
    const auto branch = configuredBranch(key);
    if (!branch) return;
    const std::string cacheKey = PcCredentialService::cacheKey(key, *branch);
    std::lock_guard lock(mutex_);
    tokens_.erase(cacheKey);
}

PcCredentialService::Status PcCredentialService::poll(const ImplementationKey& key) {
    const auto branch = configuredBranch(key);
    if (!branch) return Status::message(std::string(kNoBranch));
    return refresh(key, *branch);
}

PcCredentialService::CodeResult PcCredentialService::enroll(const ImplementationKey& key, const std::string& code) {
    const auto branch = configuredBranch(key);
    if (!branch) return CodeResult::failed(std::string(kNoBranch));
    const auto identity = loadIdentity();
    if (!identity) {
        std::lock_guard lock(mutex_);
        return CodeResult::failed(identityError_.value_or("No se pudo preparar la identidad de esta PC."));
    }
    PcEnrollOutcome outcome;
    try {
        const PcCredentialAPI::EnrollmentRequest request{settings_.baseURL(key.environment, key.name),
                                                         key.name,
                                                         *branch,
                                                         settings_.pcName,
                                                         settings_.appVersion,
                                                         code,
                                                         settings_.legacyToken()};
        outcome = PcCredentialAPI::enroll(request, *identity);
    } catch (const std::exception&) {
        return CodeResult::failed("No se pudo contactar al servidor. Verifique su conexión e intente de nuevo.");
    }
    if (const auto* enrolled = std::get_if<PcEnrolled>(&outcome)) {
        const std::string& state = enrolled->enrollment.state;
        const auto now = settings_.clock->now();
        {
            std::lock_guard lock(mutex_);
            enrolledAt_[cacheKey(key, *branch)] = now;
        }
        log("PC: código de instalación usado en " + key.name + " (" + text::quotedForMessage(state) + "), huella " +
            identity->fingerprintDisplay());
        if (state != "APPROVED") {
            return CodeResult::failed("El código no aprobó esta PC (estado " + text::quotedForMessage(state) + ").");
        }
        if (refresh(key, *branch).kind() == Status::Kind::approved) return CodeResult::ok();
        return CodeResult::failed("La PC quedó aprobada pero todavía no obtuvo su token; se reintenta sola.");
    }
    if (const auto* rejected = std::get_if<PcEnrollRejected>(&outcome)) {
        return CodeResult::failed(rejected->message);
    }
    if (const auto* failed = std::get_if<PcRequestFailed>(&outcome)) {
        return CodeResult::failed("El servidor no aceptó el código (HTTP " + decimal(failed->status) + ").");
    }
    return CodeResult::failed("Demasiados intentos desde esta red. Espere unos minutos e intente de nuevo.");
}

std::string PcCredentialService::fingerprintDisplay() {
    const auto identity = loadIdentity();
    if (!identity) return "—";
    return identity->fingerprintDisplay();
}

}  // namespace orvenkast
