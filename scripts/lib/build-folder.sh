# A check that the build folder is this user's before anything builds in
# it. Source it; it defines functions only.

# require_own_build_folder <script name> <build folder>: returns 0 when the
# build folder (or, while it does not exist, the build/ folder above it) is
# this user's, or does not exist yet, or when run as root; otherwise prints
# one line naming the folder's owner and returns 1. CMake run in another
# user's build folder fails with a long list of errors that do not say so.
require_own_build_folder() {
  local name="$1" folder="$2" owner
  [ "$(id -u)" -ne 0 ] || return 0
  [ -e "${folder}" ] || folder="$(dirname "${folder}")"
  [ -e "${folder}" ] || return 0
  [ "$(stat -c %u "${folder}")" -ne "$(id -u)" ] || return 0
  owner="$(stat -c %U "${folder}")"
  echo "${name}: the build folder ${folder} belongs to ${owner}, not to $(id -un): run this as ${owner}, or remove the folder" >&2
  return 1
}
