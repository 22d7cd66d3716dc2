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

/// True when the path part of a URL text (what comes before any "?" or "#")
/// holds a segment that a server could take for a step out of its folder:
/// "." or "..", also written with "%2E" in either case, or a segment
/// holding a "\" or an encoded "/" or "\" ("%2F", "%5C", either case),
/// which some servers decode before they resolve dot segments. Ids put into
/// a path with `percentEncode` never hold one unless they hold "/" or "\".
bool hasAmbiguousPathSegment(std::string_view urlText);

/// The folder of a URL: its text, in the form curl writes it, up to and
/// including the last "/" of its path, without query or fragment
/// ("https://h/api/x?q" → "https://h/api/", "https://h" → "https://h/").
/// No value when the URL does not parse again.
std::optional<std::string> folderOf(const URL& url);

/// True when `candidate` lies in the folder of `base` (`folderOf`): the same
/// scheme, user part, host and port, written the same way, and a path that
/// begins with the folder's path and continues without an ambiguous segment
/// (`hasAmbiguousPathSegment`). The check for a URL that may carry a
/// credential: a base ".../api/" keeps it below "/api/". Pure.
bool isInFolder(const URL& candidate, const URL& base);

}  // namespace orvenkast
