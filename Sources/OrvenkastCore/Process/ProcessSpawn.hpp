#pragma once
// The platform part of starting a child (core-library internal): how the
// child is made to close every descriptor but 0, 1 and 2, and how it gets
// its working folder.

#include <spawn.h>

namespace orvenkast::spawn {

/// Adds to `actions` (or to `flags`, for the attribute) what makes the child
/// close every inherited descriptor but 0, 1 and 2. Returns 0 or an errno value.
int closeOtherDescriptors(posix_spawn_file_actions_t* actions, short* flags);

/// Adds a change of the working folder to `actions`. Returns 0 or an errno value.
int changeDirectory(posix_spawn_file_actions_t* actions, const char* path);

}  // namespace orvenkast::spawn
