#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "Foundation/FileIO.hpp"
#include "System/SystemSupport.hpp"

namespace orvenkast::SystemSupport {

bool isAppleSilicon() { return false; }

std::string computerName() {
    if (const auto content = readWholeFile("/etc/machine-info", 64 * 1024)) {
        std::string pretty = prettyHostnameFromMachineInfo(*content);
        if (!pretty.empty()) return pretty;
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return "";
    return host;
}

std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& location) {
    struct statvfs info {};
    if (::statvfs(location.c_str(), &info) != 0) return std::nullopt;
    const unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    // Linux has no figure for important usage.
    return VolumeCapacity{std::nullopt, bytes > static_cast<unsigned __int128>(largest)
                                            ? largest
                                            : static_cast<std::int64_t>(bytes)};
}

}  // namespace orvenkast::SystemSupport
