#include "Services/SelfUpdate/Workspace.hpp"

#include "Foundation/Bundle.hpp"

namespace orvenkast::Workspace {

std::filesystem::path bundleExecutable(const std::filesystem::path& bundle, const std::string& fallbackName) {
    std::string name = fallbackName;
    if (const auto info = bundle::readInfoStrings(bundle / "Contents" / "Info.plist")) {
        const auto found = info->find("CFBundleExecutable");
        // A name, never a path: the executable stays inside Contents/MacOS.
        if (found != info->end() && !found->second.empty() && found->second.find('/') == std::string::npos &&
            found->second != "." && found->second != "..") {
            name = found->second;
        }
    }
    return bundle / "Contents" / "MacOS" / name;
}

bool isOpenableURL(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isLetter(text[0])) return false;
    for (const char c : text.substr(0, colon)) {
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace orvenkast::Workspace
