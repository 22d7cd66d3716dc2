#pragma once
// An HTTP answer outside 2xx (or an answer that was not HTTP at all).

#include <cstddef>
#include <string>

#include "Foundation/Errors.hpp"
#include "Foundation/URL.hpp"

namespace orvenkast {

class HTTPStatusError : public Error {
public:
    /// How much of the raw body is kept, so that callers can read a refusal
    /// code from a body longer than its summary.
    static constexpr std::size_t rawBodyLimit = 64 * 1024;
    /// How many characters a summarised body (`HTTP::summarize`) keeps
    /// before its "…".
    static constexpr std::size_t summaryCharacterLimit = 800;

    /// `body` is the summary (`HTTP::summarize`) shown in messages;
    /// `rawBody` the answer's first bytes as received (cut to rawBodyLimit).
    HTTPStatusError(int statusCode, URL url, std::string body, std::string rawBody = {});

    /// The HTTP status; 0 when the answer was not an HTTP response.
    int statusCode() const { return statusCode_; }
    /// The URL that was requested (before any redirect).
    const URL& url() const { return url_; }
    const std::string& body() const { return body_; }
    const std::string& rawBody() const { return rawBody_; }

    std::string typeName() const override { return "HTTPStatusError"; }
    /// "HTTP <status> en <url>. Respuesta: <body>", with "sin detalle en la
    /// respuesta" in place of an empty body. The body is server text: its
    /// control characters show as U+FFFD (`text::quotedForMessage`) and it
    /// is cut as a summary is, even when the caller passed it unsummarised.
    std::string userDescription() const override;

private:
    int statusCode_;
    URL url_;
    std::string body_;
    std::string rawBody_;
};

}  // namespace orvenkast
