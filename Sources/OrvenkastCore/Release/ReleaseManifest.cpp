#include "Release/ReleaseManifest.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <system_error>
#include <thread>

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

// Calls `take` with every non-empty line of `text`, in order, without its
// line break. Both readers split lines here.
template <typename Take>
void forEachLine(std::string_view text, Take&& take) {
    std::size_t lineStart = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        const std::size_t breakLength = lineBreakLength(text, index);
        if (breakLength == 0) {
            ++index;
            continue;
        }
        if (index > lineStart) take(text.substr(lineStart, index - lineStart));
        index += breakLength;
        lineStart = index;
    }
    if (text.size() > lineStart) take(text.substr(lineStart));
}

// The first three "|"-separated fields of a line (empty ones kept), and
// whether more follow; no value for fewer than three.
struct Fields {
    std::string_view path;
    std::string_view size;
    std::string_view sha1;
    bool more = false;
};
std::optional<Fields> splitFields(std::string_view line) {
    const std::size_t first = line.find('|');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = line.find('|', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::size_t third = line.find('|', second + 1);
    const std::size_t sha1End = third == std::string_view::npos ? line.size() : third;
    return Fields{line.substr(0, first), line.substr(first + 1, second - first - 1),
                  line.substr(second + 1, sha1End - second - 1), third != std::string_view::npos};
}

// A signed 64-bit decimal: an optional "+" or "-", then at least one digit
// and nothing else. Read by hand because from_chars refuses a leading "+".
std::optional<std::int64_t> parseSize(std::string_view field) {
    std::size_t index = 0;
    bool negative = false;
    if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
        negative = field[0] == '-';
        index = 1;
    }
    if (index == field.size()) return std::nullopt;
    // 2^63 - 1 above zero, 2^63 below.
    const std::uint64_t largest =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t value = 0;
    for (; index < field.size(); ++index) {
        const char c = field[index];
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (largest - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (!negative) return static_cast<std::int64_t>(value);
    // -(2^63) has no positive counterpart, so negate one less and step down.
    return value == 0 ? 0 : -static_cast<std::int64_t>(value - 1) - 1;
}

// The path field with "\" read as "/"; not trimmed.
std::string pathFrom(std::string_view pathField) {
    std::string path(pathField);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

// The SHA-1 field trimmed of Unicode white space (blanks, tabs and the other
// space separators: the line breaks among it never reach a field) and
// lower-cased; no value unless 40 hexadecimal digits remain.
std::optional<std::string> sha1From(std::string_view sha1Field) {
    std::string sha1 = text::asciiLowercased(text::trim(sha1Field));
    if (!isHexString(sha1, 40)) return std::nullopt;
    return sha1;
}

ReleaseFile strictEntry(std::string_view line) {
    const auto fields = splitFields(line);
    if (!fields || fields->more) throw LauncherError("Entrada inválida en list.txt: " + text::quotedForMessage(line));
    const auto size = parseSize(fields->size);
    // A size is never below 0; "-0" reads as 0 and passes.
    if (!size || *size < 0) throw LauncherError("Entrada inválida en list.txt: " + text::quotedForMessage(line));
    std::string path = pathFrom(fields->path);
    if (!isSafeRelativePath(path)) {
        throw LauncherError("Ruta insegura en list.txt: " + text::quotedForMessage(fields->path));
    }
    auto sha1 = sha1From(fields->sha1);
    if (!sha1) throw LauncherError("SHA-1 inválido en list.txt: " + text::quotedForMessage(fields->path));
    return ReleaseFile{std::move(path), *size, std::move(*sha1)};
}

// The lenient reading of one line: no value for a line it skips.
std::optional<ManifestLine> lenientLine(std::string_view line) {
    const auto fields = splitFields(line);
    if (!fields) return std::nullopt;
    const auto size = parseSize(fields->size);
    if (!size) return std::nullopt;
    std::string path = pathFrom(fields->path);
    auto sha1 = sha1From(fields->sha1);
    if (!sha1) {
        return ManifestLine(ManifestLineError{
            ManifestLineError::Kind::invalidSHA1,
            "SHA-1 inválido en el manifiesto para " + text::quotedForMessage(path) + "."});
    }
    if (!isSafeRelativePath(path)) {
        return ManifestLine(ManifestLineError{ManifestLineError::Kind::unsafePath, std::string(outsideFolderMessage)});
    }
    return ManifestLine(ReleaseFile{std::move(path), *size, std::move(*sha1)});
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
    forEachLine(text, [&](std::string_view line) {
        sawLine = true;
        entries.push_back(strictEntry(line));
    });
    if (!sawLine) throw LauncherError("El manifiesto de actualización está vacío.");
    return entries;
}

std::vector<ManifestLine> parse(std::string_view text, Lenient) {
    std::vector<ManifestLine> lines;
    forEachLine(text, [&](std::string_view line) {
        if (auto read = lenientLine(line)) lines.push_back(std::move(*read));
    });
    return lines;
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

std::filesystem::path localPath(std::string_view relativePath, const std::filesystem::path& base) {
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
    auto local = localPath(relativePath, localBase);
    return Location{std::move(local), remoteURL(remoteBase, relativePath)};
}

std::filesystem::path destinationForWriting(std::string_view relativePath, const std::filesystem::path& base,
                                            MissingParents missingParents) {
    auto destination = localPath(relativePath, base);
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

namespace {

// The second half of `isCurrent`, once the size was seen to match.
bool sha1Matches(const std::filesystem::path& file, const ReleaseFile& entry) noexcept {
    try {
        return FileHash::sha1(file) == entry.sha1;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool isCurrent(const std::filesystem::path& file, const ReleaseFile& entry) {
    const auto size = FileHash::size(file);
    return size && *size == entry.size && sha1Matches(file, entry);
}

std::vector<bool> whichAreCurrent(const std::filesystem::path& base, std::span<const ReleaseFile> entries) {
    std::vector<std::filesystem::path> files(entries.size());
    std::vector<std::size_t> toRead;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (!isSafeRelativePath(entries[index].relativePath)) continue;
        files[index] = localPath(entries[index].relativePath, base);
        const auto size = FileHash::size(files[index]);
        if (size && *size == entries[index].size) toRead.push_back(index);
    }

    // One byte per flag: the readers write neighbouring flags at once, which
    // std::vector<bool>'s shared words would not allow.
    std::vector<unsigned char> current(entries.size(), 0);
    std::atomic<std::size_t> next{0};
    const auto read = [&]() noexcept {
        for (std::size_t taken = next++; taken < toRead.size(); taken = next++) {
            const std::size_t index = toRead[taken];
            current[index] = sha1Matches(files[index], entries[index]) ? 1 : 0;
        }
    };
    {
        // Reading a file from the page cache costs far less than its digest,
        // so the digest is the cost and a few readers divide it; more would
        // only crowd the machine and the disk.
        const std::size_t readers = std::min<std::size_t>(
            {toRead.size(), maximumReaders, std::max(1u, std::thread::hardware_concurrency())});
        std::vector<std::jthread> helpers;
        for (std::size_t started = 1; started < readers; ++started) {
            try {
                helpers.emplace_back(read);
            } catch (const std::system_error&) {
                break;  // No thread to spare: the readers there are do the rest.
            }
        }
        read();
    }
    return std::vector<bool>(current.begin(), current.end());
}

}  // namespace orvenkast::ReleaseManifest
