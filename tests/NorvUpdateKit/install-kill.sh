#!/usr/bin/env bash
# install-kill.sh CASE BUILD_DIR SOURCE_DIR: one row of the kill -9 table. An installation of
# build 411 (a make-tree fixture) is updated to 412 over TLS from fake-http, and one process of
# the flow is killed with SIGKILL at the point CASE names:
#   host-download      tessora-updatectl self-update --install while the archive arrives
#   host-staging       the same host once it says "staging"
#   script-waiting     install.sh while it waits for the host's PID
#   launcher-blocking  install.sh while its launcher blocks (after the swap)
#   keeping-previous   install.sh between moving the old previous aside and keeping the new one
#   unkept-rollback    install.sh after the swap, before "kept previous", with a 410 previous;
#                      then rollback must bring back 411, the tree the swap displaced
#   unkept-staging     the same kill; then the next staging must keep 411 as the previous tree
# Afterwards DEST/bin/Tessora prints 411 or 412, verify-tree accepts DEST, and the next
# self-update --install (offering 413) reaches "swapped" and leaves 413 in place.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: install-kill.sh CASE BUILD_DIR SOURCE_DIR" >&2; exit 2; }
case_name=$1
build_dir=$2
source_dir=$3
F="$build_dir/tools/fake-http/fake-http"
answer_path=api/desktop-licenses/products/tessora/latest-version
name=$case_name
# shellcheck source=install-common.sh
. "$(dirname "$0")/install-common.sh"

# Waits until the file exists and holds the text; the bound only guards against a hang.
wait_for() {
  local file=$1 text=$2
  for _ in $(seq 1200); do
    if [ -f "$file" ] && grep -qF -- "$text" "$file"; then return 0; fi
    sleep 0.1
  done
  fail "no \"$text\" in $file"
}

dest="$T/opt/Tessora"
backup="$T/opt/.Tessora-previous"
case $case_name in
unkept-*) make_trees 410 411 412 413 ;;
*) make_trees 411 412 413 ;;
esac
mkdir -p "$T/opt" "$T/srv/dl/tessora" "$T/srv/$(dirname "$answer_path")"
for build in 411 412 413; do mv "$T/trees/$build/Tessora-$build.tar.xz" "$T/srv/dl/tessora/"; done
cp -a "$T/trees/411/Tessora" "$dest"

# fake-http over TLS on the served folder; extra arguments (a --rate) go to it.
start_server() {
  [ -z "${server_pid:-}" ] || { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; }
  rm -f "$T/http.out"
  "$F" --port 0 --tls --ordner "$T/srv" --log "$T/requests.jsonl" "$@" >"$T/http.out" 2>"$T/http.err" &
  server_pid=$!
  pids+=("$server_pid")
  wait_for "$T/http.out" "ca "
  port=$(sed -n 's/^port //p' "$T/http.out")
  ca=$(sed -n 's/^ca //p' "$T/http.out")
}

offer() {
  local build=$1 archive="$T/srv/dl/tessora/Tessora-$1.tar.xz"
  "$U" mint-token --key "$T/k.pem" --build "$build" --version "0.$build" \
    --url "https://127.0.0.1:$port/dl/tessora/Tessora-$build.tar.xz" --file "$archive" \
    --answer >"$T/srv/$answer_path.part"
  mv "$T/srv/$answer_path.part" "$T/srv/$answer_path"
}

host() {
  "$U" self-update "$@" --base "https://127.0.0.1:$port" --ca "$ca" --key "$K" --dest "$dest" \
    --work "$T/w"
}

# Starts the host with --install and kills it at the first output line that matches.
kill_host_at() {
  local pattern=$1
  # exec: the coprocess is the host itself, not a shell around it
  coproc HOST {
    exec "$U" self-update --install --base "https://127.0.0.1:$port" --ca "$ca" --key "$K" \
      --dest "$dest" --work "$T/w" 2>&1
  }
  # shellcheck disable=SC2153 # set by coproc
  local host_pid=$HOST_PID line killed=0
  pids+=("$host_pid")
  while IFS= read -r line <&"${HOST[0]}"; do
    echo "$line" >>"$T/host.out"
    if [[ $line =~ $pattern ]]; then
      kill -9 "$host_pid" 2>/dev/null && killed=1
      break
    fi
  done
  wait "$host_pid" 2>/dev/null || true
  [ "$killed" = 1 ] || fail "the host ended before \"$pattern\": $(cat "$T/host.out")"
}

# Kills install.sh while its launcher blocks, after the swap and before the keep.
kill_after_swap() {
  local staged=$1
  printf '#!/bin/sh\necho $$ >"%s"\nexec sleep 600\n' "$T/launching" >"$T/blocking-launcher"
  chmod +x "$T/blocking-launcher"
  run_script "$(ended_pid)" "$staged" "$T/blocking-launcher"
  wait_for "$T/w/install.log" "swapped"
  for _ in $(seq 1200); do [ -s "$T/launching" ] && break; sleep 0.1; done
  [ -e "$T/launching" ] || fail "the launcher did not start"
  kill_script
  pids+=("$(cat "$T/launching")")
}

# Stages 412 with the host alone and prints the staged tree's path.
stage() {
  local output
  output=$(host) || fail "staging failed: $output"
  sed -n 's/^staged: //p' <<<"$output"
}

# install.sh as installAndRelaunch starts it, in the background; its PID in script_pid.
run_script() {
  local pid=$1 staged=$2 launcher=$3
  mkdir -p "$T/w"
  /bin/sh "$install_script" "$pid" "$dest" "$staged" "$backup" "$launcher" >"$T/w/install.log" 2>&1 &
  script_pid=$!
  pids+=("$script_pid")
}

# SIGKILL, and collected, so the shell reports nothing about it.
kill_script() {
  { kill -9 "$script_pid" && wait "$script_pid"; } 2>/dev/null || true
}

case $case_name in
host-download)
  # Slow enough that the body is still coming when the first progress line shows.
  start_server --rate 4096
  offer 412
  kill_host_at '^downloading [1-9][0-9]*/'
  ;;
host-staging)
  start_server
  offer 412
  kill_host_at '^staging$'
  ;;
script-waiting)
  start_server
  offer 412
  staged=$(stage)
  sleep 600 &
  waiting_for=$!
  pids+=("$waiting_for")
  run_script "$waiting_for" "$staged" "$dest/libexec/tessora/tessora-relaunch"
  wait_for "$T/w/install.log" "helper start"
  kill_script
  ;;
launcher-blocking)
  start_server
  offer 412
  staged=$(stage)
  kill_after_swap "$staged"
  ;;
unkept-rollback | unkept-staging)
  start_server
  offer 412
  cp -a "$T/trees/410/Tessora" "$backup"
  staged=$(stage)
  kill_after_swap "$staged"
  [ "$("$dest/bin/Tessora")" = 412 ] || fail "412 is not in place after the swap"
  [ "$("$backup/bin/Tessora")" = 410 ] || fail "the kill did not come before the keep"
  [ -f "$backup.pending" ] || fail "the displaced tree was not recorded before the swap"
  if [ "$case_name" = unkept-rollback ]; then
    "$U" rollback --dest "$dest" >"$T/rollback.out" 2>&1 || fail "rollback: $(cat "$T/rollback.out")"
    [ "$("$dest/bin/Tessora")" = 411 ] || fail "rollback went to $("$dest/bin/Tessora"), not 411"
    [ "$("$backup/bin/Tessora")" = 412 ] || fail "the previous tree is not 412 after rollback"
  else
    start_server
    offer 413
    host >"$T/stage.out" 2>&1 || fail "staging 413 failed: $(cat "$T/stage.out")"
    [ "$("$backup/bin/Tessora")" = 411 ] || fail "the previous tree is $("$backup/bin/Tessora"), not 411"
    [ ! -e "$staged" ] || [ "$("$staged/bin/Tessora")" = 413 ] || fail "the displaced tree stayed at $staged"
  fi
  [ ! -e "$backup.pending" ] || fail "the record outlived the keep"
  ;;
keeping-previous)
  start_server
  offer 412
  cp -a "$T/trees/411/Tessora" "$backup"
  staged=$(stage)
  # An mv that blocks on the move of the displaced tree to BACKUP, after BACKUP went aside.
  mkdir -p "$T/shim"
  cat >"$T/shim/mv" <<EOF
#!/bin/sh
for last in "\$@"; do :; done
if [ "\$last" = "$backup" ]; then echo \$\$ >"$T/keeping"; exec sleep 600; fi
exec /bin/mv "\$@"
EOF
  chmod +x "$T/shim/mv"
  PATH="$T/shim:$PATH" run_script "$(ended_pid)" "$staged" "$dest/libexec/tessora/tessora-relaunch"
  for _ in $(seq 1200); do [ -s "$T/keeping" ] && break; sleep 0.1; done
  [ -e "$T/keeping" ] || fail "the keep step did not start"
  [ -e "$backup.old" ] || fail "the old previous was not moved aside"
  kill_script
  pids+=("$(cat "$T/keeping")")
  ;;
*)
  echo "unknown case: $case_name" >&2
  exit 2
  ;;
esac

# What the kill left: the old or the new program, whole and signed.
printed=$("$dest/bin/Tessora")
[ "$printed" = 411 ] || [ "$printed" = 412 ] || fail "DEST/bin/Tessora printed \"$printed\""
"$U" verify-tree --key "$K" --dest "$dest" >/dev/null || fail "verify-tree refused DEST"

# The next installation goes through, and keeps what DEST held as the previous tree.
before=$("$dest/bin/Tessora")
start_server
offer 413
rm -f "$T/w/install.log"
host --install >"$T/next.out" 2>&1 || fail "the next --install failed: $(cat "$T/next.out")"
wait_for "$T/w/install.log" "kept previous"
grep -qx "swapped" "$T/w/install.log" || fail "the next --install did not swap"
[ "$("$dest/bin/Tessora")" = 413 ] || fail "DEST is not 413 after the next --install"
[ "$("$backup/bin/Tessora")" = "$before" ] || fail "the previous tree is not $before after the next --install"
"$U" verify-tree --key "$K" --dest "$dest" >/dev/null || fail "verify-tree refused 413"
echo "ok ($case_name): killed, then DEST printed $printed and the next install swapped"
