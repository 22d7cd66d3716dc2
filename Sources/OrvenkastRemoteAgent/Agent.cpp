#include "Agent.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

#include "Config/AppConfig.hpp"
#include "Foundation/Base64.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/Time.hpp"
#include "Foundation/URL.hpp"
#include "Logging/LogFile.hpp"
#include "Process/ProcessRunner.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kUntrusted =
    "RustDesk no es de root o su firma no es la del desarrollador; no se ejecuta como root.";
constexpr std::string_view kInvalidEnrollment = "El archivo de enrolamiento no es válido.";
constexpr std::string_view kUnsupportedFields = "La orden contiene campos no admitidos.";
constexpr std::string_view kInvalidTypeOrPayload = "El tipo o payload de la orden no es válido.";
constexpr std::string_view kRevokeAccess = "REVOKE_ACCESS";
constexpr std::string_view kRotateCredential = "ROTATE_CREDENTIAL";
constexpr std::size_t kMessageLimit = 300;
// An enrolment file is a few hundred bytes.
constexpr std::size_t kMaximumEnrollmentSize = 1024 * 1024;
constexpr std::size_t kRevocationPasswordBytes = 32;

// Overwrites a secret held in a string before it is given back.
void erase(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// Erases the secret arguments ("--password <pw>", "--config <host,key>") of a
// RustDesk call once the call is over, whatever its outcome.
class ErasedArguments {
public:
    explicit ErasedArguments(std::vector<std::string>& arguments) : arguments_(arguments) {}
    ~ErasedArguments() {
        for (auto& argument : arguments_) erase(argument);
    }
    ErasedArguments(const ErasedArguments&) = delete;
    ErasedArguments& operator=(const ErasedArguments&) = delete;

private:
    std::vector<std::string>& arguments_;
};

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Any control character: C0, DEL and C1 (the value is read as UTF-8).
bool hasControlCharacter(std::string_view value) {
    for (const char32_t c : text::decodeUTF8(value)) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

std::string devicePath(std::string_view deviceId) {
    return "remote-support/devices/" + percentEncode(deviceId) + "/heartbeat";
}

constexpr std::string_view kNextCommandPath = "remote-support/device/commands/next";

std::string resultPath(std::string_view commandId) {
    return "remote-support/device/commands/" + percentEncode(commandId) + "/result";
}

std::string textMember(const json::Value& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Agent::Jitter systemJitter() {
    return [] {
        // Not security-relevant: it only spreads the devices' cycles.
        static std::mutex lock;
        static std::mt19937 generator{std::random_device{}()};
        std::uniform_real_distribution<double> factor(0.9, std::nextafter(1.1, 2.0));
        std::lock_guard guard(lock);
        return factor(generator);
    };
}

bool systemRandomBytes(std::span<std::uint8_t> buffer) {
    return RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) == 1;
}

}  // namespace

Agent::Settings Agent::Settings::builtIn(LogFile& log) {
    return Settings{
        .layout = RemoteSupportPaths::builtIn(),
        .portal = KeswaAPI(),
        .tools = ToolTable::builtIn(),
        .rustDesk = RustDeskCLI(),
        .store = RemoteSupportStore(),
        .clock = Clock::system(),
        .randomBytes = systemRandomBytes,
        .jitter = systemJitter(),
        .log = &log,
        .version = AppConfig::appVersion(),
        .timing = {},
    };
}

Agent::Agent(Settings settings) : settings_(std::move(settings)) {
    if (!settings_.clock) settings_.clock = Clock::system();
    if (!settings_.randomBytes) settings_.randomBytes = systemRandomBytes;
    if (!settings_.jitter) settings_.jitter = systemJitter();
}

void Agent::enroll(const std::filesystem::path& file) {
    const auto invalid = [] { return LauncherError(std::string(kInvalidEnrollment)); };
    // Root hands this file's server, key and password to RustDesk: a file
    // that another user owns or may write could re-target the support.
    auto content = readWholeFile(file, kMaximumEnrollmentSize, FinalLink::refuse, FileWriters::rootOnly);
    if (!content) throw invalid();
    auto document = json::parse(*content);
    erase(*content);
    if (!document || !document->is_object()) throw invalid();

    // The state is decoded by the store's own decoder, as the store reads it.
    const auto stateValue = document->find("state");
    if (stateValue == document->end()) throw invalid();
    std::optional<RemoteSupportState> state;
    try {
        std::string stateText = json::compact(*stateValue);
        state = RemoteSupportStore::decodeState(stateText);
        erase(stateText);
    } catch (const std::exception&) {
        throw invalid();
    }
    if (!state) throw invalid();

    const auto text = [&](const char* name) -> std::string {
        const auto found = document->find(name);
        if (found == document->end() || !found->is_string()) throw invalid();
        return found->get<std::string>();
    };
    std::string idServer = text("idServer");
    std::string publicKey = text("publicKey");
    std::string password = text("password");
    // Erase the parsed copy of the password at once; ours goes after use.
    if (auto found = document->find("password"); found != document->end()) erase(found->get_ref<std::string&>());
    // A comma would add settings to RustDesk's "--config" line; execve cuts
    // at a NUL; a leading "-" would read as an option.
    const bool usable = !idServer.empty() && !publicKey.empty() && !password.empty() &&
                        idServer.find(',') == std::string::npos && publicKey.find(',') == std::string::npos &&
                        !hasControlCharacter(idServer) && !hasControlCharacter(publicKey) &&
                        password.find('\0') == std::string::npos && password.front() != '-';
    if (!usable) {
        erase(password);
        throw invalid();
    }

    try {
        {
            std::vector<std::string> arguments = {"--config", "host=" + idServer + ",key=" + publicKey};
            ErasedArguments eraseAfterwards(arguments);
            erase(publicKey);
            rustDesk(arguments);
        }
        {
            std::vector<std::string> arguments = {"--password", password};
            ErasedArguments eraseAfterwards(arguments);
            erase(password);
            rustDesk(arguments);
        }
        settings_.store.saveAsRoot(*state);
    } catch (const std::exception& error) {
        erase(password);
        throw LauncherError("No se pudo aplicar la configuración de RustDesk: " + errorDescription(error));
    }
    settings_.log->write("[ENROLL] Configuracion y estado guardados; device=" + state->deviceId + ".");
}

void Agent::pause(std::chrono::seconds duration) {
    // Whole nanoseconds, truncated.
    const double factor = settings_.jitter();
    const auto nanoseconds = static_cast<std::int64_t>(static_cast<double>(duration.count()) * factor * 1e9);
    settings_.clock->sleep(std::chrono::nanoseconds(nanoseconds), stop_);
}

void Agent::run(std::stop_token stop) {
    stop_ = std::move(stop);
    std::size_t failures = 0;
    while (!stop_.stop_requested()) {
        auto state = settings_.store.loadSecretState();
        if (!state || state->status == "REVOKED" || state->deviceToken.empty()) {
            settings_.log->write("[RUN] Sin estado activo; el agente termina.");
            return;
        }
        try {
            heartbeat(*state);
            if (!pollOnce(*state)) return;
            failures = 0;
            pause(settings_.timing.cyclePause);
        } catch (...) {
            if (stop_.stop_requested()) return;
            settings_.log->write("[RUN] " + errorDescription(std::current_exception()));
            const auto& table = settings_.timing.backoff;
            const auto wait = table[std::min(failures, table.size() - 1)];
            ++failures;
            try {
                pause(wait);
            } catch (const CancellationError&) {
                return;
            }
        }
    }
}

void Agent::heartbeat(RemoteSupportState& state) {
    const auto rustDeskVersion = settings_.rustDesk.version();
    const KeswaAPI::Body body = {
        {"launcherVersion", json::Value(settings_.version)},
        {"rustDeskVersion", rustDeskVersion ? std::optional<json::Value>(*rustDeskVersion) : std::nullopt},
        {"accessEnabled", json::Value(state.accessEnabled)},
    };
    const auto answer =
        settings_.portal.postJSON(devicePath(state.deviceId), body, state.deviceToken, settings_.timing.portalTimeout, stop_);
    if (!isSuccess(answer.statusCode)) {
        throw LauncherError("Heartbeat HTTP " + text::fromInteger(answer.statusCode) + ".");
    }
    state.lastSuccessfulContact = settings_.clock->wallNow();
    settings_.store.saveAsRoot(state);
}

bool Agent::pollOnce(RemoteSupportState& state) {
    auto answer = settings_.portal.get(kNextCommandPath, state.deviceToken, settings_.timing.portalTimeout, stop_);
    if (answer.statusCode == 204) return true;
    if (!isSuccess(answer.statusCode)) {
        throw LauncherError("Commands HTTP " + text::fromInteger(answer.statusCode) + ".");
    }
    json::Value command = json::parseAnswer(answer.body, settings_.portal.url(kNextCommandPath).absoluteString(),
                                            json::TopLevel::objectOrArray);
    erase(answer.body);
    if (!command.is_object()) throw LauncherError("Keswa devolvió una orden vacía.");

    const std::string id = textMember(command, "id");
    const std::string type = textMember(command, "type");
    // A command that could never be reported is not carried out either.
    settings_.portal.url(resultPath(id));

    if (const auto stored = state.results.find(id); stored != state.results.end()) {
        return confirm(state, id, stored->second, type);
    }
    RemoteSupportCommandResult result = execute(command, state);
    // The portal's password has served; it goes before anything else runs.
    if (auto payload = command.find("payload"); payload != command.end() && payload->is_object()) {
        if (auto password = payload->find("password"); password != payload->end() && password->is_string()) {
            erase(password->get_ref<std::string&>());
        }
    }
    state.results[id] = result;
    settings_.store.saveAsRoot(state);
    return confirm(state, id, result, type);
}

bool Agent::confirm(RemoteSupportState& state, const std::string& id, const RemoteSupportCommandResult& result,
                    const std::string& type) {
    // The store's encoder writes the result exactly as it is stored (keys
    // without a value left out, invalid UTF-8 replaced).
    KeswaAPI::Body body;
    const auto encoded = json::parse(RemoteSupportStore::encode(result));
    if (encoded && encoded->is_object()) {
        for (const auto& [name, value] : encoded->items()) body[name] = value;
    }
    const auto answer =
        settings_.portal.postJSON(resultPath(id), body, state.deviceToken, settings_.timing.portalTimeout, stop_);
    if (!isSuccess(answer.statusCode)) {
        throw LauncherError("Result HTTP " + text::fromInteger(answer.statusCode) + ".");
    }
    state.lastSuccessfulContact = settings_.clock->wallNow();
    if (type == kRevokeAccess && result.status == "SUCCEEDED") {
        settings_.store.deleteAsRoot();
        settings_.log->write("[RUN] Acceso revocado; se desinstala el agente.");
        disableDaemon();
        return false;
    }
    settings_.store.saveAsRoot(state);
    return true;
}

void Agent::disableDaemon() noexcept {
    std::error_code error;
    std::filesystem::remove(settings_.layout.daemonPlist, error);
    try {
        ProcessOptions options;
        options.timeout = settings_.timing.bootoutLimit;
        options.operation = "launchctl bootout";
        options.captureOutput = true;
        ProcessRunner::runBlocking(settings_.tools.launchctl,
                                   {"bootout", "system/" + std::string(RemoteSupportPaths::daemonLabel)}, options);
    } catch (...) {
        // Nothing to do about it: the property list is gone, so launchd will
        // not start the agent again at the next boot.
    }
}

RemoteSupportCommandResult Agent::failed(std::string code, std::string message) const {
    return RemoteSupportCommandResult{.status = "FAILED",
                                      .completedAt = settings_.clock->wallNow(),
                                      .rustDeskId = std::nullopt,
                                      .errorCode = std::move(code),
                                      .errorMessage = std::move(message)};
}

RemoteSupportCommandResult Agent::execute(const json::Value& command, RemoteSupportState& state) noexcept {
    try {
        static const json::Value emptyPayload = json::Value::object();
        const auto payloadMember = command.find("payload");
        const json::Value& payload =
            payloadMember != command.end() && payloadMember->is_object() ? *payloadMember : emptyPayload;

        static const std::set<std::string> allowedKeys = {"id", "type", "createdAt", "expiresAt", "payload"};
        const auto idMember = command.find("id");
        bool acceptable = idMember != command.end() && idMember->is_string() && !idMember->get_ref<const std::string&>().empty();
        for (const auto& [key, value] : command.items()) acceptable = acceptable && allowedKeys.contains(key);
        for (const auto& [key, value] : payload.items()) acceptable = acceptable && key == "password";
        if (!acceptable) return failed("INVALID_COMMAND", std::string(kUnsupportedFields));

        if (const auto expiresAt = command.find("expiresAt"); expiresAt != command.end() && expiresAt->is_string()) {
            const auto expiry = iso8601::parse(expiresAt->get_ref<const std::string&>());
            if (expiry && *expiry <= settings_.clock->wallNow()) return failed("COMMAND_EXPIRED", "La orden está vencida.");
        }
        if (!settings_.rustDesk.isInstalled()) return failed("RUSTDESK_NOT_FOUND", "RustDesk no está instalado.");

        const std::string type = textMember(command, "type");
        const auto password = payload.find("password");
        const bool hasPassword = password != payload.end();
        if (type == kRotateCredential && hasPassword && password->is_string()) {
            const auto& text = password->get_ref<const std::string&>();
            // execve would cut at a NUL; a leading "-" would read as an option.
            if (!text.empty() && text.find('\0') == std::string::npos && text.front() != '-') {
                return rotate(text, state);
            }
        } else if (type == kRevokeAccess && !hasPassword) {
            return revoke(state);
        }
        return failed("INVALID_COMMAND", std::string(kInvalidTypeOrPayload));
    } catch (const std::exception& error) {
        return failed("RUSTDESK_CONFIG_UPDATE_FAILED", resultMessage(errorDescription(error)));
    } catch (...) {
        return failed("RUSTDESK_CONFIG_UPDATE_FAILED", "Error desconocido.");
    }
}

RemoteSupportCommandResult Agent::rotate(const std::string& password, const RemoteSupportState& state) {
    try {
        std::vector<std::string> arguments = {"--password", password};
        RustDeskCLI::BundleIdentity identity;
        {
            ErasedArguments eraseAfterwards(arguments);
            identity = runTrustedRustDesk(arguments);
        }
        // The read-back runs RustDesk as root too.
        requireSameBundle(identity);
        const std::string id = settings_.rustDesk.getId();
        if (id != state.rustDeskId) {
            return failed("RUSTDESK_CONFIG_VERIFICATION_FAILED", "RustDesk devolvió una identidad inesperada.");
        }
        return RemoteSupportCommandResult{.status = "SUCCEEDED",
                                          .completedAt = settings_.clock->wallNow(),
                                          .rustDeskId = id,
                                          .errorCode = std::nullopt,
                                          .errorMessage = std::nullopt};
    } catch (const std::exception& error) {
        return failed("RUSTDESK_CONFIG_UPDATE_FAILED", resultMessage(errorDescription(error)));
    }
}

RemoteSupportCommandResult Agent::revoke(RemoteSupportState& state) {
    std::array<std::uint8_t, kRevocationPasswordBytes> bytes{};
    if (!settings_.randomBytes(bytes)) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        // Never a password from a buffer the source did not fill.
        return failed("RUSTDESK_CONFIG_UPDATE_FAILED", "No se pudo generar una contraseña aleatoria.");
    }
    std::vector<std::string> arguments = {"--password", base64::encode(bytes)};
    OPENSSL_cleanse(bytes.data(), bytes.size());
    std::exception_ptr error;
    {
        ErasedArguments eraseAfterwards(arguments);
        try {
            runTrustedRustDesk(arguments);
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (error) {
        return failed("RUSTDESK_CONFIG_UPDATE_FAILED", resultMessage(errorDescription(error)));
    }
    state.accessEnabled = false;
    return RemoteSupportCommandResult{.status = "SUCCEEDED",
                                      .completedAt = settings_.clock->wallNow(),
                                      .rustDeskId = state.rustDeskId,
                                      .errorCode = std::nullopt,
                                      .errorMessage = std::nullopt};
}

std::string Agent::resultMessage(std::string_view description) {
    // prefixCharacters never cuts inside a sequence and replaces invalid bytes.
    return text::prefixCharacters(description, kMessageLimit);
}

void Agent::rustDesk(const std::vector<std::string>& arguments) { runTrustedRustDesk(arguments); }

void Agent::requireSameBundle(const RustDeskCLI::BundleIdentity& identity) const {
    if (settings_.rustDesk.rootOwnedIdentity() != identity) throw LauncherError(std::string(kUntrusted));
}

RustDeskCLI::BundleIdentity Agent::runTrustedRustDesk(const std::vector<std::string>& arguments) {
    // The identity is taken before the (slow) signature check, so a swap
    // while codesign runs is caught at the first run too.
    const auto identity = settings_.rustDesk.rootOwnedIdentity();
    if (!identity || !settings_.rustDesk.isTrustedForRoot()) throw LauncherError(std::string(kUntrusted));

    ProcessOptions options;
    options.timeout = settings_.timing.rustDeskAttemptLimit;
    options.operation = "RustDesk " + (arguments.empty() ? std::string() : arguments.front());
    options.captureOutput = true;
    const auto& pauses = settings_.timing.rustDeskRetryPauses;
    std::exception_ptr lastError;
    for (std::size_t attempt = 0; attempt <= pauses.size(); ++attempt) {
        requireSameBundle(*identity);
        try {
            const ProcessResult result =
                ProcessRunner::runBlocking(settings_.layout.rustDeskExecutable, arguments, options);
            if (result.exitCode == 0) return *identity;
            lastError = std::make_exception_ptr(
                LauncherError("RustDesk terminó con el código " + text::fromInteger(result.exitCode) + "."));
        } catch (...) {
            lastError = std::current_exception();
        }
        if (attempt < pauses.size()) settings_.clock->sleep(pauses[attempt], stop_);
    }
    throw LauncherError("RustDesk no pudo aplicar la configuración: " + errorDescription(lastError));
}

}  // namespace orvenkast
