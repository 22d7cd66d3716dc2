/*
 * Reads the grouping rule of the user's macOS locale through a CoreFoundation decimal formatter.
 * Separator, on/off switch and group sizes are fetched as untyped properties, each checked for its
 * type before use, and end up in a GroupedNumberFormat.
 */
#include <CoreFoundation/CoreFoundation.h>

#include <string>
#include <vector>

#include "Services/Databases/GroupedNumberFormat.hpp"

namespace orvenkast {

namespace {

std::string utf8(CFStringRef value) {
    if (value == nullptr) return "";
    const CFIndex length = CFStringGetLength(value);
    // The worst case in UTF-8 bytes, plus one for the NUL that CFStringGetCString writes; the
    // buffer is cut back to the real length afterwards.
    const CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    if (!CFStringGetCString(value, buffer.data(), size, kCFStringEncodingUTF8)) return "";
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// A missing property or one that is not a number gives 0, which current() takes as no such group
// size. The copied property is owned here and released on both paths.
int integerProperty(CFNumberFormatterRef formatter, CFStringRef key) {
    int value = 0;
    const CFTypeRef property = CFNumberFormatterCopyProperty(formatter, key);
    if (property == nullptr) return 0;
    if (CFGetTypeID(property) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(property), kCFNumberIntType, &value);
    }
    CFRelease(property);
    return value;
}

}  // namespace

GroupedNumberFormat GroupedNumberFormat::current() {
    // The user's locale as System Settings sets it; an application started
    // from the Finder has no LANG to go by.
    const CFLocaleRef locale = CFLocaleCopyCurrent();
    if (locale == nullptr) return plain();
    const CFNumberFormatterRef formatter =
        CFNumberFormatterCreate(kCFAllocatorDefault, locale, kCFNumberFormatterDecimalStyle);
    CFRelease(locale);
    if (formatter == nullptr) return plain();

    std::string separator;
    if (const CFTypeRef value = CFNumberFormatterCopyProperty(formatter, kCFNumberFormatterGroupingSeparator)) {
        if (CFGetTypeID(value) == CFStringGetTypeID()) separator = utf8(static_cast<CFStringRef>(value));
        CFRelease(value);
    }
    // Grouping counts as on unless the formatter says otherwise with a boolean.
    bool usesGrouping = true;
    if (const CFTypeRef value = CFNumberFormatterCopyProperty(formatter, kCFNumberFormatterUseGroupingSeparator)) {
        if (CFGetTypeID(value) == CFBooleanGetTypeID()) usesGrouping = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
        CFRelease(value);
    }
    const int primary = integerProperty(formatter, kCFNumberFormatterGroupingSize);
    const int secondary = integerProperty(formatter, kCFNumberFormatterSecondaryGroupingSize);
    CFRelease(formatter);

    if (!usesGrouping || primary <= 0) return plain();
    std::vector<int> sizes{primary};
    // A secondary size of 0 or equal to the primary adds nothing, since the last size repeats: 3
    // and 0 give {3}, 3 and 2 give {3, 2}.
    if (secondary > 0 && secondary != primary) sizes.push_back(secondary);
    // A separator that stayed empty still ends as plain decimal, through the constructor.
    return GroupedNumberFormat(separator, sizes);
}

}  // namespace orvenkast
