#!/usr/bin/env bash
# stop removes a session whose document portal had to be killed: the portal's FUSE folder in
# the runtime folder stays behind as a dead mount, which stop detaches before it removes the
# session. The portal is stopped (SIGSTOP) so that TERM cannot end it. Exit 77: no portal here.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
portal=/usr/libexec/xdg-document-portal
[ -x "$portal" ] || { echo "no $portal"; exit 77; }

dir="$(mktemp -d /tmp/tessora-stop-mount.XXXXXX)"
rmdir "$dir"
trap 'env -i PATH="$PATH" "$here/stop" "$dir" >/dev/null 2>&1 || true' EXIT
"$here/start" --no-device-monitors "$dir"
(
  set -a
  # shellcheck disable=SC1091
  . "$dir/env"
  set +a
  exec "$portal" </dev/null >"$dir/portal.log" 2>&1
) &
portal_pid=$!
for _ in $(seq 100); do
  grep -q " $dir/run/doc " /proc/self/mounts && break
  sleep 0.1
done
grep -q " $dir/run/doc " /proc/self/mounts || { echo "the portal mounted nothing"; cat "$dir/portal.log"; exit 1; }
kill -STOP "$portal_pid"

env -i PATH="$PATH" "$here/stop" "$dir"
if [ -e "$dir" ]; then
  echo "stop left $dir behind"
  exit 1
fi
if grep -q " $dir/" /proc/self/mounts; then
  echo "a mount below $dir is left"
  exit 1
fi
echo "stop-dead-mount: passed"
