#include "Process/ProcessSpawn.hpp"

namespace orvenkast::spawn {

int closeOtherDescriptors(posix_spawn_file_actions_t*, short* flags) {
    // Every descriptor not named by a file action is closed in the child;
    // the dup2 actions onto 0, 1 and 2 name those three.
    *flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    return 0;
}

int changeDirectory(posix_spawn_file_actions_t* actions, const char* path) {
    return ::posix_spawn_file_actions_addchdir_np(actions, path);
}

}  // namespace orvenkast::spawn
