#!/usr/bin/env bash
# The running meeting through tessora-begriffe as a user's desktop has it:
#   kalender.sh ics <tessora-begriffe> <fixtures>   the .ics files in temporary XDG folders
#   kalender.sh eds <tessora-begriffe> <fixtures>   the calendar store in a private session
#                                                  (tests/session/run), chosen by `auto`
set -euo pipefail

mode="$1"
B="$(realpath "$2")"
F="$(realpath "$3")/kalender"
here="$(cd "$(dirname "$0")" && pwd)"
T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
export TZ=UTC LANG=C.UTF-8

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The day's three names and their end: stdout in $T/out, the log in $T/err.
expect_meeting() {
  local source="$1"
  [ "$(head -n1 "$T/out")" = "Quelle: $source" ] || fail "first line of $(cat "$T/out")"
  grep -q "Kalender: 4 Termine, 3 Namen\$" "$T/err" || fail "event and name count: $(cat "$T/err")"
  [ "$(tail -n +2 "$T/out")" = "Anna Schmidt
Hans-Peter Paul
Maria Pop
bis 2026-03-02T12:00:00Z" ] || fail "names: $(cat "$T/out")"
}

case "$mode" in
ics)
  export XDG_DATA_HOME="$T/d" XDG_CONFIG_HOME="$T/c"
  # never the desktop's own calendar store
  unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR
  mkdir -p "$T/d/software.ombrelon.tessora/Kalender" "$T/c/evolution/sources"
  cp "$F/tag.ics" "$F/kaputt.ics" "$T/d/software.ombrelon.tessora/Kalender/"
  cp "$F/ich.source" "$T/c/evolution/sources/"

  "$B" kalender --quelle ics --jetzt 2026-03-02T10:45:00Z >"$T/out" 2>"$T/err"
  expect_meeting ics
  # the broken file: one line, and still the other file's meeting
  [ "$(grep -c "kaputt.ics nicht lesbar" "$T/err")" = 1 ] || fail "broken file: $(cat "$T/err")"

  "$B" kalender --quelle ics --jetzt 2026-03-02T09:44:00Z >"$T/out" 2>"$T/err"
  [ "$(tail -n +2 "$T/out")" = "kein Termin" ] || fail "9:44 has no meeting: $(cat "$T/out")"
  grep -q "Kalender: 1 Termine, 0 Namen\$" "$T/err" || fail "9:44 count: $(cat "$T/err")"

  # without the identity the user's own entry is a participant
  rm "$T/c/evolution/sources/ich.source"
  "$B" kalender --quelle ics --jetzt 2026-03-02T10:45:00Z >"$T/out" 2>&1
  grep -qx "Ich Selbst" "$T/out" || fail "without identity: $(cat "$T/out")"
  # and the tool's own setup writes one that counts
  "$B" kalender-ich ich@example.org >/dev/null 2>&1
  "$B" kalender --quelle ics --jetzt 2026-03-02T10:45:00Z >"$T/out" 2>&1
  ! grep -qx "Ich Selbst" "$T/out" || fail "kalender-ich: $(cat "$T/out")"

  # no calendar at all: access refused, nothing read
  XDG_DATA_HOME="$T/leer" XDG_CONFIG_HOME="$T/leer" "$B" kalender --quelle ics >"$T/out" 2>&1
  grep -qx "kein Kalender" "$T/out" || fail "no calendar: $(cat "$T/out")"

  # bad arguments
  status=0
  "$B" kalender --quelle outlook >/dev/null 2>&1 || status=$?
  [ "$status" = 2 ] || fail "--quelle outlook gave $status"
  status=0
  "$B" kalender-ich $'ich@example.org\n[Mail Identity]' >/dev/null 2>&1 || status=$?
  [ "$status" = 2 ] || fail "an address with a line break gave $status"
  ;;
eds)
  if [ -z "${TESSORA_KALENDER_IN_SITZUNG:-}" ]; then
    exec env TESSORA_KALENDER_IN_SITZUNG=1 "$here/../../session/run" bash "$0" "$@"
  fi
  # the store's daemons start by D-Bus activation, with their settings in memory
  dbus-update-activation-environment GSETTINGS_BACKEND=memory
  export GSETTINGS_BACKEND=memory
  "$B" kalender-ich ich@example.org >"$T/ich" 2>&1 || fail "kalender-ich: $(cat "$T/ich")"
  grep -qx "Identität: eds" "$T/ich" || fail "kalender-ich: $(cat "$T/ich")"
  "$B" kalender-eintragen "$F/tag.ics" >"$T/ein" 2>&1 || fail "kalender-eintragen: $(cat "$T/ein")"
  grep -qx "eingetragen: eds" "$T/ein" || fail "kalender-eintragen: $(cat "$T/ein")"
  "$B" kalender --jetzt 2026-03-02T10:45:00Z >"$T/out" 2>"$T/err"
  expect_meeting eds
  ;;
*)
  fail "mode ics or eds, not $mode"
  ;;
esac
echo "kalender.sh $mode: ok"
