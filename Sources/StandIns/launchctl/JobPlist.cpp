// Reading a launchd property list (XML or binary) with libplist.

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "Foundation/FileIO.hpp"
#include "Job.hpp"

namespace launchctl_standin {
namespace {

constexpr std::size_t kMaximumPlistSize = 1024 * 1024;

struct Invalid : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::optional<std::string> stringValue(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* text = nullptr;
    plist_get_string_val(node, &text);
    if (!text) return std::nullopt;
    std::string value(text);
    std::free(text);
    return value;
}

std::optional<bool> boolValue(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

std::optional<std::string> requireString(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node) return std::nullopt;
    auto value = stringValue(node);
    if (!value) throw Invalid(std::string(key) + " is not a string");
    return value;
}

std::optional<bool> requireBool(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node) return std::nullopt;
    auto value = boolValue(node);
    if (!value) throw Invalid(std::string(key) + " is not a boolean");
    return value;
}

std::optional<std::chrono::seconds> requireSeconds(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node) return std::nullopt;
    if (plist_get_node_type(node) != PLIST_UINT) throw Invalid(std::string(key) + " is not an integer");
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    if (value > 86400) throw Invalid(std::string(key) + " is too large");
    return std::chrono::seconds(static_cast<long>(value));
}

std::optional<fs::path> requireAbsolutePath(plist_t dict, const char* key) {
    auto value = requireString(dict, key);
    if (!value) return std::nullopt;
    if (value->empty() || (*value)[0] != '/') throw Invalid(std::string(key) + " is not an absolute path");
    return fs::path(*value);
}

}  // namespace

bool isUsableLabel(std::string_view label) {
    if (label.empty() || label.size() > 255 || label == "." || label == "..") return false;
    for (const char c : label) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
}

JobDescription readJob(const fs::path& path) {
    const auto content = orvenkast::readWholeFile(path, kMaximumPlistSize);
    if (!content || content->empty()) throw Invalid("cannot read " + path.string());
    plist_t root = nullptr;
    plist_from_memory(content->data(), static_cast<uint32_t>(content->size()), &root);
    if (!root) throw Invalid(path.string() + " is not a property list");
    const std::unique_ptr<void, void (*)(plist_t)> guard(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) throw Invalid(path.string() + " is not a dictionary");

    JobDescription job;
    const auto label = requireString(root, "Label");
    if (!label || !isUsableLabel(*label)) throw Invalid("Label is missing or unusable");
    job.label = *label;

    if (plist_t arguments = plist_dict_get_item(root, "ProgramArguments")) {
        if (plist_get_node_type(arguments) != PLIST_ARRAY) throw Invalid("ProgramArguments is not an array");
        for (uint32_t i = 0; i < plist_array_get_size(arguments); ++i) {
            auto argument = stringValue(plist_array_get_item(arguments, i));
            if (!argument) throw Invalid("ProgramArguments holds something that is not a string");
            job.arguments.push_back(std::move(*argument));
        }
    }
    // No PATH search: the program must be named by its absolute path.
    if (auto program = requireString(root, "Program")) {
        job.program = *program;
    } else if (!job.arguments.empty()) {
        job.program = job.arguments.front();
    }
    if (job.program.empty() || !job.program.is_absolute()) throw Invalid("the program is not an absolute path");
    if (job.arguments.empty()) job.arguments.push_back(job.program.string());

    job.runAtLoad = requireBool(root, "RunAtLoad").value_or(false);
    if (plist_t keepAlive = plist_dict_get_item(root, "KeepAlive")) {
        if (const auto always = boolValue(keepAlive)) {
            job.keepAlive = *always ? JobDescription::KeepAlive::always : JobDescription::KeepAlive::never;
        } else if (plist_get_node_type(keepAlive) == PLIST_DICT) {
            if (const auto successfulExit = requireBool(keepAlive, "SuccessfulExit")) {
                job.keepAlive = *successfulExit ? JobDescription::KeepAlive::afterSuccess
                                                : JobDescription::KeepAlive::afterFailure;
            }
        } else {
            throw Invalid("KeepAlive is neither a boolean nor a dictionary");
        }
    }
    if (const auto throttle = requireSeconds(root, "ThrottleInterval")) job.throttleInterval = *throttle;
    if (const auto exitTimeout = requireSeconds(root, "ExitTimeOut")) job.exitTimeout = *exitTimeout;
    job.standardOutPath = requireAbsolutePath(root, "StandardOutPath");
    job.standardErrorPath = requireAbsolutePath(root, "StandardErrorPath");
    if (const auto folder = requireAbsolutePath(root, "WorkingDirectory")) job.workingDirectory = *folder;

    if (plist_t variables = plist_dict_get_item(root, "EnvironmentVariables")) {
        if (plist_get_node_type(variables) != PLIST_DICT) throw Invalid("EnvironmentVariables is not a dictionary");
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(variables, &iterator);
        while (iterator) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(variables, iterator, &key, &value);
            if (!key) break;
            const std::string name(key);
            std::free(key);
            auto text = stringValue(value);
            if (!text || name.empty() || name.find('=') != std::string::npos) {
                std::free(iterator);
                throw Invalid("EnvironmentVariables holds an unusable entry");
            }
            job.environment[name] = *text;
        }
        std::free(iterator);
    }
    return job;
}

}  // namespace launchctl_standin
