#!/usr/bin/env bash
# faults-settings.sh BUILD_DIR TESSORA_SETTINGS: settings that vanish, and a settings file with no end, through
# tessora-settings in a throw-away home.
#  - profiles as a text, signs as an object, a zoom as a text: each reset is logged with its
#    path, and a copy of the stored document stays beside it after the next save;
#  - defaults.json damaged three times: each damaged file is kept with its time in the name;
#    after more than five damages only the newest five are left;
#  - defaults.json a link to /dev/zero (and a FIFO): read as unreadable within 100 MB of memory
#    (/usr/bin/time -v), and the next save puts it aside instead of following it.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: faults-settings.sh BUILD_DIR TESSORA_SETTINGS" >&2; exit 2; }
build_dir=$1
S=$2
name=settings
# shellcheck source=../../support/wegwerf-home.sh
. "$(dirname "$0")/../../support/wegwerf-home.sh"
konfig="$XDG_CONFIG_HOME/software.ombrelon.tessora"

# ---- fields of the wrong kind ----
while IFS='|' read -r dokument pfad; do
  rm -rf "$konfig"
  printf '%s' "$dokument" >"$T/dokument.json"
  "$S" put "$T/dokument.json" || fail "put: $dokument"
  "$S" load --save >"$T/geladen.json" 2>"$T/load.err" || fail "load: $(cat "$T/load.err")"
  grep -qF "Einstellung ausgelassen: $pfad" "$T/load.err" ||
    fail "no log line for $pfad: $(cat "$T/load.err")"
  kopien=("$konfig"/settings.v1-verlust-*.json)
  [ "${#kopien[@]}" -eq 1 ] && [ -f "${kopien[0]}" ] || fail "no single copy for $pfad"
  cmp -s "${kopien[0]}" "$T/dokument.json" || fail "the copy for $pfad is not the stored document"
  "$S" get >"$T/jetzt.json" || fail "get after the save"
  cmp -s "$T/jetzt.json" "$T/dokument.json" && fail "the save did not replace the document"
  jq -e '(.profiles | length) > 0 and (.signs | length) > 0' "$T/jetzt.json" >/dev/null ||
    fail "the saved document lacks its defaults"
  ok "$pfad: reset, logged, copy kept"
done <<'FAELLE'
{"profileFormat":3,"profiles":"meine Profile"}|profiles: Text statt Liste
{"profileFormat":3,"signs":{"weg":"bin gleich da"}}|signs: Objekt statt Liste
{"profileFormat":3,"profiles":[{"preset":"standard","manualFrame":{"zoom":"1.5","center":[0.5,0.5]}}]}|profiles[0].manualFrame.zoom: Text statt Zahl
FAELLE

# ---- every damage keeps its own copy ----
rm -rf "$konfig"
mkdir -p "$konfig"
for runde in 1 2 3 4 5 6 7; do
  printf 'kaputt %s' "$runde" >"$konfig/defaults.json"
  printf '{"profileFormat":3}' >"$T/leer.json"
  "$S" put "$T/leer.json" 2>>"$T/damage.err" || fail "put after damage $runde"
  if [ "$runde" = 3 ]; then
    n=$(find "$konfig" -maxdepth 1 -name 'defaults.json.*.corrupt' | wc -l)
    [ "$n" -eq 3 ] || fail "$n copies after three damages"
  fi
done
mapfile -t kopien < <(find "$konfig" -maxdepth 1 -name 'defaults.json.*.corrupt' | sort)
[ "${#kopien[@]}" -eq 5 ] || fail "${#kopien[@]} copies after seven damages, not 5"
for k in "${kopien[@]}"; do
  [[ $(basename "$k") =~ ^defaults\.json\.[0-9]{8}-[0-9]{6}(-[0-9]+)?\.corrupt$ ]] ||
    fail "no time in the name: $k"
done
inhalt=$(cat "${kopien[@]}" | tr -d '\n' | sed 's/kaputt /,/g')
for runde in 3 4 5 6 7; do
  grep -q ",$runde" <<<"$inhalt" || fail "damage $runde lost its copy ($inhalt)"
done
for runde in 1 2; do
  if grep -q ",$runde" <<<"$inhalt"; then fail "damage $runde was kept over newer ones"; fi
done
ok "seven damages: the newest five copies stay, each with its time"

# ---- a file with no end, and a FIFO ----
for art in zero fifo; do
  rm -rf "$konfig"
  mkdir -p "$konfig"
  if [ "$art" = zero ]; then ln -s /dev/zero "$konfig/defaults.json"; else mkfifo "$konfig/defaults.json"; fi
  timeout 60 /usr/bin/time -v "$S" load --save >"$T/geladen.json" 2>"$T/zeit.err" ||
    fail "$art: load --save failed or hung: $(tail -n 5 "$T/zeit.err")"
  kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$T/zeit.err")
  [ -n "$kb" ] && [ "$kb" -lt 102400 ] || fail "$art: ${kb:-?} kB of memory"
  grep -q 'Einstellungen unlesbar' "$T/zeit.err" || fail "$art: not reported as unreadable"
  [ -f "$konfig/defaults.json" ] && [ ! -L "$konfig/defaults.json" ] ||
    fail "$art: the save did not replace what stood there"
  jq -e '.["settings.v1"]' "$konfig/defaults.json" >/dev/null || fail "$art: nothing saved"
  ok "$art as defaults.json: $kb kB, put aside, saved anew"
done
[ -c /dev/zero ] || fail "/dev/zero is gone"
bestanden=1
