#!/bin/bash
# mic-ring-writer seen from outside: the ring as it leaves it (size, mode, owner, header bytes),
# its pacing and rate offset, the write window, the heartbeat, impulses, tone, attaching and
# --unlink-first, stopping on SIGTERM, and its German refusals. Rings get test names only.
# Usage: ring-writer-tool.sh PATH/TO/mic-ring-writer
set -uo pipefail

W=${1:?path of mic-ring-writer}
for tool in xxd od stat awk; do
    command -v "$tool" >/dev/null || { echo "fehlt: $tool (scripts/setup installiert es)"; exit 1; }
done

N=/qtz.tessora.mic-test-tool-$$
R=/dev/shm$N
T=$(mktemp -d /tmp/tessora-ring-tool-XXXXXX)
trap 'rm -f "$R"; rm -rf "$T"' EXIT

failures=0
passed=0
ok() { passed=$((passed + 1)); }
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
eq() { if [[ "$2" == "$3" ]]; then ok; else bad "$1: »$2« statt »$3«"; fi; }
holds() { local what=$1; shift; if "$@"; then ok; else bad "$what"; fi; }

u64() { od -An -t u8 -j "$1" -N 8 "$R" | tr -d ' '; }
writeIndex() { u64 24; }
heartbeat() { u64 32; }
# sample I of the ring, rounded to three decimals
sample() { od -An -t f4 -j $((64 + $1 * 4)) -N 4 "$R" | awk '{ printf "%.3f", $1 + 0 }'; }
# nanoseconds of CLOCK_BOOTTIME, the heartbeat's clock, to 10 ms
bootNanos() { awk '{ printf "%.0f", $1 * 1e9 }' /proc/uptime; }
fresh() { rm -f "$R"; }

# The ring as the writer leaves it.
fresh
"$W" --name "$N" --tone 440 --seconds 1
eq "Rückgabe" "$?" 0
eq "Größe, Modus, Besitzer" "$(stat -c '%s %a %U' "$R")" "192064 600 $(id -un)"
eq "Kopf" "$(xxd -p -l 24 "$R")" 434d5a570100000080bb00000100000080bb000000000000
eq "eine Sekunde sind 100 Blöcke" "$(writeIndex)" 48000
holds "Schläge gestempelt" test "$(heartbeat)" -gt 0

# A rate offset, its fractions of a frame added up: 481.2 and 479.88 frames a block.
for row in "2500 48120" "-250 47988"; do
    set -- $row
    fresh
    "$W" --name "$N" --seconds 1 --ppm "$1"
    eq "--ppm $1" "$(writeIndex)" "$2"
done

# Writing only at first; the heartbeat goes on (or not) after it.
fresh
"$W" --name "$N" --seconds 0.5 --write-seconds 0 --no-heartbeat
eq "weder geschrieben noch geschlagen: Zähler" "$(writeIndex)" 0
eq "weder geschrieben noch geschlagen: Schlag" "$(heartbeat)" 0
fresh
"$W" --name "$N" --seconds 2.5 --write-seconds 0.2
eq "nur 0,2 s geschrieben" "$(writeIndex)" 9600
age=$(( $(bootNanos) - $(heartbeat) ))
holds "der Schlag nach dem Schreiben ist frisch (Alter $age ns)" test "$age" -lt 1500000000

# Impulses: full scale as the last frame of a block, reported with frame and time.
fresh
"$W" --name "$N" --seconds 1 --impulse-every 0.5 > "$T/impulses"
eq "Impulszeilen" "$(awk '{ print $1, $2 }' "$T/impulses" | tr '\n' ' ')" "impulse 479 impulse 24479 "
holds "Impulszeiten steigen um 0,5 s" awk 'NR == 1 { t = $3 } NR == 2 { d = $3 - t; exit !(d > 0.45e9 && d < 0.55e9) }' "$T/impulses"
eq "Impulse im Ring" "$(sample 478) $(sample 479) $(sample 480) $(sample 24479)" "0.000 1.000 0.000 1.000"

# The tone: 12 kHz is four samples a period.
fresh
"$W" --name "$N" --seconds 0.1 --tone 12000 --amplitude 0.25
eq "Ton" "$(sample 0) $(sample 1) $(sample 2) $(sample 3) $(sample 5)" "0.000 0.250 0.000 -0.250 0.250"

# A ring of the user is attached and keeps counting; --unlink-first starts a new object.
fresh
"$W" --name "$N" --seconds 0.1
inode=$(stat -c %i "$R")
"$W" --name "$N" --seconds 0.1
eq "angehängt: Zähler läuft weiter" "$(writeIndex)" 9600
eq "angehängt: dasselbe Objekt" "$(stat -c %i "$R")" "$inode"
exec 3<"$R"  # keeps the old inode alive, so a new object cannot get its number
"$W" --name "$N" --seconds 0.1 --unlink-first
exec 3<&-
eq "neu angelegt: Zähler" "$(writeIndex)" 4800
holds "neu angelegt: anderes Objekt" test "$(stat -c %i "$R")" != "$inode"

# SIGTERM ends a writer without --seconds; the ring stays.
fresh
"$W" --name "$N" &
pid=$!
sleep 0.5
kill -TERM "$pid"
wait "$pid"
eq "SIGTERM: Rückgabe" "$?" 0
holds "SIGTERM: Ring bleibt" test -e "$R"

# Another user's object under the name is refused and left alone (needs root to make one).
if [[ $(id -u) -eq 0 ]]; then
    fresh
    head -c 192064 /dev/zero > "$R"
    chown 54321:54321 "$R"
    "$W" --name "$N" --seconds 0.1 2> "$T/err"
    eq "fremder Ring: Rückgabe" "$?" 1
    eq "fremder Ring: Meldung" "$(cat "$T/err")" "mic-ring-writer: Ring »$N« nicht offen: gehört einem anderen Benutzer"
    eq "fremder Ring: unberührt" "$(stat -c '%u %s' "$R")" "54321 192064"
fi

# Refused command lines: exit 2, a German reason, the usage. (Should one pass, it ends soon.)
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    "$W" --name "$N" --seconds 0.1 $args > /dev/null 2> "$T/err"
    eq "»$args«: Rückgabe" "$?" 2
    eq "»$args«: Meldung" "$(head -n 1 "$T/err")" "mic-ring-writer: $message"
    holds "»$args«: Aufruf" grep -q '^Aufruf: mic-ring-writer' "$T/err"
done <<'ROWS'
--bogus|unbekannte Option »--bogus«
--tone abc|»--tone« erwartet eine Frequenz über 0 und unter 24000 Hz, nicht »abc«
--tone 0|»--tone« erwartet eine Frequenz über 0 und unter 24000 Hz, nicht »0«
--tone 24000|»--tone« erwartet eine Frequenz über 0 und unter 24000 Hz, nicht »24000«
--amplitude 0,5|»--amplitude« erwartet eine Amplitude von 0 bis 1, nicht »0,5«
--amplitude 1.5|»--amplitude« erwartet eine Amplitude von 0 bis 1, nicht »1.5«
--seconds 0|»--seconds« erwartet eine Dauer über 0 Sekunden, nicht »0«
--seconds nan|»--seconds« erwartet eine Dauer über 0 Sekunden, nicht »nan«
--ppm 200000|»--ppm« erwartet eine Abweichung von -100000 bis 100000 ppm, nicht »200000«
--write-seconds -1|»--write-seconds« erwartet eine Dauer ab 0 Sekunden, nicht »-1«
--impulse-every 0|»--impulse-every« erwartet einen Abstand über 0 Sekunden, nicht »0«
--tone|»--tone« braucht einen Wert
ROWS

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
