#pragma once
// The running program's application bundle ("X.app/Contents/MacOS/<exe>",
// the same shape on Linux) and its information property list.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvenkast::bundle {

/// The running executable's real path (resolved links). Empty when the
/// platform cannot tell.
std::filesystem::path runningExecutablePath();

/// The ".app" folder that holds `executable` as Contents/MacOS/<name>, else no value.
std::optional<std::filesystem::path> bundleContaining(const std::filesystem::path& executable);

/// The main bundle: the bundle that holds the running executable. Computed once.
std::optional<std::filesystem::path> mainBundlePath();

/// The string entries of an XML or binary property list file; no value when
/// the file is missing or is not a dictionary.
std::optional<std::map<std::string, std::string>> readInfoStrings(const std::filesystem::path& plist);
/// The same for property-list text held in memory.
std::optional<std::map<std::string, std::string>> parseInfoStrings(std::string_view plistText);

/// A string of the main bundle's Info.plist. The file is read once, at the
/// first call, and every later call answers from that copy, so the running
/// process keeps reporting the version it is even after its bundle on disk
/// was replaced. Without a bundle the embedded property list (if the program
/// registered one) answers.
std::optional<std::string> mainInfoString(const std::string& key);

/// For bare executables (the remote-support agent): the property list text
/// compiled into the program. Call before the first `mainInfoString`.
void registerEmbeddedInfoPlist(std::string_view plistText);

}  // namespace orvenkast::bundle
