#pragma once
// Which ERP server the launcher talks to for an implementation: the
// implementation's own host inside its environment's zone ("acme.erp.<domain>")
// when the name service says that host exists and the name service can be
// trusted, otherwise the zone's own host ("erp.<domain>"), which serves every
// implementation of the environment.
//
// A name service that answers for names that do not exist (captive portals,
// "helpful" ISP resolvers) would make every implementation look like it has
// its own host; a probe of a made-up name under the zone tells such resolvers
// apart, once per zone and process.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Foundation/URL.hpp"

namespace orvenkast {

class ErpAddress {
public:
    /// Why a resolution chose its URL.
    enum class Source {
        /// The implementation's own host exists under a trusted name service.
        implementationName,
        /// The host does not exist, or the name cannot be a host label; the URL is the zone's.
        nameDoesNotExist,
        /// Whether the host exists could not be settled (time-out, failure, or a
        /// name service that answers for made-up names); the URL is the zone's.
        lookupFailed,
    };

    struct Resolution {
        URL url;
        Source source;
        friend bool operator==(const Resolution&, const Resolution&) = default;
    };

    /// The outcome of one name lookup.
    enum class Lookup { found, notFound, unknown };

    /// One blocking name lookup of a host. It may block for as long as it
    /// likes: the resolver abandons it after `lookupTimeLimit`. It runs on a
    /// thread of its own and may outlive the resolver, so it must own (or
    /// share) everything it touches.
    using LookupFunction = std::function<Lookup(const std::string& host)>;

    struct Options {
        /// The maker's domain under which "erp." and "erp-dev." lie.
        std::string domain;
        LookupFunction lookup;
        std::chrono::milliseconds lookupTimeLimit{3000};
    };

    /// The deployment's domain, the system's name service and 3 s per lookup.
    static Options builtInOptions();

    explicit ErpAddress(Options options);
    ErpAddress(const ErpAddress&) = delete;
    ErpAddress& operator=(const ErpAddress&) = delete;

    /// The process-wide resolver with the built-in options; its caches live
    /// until the process ends.
    static ErpAddress& shared();

    /// Resolves the base URL ("https://host", no path, no trailing slash) of
    /// an implementation's ERP server. Blocks for up to two lookup time limits
    /// (about 6 s) and never on the Qt main thread; none once the host was
    /// trusted. Any thread, several at once. Never throws for a lookup
    /// failure (only std::bad_alloc and the like).
    Resolution resolve(std::string_view environment, std::string_view implementation);
    /// The `url` of `resolve`.
    URL baseURL(std::string_view environment, std::string_view implementation);

    /// Forgets the trusted hosts and the zones' honesty (for tests).
    void resetCaches();

    /// "erp-dev.<domain>" for exactly "DEV", else "erp.<domain>".
    static std::string zone(std::string_view environment, std::string_view domain);
    /// The host label of an implementation name: blanks and tabs trimmed at
    /// both ends, ASCII lower-cased, then 1 to 63 of [a-z0-9-] that neither
    /// begin nor end with "-" (the whole text; a line break is never
    /// tolerated). No value when the name cannot be a label.
    static std::optional<std::string> label(std::string_view implementation);

    /// The system's name service: getaddrinfo for a stream socket of any
    /// family. EAI_NONAME is `notFound`, at least one address is `found`,
    /// anything else `unknown`. Blocks without limit.
    static Lookup systemLookup(const std::string& host);

private:
    /// Runs the lookup on a thread of its own and waits at most the time
    /// limit; a late answer goes only into that lookup's own shared state.
    Lookup lookupWithTimeLimit(const std::string& host) const;
    bool isHonestResolver(const std::string& zone);

    Options options_;
    mutable std::mutex lock_;
    std::set<std::string> resolved_;
    std::map<std::string, bool> honestResolver_;
};

}  // namespace orvenkast
