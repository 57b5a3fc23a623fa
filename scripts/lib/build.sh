# Sourced by scripts/run and scripts/test: the one configuration of a build folder that both use,
# so the compiler cache and the folder's objects serve either command and neither rebuilds what
# the other built.

# The compiler cache shared by every clone of the machine.
kv_build_environment() {
  local top=$1
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/korvell-ccache}
  export CCACHE_BASEDIR=$top
  # Debug information names the build folder; without this every clone would miss the shared cache.
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
}

# kv_configure TOP BUILD [extra cmake options...]: configures BUILD with every part (the Qt
# programs, the tests and the simulated game, warnings as errors); quiet unless it fails.
kv_configure() {
  local top=$1 build=$2
  shift 2
  local log
  log=$(mktemp)
  if ! cmake -S "$top" -B "$build" -G Ninja -DKV_WERROR=ON -DKV_BUILD_GUI=ON -DKV_BUILD_TESTS=ON "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# kv_configured BUILD: whether BUILD is already configured as kv_configure does (ninja then runs
# CMake again by itself when a CMakeLists.txt changes).
kv_configured() {
  local cache=$1/CMakeCache.txt option
  [ -f "$1/build.ninja" ] && [ -f "$cache" ] || return 1
  for option in KV_WERROR KV_BUILD_GUI KV_BUILD_TESTS; do
    grep -q "^$option:BOOL=ON$" "$cache" || return 1
  done
}
