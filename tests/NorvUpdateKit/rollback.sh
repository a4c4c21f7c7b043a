#!/usr/bin/env bash
# rollback.sh BUILD_DIR SOURCE_DIR: tessora-updatectl rollback on make-tree fixtures. After an
# installation of 412 over 411 (install.sh run directly), rollback ends a program running from
# DEST/bin/Tessora ("beende Tessora (pid N)"), exchanges .Tessora-previous back and says so; it
# refuses without a previous tree and for a folder that is no installation of ours.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: rollback.sh BUILD_DIR SOURCE_DIR" >&2; exit 2; }
build_dir=$1
source_dir=$2
name=rollback
# shellcheck source=install-common.sh
. "$(dirname "$0")/install-common.sh"

dest="$T/opt/Tessora"
previous="$T/opt/.Tessora-previous"
make_trees 411 412
mkdir -p "$T/opt"
cp -a "$T/trees/411/Tessora" "$dest"

# Without a previous tree there is nothing to go back to.
if "$U" rollback --dest "$dest" >"$T/out" 2>&1; then fail "rollback without a previous tree"; fi
grep -qF "abgelehnt: install (no previous installation: $previous)" "$T/out" \
  || fail "no refusal without a previous tree: $(cat "$T/out")"

# 412 goes in as an installation would put it.
cp -a "$T/trees/412/Tessora" "$T/opt/.Tessora-update-412"
/bin/sh "$install_script" "$(ended_pid)" "$dest" "$T/opt/.Tessora-update-412" \
  "$previous" /bin/true >"$T/install.log" 2>&1 || fail "install.sh: $(cat "$T/install.log")"
[ "$("$dest/bin/Tessora")" = 412 ] || fail "412 not installed"
[ "$("$previous/bin/Tessora")" = 411 ] || fail "411 not kept"

# A program running from DEST/bin/Tessora (an ELF, as the real one) is ended first.
cp "$dest/bin/Tessora" "$T/Tessora-script"
cp /bin/sleep "$dest/bin/Tessora"
"$dest/bin/Tessora" 600 &
running=$!
pids+=("$running")
for _ in $(seq 100); do
  [ "$(readlink "/proc/$running/exe" 2>/dev/null)" = "$dest/bin/Tessora" ] && break
  sleep 0.1
done
"$U" rollback --dest "$dest" >"$T/out" 2>&1 || fail "rollback failed: $(cat "$T/out")"
grep -qx "beende Tessora (pid $running)" "$T/out" || fail "no \"beende Tessora (pid $running)\""
wait "$running" 2>/dev/null || true
kill -0 "$running" 2>/dev/null && fail "the running program was not ended"
[ "$("$dest/bin/Tessora")" = 411 ] || fail "DEST is not 411 after rollback"
cp "$T/Tessora-script" "$previous/bin/Tessora"
[ "$("$previous/bin/Tessora")" = 412 ] || fail ".Tessora-previous is not 412 after rollback"
"$U" verify-tree --key "$K" --dest "$dest" >/dev/null || fail "verify-tree refused the rolled-back DEST"

# A folder of another name is never exchanged.
mkdir -p "$T/opt/Other"
if "$U" rollback --dest "$T/opt/Other" >"$T/out" 2>&1; then fail "rollback of a foreign folder"; fi
grep -qF "abgelehnt: install (destination: not an installation of Tessora" "$T/out" \
  || fail "no refusal for a foreign folder: $(cat "$T/out")"
echo "ok (rollback)"
