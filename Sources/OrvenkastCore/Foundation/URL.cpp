#include "Foundation/URL.hpp"

#include <memory>
#include <new>

#include "Foundation/CurlLibrary.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"

namespace orvenkast {
namespace {

struct HandleDeleter {
    void operator()(CURLU* handle) const { curlLibrary::functions().urlCleanup(handle); }
};
using Handle = std::unique_ptr<CURLU, HandleDeleter>;

Handle parseHandle(const std::string& text) {
    const curlLibrary::Functions& curl = curlLibrary::functions();
    Handle handle(curl.url());
    if (!handle) return nullptr;
    // Non-supported schemes are allowed so that "file:" parses; the HTTP
    // client restricts the protocols it speaks on its own.
    if (curl.urlSet(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return nullptr;
    }
    return handle;
}

std::optional<std::string> getPart(CURLU* handle, CURLUPart part, unsigned int flags = 0) {
    const curlLibrary::Functions& curl = curlLibrary::functions();
    char* value = nullptr;
    if (curl.urlGet(handle, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl.freeMemory(value);
    return out;
}

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    const auto octets = text::split(host, ".");
    if (octets.size() != 4 || octets[0] != "127") return false;
    for (const auto& octet : octets) {
        if (octet.empty() || octet.size() > 3) return false;
        const auto value = text::toInteger<int>(octet);
        if (!value || *value > 255) return false;
    }
    return true;
}

bool isAlphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// "http" or "https", "://", a host of dot-separated labels of letters,
// digits and inner hyphens (or "[::1]"), a port from 1 to 65535 without a
// leading zero, and a path of unreserved characters only: a shape that
// libcurl accepts whatever its version, judged without it. The deployment's
// server addresses and the folders built from them have it, so the
// addresses the launcher reads before its first frame need no libcurl
// (CurlLibrary.hpp); any other text goes to libcurl.
bool hasPlainServerShape(std::string_view text) {
    std::size_t at = text.starts_with("https://") ? 8 : text.starts_with("http://") ? 7 : 0;
    if (at == 0) return false;
    if (text.substr(at).starts_with("[::1]")) {
        at += 5;
    } else {
        bool labelStart = true;
        for (; at < text.size() && text[at] != ':' && text[at] != '/'; ++at) {
            const char c = text[at];
            const bool labelEnd = at + 1 == text.size() || text[at + 1] == '.' || text[at + 1] == ':' ||
                                  text[at + 1] == '/';
            if (c == '.' && !labelStart) {
                labelStart = true;
                continue;
            }
            if (!(isAlphanumeric(c) || (c == '-' && !labelStart && !labelEnd))) return false;
            labelStart = false;
        }
        if (labelStart) return false;  // no host, or one ending in "."
    }
    if (at < text.size() && text[at] == ':') {
        const std::size_t digits = text.find('/', at + 1) == std::string_view::npos ? text.size() - at - 1
                                                                                  : text.find('/', at + 1) - at - 1;
        const auto port = text::toInteger<int>(text.substr(at + 1, digits));
        if (digits == 0 || digits > 5 || text[at + 1] == '0' || !port || *port < 1 || *port > 65535) return false;
        at += 1 + digits;
    }
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (!(isAlphanumeric(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')) return false;
    }
    return true;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        // Control characters and blanks never belong in a URL we accept.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
    }
    if (hasPlainServerShape(text)) return URL(std::string(text));
    std::string owned(text);
    Handle handle = parseHandle(owned);
    if (!handle) return std::nullopt;
    const auto scheme = getPart(handle.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    if (*scheme != "file") {
        const auto host = getPart(handle.get(), CURLUPART_HOST);
        if (!host || host->empty()) return std::nullopt;
    }
    return URL(std::move(owned));
}

URL URL::fromTrusted(std::string_view text) {
    auto url = parse(text);
    if (!url) throw LauncherError("La dirección no es válida: " + std::string(text));
    return *url;
}

std::string URL::scheme() const {
    Handle handle = parseHandle(text_);
    return handle ? text::asciiLowercased(getPart(handle.get(), CURLUPART_SCHEME).value_or("")) : "";
}

std::string URL::host() const {
    Handle handle = parseHandle(text_);
    return handle ? getPart(handle.get(), CURLUPART_HOST).value_or("") : "";
}

std::optional<int> URL::port() const {
    Handle handle = parseHandle(text_);
    if (!handle) return std::nullopt;
    const auto port = getPart(handle.get(), CURLUPART_PORT);
    if (!port) return std::nullopt;
    return text::toInteger<int>(*port);
}

std::string URL::path() const {
    Handle handle = parseHandle(text_);
    if (!handle) return "";
    // curl reports "/" for a URL without a path; keep the text's own view.
    const auto path = getPart(handle.get(), CURLUPART_PATH).value_or("");
    const auto schemeEnd = text_.find("://");
    if (path == "/" && schemeEnd != std::string::npos &&
        text_.find('/', schemeEnd + 3) == std::string::npos) {
        return "";
    }
    return path;
}

std::optional<std::string> URL::query() const {
    Handle handle = parseHandle(text_);
    if (!handle) return std::nullopt;
    return getPart(handle.get(), CURLUPART_QUERY);
}

URL URL::appendingPathComponent(std::string_view segment) const {
    // "." and ".." would be dot segments that climb out of the base path.
    const std::string encoded = segment == "." ? "%2E" : segment == ".." ? "%2E%2E" : percentEncode(segment);
    // Judged on the text: curl reports no query or fragment for a bare "?"
    // or "#", after which an appended segment would land in them.
    if (text_.find_first_of("?#") == std::string::npos) {
        // Keep the text as given and add to its end; a URL's text always
        // parses, and so does the text with an encoded segment after it.
        if (!text_.empty() && text_.back() == '/') return URL(text_ + encoded);
        return URL(text_ + "/" + encoded);
    }
    Handle handle = parseHandle(text_);
    if (!handle) throw std::bad_alloc();  // the text parsed before: only memory can fail
    std::string path = getPart(handle.get(), CURLUPART_PATH).value_or("/");
    if (path.empty() || path.back() != '/') path.push_back('/');
    path += encoded;
    curlLibrary::functions().urlSet(handle.get(), CURLUPART_PATH, path.c_str(), 0);
    return URL(getPart(handle.get(), CURLUPART_URL).value_or(text_));
}

URL URL::appendingPath(std::string_view relativePath) const {
    URL result = *this;
    for (const auto& piece : text::split(relativePath, "/")) {
        result = result.appendingPathComponent(piece);
    }
    return result;
}

std::optional<URL> URL::resolving(std::string_view reference) const {
    Handle handle = parseHandle(text_);
    if (!handle) return std::nullopt;
    const std::string ref(reference);
    if (curlLibrary::functions().urlSet(handle.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return std::nullopt;
    }
    const auto resolved = getPart(handle.get(), CURLUPART_URL);
    if (!resolved) return std::nullopt;
    return parse(*resolved);
}

bool URL::hasLoopbackHost() const { return isLoopbackHost(host()); }

bool URL::isSecureOrLoopback() const {
    const std::string s = scheme();
    if (s == "https") return true;
    return s == "http" && hasLoopbackHost();
}

std::string percentEncode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

bool hasAmbiguousPathSegment(std::string_view urlText) {
    const std::string_view path = urlText.substr(0, urlText.find_first_of("?#"));
    if (path.find('\\') != std::string_view::npos) return true;
    for (const auto& segment : text::split(path, "/")) {
        const std::string lowered = text::asciiLowercased(segment);
        if (lowered == "." || lowered == ".." || lowered == "%2e" || lowered == "%2e%2e" || lowered == ".%2e" ||
            lowered == "%2e.") {
            return true;
        }
        if (lowered.find("%2f") != std::string::npos || lowered.find("%5c") != std::string::npos) return true;
    }
    return false;
}

std::optional<std::string> folderOf(const URL& url) {
    // Written the way the resolver writes it, so that two URLs compare
    // like with like.
    const auto normal = url.resolving(url.absoluteString());
    if (!normal) return std::nullopt;
    std::string text = normal->absoluteString();
    text = text.substr(0, text.find_first_of("?#"));
    const std::size_t authority = text.find("://");
    const std::size_t pathStart = authority == std::string::npos ? std::string::npos : text.find('/', authority + 3);
    if (pathStart == std::string::npos) return text + "/";
    return text.substr(0, text.rfind('/') + 1);
}

bool isInFolder(const URL& candidate, const URL& base) {
    const auto folder = folderOf(base);
    const auto normal = candidate.resolving(candidate.absoluteString());
    if (!folder || !normal) return false;
    const std::string& text = normal->absoluteString();
    if (!text.starts_with(*folder)) return false;
    return !hasAmbiguousPathSegment(std::string_view(text).substr(folder->size()));
}

}  // namespace orvenkast
