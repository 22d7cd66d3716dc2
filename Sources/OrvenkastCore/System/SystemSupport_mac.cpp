#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "System/SystemSupport.hpp"

namespace orvenkast::SystemSupport {

namespace {

std::string utf8(CFStringRef value) {
    if (!value) return "";
    const CFIndex length = CFStringGetLength(value);
    const CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    if (!CFStringGetCString(value, buffer.data(), size, kCFStringEncodingUTF8)) return "";
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

std::optional<std::int64_t> number(CFDictionaryRef values, CFStringRef key) {
    const void* found = CFDictionaryGetValue(values, key);
    if (!found || CFGetTypeID(found) != CFNumberGetTypeID()) return std::nullopt;
    std::int64_t result = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(found), kCFNumberSInt64Type, &result)) return std::nullopt;
    return result;
}

}  // namespace

bool isAppleSilicon() {
    // Describes the hardware, so it is 1 on Apple silicon also under Rosetta.
    std::int32_t value = 0;
    std::size_t size = sizeof value;
    return ::sysctlbyname("hw.optional.arm64", &value, &size, nullptr, 0) == 0 && value == 1;
}

std::string computerName() {
    if (CFStringRef name = SCDynamicStoreCopyComputerName(nullptr, nullptr)) {
        std::string result = utf8(name);
        CFRelease(name);
        if (!result.empty()) return result;
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return "";
    return host;
}

std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& location) {
    const std::string path = location.string();
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                                           static_cast<CFIndex>(path.size()), true);
    if (!url) return std::nullopt;
    const void* keys[] = {kCFURLVolumeAvailableCapacityForImportantUsageKey, kCFURLVolumeAvailableCapacityKey};
    CFArrayRef wanted = CFArrayCreate(nullptr, keys, 2, &kCFTypeArrayCallBacks);
    CFDictionaryRef values = wanted ? CFURLCopyResourcePropertiesForKeys(url, wanted, nullptr) : nullptr;
    std::optional<VolumeCapacity> result;
    if (values) {
        result = VolumeCapacity{number(values, kCFURLVolumeAvailableCapacityForImportantUsageKey),
                                number(values, kCFURLVolumeAvailableCapacityKey)};
        CFRelease(values);
    }
    if (wanted) CFRelease(wanted);
    CFRelease(url);
    return result;
}

}  // namespace orvenkast::SystemSupport
