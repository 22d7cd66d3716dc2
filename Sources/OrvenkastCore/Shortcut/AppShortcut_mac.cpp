#include <CoreFoundation/CoreFoundation.h>

#include <string>

#include "Shortcut/AppShortcut.hpp"

namespace orvenkast::AppShortcut {

namespace fs = std::filesystem;

// On macOS the alias is a Finder alias file: bookmark data of the bundle
// made for a bookmark file.

namespace {

CFURLRef fileURL(const fs::path& path, bool directory) {
    const std::string text = path.string();
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                   static_cast<CFIndex>(text.size()), directory);
}

std::error_code codeOf(CFErrorRef error) {
    if (!error) return std::make_error_code(std::errc::io_error);
    const bool posix = CFStringCompare(CFErrorGetDomain(error), kCFErrorDomainPOSIX, 0) == kCFCompareEqualTo;
    const int code = posix ? static_cast<int>(CFErrorGetCode(error)) : EIO;
    CFRelease(error);
    return std::error_code(code, std::generic_category());
}

}  // namespace

std::optional<fs::path> resolveAlias(const fs::path& alias) {
    CFURLRef aliasURL = fileURL(alias, false);
    if (!aliasURL) return std::nullopt;
    std::optional<fs::path> result;
    CFDataRef data = CFURLCreateBookmarkDataFromFile(nullptr, aliasURL, nullptr);
    if (data) {
        Boolean stale = false;
        CFURLRef resolved = CFURLCreateByResolvingBookmarkData(nullptr, data, 0, nullptr, nullptr, &stale, nullptr);
        if (resolved) {
            UInt8 buffer[4096];
            if (CFURLGetFileSystemRepresentation(resolved, true, buffer, sizeof buffer)) {
                result = fs::path(reinterpret_cast<const char*>(buffer));
            }
            CFRelease(resolved);
        }
        CFRelease(data);
    }
    CFRelease(aliasURL);
    return result;
}

std::error_code writeAlias(const fs::path& alias, const fs::path& target) {
    CFURLRef targetURL = fileURL(target, true);
    CFURLRef aliasURL = fileURL(alias, false);
    std::error_code result;
    if (!targetURL || !aliasURL) {
        result = std::make_error_code(std::errc::invalid_argument);
    } else {
        CFErrorRef error = nullptr;
        CFDataRef data = CFURLCreateBookmarkData(nullptr, targetURL, kCFURLBookmarkCreationSuitableForBookmarkFile,
                                                 nullptr, nullptr, &error);
        if (!data) {
            result = codeOf(error);
        } else {
            error = nullptr;
            if (!CFURLWriteBookmarkDataToFile(data, aliasURL, 0, &error)) result = codeOf(error);
            CFRelease(data);
        }
    }
    if (targetURL) CFRelease(targetURL);
    if (aliasURL) CFRelease(aliasURL);
    return result;
}

}  // namespace orvenkast::AppShortcut
