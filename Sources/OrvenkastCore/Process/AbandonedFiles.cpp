#include "Process/AbandonedFiles.hpp"

#include <limits>
#include <system_error>

#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "Process/ProcessInspector.hpp"

namespace orvenkast::AbandonedFiles {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view pidMark = "{pid}";
constexpr std::string_view uuidMark = "{UUID}";
constexpr std::string_view randomMark = "{random}";
constexpr std::string_view nameMark = "{name}";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpperHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F'); }
bool isLetterOrDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isUUID(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isUpperHex(text[i])) return false;
    }
    return true;
}

// Whether all of `name` matches all of `naming`; the {pid} found goes to
// `pid`. Only {name} has choices; it takes as few characters as it can.
bool matches(std::string_view name, std::string_view naming, std::optional<std::int32_t>& pid) {
    if (naming.empty()) return name.empty();
    if (naming.starts_with(pidMark)) {
        std::size_t digits = 0;
        while (digits < name.size() && isDigit(name[digits])) ++digits;
        if (digits == 0 || digits > 10 || name[0] == '0') return false;
        const auto value = text::toInteger<long long>(name.substr(0, digits));
        if (!value || *value > std::numeric_limits<std::int32_t>::max()) return false;
        if (!matches(name.substr(digits), naming.substr(pidMark.size()), pid)) return false;
        pid = static_cast<std::int32_t>(*value);
        return true;
    }
    if (naming.starts_with(uuidMark)) {
        return isUUID(name.substr(0, 36)) && matches(name.substr(36), naming.substr(uuidMark.size()), pid);
    }
    if (naming.starts_with(randomMark)) {
        if (name.size() < 6) return false;
        for (std::size_t i = 0; i < 6; ++i) {
            if (!isLetterOrDigit(name[i])) return false;
        }
        return matches(name.substr(6), naming.substr(randomMark.size()), pid);
    }
    if (naming.starts_with(nameMark)) {
        for (std::size_t length = 1; length <= name.size(); ++length) {
            if (matches(name.substr(length), naming.substr(nameMark.size()), pid)) return true;
        }
        return false;
    }
    return !name.empty() && name[0] == naming[0] && matches(name.substr(1), naming.substr(1), pid);
}

bool isAbandoned(std::string_view name, std::span<const std::string_view> namings) {
    for (const std::string_view naming : namings) {
        if (const auto pid = processOf(name, naming)) return ProcessInspector::hasEnded(*pid);
    }
    return false;
}

}  // namespace

std::optional<std::int32_t> processOf(std::string_view name, std::string_view naming) noexcept {
    std::optional<std::int32_t> pid;
    if (!matches(name, naming, pid)) return std::nullopt;
    return pid;
}

std::vector<fs::path> removeEnded(const fs::path& folder, std::span<const std::string_view> namings, Depth depth) {
    std::vector<fs::path> removed;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (depth == Depth::folderOnly) it.disable_recursion_pending();
        const fs::path path = it->path();
        if (!isAbandoned(path.filename().string(), namings)) continue;
        // Removed here, so the walk must not go into it.
        it.disable_recursion_pending();
        removeQuietly(path);
        std::error_code gone;
        if (!fs::exists(fs::symlink_status(path, gone))) removed.push_back(path.lexically_relative(folder));
    }
    return removed;
}

}  // namespace orvenkast::AbandonedFiles
