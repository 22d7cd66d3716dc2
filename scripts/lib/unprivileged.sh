# Helpers for scripts that run part of their work as an unprivileged user
# when they are run as root (initdb and the PostgreSQL server refuse root).
# Source it; it defines functions only.

# run_as <user> <command…>: the command as that user, with its groups.
run_as() {
  local user="$1"
  shift
  setpriv --reuid="${user}" --regid="$(id -g "${user}")" --init-groups "$@"
}

# grant_traverse <user> <folder> <script name>: lets the user traverse the
# folder and every parent that the user cannot traverse yet, saying so for
# each one. The right goes to that user alone, through a POSIX ACL entry
# "u:<user>:x" (setfacl, Debian's acl package); it never lets anyone list or
# write a folder, and no folder's mode bits are changed. Where the folder had
# no ACL, the mask that a named entry needs is the group's bits plus x, which
# `ls -l` shows in the group column (with a "+"); the owning group's own
# entry is unchanged, so it gains nothing. An existing mask keeps its bits
# and gains x. `setfacl -x u:<user> <folder>` takes the entry away again.
grant_traverse() {
  local user="$1" folder="$2" name="$3" acl entry mask
  while [ "${folder}" != "/" ]; do
    if ! run_as "${user}" test -x "${folder}"; then
      acl="$(getfacl -c -p -- "${folder}" 2>/dev/null)" || acl=""
      entry="$(sed -n "s/^user:${user}:\([-rwx]\{3\}\).*/\1/p" <<<"${acl}")"
      mask="$(sed -n 's/^mask::\([-rwx]\{3\}\).*/\1/p' <<<"${acl}")"
      if [ -z "${mask}" ]; then
        mask="$(sed -n 's/^group::\([-rwx]\{3\}\).*/\1/p' <<<"${acl}")"
      fi
      entry="${entry:-"---"}"
      mask="${mask:-"---"}"
      echo "${name}: letting ${user} traverse ${folder} (ACL entry u:${user}:${entry:0:2}x)"
      if ! setfacl -n -m "u:${user}:${entry:0:2}x,m::${mask:0:2}x" -- "${folder}"; then
        echo "${name}: cannot give ${user} the traverse right on ${folder} (does its file system take ACLs?);" \
          "put the checkout where ${user} can reach it" >&2
        return 1
      fi
    fi
    folder="$(dirname "${folder}")"
  done
}
