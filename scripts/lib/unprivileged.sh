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
# each one. The right goes to that user alone, through a POSIX ACL entry for
# the user (setfacl, Debian's acl package) that adds x to whatever the user
# could already do there, so nobody gains the right to list or write a
# folder, and no folder's mode bits are changed. Where the folder had no
# ACL, the mask that a named entry needs is the group's bits plus the entry's,
# which `ls -l` shows in the group column (with a "+"); the owning group's own
# entry is unchanged, so it gains nothing. An existing mask keeps its bits.
# `setfacl -x u:<user> <folder>` takes the entry away again.
grant_traverse() {
  local user="$1" folder="$2" name="$3" path="" part acl rights mask
  local -a parts
  # From the top down, so that each folder is tried with its parents reachable.
  IFS=/ read -r -a parts <<<"${folder#/}"
  for part in "${parts[@]}"; do
    [ -n "${part}" ] || continue
    path="${path}/${part}"
    run_as "${user}" test -x "${path}" && continue
    rights="--x"
    if run_as "${user}" test -r "${path}"; then rights="r${rights:1}"; fi
    if run_as "${user}" test -w "${path}"; then rights="${rights:0:1}w${rights:2}"; fi
    acl="$(getfacl -c -p -- "${path}" 2>/dev/null)" || acl=""
    mask="$(sed -n 's/^mask::\([-rwx]\{3\}\).*/\1/p' <<<"${acl}")"
    if [ -z "${mask}" ]; then
      mask="$(sed -n 's/^group::\([-rwx]\{3\}\).*/\1/p' <<<"${acl}")"
    fi
    mask="${mask:-"---"}"
    # The mask keeps its bits and gains the entry's, so the entry is effective.
    [ "${rights:0:1}" = r ] && mask="r${mask:1}"
    [ "${rights:1:1}" = w ] && mask="${mask:0:1}w${mask:2}"
    mask="${mask:0:2}x"
    echo "${name}: letting ${user} traverse ${path} (ACL entry u:${user}:${rights})"
    if ! setfacl -n -m "u:${user}:${rights},m::${mask}" -- "${path}"; then
      echo "${name}: cannot give ${user} the traverse right on ${path} (does its file system take ACLs?);" \
        "put the checkout where ${user} can reach it" >&2
      return 1
    fi
  done
}
