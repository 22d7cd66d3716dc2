# The PostgreSQL servers still running below a scratch folder, and their
# stop, for the scripts' exit traps. Source it; it defines functions only.

# servers_below <folder>: the processes of every PostgreSQL server (its
# postmaster and backends) whose working folder, the server's data folder,
# lies below the folder, one id a line; found through /proc, as the data
# folder may already be gone.
servers_below() {
  local link pid
  for link in $(find /proc/[0-9]*/cwd -maxdepth 0 -lname "$1/*" 2>/dev/null); do
    pid="${link#/proc/}"
    pid="${pid%/cwd}"
    [ "$(cat "/proc/${pid}/comm" 2>/dev/null)" = postgres ] && echo "${pid}"
  done
  return 0
}

# stop_servers_below <folder>: stops every such server (an immediate
# shutdown, SIGQUIT; SIGKILL for what still runs 10 s later) and returns
# once none is left, or after 5 s more.
stop_servers_below() {
  local pids tenths
  pids="$(servers_below "$1")"
  [ -n "${pids}" ] || return 0
  kill -QUIT ${pids} 2>/dev/null || true
  for tenths in $(seq 1 150); do
    pids="$(servers_below "$1")"
    [ -n "${pids}" ] || return 0
    [ "${tenths}" -ne 100 ] || kill -KILL ${pids} 2>/dev/null || true
    sleep 0.1
  done
}
