#!/usr/bin/env bash
# The reply check at the app's start, from outside: a history holding a sent feedback for ticket 7
# and its token in the session's gnome-keyring, then Tessora started by scripts/run as a user
# does (no test-host marker). The built-in service host resolves nowhere, so the launch check
# ends in an error; the token must never reach the log.
#   tests/session/run --keyring bash tests/NorvKamera/app/session/feedback-launch.sh <build dir>
# The app's log stays in <build dir>/test-artefacts/app-feedback-launch. Every wait is a generous
# bound for a broken run, never a measurement.
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/../../../.." && pwd)"
build="$(cd "${1:?usage: feedback-launch.sh <build dir>}" && pwd)"
art="$build/test-artefacts/app-feedback-launch"
rm -rf "$art"
mkdir -p "$art"
cd "$source_dir"

[ -n "${XDG_RUNTIME_DIR:-}" ] || { echo "feedback-launch: run me inside tests/session/run --keyring" >&2; exit 2; }
unset TESSORA_TEST_HOST

T="$(mktemp -d)"
log="$art/tessora.log"
pids=()
name=feedback-launch
# shellcheck source=common.sh
. "$source_dir/tests/NorvKamera/app/session/common.sh"

logged() { grep -qF -- "$1" "$log"; }

start_display
mkdir -p "$XDG_DATA_HOME/software.ombrelon.tessora"
install -m 600 tests/fixtures/feedback/gesendet-ticket-7.json \
  "$XDG_DATA_HOME/software.ombrelon.tessora/feedback-history.json"
secret-tool store --label=t service software.ombrelon.tessora.feedback account ticket-7 <<<tok7

echo "feedback-launch: the app starts with a sent feedback for ticket 7"
TESSORA_CAMERA="file:$T/farbe.png" scripts/run --built "$build" -- --panel-window 2>"$log" &
pids+=($!)
wait_for 90 logged "replies.check trigger=launch state=waiting tickets=1 result=error" \
  || fail "no launch check that ended in an error"
if grep -qF tok7 "$log"; then fail "the token is in the app's log"; fi
echo "feedback-launch: passed"
