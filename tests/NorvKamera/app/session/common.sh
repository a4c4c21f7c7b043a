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

# Whether the numbers "a,b,c…" each lie within `3` of "x,y,z…" (the same count of them).
near() {
  local IFS=,
  local -a got=($1) want=($2)
  local i d
  [ "${#got[@]}" -eq "${#want[@]}" ] || return 1
  for i in "${!want[@]}"; do
    d=$((got[i] - want[i]))
    [ "${d#-}" -le "$3" ] || return 1
  done
}

# A display of our own, the number Xvfb picks; kept as it is between clients (a reset while the
# next one connects would refuse it). Then the app's folders in `T`, its log on standard error and
# the solid-colour picture of the file camera, "$T/farbe.png" (needs `art` for Xvfb's log).
start_display() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$T/display" 2>"$art/xvfb.log" &
  pids+=($!)
  wait_for 30 test -s "$T/display" || fail "Xvfb gave no display"
  export DISPLAY=":$(head -n1 "$T/display")"
  export XDG_CONFIG_HOME="$T/c" XDG_DATA_HOME="$T/d" TESSORA_LOG=stderr QT_QUICK_BACKEND=software
  convert -size 1280x720 xc:'#2040C0' "$T/farbe.png"
}
