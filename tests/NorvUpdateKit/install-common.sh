# shellcheck shell=bash disable=SC2034,SC2154 # the sourcing script sets and uses these
# What the installation's shell tests share; source it after setting `name` (the prefix of their
# messages), `build_dir` and `source_dir`. It makes the scratch folder T under the build folder
# with HOME and the XDG folders inside it (removed at the end, with every PID in `pids` killed
# first), the key pair ($T/k.pem, its public half as 64 hex
# digits in K), and the fixture trees of the given builds at $T/trees/<build>/Tessora with their
# archives at $T/trees/<build>/Tessora-<build>.tar.xz.

U="$build_dir/tools/tessora-updatectl"
make_tree="$source_dir/tests/fixtures/update/make-tree"
install_script="$source_dir/src/NorvUpdateKit/install.sh"
export QT_QPA_PLATFORM=offscreen

mkdir -p "$build_dir/wegwerf"
# Absolute: HOME and the XDG folders must be, or the programs fall back to the real home.
T=$(realpath "$(mktemp -d "$build_dir/wegwerf/$name.XXXXXX")")
export HOME="$T/home" XDG_CONFIG_HOME="$T/home/.config" XDG_DATA_HOME="$T/home/.local/share"
export XDG_CACHE_HOME="$T/home/.cache" XDG_STATE_HOME="$T/home/.local/state"
export XDG_RUNTIME_DIR="$T/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do { kill -9 "$pid" && wait "$pid"; } 2>/dev/null || true; done
  rm -rf "$T"
  exit "$status"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($name): $*" >&2
  if [ -f "$T/w/install.log" ]; then sed 's/^/  install.log: /' "$T/w/install.log" >&2; fi
  exit 1
}

make_trees() {
  local build
  openssl genpkey -algorithm ed25519 -out "$T/k.pem" 2>/dev/null
  K=$(openssl pkey -in "$T/k.pem" -pubout -outform DER | tail -c 32 | xxd -p -c 64)
  for build in "$@"; do
    "$make_tree" "$build_dir" "$T/k.pem" "$build" "$T/trees/$build" >/dev/null
  done
}

# The PID of a process that has ended (and was collected).
ended_pid() {
  /bin/true &
  local pid=$!
  wait "$pid"
  echo "$pid"
}
