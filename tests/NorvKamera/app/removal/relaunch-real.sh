#!/usr/bin/env bash
# The relaunch for real: the probe hands reopenCommand(itself, four awkward arguments) to
# runAfterQuit and ends. The copy the after-quit shell starts must get exactly those arguments,
# start only once the first one has ended (its lock is free) and see no loader variable.
# Usage: relaunch-real.sh <removal-probe>
set -euo pipefail

probe=$1
dir=$(mktemp -d /tmp/tessora-relaunch-XXXXXX)
trap 'rm -rf "$dir"' EXIT

LD_TESSORA_PROBE=1 GCONV_PATH=/nirgends \
  "$probe" relaunch "$dir/record" "$dir/lock" --nach-tausch "it's" "a b" '$HOME'

# A bound for a broken run, not a measurement: the shell polls every 0.2 s.
for _ in $(seq 300); do
  [ -f "$dir/record" ] && break
  sleep 0.1
done
if [ ! -f "$dir/record" ]; then
  echo "the relaunched probe never ran" >&2
  exit 1
fi

if ! printf '%s\0' --nach-tausch "it's" "a b" '$HOME' | cmp -s - "$dir/record"; then
  echo "the relaunched probe got other arguments:" >&2
  tr '\0' '\n' <"$dir/record" >&2
  exit 1
fi
state=$(cat "$dir/record.state")
if [ "$state" != "ended clean" ]; then
  echo "the relaunched probe says \"$state\", not \"ended clean\"" >&2
  exit 1
fi
echo "relaunch: arguments, order and environment as handed over"
