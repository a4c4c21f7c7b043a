#!/usr/bin/env bash
# The complete removal's last steps (the probe, installed as the program) against folders that
# hold the user's own files: a home that is the install prefix, ~/Tessora with notes and photos
# beside the program, and, as the control, a folder that holds only the installation. Then with
# no absolute home (a throw-away root with a password entry without one): the removal refuses
# and leaves no file anywhere. The control is a real `cmake --install` of the build. Every place is a throw-away folder below the build directory; the
# removal runs in a private D-Bus session.
# Usage: removal-faults.sh <removal-probe> <build dir>
set -euo pipefail

probe=$1
build=$(cd "$2" && pwd)
if [ "${3:-}" != --inside ]; then
  art="$build/test-artefacts/removal-faults"
  rm -rf "$art"
  mkdir -p "$art"
  T=$(mktemp -d "$art/run-XXXXXX")
  export XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache" XDG_STATE_HOME="$T/state"
  export XDG_RUNTIME_DIR="$T/run" TESSORA_LOG=stderr
  unset DISPLAY WAYLAND_DISPLAY
  mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  exec dbus-run-session -- bash "$0" "$probe" "$build" --inside "$T"
fi
T=$4
trap 'rm -rf "$T"' EXIT

fail() {
  echo "removal-faults: $*" >&2
  exit 1
}

# An installed tree at <prefix> as `cmake --install` leaves it: the program, its Info.json, a
# helper and the list of what it put there.
install_tree() {
  local prefix=$1 file
  mkdir -p "$prefix/bin" "$prefix/libexec/tessora" "$prefix/share/tessora"
  cp "$probe" "$prefix/bin/Tessora"
  cp "$probe" "$prefix/libexec/tessora/aurello"
  cp "$build/share/tessora/Info.json" "$prefix/share/tessora/Info.json"
  for file in bin/Tessora libexec/tessora/aurello share/tessora/Info.json \
      share/tessora/install-manifest.txt; do
    echo "$file"
  done >"$prefix/share/tessora/install-manifest.txt"
}

# Runs the removal with HOME and the config home at $1, the program at $2/bin/Tessora.
remove() {
  HOME=$1 XDG_CONFIG_HOME=$1/.config "$2/bin/Tessora" uninstall 2>"$T/$3.log" ||
    fail "$3: the removal failed: $(cat "$T/$3.log")"
}

trash_empty() { [ -z "$(ls -A "$XDG_DATA_HOME/Trash/files" 2>/dev/null)" ]; }

echo "removal-faults: the home is the prefix (…/users/tessora with ~/bin/Tessora)"
home="$T/users/tessora"
install_tree "$home"
mkdir -p "$home/Dokumente" "$home/bin"
printf 'Liebe Grüße\n' >"$home/Dokumente/brief.txt"
cp "$home/Dokumente/brief.txt" "$T/brief.vorher"
printf '#!/bin/sh\n' >"$home/bin/eigenes-skript"
remove "$home" "$home" home
[ -d "$home" ] || fail "the home is gone"
cmp "$T/brief.vorher" "$home/Dokumente/brief.txt" || fail "Dokumente/brief.txt changed"
[ -f "$home/bin/eigenes-skript" ] || fail "the user's own ~/bin/eigenes-skript went too"
[ ! -e "$home/bin/Tessora" ] && [ ! -e "$home/share/tessora" ] && [ ! -e "$home/libexec" ] ||
  fail "the program's own files stay: $(find "$home" -path '*tessora*')"
trash_empty || fail "the trash got $(ls -A "$XDG_DATA_HOME/Trash/files")"
grep -qF "App-Dateien entfernt, Ordner bleibt: $home (persönlicher Ordner, 4 Dateien)" "$T/home.log" ||
  fail "no line for the kept home: $(cat "$T/home.log")"

echo "removal-faults: ~/Tessora with the user's notes and photo beside the program"
home="$T/home2"
prefix="$home/Tessora"
install_tree "$prefix"
mkdir -p "$prefix/Meine-Notizen"
printf 'Montag: Zahnarzt\n' >"$prefix/Meine-Notizen/montag.txt"
head -c 4096 /dev/urandom >"$prefix/urlaub.jpg"
cp -a "$prefix/Meine-Notizen" "$prefix/urlaub.jpg" "$T/"
remove "$home" "$prefix" notes
cmp "$T/Meine-Notizen/montag.txt" "$prefix/Meine-Notizen/montag.txt" || fail "the notes changed"
cmp "$T/urlaub.jpg" "$prefix/urlaub.jpg" || fail "urlaub.jpg changed"
[ ! -e "$prefix/bin" ] && [ ! -e "$prefix/share" ] || fail "the program's own files stay"
trash_empty || fail "the trash got $(ls -A "$XDG_DATA_HOME/Trash/files")"
grep -qF "Ordner bleibt: $prefix (fremde Datei " "$T/notes.log" || fail "no line: $(cat "$T/notes.log")"

echo "removal-faults: the control, a real cmake --install and nothing else, goes to the trash"
prefix="$T/opt/Tessora"
cmake --install "$build" --prefix "$prefix" >"$T/install.log" 2>&1 ||
  fail "cmake --install failed: $(tail -n 5 "$T/install.log")"
grep -qx "bin/Tessora" "$prefix/share/tessora/install-manifest.txt" &&
  grep -qx "share/tessora/install-manifest.txt" "$prefix/share/tessora/install-manifest.txt" ||
  fail "the installed file list lacks the program or itself"
# The listed program is the probe here, which runs the removal's last steps.
cp "$probe" "$prefix/bin/Tessora"
remove "$T/home3" "$prefix" own
[ ! -e "$prefix" ] || fail "$prefix stays"
[ -x "$XDG_DATA_HOME/Trash/files/Tessora/bin/Tessora" ] ||
  fail "the install folder is not in the trash: $(cat "$T/own.log")"

echo "removal-faults: no absolute home: refused, and no file appears at /"
if [ "$(id -u)" != 0 ] || ! unshare --mount true 2>/dev/null; then
  echo "removal-faults: note: no private mount namespace here (needs root); the refusal without a home is left to the unit tests"
else
  root="$T/root"
  mkdir -p "$root"/{usr,dev,proc,etc,tmp}
  ln -s usr/bin "$root/bin"
  ln -s usr/lib "$root/lib"
  [ -e /lib64 ] && ln -s usr/lib64 "$root/lib64"
  # root's password entry without a home, so neither HOME nor the password database names one
  echo 'root:x:0:0:root::/bin/sh' >"$root/etc/passwd"
  echo 'root:x:0:' >"$root/etc/group"
  install_tree "$root/opt/Tessora"
  before=$(cd "$root" && find . | sort)
  status=0
  unshare --mount --propagation private sh -c '
    mount --bind /usr "$1/usr" && mount --rbind /dev "$1/dev" && mount -t proc proc "$1/proc" &&
    exec chroot "$1" /usr/bin/env -i TESSORA_LOG=stderr /opt/Tessora/bin/Tessora uninstall' \
    sh "$root" 2>"$T/nohome.log" || status=$?
  [ "$status" = 1 ] || fail "the removal without a home ended with $status: $(cat "$T/nohome.log")"
  grep -qF "Entfernen abgelehnt: Der persönliche Ordner ist unbekannt" "$T/nohome.log" ||
    fail "no clear message: $(cat "$T/nohome.log")"
  after=$(cd "$root" && find . | sort)
  [ "$before" = "$after" ] || fail "files appeared: $(diff <(echo "$before") <(echo "$after"))"
fi
echo "removal-faults: the user's files stay, only the program's own go"
