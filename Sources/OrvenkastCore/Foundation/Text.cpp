#include "Foundation/Text.hpp"

namespace orvenkast::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
    char32_t codePoint;
    std::size_t length;  // bytes consumed, at least 1
    bool valid;
};

// Decodes the sequence at `i`. An ill-formed sequence consumes its maximal
// subpart: the longest prefix that could still have begun a valid sequence.
Decoded decodeAt(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t need;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    char32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {kReplacement, 1, false};
    }

    std::size_t k = i + 1;
    for (std::size_t n = 0; n < need; ++n, ++k) {
        if (k >= s.size()) return {kReplacement, k - i, false};
        const unsigned char c = byte(k);
        const unsigned char lo = n == 0 ? low : 0x80;
        const unsigned char hi = n == 0 ? high : 0xBF;
        if (c < lo || c > hi) return {kReplacement, k - i, false};
        value = (value << 6) | (c & 0x3F);
    }
    return {value, need + 1, true};
}

// Appends the sequence decoded at `i`: its bytes when valid, else U+FFFD.
void appendDecoded(std::string& out, std::string_view s, std::size_t i, const Decoded& d) {
    if (d.valid) {
        out.append(s.substr(i, d.length));
    } else {
        appendUTF8(out, kReplacement);
    }
}

// Appends the sequence at `i` as appendDecoded does; returns its length.
std::size_t appendSanitizedAt(std::string& out, std::string_view s, std::size_t i) {
    const Decoded d = decodeAt(s, i);
    appendDecoded(out, s, i, d);
    return d.length;
}

bool isASCIISpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

void appendUTF8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encodeUTF8(std::u32string_view codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints) appendUTF8(out, c);
    return out;
}

bool isValidUTF8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decodeAt(bytes, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

std::string sanitizeUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        i += appendSanitizedAt(out, bytes, i);
    }
    return out;
}

std::u32string decodeUTF8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decodeAt(bytes, i);
        out.push_back(d.codePoint);
        i += d.length;
    }
    return out;
}

std::string trim(std::string_view value) {
    const std::u32string points = decodeUTF8(value);
    std::size_t begin = 0, end = points.size();
    while (begin < end && isWhiteSpace(points[begin])) ++begin;
    while (end > begin && isWhiteSpace(points[end - 1])) --end;
    if (begin == 0 && end == points.size() && isValidUTF8(value)) return std::string(value);
    return encodeUTF8(std::u32string_view(points).substr(begin, end - begin));
}

std::string trimCharacters(std::string_view value, std::string_view characters) {
    const auto begin = value.find_first_not_of(characters);
    if (begin == std::string_view::npos) return {};
    const auto end = value.find_last_not_of(characters);
    return std::string(value.substr(begin, end - begin + 1));
}

std::string collapseWhiteSpace(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    bool pendingBlank = false;
    for (std::size_t i = 0; i < value.size();) {
        const unsigned char lead = static_cast<unsigned char>(value[i]);
        if (lead < 0x80) {
            if (isASCIISpace(lead)) {
                pendingBlank = true;
            } else {
                if (pendingBlank && !out.empty()) out.push_back(' ');
                pendingBlank = false;
                out.push_back(static_cast<char>(lead));
            }
            ++i;
            continue;
        }
        const Decoded d = decodeAt(value, i);
        if (isWhiteSpace(d.codePoint)) {
            pendingBlank = true;
        } else {
            if (pendingBlank && !out.empty()) out.push_back(' ');
            pendingBlank = false;
            appendDecoded(out, value, i, d);
        }
        i += d.length;
    }
    return out;
}

std::vector<std::string> split(std::string_view value, std::string_view separator) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        pieces.emplace_back(value);
        return pieces;
    }
    std::size_t start = 0;
    while (true) {
        const auto found = value.find(separator, start);
        if (found == std::string_view::npos) {
            pieces.emplace_back(value.substr(start));
            return pieces;
        }
        pieces.emplace_back(value.substr(start, found - start));
        start = found + separator.size();
    }
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out.append(separator);
        out.append(pieces[i]);
    }
    return out;
}

std::size_t characterCount(std::string_view value) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < value.size(); ++count) {
        if (static_cast<unsigned char>(value[i]) < 0x80) {
            ++i;
        } else {
            i += decodeAt(value, i).length;
        }
    }
    return count;
}

std::string prefixCharacters(std::string_view value, std::size_t count) {
    std::string out;
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < value.size(); ++n) {
        i += appendSanitizedAt(out, value, i);
    }
    return out;
}

std::string quotedForMessage(std::string_view serverText, std::size_t characterLimit) {
    const std::string cut = characterCount(serverText) <= characterLimit
                                ? sanitizeUTF8(serverText)
                                : prefixCharacters(serverText, characterLimit) + "…";
    std::string result;
    result.reserve(cut.size());
    for (std::size_t i = 0; i < cut.size();) {
        const Decoded d = decodeAt(cut, i);  // valid: `cut` is sanitised
        const char32_t c = d.codePoint;
        const bool control = (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F);
        if (control) {
            appendUTF8(result, kReplacement);
        } else {
            result.append(cut, i, d.length);
        }
        i += d.length;
    }
    return result;
}

bool startsWith(std::string_view value, std::string_view prefix) {
    return value.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view value, std::string_view suffix) {
    return value.size() >= suffix.size() && value.substr(value.size() - suffix.size()) == suffix;
}

std::string asciiLowercased(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string asciiUppercased(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace orvenkast::text
