#!/usr/bin/env bash
# The whole update of the real program over TLS, from outside:
#   tests/session/run bash tests/NorvUpdateKit/session/full-update.sh <build dir>
# Build 1 is the real `cmake --install` of the build folder (with DESTDIR, then moved to
# $T/opt/Tessora); build 412 is a copy of it whose Info.json says 412, signed with sign-bundle
# and served by fake-http --tls --ordner with a token from mint-token --answer. While the
# installed Tessora --panel-window runs, the installed tessora-updatectl self-update --install
# ends it, stages 412 and hands over to install.sh, which swaps, relaunches and keeps build 1 as
# .Tessora-previous; rollback brings build 1 back. Needs the whole build (every installed target).
# Every wait is a generous bound for a broken run, never a measurement.
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/../../.." && pwd)"
build="$(cd "${1:?usage: full-update.sh <build dir>}" && pwd)"
[ -n "${XDG_RUNTIME_DIR:-}" ] || { echo "full-update: run me inside tests/session/run" >&2; exit 2; }

T="$(mktemp -d)"
art="$build/test-artefacts/update-full"
rm -rf "$art"
mkdir -p "$art"
F="$build/tools/fake-http/fake-http"
U="$build/tools/tessora-updatectl"
A=api/desktop-licenses/products/tessora/latest-version
dest="$T/opt/Tessora"
export QT_QPA_PLATFORM=offscreen TESSORA_CAMERA=test TESSORA_LOG=stderr
export HOME="$T/home" XDG_CONFIG_HOME="$T/c" XDG_DATA_HOME="$T/d" XDG_CACHE_HOME="$T/cache"
export XDG_STATE_HOME="$T/state"
mkdir -p "$HOME"
unset TESSORA_TEST_HOST
pids=()
# shellcheck disable=SC2034 # read by common.sh
name=full-update log="$art/tessora-1.log"
# shellcheck source=/dev/null
. "$source_dir/tests/NorvKamera/app/session/common.sh"
on_fail() {
  local file
  for file in "$art"/*.out "$art"/*.log "$T/w/install.log"; do
    if [ -f "$file" ]; then echo "--- $file" >&2; tail -n 30 "$file" >&2; fi
  done
}
# The relaunched program is no child of ours; it is ended with the rest.
end_all() {
  mapfile -t -O "${#pids[@]}" pids < <(running_from "$dest/bin/Tessora"
    running_from "$T/opt/.Tessora-previous/bin/Tessora")
  cleanup
}
trap end_all EXIT

# The PIDs whose executable is the given program (its real path).
running_from() {
  local want exe pid
  want="$(realpath -m "$1")"
  for exe in /proc/[0-9]*/exe; do
    pid="${exe#/proc/}"
    pid="${pid%/exe}"
    [ "$(readlink "$exe" 2>/dev/null)" = "$want" ] && echo "$pid"
  done
  return 0
}

# Whether a process other than `$2` runs the program `$1`.
runs_from() {
  local pid
  for pid in $(running_from "$1"); do [ "$pid" != "${2:-}" ] && return 0; done
  return 1
}

build_of() { jq -r .CFBundleVersion "$1/share/tessora/Info.json"; }

# The key pair, as the update service would hold it.
openssl genpkey -algorithm ed25519 -out "$T/k.pem" 2>/dev/null
openssl pkey -in "$T/k.pem" -pubout -out "$T/pub.pem"
K=$(openssl pkey -in "$T/k.pem" -pubout -outform DER | tail -c 32 | xxd -p -c 64)

echo "full-update: build 1 is the real installation"
DESTDIR="$T/st" cmake --install "$build" --prefix /Tessora >"$art/install.out" 2>&1 \
  || fail "cmake --install failed"
mkdir -p "$T/opt"
mv "$T/st/Tessora" "$dest"
first_build=$(build_of "$dest")
[ "$first_build" -lt 412 ] || fail "the build folder's own build is $first_build, not below 412"

echo "full-update: build 412 is a signed copy"
mkdir -p "$T/412" "$T/srv/dl/tessora" "$T/srv/$(dirname "$A")"
cp -a "$dest" "$T/412/Tessora"
jq '.CFBundleVersion = "412"' "$dest/share/tessora/Info.json" >"$T/412/Tessora/share/tessora/Info.json"
archive="$T/srv/dl/tessora/Tessora-412.tar.xz"
"$U" sign-bundle --key "$T/k.pem" --team T7QX4KD2NM "$T/412/Tessora" "$archive" >"$art/sign.out" \
  || fail "sign-bundle failed"
[ "$(sed -n 's/^sha256 //p' "$art/sign.out")" = "$(sha256sum "$archive" | cut -d' ' -f1)" ] \
  || fail "sign-bundle's sha256 is not sha256sum's"
[ "$(sed -n 's/^size //p' "$art/sign.out")" = "$(stat -c %s "$archive")" ] \
  || fail "sign-bundle's size is not the file's"
tar -tJf "$archive" >"$T/listing"
grep -qx "Tessora/bin/Tessora" "$T/listing" || fail "tar -tJf lists no Tessora/bin/Tessora"
[ "$(grep -cv '^Tessora/' "$T/listing")" = 0 ] || fail "the archive has more than one top folder"
openssl pkeyutl -verify -pubin -inkey "$T/pub.pem" -rawin -in "$T/412/Tessora/MANIFEST.json" \
  -sigfile "$T/412/Tessora/MANIFEST.sig" >/dev/null || fail "openssl refuses MANIFEST.sig"

"$F" --port 0 --tls --ordner "$T/srv" --log "$T/requests.jsonl" >"$art/http.out" 2>"$art/http.log" &
pids+=($!)
wait_for 30 grep -sq '^ca ' "$art/http.out" || fail "fake-http did not start"
P=$(sed -n 's/^port //p' "$art/http.out")
C=$(sed -n 's/^ca //p' "$art/http.out")
"$U" mint-token --key "$T/k.pem" --build 412 --version "$(jq -r .CFBundleShortVersionString \
  "$T/412/Tessora/share/tessora/Info.json")" --url "https://127.0.0.1:$P/dl/tessora/Tessora-412.tar.xz" \
  --file "$archive" --answer >"$T/srv/$A" || fail "mint-token failed"

echo "full-update: the installed program runs"
"$dest/bin/Tessora" --panel-window 2>"$art/tessora-1.log" &
X=$!
pids+=("$X")
wait_for 60 runs_from "$dest/bin/Tessora" || fail "Tessora did not start"

echo "full-update: self-update --install"
"$dest/bin/tessora-updatectl" self-update --install --base "https://127.0.0.1:$P" --ca "$C" \
  --key "$K" --work "$T/w" >"$art/self-update.out" 2>"$art/self-update.log" \
  || fail "self-update --install exited $?"
out="$art/self-update.out"
N=$(stat -c %s "$archive")
[ "$(grep '^downloading ' "$out" | head -n1)" = "downloading 0/$N" ] || fail "no downloading 0/$N first"
[ "$(grep '^downloading ' "$out" | tail -n1)" = "downloading $N/$N" ] || fail "no downloading $N/$N last"
expected_tail=$(printf '%s\n' "verifying" "staging" "staged: $T/opt/.Tessora-update-412" \
  "beende Tessora (pid $X)")
[ "$(grep -v '^downloading ' "$out")" = "$expected_tail" ] || fail "self-update printed otherwise"

echo "full-update: the script swaps, relaunches and keeps build $first_build"
wait_for 60 grep -sqx "kept previous" "$T/w/install.log" || fail "install.log has no kept previous"
grep -q "^helper start pid=" "$T/w/install.log" || fail "install.log has no helper start"
[ "$(sed 1d "$T/w/install.log")" = "$(printf '%s\n' swapped "relaunched rc=0" "kept previous")" ] \
  || fail "install.log reads otherwise"
[ "$(build_of "$dest")" = 412 ] || fail "DEST is not build 412"
[ "$(build_of "$T/opt/.Tessora-previous")" = "$first_build" ] || fail ".Tessora-previous is not $first_build"
wait "$X" 2>/dev/null || true
kill -0 "$X" 2>/dev/null && fail "the old Tessora (pid $X) still runs"
wait_for 60 runs_from "$dest/bin/Tessora" "$X" || fail "no new Tessora runs"
[ "$(jq -r .target "$T/requests.jsonl" | grep -c '^/dl/')" = 1 ] || fail "not one archive request"
jq -r .target "$T/requests.jsonl" | grep -qx "/dl/tessora/Tessora-412.tar.xz?src=updater" \
  || fail "the archive request lacks ?src=updater"
"$dest/bin/tessora-updatectl" verify-tree --key "$K" >"$art/verify.out" 2>&1 || fail "verify-tree refused"

echo "full-update: rollback brings build $first_build back"
"$dest/bin/tessora-updatectl" rollback >"$art/rollback.out" 2>&1 || fail "rollback failed"
[ "$(build_of "$dest")" = "$first_build" ] || fail "rollback left $(build_of "$dest")"
[ "$(build_of "$T/opt/.Tessora-previous")" = 412 ] || fail ".Tessora-previous is not 412 after rollback"
echo "full-update: passed"
