# Helpers for the comparison scripts in Benchmarks/. Source it from the
# checkout's top folder; it defines functions only.

. scripts/lib/unprivileged.sh

# build_benchmarks <target…>: builds the targets and sets `build` to the
# folder they are in: ORVENKAST_BENCH_BUILD when set (an already configured
# folder, as CI passes its own), else build/release, configured here.
build_benchmarks() {
  build="${ORVENKAST_BENCH_BUILD:-}"
  if [ -z "${build}" ]; then
    build="build/release"
    cmake --preset release >/dev/null
  fi
  cmake --build "${build}" --target "$@" -j 4 >/dev/null
}

# run_benchmark <script name> <scratch folder> <program> [arguments…]: runs
# the program with its data folder and scratch files in the scratch folder.
# initdb and the PostgreSQL server refuse root, so as root it runs as
# ORVENKAST_TEST_USER (default: postgres), which is given the scratch folder
# and the right to reach the program's folder.
run_benchmark() {
  local name="$1" out="$2" user
  shift 2
  if [ "$(id -u)" -eq 0 ]; then
    user="${ORVENKAST_TEST_USER:-postgres}"
    chown "${user}" "${out}"
    grant_traverse "${user}" "$(cd "$(dirname "$1")" && pwd)" "${name}"
    run_as "${user}" env HOME="${out}" TMPDIR="${out}" ORVENKAST_HOME="${out}/home" ORVENKAST_BENCH_DIR="${out}" "$@"
  else
    env ORVENKAST_HOME="${out}/home" ORVENKAST_BENCH_DIR="${out}" "$@"
  fi
}
