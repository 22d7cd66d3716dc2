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

/// A string of the program's own information property list: the embedded
/// list when the program registered one (then any surrounding bundle's
/// Info.plist is never read), else the main bundle's Info.plist. Read once,
/// at the first call, and every later call answers from that copy, so the
/// running process keeps reporting the version it is even after its bundle
/// on disk was replaced.
std::optional<std::string> mainInfoString(const std::string& key);

/// For programs that carry their own list (the remote-support agent, which
/// lies inside the launcher's bundle in the build and ships bare): the
/// property-list text compiled into the program. Call in `main` before
/// anything reads `mainInfoString`; a later registration is not seen.
void registerEmbeddedInfoPlist(std::string_view plistText);

}  // namespace orvenkast::bundle
