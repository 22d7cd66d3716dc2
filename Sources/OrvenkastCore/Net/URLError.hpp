#pragma once
// The transport error of the HTTP client: the request got no usable HTTP
// answer (no network, host not found, time-out, TLS failure, connection
// lost, cancelled, bad URL). Statuses outside 2xx are HTTPStatusError.

#include <string>

#include "Foundation/Errors.hpp"

namespace orvenkast {

enum class URLErrorCode {
    cancelled,
    badURL,
    unsupportedURL,
    timedOut,
    cannotFindHost,
    cannotConnectToHost,
    networkConnectionLost,
    dnsLookupFailed,
    notConnectedToInternet,
    internationalRoamingOff,
    dataNotAllowed,
    secureConnectionFailed,
    cannotLoadFromNetwork,
    serverCertificateUntrusted,
    badServerResponse,
    httpTooManyRedirects,
    unknown,
};

/// The name of a code as it appears in logs ("timedOut").
std::string urlErrorCodeName(URLErrorCode code);
/// Our own short Spanish text for a code ("Se agotó el tiempo de espera.").
std::string describeURLErrorCode(URLErrorCode code);

class URLError : public Error {
public:
    /// `url` is the URL that was requested; `transportCode` and `detail` are
    /// the HTTP stack's own code and English text, kept for diagnostics only.
    URLError(URLErrorCode code, std::string url, int transportCode = 0, std::string detail = {});

    URLErrorCode code() const { return code_; }
    const std::string& url() const { return url_; }
    int transportCode() const { return transportCode_; }
    const std::string& detail() const { return detail_; }

    std::string typeName() const override { return "URLError"; }
    /// "<Spanish text of the code> (<url>)", e.g. "No se pudo conectar con
    /// el servidor. (http://127.0.0.1:9/x)".
    std::string userDescription() const override;

private:
    URLErrorCode code_;
    std::string url_;
    int transportCode_;
    std::string detail_;
};

}  // namespace orvenkast
