# What the application's end-to-end scripts share; source it after setting `name` (the prefix of
# their messages), `T` (a scratch folder), `log` (the app's log) and `pids=()` (what cleanup ends).
# A script may define `on_fail` to keep more evidence before it exits.

# The app opens the user's microphone ring, which outlives it; one this run made goes with it, so
# the machine is left as it was (the ring tests skip while a ring of the user's exists).
ring="/dev/shm/qtz.tessora.mic-$(id -u)"
ring_was_there=0
[ -e "$ring" ] && ring_was_there=1
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ "$ring_was_there" = 1 ] || rm -f "$ring"
  rm -rf "$T"
}
trap cleanup EXIT

fail() {
  echo "$name: FAILED: $*" >&2
  echo "--- last lines of the app's log ($log):" >&2
  tail -n 40 "$log" >&2 || true
  if declare -F on_fail >/dev/null; then on_fail; fi
  exit 1
}

# Retries `$@` every 0.2 s until it succeeds; false after `seconds`.
wait_for() {
  local seconds="$1"
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}
