#pragma once
// Temporary files that carry the id of the process that made them, and the
// removal of those whose process has ended. A run killed half-way (SIGKILL,
// a power cut) never reaches its own clean-up; the next run that owns the
// folder removes what it left, and nothing of a process that still lives.
//
// A naming is a pattern of literal text and placeholders:
//   {pid}     the process id in decimal, as text::fromInteger writes it: 1 to
//             10 digits, no leading zero, greater than 0, within pid_t
//   {UUID}    a UUID as makeUUID writes it: 8-4-4-4-12 upper-case hex digits
//   {random}  the six letters or digits that mkstemp(3) puts for "XXXXXX"
//   {name}    one or more characters of any kind
// Anything else is literal text. A name is of the naming only when all of
// it matches: ".{name}.{pid}-{UUID}.download" takes
// ".a.jar.4242-0C1E…E7.download", not "a.jar.4242-….download" (no hidden
// prefix) nor ".a.jar.4242-x.download" (no UUID). A naming holds one {pid}.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvenkast::AbandonedFiles {

/// The process id that `name` carries when it is of `naming`; no value when
/// it is not. Pure; any thread; never throws.
std::optional<std::int32_t> processOf(std::string_view name, std::string_view naming) noexcept;

/// How far below the folder `removeEnded` looks.
enum class Depth { folderOnly, wholeTree };

/// Removes every item in `folder` (with `wholeTree`, anywhere below it) whose
/// name is of one of `namings` and whose process has ended
/// (`ProcessInspector::hasEnded`). Such an item is removed whatever it is: a
/// file, a folder with its tree, a link itself (never what it points to). The
/// walk never follows a link, so nothing outside the folder is looked at.
/// Returns the removed items, relative to `folder`, in the order met.
///
/// Not guaranteed: an id that a later, unrelated process took keeps its
/// files until that process ends too (a late removal, never a wrong one);
/// an id we may not signal (another user's process) counts as alive. An
/// item that cannot be removed, or a folder that cannot be read, is passed
/// over and left for a later run. BLOCKS on the disk; any thread; throws only
/// std::bad_alloc.
std::vector<std::filesystem::path> removeEnded(const std::filesystem::path& folder,
                                               std::span<const std::string_view> namings, Depth depth);

}  // namespace orvenkast::AbandonedFiles
