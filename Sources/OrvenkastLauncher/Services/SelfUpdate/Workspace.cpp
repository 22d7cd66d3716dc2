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

}  // namespace orvenkast::Workspace
