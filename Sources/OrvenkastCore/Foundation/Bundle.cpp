#include "Foundation/Bundle.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"

namespace orvenkast::bundle {
namespace {

// Info.plist files are a few KiB; anything this large is not one.
constexpr std::size_t kMaximumPlistSize = 16 * 1024 * 1024;

std::mutex& embeddedLock() {
    static std::mutex lock;
    return lock;
}

std::string& embeddedText() {
    static std::string text;
    return text;
}

}  // namespace

std::optional<std::filesystem::path> bundleContaining(const std::filesystem::path& executable) {
    const auto macOS = executable.parent_path();
    const auto contents = macOS.parent_path();
    const auto app = contents.parent_path();
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    if (!text::endsWith(app.filename().string(), ".app") || app.filename() == ".app") return std::nullopt;
    return app;
}

std::optional<std::filesystem::path> mainBundlePath() {
    static const std::optional<std::filesystem::path> path = [] {
        const auto executable = runningExecutablePath();
        return executable.empty() ? std::nullopt : bundleContaining(executable);
    }();
    return path;
}

std::optional<std::map<std::string, std::string>> parseInfoStrings(std::string_view plistText) {
    if (plistText.empty() || plistText.size() > kMaximumPlistSize) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(plistText.data(), static_cast<uint32_t>(plistText.size()), &root);
    if (!root) return std::nullopt;
    std::unique_ptr<void, void (*)(plist_t)> guard(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;

    std::map<std::string, std::string> strings;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(root, &iterator);
    if (!iterator) return strings;
    while (true) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root, iterator, &key, &value);
        if (!key) break;
        if (value && plist_get_node_type(value) == PLIST_STRING) {
            char* text = nullptr;
            plist_get_string_val(value, &text);
            if (text) {
                strings.emplace(key, text);
                std::free(text);
            }
        }
        std::free(key);
    }
    std::free(iterator);
    return strings;
}

std::optional<std::map<std::string, std::string>> readInfoStrings(const std::filesystem::path& plist) {
    const auto content = readWholeFile(plist, kMaximumPlistSize);
    if (!content) return std::nullopt;
    return parseInfoStrings(*content);
}

void registerEmbeddedInfoPlist(std::string_view plistText) {
    std::lock_guard guard(embeddedLock());
    embeddedText() = std::string(plistText);
}

std::optional<std::string> mainInfoString(const std::string& key) {
    static const std::map<std::string, std::string> info = [] {
        // A program that carries its own list (the agent) is that program,
        // also while its executable lies inside another program's bundle.
        std::string embedded;
        {
            std::lock_guard guard(embeddedLock());
            embedded = embeddedText();
        }
        if (!embedded.empty()) return parseInfoStrings(embedded).value_or(std::map<std::string, std::string>{});
        if (const auto app = mainBundlePath()) {
            if (auto strings = readInfoStrings(*app / "Contents" / "Info.plist")) return *strings;
        }
        return std::map<std::string, std::string>{};
    }();
    const auto found = info.find(key);
    if (found == info.end()) return std::nullopt;
    return found->second;
}

}  // namespace orvenkast::bundle
