#pragma once
// An absolute URL value. libcurl's URL API checks the syntax; the text is kept
// as given, so "https://host/orvenkast" keeps its missing trailing slash.

#include <optional>
#include <string>
#include <string_view>

namespace orvenkast {

class URL {
public:
    /// An absolute URL with a scheme and a host (or a file URL), else no value.
    static std::optional<URL> parse(std::string_view text);
    /// Like parse, for texts the program builds itself; throws LauncherError
    /// when the text does not parse.
    static URL fromTrusted(std::string_view text);

    const std::string& absoluteString() const { return text_; }
    std::string scheme() const;  ///< lower case
    std::string host() const;    ///< as curl reports it ("[::1]" for IPv6)
    std::optional<int> port() const;
    std::string path() const;    ///< still percent-encoded; "" when there is none
    std::optional<std::string> query() const;

    /// Appends one path segment, percent-encoding everything but the
    /// unreserved characters, so "/", "?", "#", "%" and blanks in outside
    /// input stay inside the segment. A "/" is inserted where needed.
    URL appendingPathComponent(std::string_view segment) const;
    /// Appends a relative path of several segments: each "/"-separated piece
    /// is percent-encoded as by appendingPathComponent.
    URL appendingPath(std::string_view relativePath) const;
    /// Resolves a relative reference against this URL (RFC 3986).
    std::optional<URL> resolving(std::string_view reference) const;

    /// http with a loopback host (127.0.0.0/8, ::1, localhost), or https with any host.
    bool isSecureOrLoopback() const;
    bool hasLoopbackHost() const;

    friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }

private:
    explicit URL(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

/// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ (upper-case hex).
std::string percentEncode(std::string_view value);

}  // namespace orvenkast
