# The fixed ports that the whole-program test and the self-test bind, and a
# check that they are free. Source it; it defines functions only.

# The development deployment's download server port (DOWNLOAD_SERVER of
# Deployment/development.env, 18765), where the built launcher looks for its
# runtime packages, and the managed PostgreSQL server's built-in port (25005).
orvenkast_fixed_ports() {
  local server
  server="$(sed -n 's/^DOWNLOAD_SERVER=//p' Deployment/development.env)"
  echo "${server##*:} 25005"
}

# What listens on a TCP port: "<program> (pid <n>)", "a process of another
# user" when this user may not see it, or nothing when the port is free.
# Read from /proc, so that it needs no tool that a fresh machine may lack.
port_holder() {
  local port="$1" inode fd pid
  inode="$(awk -v port="$(printf ':%04X' "${port}")" \
    '$4 == "0A" && substr($2, length($2) - 4) == port { print $10; exit }' /proc/net/tcp /proc/net/tcp6 2>/dev/null)"
  [ -n "${inode}" ] || return 0
  fd="$(find /proc/[0-9]*/fd -lname "socket:\[${inode}\]" -print -quit 2>/dev/null)"
  if [ -z "${fd}" ]; then
    echo "a process of another user"
    return 0
  fi
  pid="${fd#/proc/}"
  pid="${pid%%/*}"
  echo "$(cat "/proc/${pid}/comm" 2>/dev/null || echo "?") (pid ${pid})"
}

# require_free_ports <script name> <port…>: returns 0 when nothing listens on
# any of the ports; otherwise prints one line naming what holds each busy
# port and returns 1.
require_free_ports() {
  local name="$1" port holder busy=""
  shift
  for port in "$@"; do
    holder="$(port_holder "${port}")"
    [ -n "${holder}" ] || continue
    busy="${busy:+${busy}, }${port} is held by ${holder}"
  done
  if [ -n "${busy}" ]; then
    echo "${name}: ports $* must be free (the development download server's and the managed PostgreSQL server's): ${busy}" >&2
    return 1
  fi
}
