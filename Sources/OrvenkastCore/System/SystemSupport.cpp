#include "System/SystemSupport.hpp"

#include <system_error>

#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Process/ProcessRunner.hpp"

namespace orvenkast::SystemSupport {

namespace {
constexpr std::int64_t kMebibyte = 1'048'576;
}

std::optional<std::int64_t> chooseAvailableSpace(const VolumeCapacity& capacity) {
    if (capacity.importantUsage && *capacity.importantUsage > 0) return capacity.importantUsage;
    return capacity.available;
}

std::optional<std::int64_t> availableSpace(const std::filesystem::path& location) {
    std::error_code error;
    std::filesystem::path current = std::filesystem::absolute(location, error);
    if (error) return std::nullopt;
    current = current.lexically_normal();
    while (!std::filesystem::exists(current, error) && current != current.root_path()) {
        current = current.parent_path();
    }
    const auto capacity = volumeCapacity(current);
    if (!capacity) return std::nullopt;
    return chooseAvailableSpace(*capacity);
}

void checkFreeSpace(std::optional<std::int64_t> available, std::int64_t required) {
    if (!available || *available >= required) return;
    throw LauncherError("Espacio insuficiente: se necesitan al menos " + text::fromInteger(required / kMebibyte) +
                        " MB libres y hay " + text::fromInteger(*available / kMebibyte) + " MB.");
}

void ensureFreeSpace(const std::filesystem::path& location, std::int64_t required) {
    checkFreeSpace(availableSpace(location), required);
}

std::vector<std::string> tarArguments(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                      const std::vector<std::string>& excluding) {
    std::vector<std::string> arguments{"-xzf", archive.string(), "-C", destination.string(), "--no-same-owner"};
    for (const auto& pattern : excluding) {
        arguments.emplace_back("--exclude");
        arguments.push_back(pattern);
    }
    return arguments;
}

void extractTarGz(const std::filesystem::path& archive, const std::filesystem::path& destination,
                  const std::vector<std::string>& excluding, const ToolTable& tools) {
    std::error_code error;
    std::filesystem::create_directories(destination, error);
    if (error) throw FileError(error, destination);

    const std::string name = archive.filename().string();
    ProcessOptions options;
    options.timeout = std::chrono::seconds(1200);
    options.operation = "La extracción de " + name;
    options.captureOutput = true;
    const auto result = ProcessRunner::runBlocking(tools.tar, tarArguments(archive, destination, excluding), options);
    if (result.exitCode != 0) throw LauncherError("No se pudo extraer " + name + ": " + result.errorSummary());
}

std::string prettyHostnameFromMachineInfo(std::string_view machineInfo) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    std::string found;
    for (const auto& rawLine : text::split(machineInfo, "\n")) {
        const std::string line = text::trim(rawLine);
        if (!text::startsWith(line, key)) continue;
        const std::string_view raw = std::string_view(line).substr(key.size());
        // Shell-style value: quotes group, a backslash escapes the next
        // character (outside single quotes). A later assignment wins.
        std::string value;
        char quote = 0;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (quote == '\'') {
                if (c == '\'') quote = 0; else value += c;
            } else if (c == '\\' && i + 1 < raw.size()) {
                value += raw[++i];
            } else if (quote == '"') {
                if (c == '"') quote = 0; else value += c;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else {
                value += c;
            }
        }
        found = text::trim(value);
    }
    return found;
}

}  // namespace orvenkast::SystemSupport
