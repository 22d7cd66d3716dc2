#pragma once
// The "check-implementation" request to an implementation's ERP server, and
// the two ways its answer is read: the start-up asks whether the server
// still knows a listed implementation, the add dialog searches for one by
// the name the user typed.
//
// The request: GET <base>/check-implementation?iname=<name>, the name
// percent-encoded outside ALPHA DIGIT - . _ ~ (so "+", "&", "=" and "#"
// reach the server as typed), `HTTP::request`'s headers, no bearer and no
// body, sent with `HTTP::send` on a session of 12 s without a byte and 60 s
// in all.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Erp/ErpAddress.hpp"
#include "Foundation/URL.hpp"
#include "Models/ImplementationKey.hpp"
#include "Net/HTTP.hpp"

namespace orvenkast {

/// Holds no state between calls; every operation blocks and may run on any
/// thread, several at once. None runs on the Qt main thread.
class ImplementationCheck {
public:
    struct Settings {
        /// The ERP server of an implementation (environment, name); blocks
        /// for name lookups, never throws.
        std::function<ErpAddress::Resolution(std::string_view environment, std::string_view name)> erpAddress;
        /// The request's limits: without a byte, and in all.
        std::chrono::milliseconds requestTimeout{12000};
        std::chrono::milliseconds resourceTimeout{60000};

        /// `ErpAddress::shared().resolve`, 12 s and 60 s.
        static Settings builtIn();
    };

    /// What a search found: the answer's texts as `Implementation::fromJSON`
    /// reads them (the name trimmed, the enterprise name defaulting to it).
    struct Found {
        std::string iname;
        std::string enterpriseName;
        std::string city;
        bool operator==(const Found&) const = default;
    };

    /// How a search ended.
    struct SearchResult {
        /// Building or sending the request failed; the process is offline now.
        bool failed = false;
        /// The implementation of a 2xx answer whose body is a JSON object
        /// that `Implementation::fromJSON` reads; none for anything else.
        std::optional<Found> found;
    };

    explicit ImplementationCheck(Settings settings);

    const Settings& settings() const { return settings_; }

    /// The server's address for (environment, name), by `Settings::erpAddress`.
    ErpAddress::Resolution resolve(std::string_view environment, std::string_view name) const;

    /// The start-up's question, one request to `base` for the key's name:
    /// true when the server says it does not know it, that is status 404,
    /// or a 2xx JSON object whose name (`Implementation::nameField`) is
    /// missing, no text, or another name ignoring case. False for anything
    /// else: another status, a body that is no JSON object, a transport
    /// failure (which marks the process offline when it means no network,
    /// `HTTP::isConnectivityError`). Never throws.
    bool isUnknown(const ImplementationKey& key, const URL& base, std::stop_token stop = {}) const;

    /// The add dialog's search: the server of (environment, name) (its URL
    /// whatever the resolution's source), then one request. Any failure of
    /// building or sending, not only a missing network, marks the process
    /// offline (`Connectivity::markOffline`, here on the calling thread) and
    /// ends `failed`. Never throws.
    SearchResult search(std::string_view environment, std::string_view name, std::stop_token stop = {}) const;

    /// base + "/check-implementation?iname=" + the name percent-encoded.
    /// Throws LauncherError when the result does not parse as a URL.
    static URL requestURL(const URL& base, std::string_view name);
    /// `HTTP::session(requestTimeout, resourceTimeout)`.
    HTTP::Session session() const;

private:
    /// Sends the request; throws what building or sending throws.
    HTTP::Response ask(const URL& base, std::string_view name, std::stop_token stop) const;

    Settings settings_;
};

}  // namespace orvenkast
