#include "Erp/ErpAddress.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>

#include "Config/AppConfig.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/UUID.hpp"

namespace orvenkast {
namespace {

/// Shared between one waiting caller and its lookup thread. The thread may
/// outlive the caller; it then writes into this state and nobody reads it.
struct LookupState {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    ErpAddress::Lookup outcome = ErpAddress::Lookup::unknown;
};

bool isLabelCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

URL httpsURL(const std::string& host) { return URL::fromTrusted("https://" + host); }

}  // namespace

ErpAddress::Options ErpAddress::builtInOptions() {
    return Options{std::string(AppConfig::erpDomain()), &ErpAddress::systemLookup, std::chrono::milliseconds(3000)};
}

ErpAddress::ErpAddress(Options options) : options_(std::move(options)) {
    if (!options_.lookup) options_.lookup = &ErpAddress::systemLookup;
}

ErpAddress& ErpAddress::shared() {
    static ErpAddress* instance = new ErpAddress(builtInOptions());  // never destroyed: lookups may outlive exit
    return *instance;
}

std::string ErpAddress::zone(std::string_view environment, std::string_view domain) {
    return (environment == "DEV" ? std::string("erp-dev.") : std::string("erp.")) + std::string(domain);
}

std::optional<std::string> ErpAddress::label(std::string_view implementation) {
    const std::string candidate = text::asciiLowercased(text::trimCharacters(implementation, " \t"));
    if (candidate.empty() || candidate.size() > 63) return std::nullopt;
    if (candidate.front() == '-' || candidate.back() == '-') return std::nullopt;
    for (char c : candidate) {
        if (!isLabelCharacter(c)) return std::nullopt;
    }
    return candidate;
}

ErpAddress::Lookup ErpAddress::systemLookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    Lookup outcome = Lookup::unknown;
    if (status == EAI_NONAME) {
        outcome = Lookup::notFound;
    } else if (status == 0 && list != nullptr) {
        outcome = Lookup::found;
    }
    if (list != nullptr) freeaddrinfo(list);
    return outcome;
}

ErpAddress::Lookup ErpAddress::lookupWithTimeLimit(const std::string& host) const {
    auto state = std::make_shared<LookupState>();
    try {
        // getaddrinfo cannot be cancelled, so the thread is detached and the
        // caller simply stops waiting for it. It owns copies of everything.
        std::thread([state, lookup = options_.lookup, host] {
            Lookup outcome = Lookup::unknown;
            try {
                outcome = lookup(host);
            } catch (...) {
                outcome = Lookup::unknown;
            }
            std::lock_guard guard(state->lock);
            state->outcome = outcome;
            state->finished = true;
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return Lookup::unknown;  // no thread to be had: as good as a failed lookup
    }
    std::unique_lock guard(state->lock);
    if (!state->done.wait_for(guard, options_.lookupTimeLimit, [&] { return state->finished; })) {
        return Lookup::unknown;
    }
    return state->outcome;
}

bool ErpAddress::isHonestResolver(const std::string& zone) {
    {
        std::lock_guard guard(lock_);
        if (auto entry = honestResolver_.find(zone); entry != honestResolver_.end()) return entry->second;
    }
    std::string token;
    try {
        for (char c : makeUUID()) {
            if (c != '-') token.push_back(c);
        }
    } catch (const LauncherError&) {
        return true;  // no random name to probe with: as if the probe went unanswered
    }
    const Lookup probe = lookupWithTimeLimit("ov-nx-" + text::asciiLowercased(token) + "." + zone);
    // Without a definite answer the zone gets the benefit of the doubt (TLS
    // still guards the connection) and is asked again next time.
    if (probe == Lookup::unknown) return true;
    const bool honest = probe == Lookup::notFound;
    std::lock_guard guard(lock_);
    honestResolver_[zone] = honest;
    return honest;
}

ErpAddress::Resolution ErpAddress::resolve(std::string_view environment, std::string_view implementation) {
    const std::string zoneHost = zone(environment, options_.domain);
    const URL fallback = httpsURL(zoneHost);
    const auto hostLabel = label(implementation);
    if (!hostLabel) return {fallback, Source::nameDoesNotExist};
    const std::string host = *hostLabel + "." + zoneHost;
    {
        std::lock_guard guard(lock_);
        if (resolved_.count(host) != 0) return {httpsURL(host), Source::implementationName};
    }
    switch (lookupWithTimeLimit(host)) {
        case Lookup::notFound:
            return {fallback, Source::nameDoesNotExist};
        case Lookup::unknown:
            return {fallback, Source::lookupFailed};
        case Lookup::found:
            break;
    }
    if (!isHonestResolver(zoneHost)) return {fallback, Source::lookupFailed};
    {
        std::lock_guard guard(lock_);
        resolved_.insert(host);
    }
    return {httpsURL(host), Source::implementationName};
}

URL ErpAddress::baseURL(std::string_view environment, std::string_view implementation) {
    return resolve(environment, implementation).url;
}

void ErpAddress::resetCaches() {
    std::lock_guard guard(lock_);
    resolved_.clear();
    honestResolver_.clear();
}

}  // namespace orvenkast
