#include "Release/ReleaseManifest.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

#include "Digest/FileHash.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"

namespace orvenkast::ReleaseManifest {
namespace {

constexpr std::string_view outsideFolderMessage = "El manifiesto contiene una ruta fuera de la carpeta de instalación.";

bool isControlCharacterAt(std::string_view path, std::size_t index) {
    const auto byte = static_cast<unsigned char>(path[index]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
    return byte == 0xC2 && index + 1 < path.size() && static_cast<unsigned char>(path[index + 1]) >= 0x80 &&
           static_cast<unsigned char>(path[index + 1]) <= 0x9F;
}

// Server text quoted in a message: long enough to recognise, short enough to
// show in a dialog whatever the server sent. Control characters (a NUL would
// end the text early, an escape would reach a terminal reading the log)
// become U+FFFD; tabs stay. The result is always valid UTF-8.
constexpr std::size_t quotedCharacterLimit = 300;

}  // namespace

std::string quotedForMessage(std::string_view serverText) {
    std::string cut = text::characterCount(serverText) <= quotedCharacterLimit
                          ? text::sanitizeUTF8(serverText)
                          : text::prefixCharacters(serverText, quotedCharacterLimit) + "…";
    std::string result;
    result.reserve(cut.size());
    for (std::size_t index = 0; index < cut.size(); ++index) {
        if (cut[index] != '\t' && isControlCharacterAt(cut, index)) {
            result += "\xEF\xBF\xBD";
            if (static_cast<unsigned char>(cut[index]) == 0xC2) ++index;
            continue;
        }
        result.push_back(cut[index]);
    }
    return result;
}

namespace {

// Byte length of the line break that starts at `index`, or 0. U+0085 is
// C2 85 and U+2028/U+2029 are E2 80 A8/A9; in UTF-8 those bytes cannot
// start anywhere but at a code point.
std::size_t lineBreakLength(std::string_view text, std::size_t index) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    switch (byte(index)) {
    case '\n':
    case '\r':
    case '\v':
    case '\f':
        return 1;
    case 0xC2:
        return index + 1 < text.size() && byte(index + 1) == 0x85 ? 2 : 0;
    case 0xE2:
        return index + 2 < text.size() && byte(index + 1) == 0x80 && (byte(index + 2) == 0xA8 || byte(index + 2) == 0xA9)
                   ? 3
                   : 0;
    default:
        return 0;
    }
}

// A signed 64-bit decimal with an optional sign, read by hand because
// from_chars refuses a leading "+". Negative values other than zero are
// refused here too: a size is never below 0.
std::optional<std::int64_t> parseSize(std::string_view field) {
    std::size_t index = 0;
    bool negative = false;
    if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
        negative = field[0] == '-';
        index = 1;
    }
    if (index == field.size()) return std::nullopt;
    constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
    std::uint64_t value = 0;
    for (; index < field.size(); ++index) {
        const char c = field[index];
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (largest - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

ReleaseFile parseLine(std::string_view line) {
    const std::size_t first = line.find('|');
    const std::size_t second = first == std::string_view::npos ? first : line.find('|', first + 1);
    const bool threeFields = second != std::string_view::npos && line.find('|', second + 1) == std::string_view::npos;
    if (!threeFields) throw LauncherError("Entrada inválida en list.txt: " + quotedForMessage(line));

    const std::string_view pathField = line.substr(0, first);
    const std::string_view sizeField = line.substr(first + 1, second - first - 1);
    const std::string_view sha1Field = line.substr(second + 1);

    const auto size = parseSize(sizeField);
    if (!size) throw LauncherError("Entrada inválida en list.txt: " + quotedForMessage(line));

    std::string path(pathField);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    if (!isSafeRelativePath(path)) throw LauncherError("Ruta insegura en list.txt: " + quotedForMessage(pathField));

    // Trimming Unicode white space here trims blanks, tabs and the other
    // space separators: the line breaks among it never reach a field.
    std::string sha1 = text::asciiLowercased(text::trim(sha1Field));
    if (!isHexString(sha1, 40)) throw LauncherError("SHA-1 inválido en list.txt: " + quotedForMessage(pathField));

    return ReleaseFile{std::move(path), *size, std::move(sha1)};
}

// The path without its trailing "/"s, so that its parent is the folder that
// holds the file even for "a/b/".
std::filesystem::path parentFolder(const std::filesystem::path& destination) {
    std::string text = destination.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return std::filesystem::path(text).parent_path();
}

// Both paths are resolved, so they hold no "." or ".." and no trailing "/".
bool isInside(const std::filesystem::path& candidate, const std::filesystem::path& folder) {
    auto inner = candidate.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
        if (inner == candidate.end() || *inner != *outer) return false;
    }
    return true;
}

std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    auto result = std::filesystem::canonical(path, error);
    if (error) throw FileError(error, path);
    return result;
}

}  // namespace

std::vector<ReleaseFile> parse(std::string_view text) {
    std::vector<ReleaseFile> entries;
    bool sawLine = false;
    std::size_t lineStart = 0;
    const auto take = [&](std::size_t lineEnd) {
        if (lineEnd == lineStart) return;
        sawLine = true;
        entries.push_back(parseLine(text.substr(lineStart, lineEnd - lineStart)));
    };
    std::size_t index = 0;
    while (index < text.size()) {
        const std::size_t breakLength = lineBreakLength(text, index);
        if (breakLength == 0) {
            ++index;
            continue;
        }
        take(index);
        index += breakLength;
        lineStart = index;
    }
    take(text.size());
    if (!sawLine) throw LauncherError("El manifiesto de actualización está vacío.");
    return entries;
}

bool isSafeRelativePath(std::string_view relativePath) {
    if (relativePath.empty() || relativePath.front() == '/' || relativePath.front() == '~') return false;
    std::size_t componentStart = 0;
    for (std::size_t index = 0; index <= relativePath.size(); ++index) {
        if (index < relativePath.size()) {
            if (isControlCharacterAt(relativePath, index)) return false;
            if (relativePath[index] != '/') continue;
        }
        const std::string_view component = relativePath.substr(componentStart, index - componentStart);
        if (component == "." || component == "..") return false;
        componentStart = index + 1;
    }
    return true;
}

std::filesystem::path localURL(std::string_view relativePath, const std::filesystem::path& base) {
    if (!isSafeRelativePath(relativePath)) throw LauncherError(std::string(outsideFolderMessage));
    return base / std::filesystem::path(relativePath);
}

URL remoteURL(const URL& base, std::string_view relativePath) {
    URL result = base;
    std::size_t componentStart = 0;
    for (std::size_t index = 0; index <= relativePath.size(); ++index) {
        if (index < relativePath.size() && relativePath[index] != '/') continue;
        const std::string_view component = relativePath.substr(componentStart, index - componentStart);
        if (!component.empty()) result = result.appendingPathComponent(component);
        componentStart = index + 1;
    }
    return result;
}

Location locate(std::string_view relativePath, const std::filesystem::path& localBase, const URL& remoteBase) {
    auto local = localURL(relativePath, localBase);
    return Location{std::move(local), remoteURL(remoteBase, relativePath)};
}

std::filesystem::path destinationForWriting(std::string_view relativePath, const std::filesystem::path& base,
                                            MissingParents missingParents) {
    auto destination = localURL(relativePath, base);
    const auto parent = parentFolder(destination);
    const auto realBase = resolved(base);
    if (missingParents == MissingParents::create) {
        // Check the deepest folder that exists before creating anything
        // below it, so that a link to the outside gets no new folders either.
        auto existing = parent;
        std::error_code error;
        while (!std::filesystem::exists(std::filesystem::symlink_status(existing, error)) && existing.has_relative_path()) {
            existing = existing.parent_path();
        }
        if (!isInside(resolved(existing), realBase)) throw LauncherError(std::string(outsideFolderMessage));
        std::filesystem::create_directories(parent, error);
        if (error) throw FileError(error, parent);
    }
    if (!isInside(resolved(parent), realBase)) throw LauncherError(std::string(outsideFolderMessage));
    return destination;
}

bool isCurrent(const std::filesystem::path& file, const ReleaseFile& entry) {
    const auto size = FileHash::size(file);
    if (!size || *size != entry.size) return false;
    try {
        return FileHash::sha1(file) == entry.sha1;
    } catch (...) {
        return false;
    }
}

}  // namespace orvenkast::ReleaseManifest
