#!/usr/bin/env bash
# tessora-updatectl endpoints from outside: every line is "name address", the names are unique,
# and the update request's address and the tracked store link are there as the build's settings
# make them.
#   endpoints-tool.sh UPDATECTL UPDATE_HOST STORE_HOST VERSION
set -euo pipefail
tool=$1 update_host=$2 store_host=$3 version=$4

out=$("$tool" endpoints)
fail() { echo "FAIL: $*" >&2; echo "$out" >&2; exit 1; }

while IFS= read -r line; do
  [[ $line =~ ^[A-Za-z0-9.]+\ [a-z]+:[^[:space:]]+$ ]] || fail "not a name and an address: $line"
done <<<"$out"
dupes=$(cut -d' ' -f1 <<<"$out" | sort | uniq -d)
[[ -z $dupes ]] || fail "names twice: $dupes"

want() { grep -qxF -- "$1" < <(cut -d' ' -f2- <<<"$out") || fail "missing address $1"; }
want "https://$update_host/api/desktop-licenses/products/tessora/latest-version"
want "https://$store_host/apps/tessora?mtm_source=app&mtm_medium=inapp&mtm_campaign=tessora-inapp&mtm_content=$version"
want "https://$store_host/dl/tessora/Tessora.tar.xz"

# arguments are refused with the usage's status
set +e
"$tool" endpoints extra >/dev/null 2>&1
status=$?
set -e
[[ $status -eq 2 ]] || fail "endpoints extra exited $status, not 2"
echo ok
