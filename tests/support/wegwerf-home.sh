# shellcheck shell=bash disable=SC2034 # the sourcing script uses what this sets
# A throw-away home for the shell tests that plant damaged or hostile files: source it after
# setting `name` (the prefix of the messages) and `build_dir`. It makes T under
# $build_dir/wegwerf/, points HOME and every XDG_* folder into it, kills the PIDs in `pids` at
# the end and removes T when the test passed (a failed run keeps it and says where).

mkdir -p "$build_dir/wegwerf"
# Absolute: HOME and the XDG folders must be, or the programs fall back to the real home.
T=$(realpath "$(mktemp -d "$build_dir/wegwerf/$name.XXXXXX")")
export HOME="$T/home"
export XDG_CONFIG_HOME="$T/home/.config" XDG_DATA_HOME="$T/home/.local/share"
export XDG_CACHE_HOME="$T/home/.cache" XDG_STATE_HOME="$T/home/.local/state"
export XDG_RUNTIME_DIR="$T/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

pids=()
bestanden=0
aufraeumen() {
  local status=$?
  for pid in "${pids[@]}"; do { kill -9 "$pid" && wait "$pid"; } 2>/dev/null || true; done
  if [ "$bestanden" = 1 ]; then
    rm -rf "$T"
  else
    echo "($name) the run's files stay in $T" >&2
  fi
  exit "$status"
}
trap aufraeumen EXIT

fail() {
  echo "FAIL ($name): $*" >&2
  exit 1
}

ok() { echo "ok ($name): $*"; }

# Waits until FILE holds a line matching the extended regex; the bound only ends a broken run.
warte_auf() {
  local file=$1 muster=$2
  for _ in $(seq 1200); do
    if [ -f "$file" ] && grep -qE -- "$muster" "$file"; then return 0; fi
    sleep 0.1
  done
  fail "no /$muster/ in $file"
}

# How many lines of FILE match the extended regex (0 when there is no file).
zaehle() {
  if [ -f "$1" ]; then grep -cE -- "$2" "$1" || true; else echo 0; fi
}

# Waits until at least N lines of FILE match; the bound only ends a broken run.
warte_bis_anzahl() {
  local file=$1 muster=$2 anzahl=$3
  for _ in $(seq 1200); do
    [ "$(zaehle "$file" "$muster")" -ge "$anzahl" ] && return 0
    sleep 0.1
  done
  fail "fewer than $anzahl lines /$muster/ in $file"
}
