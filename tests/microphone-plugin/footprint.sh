#!/usr/bin/env bash
# The module's footprint inside the user's audio daemon: it needs nothing beyond PipeWire, the
# journal, the C++ runtime and libc, and exports nothing but its entry point.
#   footprint.sh <libpipewire-module-tessora-microphone.so> [<runtime>...]
# <runtime>: a sanitizer's runtime (e.g. libasan) that a sanitizer build's module needs as well.
set -euo pipefail
module="$1"
shift

allowed='libpipewire-0\.3\.so\.0|libsystemd\.so\.0|libstdc\+\+\.so\.6|libm\.so\.6|libgcc_s\.so\.1|libc\.so\.6'
for runtime in "$@"; do
  allowed+="|$runtime\.so\.[0-9]+"
done
needed="$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')"
extra="$(printf '%s\n' "$needed" | grep -Evx "$allowed" || true)"
if [ -n "$extra" ]; then
  echo "footprint: the module needs more than it may: $extra" >&2
  exit 1
fi

exported="$(nm -D --defined-only "$module" | awk '{ print $NF }')"
if [ "$exported" != "pipewire__module_init" ]; then
  echo "footprint: the module exports more than pipewire__module_init:" >&2
  printf '%s\n' "$exported" >&2
  exit 1
fi
echo "footprint: $(printf '%s ' $needed); exports pipewire__module_init only"
