#!/bin/bash
# tessora-backdrop ki with a scripted image helper: a download moves through growing fractions to
# idle with the models ready, a missing helper asks for a reinstall, a helper that ends well
# without a picture fails, stopping the helper mid-run leaves idle and no files, and the helper
# never sees our loader variables.
# Usage: ki.sh PATH/TO/tessora-backdrop
set -uo pipefail

B=${1:?path of tessora-backdrop}
T=$(mktemp -d /tmp/tessora-ki-XXXXXX)
tool=
trap '[ -n "$tool" ] && kill "$tool" 2>/dev/null; wait 2>/dev/null; rm -rf "$T"' EXIT
failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
export XDG_DATA_HOME="$T/daten"

# The helper: records its environment and pid, then does what $T/skript says (run by sh, with the
# helper's arguments: $1 the verb, $3 the picture of erzeugen).
H="$T/TessoraKI"
cat >"$H" <<SKRIPT
#!/bin/sh
env >"$T/umgebung"
echo \$\$ >"$T/pid"
cat >/dev/null
. "$T/skript"
SKRIPT
chmod 755 "$H"

cat >"$T/skript" <<'SKRIPT'
for f in 0 0.3 0.6 1; do echo "TSKI {\"kind\":\"progress\",\"fraction\":$f}"; done
echo 'TSKI {"kind":"done"}'
SKRIPT
out=$(LD_PRELOAD=/nirgends/libabfangen.so "$B" ki laden --helfer "$H" 2>/dev/null); rc=$?
expected=$'phase downloading 0\nphase downloading 0.3\nphase downloading 0.6\nphase downloading 1\nphase idle\nmodelsReady true'
[[ $rc -eq 0 && $out == "$expected" ]] || bad "laden: Ende $rc, »$out«"
grep -q '^LD_' "$T/umgebung" && bad "der Helfer sieht: $(grep '^LD_' "$T/umgebung")"

# Without --helfer the application runs the real helper beside it, which refuses to fetch what
# the built-in table cannot verify; a helper that is not there is reported as missing.
out=$(env -u TESSORA_KI_MODELLTABELLE -u TESSORA_KI_HUB "$B" ki laden 2>/dev/null); rc=$?
[[ $rc -eq 1 && $out == *$'\nphase failed Das hat nicht geklappt: Prüfsumme unbekannt: config.json\n'* ]] ||
  bad "echter Helfer: Ende $rc, »$out«"
out=$("$B" ki laden --helfer "$T/gibt-es-nicht" 2>/dev/null); rc=$?
[[ $rc -eq 1 && $out == *$'\nphase failed Der KI-Teil von Tessora fehlt. Bitte Tessora neu installieren.\n'* ]] ||
  bad "ohne Helfer: Ende $rc, »$out«"

echo 'exit 0' >"$T/skript"
out=$("$B" ki erzeugen --into "$T/bilder" --helfer "$H" "Ein Büro" 2>/dev/null); rc=$?
[[ $rc -eq 1 && $out == *"phase failed Das hat nicht geklappt: kein Bild geschrieben" ]] ||
  bad "ohne Bild: Ende $rc, »$out«"
[ -z "$(ls -A "$T/bilder")" ] || bad "ohne Bild bleibt: $(ls -A "$T/bilder")"

printf '%s\n' 'printf "\211PNG\r\n\032\n" >"$3"' >"$T/skript"
out=$("$B" ki erzeugen --into "$T/bilder" --helfer "$H" "Ein Büro" 2>/dev/null); rc=$?
name=$(tail -n1 <<<"$out")
[[ $rc -eq 0 && $name =~ ^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.png$ ]] ||
  bad "mit Bild: Ende $rc, »$out«"
[ "$(ls -A "$T/bilder")" = "$name" ] || bad "mit Bild liegt: $(ls -A "$T/bilder")"
rm -f "$T/bilder/$name"

# Stopped from outside while it writes its partial file.
cat >"$T/skript" <<'SKRIPT'
echo 'TSKI {"kind":"progress","fraction":0.2}'
printf x >"$3.teil"
exec sleep 60
SKRIPT
rm -f "$T/pid"
"$B" ki erzeugen --into "$T/bilder" --helfer "$H" "Ein Büro" >"$T/aus" 2>/dev/null &
tool=$!
for _ in $(seq 300); do [ -s "$T/pid" ] && [ -n "$(ls -A "$T/bilder")" ] && break; sleep 0.1; done
[ -s "$T/pid" ] && kill -TERM "$(cat "$T/pid")"
wait "$tool"
tool=
[ "$(tail -n1 "$T/aus")" = "phase idle" ] || bad "angehalten: »$(cat "$T/aus")«"
[ -z "$(ls -A "$T/bilder")" ] || bad "angehalten bleibt: $(ls -A "$T/bilder")"

[ "$failures" -eq 0 ] && echo "ki: alles in Ordnung"
exit "$failures"
