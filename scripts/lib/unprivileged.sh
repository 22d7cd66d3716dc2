# Helpers for scripts that run part of their work as an unprivileged user
# when they are run as root (initdb and the PostgreSQL server refuse root).
# Source it; it defines functions only.

# run_as <user> <command…>: the command as that user, with its groups.
run_as() {
  local user="$1"
  shift
  setpriv --reuid="${user}" --regid="$(id -g "${user}")" --init-groups "$@"
}

# grant_traverse <user> <folder> <script name>: gives the user the right to
# traverse the folder and every parent that lacks it (never the right to list
# or write one), saying so for each folder changed.
grant_traverse() {
  local user="$1" folder="$2" name="$3"
  while [ "${folder}" != "/" ]; do
    if ! run_as "${user}" test -x "${folder}"; then
      echo "${name}: letting ${user} traverse ${folder}"
      chmod o+x "${folder}"
    fi
    folder="$(dirname "${folder}")"
  done
}
