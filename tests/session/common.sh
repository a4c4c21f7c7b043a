# shellcheck shell=bash
# Shared by start and stop: the session folder's checks and the test for "one of our daemons".
# Sourced, not run.

# Marks a folder as a session folder, so stop never removes a folder it did not make.
# shellcheck disable=SC2034 # used by start and stop
readonly SESSION_MARKER=".tessora-session"

# Wall-clock microseconds, for deadlines that hold however slow each try is.
session_now_us() {
  echo "${EPOCHREALTIME/./}"
}

session_die() {
  echo "session: $1" >&2
  exit 1
}

# Prints the folder back if it is safe to create and later remove: an absolute path of plain
# characters (it goes into KEY=VALUE lines and socket paths), no "." or ".." parts, and short
# enough that run/pulse/native stays within the 108 bytes of a Unix socket path.
session_check_dir() {
  local dir="${1%/}"
  [[ "$dir" =~ ^(/[A-Za-z0-9._+-]+)+$ ]] || session_die "not a plain absolute path: '$1'"
  [[ "/$dir/" != *"/./"* && "/$dir/" != *"/../"* ]] || session_die "'.' or '..' in '$1'"
  [ "$(printf '%s' "$dir/run/pulse/native" | wc -c)" -lt 108 ] || session_die "path too long: '$1'"
  printf '%s\n' "$dir"
}

# Prints the PIDs of the processes that run inside the session in <dir>: their environment (as
# they were started) carries the session's private runtime dir. Exiting and zombie processes
# have no environment left and so do not count. One grep over /proc keeps this quick.
session_processes() {
  local dir="$1"
  grep -lzFx -- "XDG_RUNTIME_DIR=$dir/run" /proc/[0-9]*/environ 2>/dev/null \
    | sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' | sort -n || true
}
