#!/usr/bin/env bash
# The removal's clean-up for real, in a private D-Bus session with its own gnome-keyring and HOME
# and every XDG folder in a temporary folder: the probe, installed as <T>/opt/Tessora/bin/Tessora
# with the Info.json and list of an installation, runs the removal's last steps and ends. Then the four "software.ombrelon.tessora" folders and
# the autostart entry go, the install folder lies in the trash with its .trashinfo, the ticket
# token is gone and the files beside ours stay. Installed as <T>/usr/bin/Tessora, a shared prefix,
# it moves nothing. Usage: uninstall-real.sh <removal-probe>
set -euo pipefail

probe=$1
if [ "${2:-}" != --inside ]; then
  # The bus daemon and whatever it starts get the temporary places as well.
  T=$(mktemp -d /tmp/tessora-uninstall-XXXXXX)
  export HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data"
  export XDG_CACHE_HOME="$T/cache" XDG_STATE_HOME="$T/state" XDG_RUNTIME_DIR="$T/run"
  export TESSORA_LOG=stderr
  unset DISPLAY WAYLAND_DISPLAY
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  exec dbus-run-session -- bash "$0" "$probe" --inside "$T"
fi
T=$3
case "$T" in /tmp/tessora-uninstall-*) ;; *) echo "uninstall: $T is no folder of this test" >&2; exit 1 ;; esac

keyring=""
cleanup() {
  if [ -n "$keyring" ]; then
    kill "$keyring" 2>/dev/null || true
    wait "$keyring" 2>/dev/null || true
  fi
  rm -rf "$T"
}
trap cleanup EXIT

fail() {
  echo "uninstall: $*" >&2
  exit 1
}

printf 'geheim' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$T/keyring.log" 2>&1 &
keyring=$!
# Our daemon must own the name first, or the bus would start one of its own for secret-tool.
owned=""
for _ in $(seq 300); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true"; then
    owned=1
    break
  fi
  sleep 0.1
done
[ -n "$owned" ] || fail "gnome-keyring-daemon did not start: $(cat "$T/keyring.log")"
printf 'token' | secret-tool store --label=t service software.ombrelon.tessora.feedback ticket 1 ||
  fail "no ticket token could be stored: $(cat "$T/keyring.log")"
[ -n "$(secret-tool search service software.ombrelon.tessora.feedback 2>/dev/null)" ] ||
  fail "the stored ticket token is not found"

ours=("$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME")
entry="$XDG_CONFIG_HOME/autostart/software.ombrelon.tessora.desktop"
leave_leftovers() {
  local base
  for base in "${ours[@]}"; do
    mkdir -p "$base/software.ombrelon.tessora/sub" "$base/andere"
    echo x >"$base/software.ombrelon.tessora/sub/file"
    echo x >"$base/andere/bleibt"
  done
  mkdir -p "$XDG_CONFIG_HOME/autostart"
  echo "[Desktop Entry]" >"$entry"
  echo "[Desktop Entry]" >"$XDG_CONFIG_HOME/autostart/andere.desktop"
}

# Waits (bounded, for a broken run) until none of our places is left.
wait_gone() {
  local _ base left
  for _ in $(seq 300); do
    left=""
    for base in "${ours[@]}"; do [ -e "$base/software.ombrelon.tessora" ] && left=1; done
    [ -e "$entry" ] && left=1
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  fail "leftovers stay: $(find "$T" -name 'software.ombrelon.tessora*')"
}

check_others_stay() {
  local base
  for base in "${ours[@]}"; do
    [ -f "$base/andere/bleibt" ] || fail "$base/andere/bleibt went too"
  done
  [ -f "$XDG_CONFIG_HOME/autostart/andere.desktop" ] || fail "another autostart entry went too"
}

# Our own install folder, holding only what its list names.
leave_leftovers
mkdir -p "$T/opt/Tessora/bin" "$T/opt/Tessora/share/tessora"
cp "$probe" "$T/opt/Tessora/bin/Tessora"
echo '{"CFBundleIdentifier": "software.ombrelon.tessora"}' >"$T/opt/Tessora/share/tessora/Info.json"
printf '%s\n' bin/Tessora share/tessora/Info.json share/tessora/install-manifest.txt \
  >"$T/opt/Tessora/share/tessora/install-manifest.txt"
"$T/opt/Tessora/bin/Tessora" uninstall 2>"$T/own.log"
wait_gone
check_others_stay
[ -x "$XDG_DATA_HOME/Trash/files/Tessora/bin/Tessora" ] || fail "the install folder is not in the trash"
[ -f "$XDG_DATA_HOME/Trash/info/Tessora.trashinfo" ] || fail "the trash has no Tessora.trashinfo"
[ ! -e "$T/opt/Tessora" ] || fail "$T/opt/Tessora is still there"
grep -qF "App im Papierkorb: $XDG_DATA_HOME/Trash/files/Tessora" "$T/own.log" ||
  fail "no trash line: $(cat "$T/own.log")"
grep -qF "Reste werden nach dem Beenden gelöscht" "$T/own.log" || fail "no leftovers line"
found=$(secret-tool search service software.ombrelon.tessora.feedback 2>&1 || true)
[ -z "$found" ] || fail "the ticket token stays: $found"

# A shared prefix.
leave_leftovers
mkdir -p "$T/usr/bin"
cp "$probe" "$T/usr/bin/Tessora"
"$T/usr/bin/Tessora" uninstall 2>"$T/shared.log"
wait_gone
check_others_stay
grep -qF "App bleibt liegen: geteilter Installationsort $T/usr" "$T/shared.log" ||
  fail "no shared-prefix line: $(cat "$T/shared.log")"
[ -x "$T/usr/bin/Tessora" ] || fail "the shared prefix lost the program"
[ "$(ls "$XDG_DATA_HOME/Trash/files")" = Tessora ] || fail "the trash got more: $(ls "$XDG_DATA_HOME/Trash/files")"
echo "uninstall: leftovers, trash and ticket token as expected"
