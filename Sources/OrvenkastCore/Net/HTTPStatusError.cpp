/*
 * Keeps an error answer's status, URL, summary and raw bytes, and builds the user's message from
 * the first three alone.
 */
#include "Net/HTTPStatusError.hpp"

#include "Foundation/Text.hpp"

namespace orvenkast {

HTTPStatusError::HTTPStatusError(int statusCode, URL url, std::string body, std::string rawBody)
    : statusCode_(statusCode), url_(std::move(url)), body_(std::move(body)), rawBody_(std::move(rawBody)) {
    // Without the size check, resize would pad a shorter body with NULs; the cut counts bytes, so
    // it may split a UTF-8 sequence.
    if (rawBody_.size() > rawBodyLimit) rawBody_.resize(rawBodyLimit);
}

// An empty summary gives the fixed phrase even when rawBody_ holds bytes.
std::string HTTPStatusError::userDescription() const {
    // A summary may end in its "…", one character past the limit.
    return "HTTP " + text::fromInteger(statusCode_) + " en " + url_.absoluteString() + ". Respuesta: " +
           (body_.empty() ? std::string("sin detalle en la respuesta")
                          : text::quotedForMessage(body_, summaryCharacterLimit + 1));
}

}  // namespace orvenkast
