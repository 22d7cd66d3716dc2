#pragma once
// Small host services shared by the runtime installers, the snapshot
// restore and the remote-support installer: the processor, the computer's
// name, free space, and extraction of .tar.gz archives with the system's tar.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Tools.hpp"

namespace orvenkast::SystemSupport {

/// True on a Mac with an Apple-silicon processor, also while we run
/// translated by Rosetta; false on Intel Macs and always on Linux. Callers
/// that branch on it take it through their settings, so both branches can
/// be tested anywhere. Never throws; any thread.
bool isAppleSilicon();

/// The computer's name as the user knows it (macOS: the sharing name; Linux:
/// PRETTY_HOSTNAME of /etc/machine-info), else the network host name; "" only
/// when the system knows neither. Never throws; any thread.
std::string computerName();

/// What a volume reports about its free space. Either figure may be unknown.
struct VolumeCapacity {
    /// The space the system would free up for important data (macOS only).
    std::optional<std::int64_t> importantUsage;
    std::optional<std::int64_t> available;
};

/// The figure `availableSpace` answers: the space for important usage when
/// it is known and above 0, else the available capacity (even 0), else none.
std::optional<std::int64_t> chooseAvailableSpace(const VolumeCapacity& capacity);

/// Free bytes on the volume that holds (or would hold) `location`, which need
/// not exist: the nearest existing ancestor is asked. No value when unknown.
/// Never throws; any thread.
std::optional<std::int64_t> availableSpace(const std::filesystem::path& location);

/// Throws `LauncherError` "Espacio insuficiente: se necesitan al menos <X> MB
/// libres y hay <Y> MB." (whole MiB, rounded toward zero) when `available` is
/// known and below `required`; an unknown space lets the operation go ahead.
void checkFreeSpace(std::optional<std::int64_t> available, std::int64_t required);
/// `checkFreeSpace(availableSpace(location), required)`.
void ensureFreeSpace(const std::filesystem::path& location, std::int64_t required);

/// tar's arguments, in this order: "-xzf", archive, "-C", destination,
/// "--no-same-owner", then "--exclude" and the pattern for each pattern.
/// Never -P or --absolute-names: tar's own refusal of ".." members and
/// leading "/" stays in force for downloaded archives.
std::vector<std::string> tarArguments(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                      const std::vector<std::string>& excluding);

/// Creates `destination` with its parents and extracts the gzip-compressed
/// tar `archive` into it with the tool table's tar (1,200 s limit, operation
/// "La extracción de <archive name>"); extracted files belong to the running
/// user. Blocks the calling thread while tar runs: call it off the UI thread.
/// Throws `FileError` when the folder cannot be created (tar is not started),
/// the runner's `LauncherError` when tar cannot start or runs too long, and
/// `LauncherError` "No se pudo extraer <archive name>: <errorSummary>" when
/// tar fails. Files extracted before a failure stay; cleaning up is the
/// caller's business.
void extractTarGz(const std::filesystem::path& archive, const std::filesystem::path& destination,
                  const std::vector<std::string>& excluding, const ToolTable& tools = ToolTable::builtIn());

// Platform layer (core-library internal).

/// The free-space figures of the volume holding an existing `location`, or
/// no value when the query fails.
std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& location);

/// PRETTY_HOSTNAME from the text of a /etc/machine-info file (shell-style
/// assignments, optionally quoted), or "" when absent or blank.
std::string prettyHostnameFromMachineInfo(std::string_view machineInfo);

}  // namespace orvenkast::SystemSupport
