#include "Process/ProcessSpawn.hpp"

namespace orvenkast::spawn {

int closeOtherDescriptors(posix_spawn_file_actions_t* actions, short*) {
    // glibc 2.34+: close_range in the child, after the dup2 actions.
    return ::posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

int changeDirectory(posix_spawn_file_actions_t* actions, const char* path) {
    return ::posix_spawn_file_actions_addchdir_np(actions, path);
}

}  // namespace orvenkast::spawn
