#!/usr/bin/env bash
# The voice chain and the neural voice from outside, as a user would try them: pitch and
# spectrum through sox, the original passed untouched, the output limit on loud speech, the
# latencies, our filter designs against sox's, and the neural runner's delay, buffer sizes and
# model cache.
#   voice-probe.sh VOICE_PROBE FIXTURES
set -uo pipefail
probe=$1
fixtures=$2
here=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
: > "$T/log"
. "$here/../lib/pruefen.sh"
py=/usr/bin/python3

tone() { sox -n -r 48000 -c 1 -t f32 - synth 3 sine 440 gain -12; }
rough() { sox "$1" -n trim 0.5 2 stat 2>&1 | awk '/Rough/ { print $3 }'; }
maximum() { $py -c "import numpy as np, sys; print(float(np.abs(np.fromfile(sys.argv[1], np.float32)).max()))" "$1"; }

# Pitch: kobold is +5 semitones (587.3 Hz); cyborg −2 semitones (392 Hz) with the ring's 55 Hz
# sidebands (337 and 447 Hz).
tone | "$probe" --profile kobold --rate 48000 | sox -t f32 -r 48000 -c 1 - "$T/k.wav"
f=$(rough "$T/k.wav")
[[ $(rechne "$f >= 580 && $f <= 595") == 1 ]] || bad "kobold: $f Hz"
tone | "$probe" --profile cyborg --rate 48000 | sox -t f32 -r 48000 -c 1 - "$T/c.wav"
mapfile -t peaks < <($py "$here/spectrum-peaks.py" "$T/c.wav")
for want in 392 337 447; do
  near=0
  for p in "${peaks[@]}"; do [[ $(rechne "($p - $want) ^ 2 <= 16") == 1 ]] && near=1; done
  [[ $near == 1 ]] || bad "cyborg: kein Gipfel bei $want Hz (${peaks[*]})"
done

# The original passes samples of ±1.5 untouched; the others stay within ±0.98 on loud speech.
$py -c "import numpy as np; (1.5 * np.sin(np.arange(48000) * 2 * np.pi * 300 / 48000)).astype(np.float32).tofile('$T/laut.f32')"
"$probe" --profile original --rate 48000 < "$T/laut.f32" > "$T/laut-aus.f32"
cmp -s "$T/laut.f32" "$T/laut-aus.f32" || bad "original verändert die Samples"
[[ $(rechne "$(maximum "$T/laut.f32") > 1.4") == 1 ]] || bad "Eingang nicht laut genug"
espeak-ng -v de -w "$T/rede.wav" "Guten Tag, hier spricht die Stimme des Mikrofons, laut und deutlich." 2>/dev/null
sox "$T/rede.wav" -r 48000 -c 1 -t f32 "$T/rede.f32" gain +12 2>/dev/null
for profile in kobold cyborg kommandant funk; do
  "$probe" --profile "$profile" --rate 48000 < "$T/rede.f32" > "$T/rede-$profile.f32"
  m=$(maximum "$T/rede-$profile.f32")
  # the limit is 0.98 as a float, 0.98000001907
  [[ $(rechne "$m <= 0.9800001 && $m > 0.1") == 1 ]] || bad "$profile: Maximum $m"
done

# Latencies at 48 kHz.
for pair in original:0 kobold:0.0125 cyborg:0.015 kommandant:0.0225 funk:0; do
  got=$("$probe" --profile "${pair%%:*}" --rate 48000 --latency | awk '/^latency/ { print $2 }')
  eq "latency ${pair%%:*}" "$got" "${pair##*:}"
done

# Every design of the profiles and the breath against sox's own, within 1e-6 relative.
for fs in 48000 44100 16000; do
  while IFS='|' read -r args ours; do
    # shellcheck disable=SC2086
    theirs=$(sox -r "$fs" -n -n --plot octave $args 2>/dev/null |
      sed -n 's/.*freqz(\[\([^]]*\)\],\[1 \([^]]*\)\].*/\1 \2/p')
    [[ -n $theirs ]] || { bad "$fs $args: sox gab nichts"; continue; }
    $py - "$ours" "$theirs" <<'PY' || bad "$fs $args: $ours gegen $theirs"
import sys
ours = [float(v) for v in sys.argv[1].split()]
theirs = [float(v) for v in sys.argv[2].split()]
ok = len(ours) == len(theirs) == 5 and all(abs(a - b) <= max(abs(b), 1e-12) * 1e-6 for a, b in zip(ours, theirs))
sys.exit(0 if ok else 1)
PY
  done < <("$probe" --designs --rate "$fs")
done

# Neural runner: an impulse peaks at 3·(320 + 80) + 62 = 1262; 4096-sample calls give the same.
$py -c "import numpy as np; x = np.zeros(8000, np.float32); x[0] = 1; x.tofile('$T/impuls.f32')"
export XDG_CACHE_HOME="$T/cache"
"$probe" --neural "$fixtures/referenz" --buffer 256 < "$T/impuls.f32" > "$T/n256.f32"
"$probe" --neural "$fixtures/referenz" --buffer 4096 < "$T/impuls.f32" > "$T/n4096.f32"
cmp -s "$T/n256.f32" "$T/n4096.f32" || bad "neural: 256 und 4096 Samples je Aufruf unterscheiden sich"
eq "neural: Gipfel" "$($py -c "import numpy as np; print(int(np.argmax(np.fromfile('$T/n256.f32', np.float32))))")" 1262
$py -c "import numpy as np; np.ones(8000, np.float32).tofile('$T/eins.f32')"
"$probe" --neural "$fixtures/referenz" < "$T/eins.f32" > "$T/eins-aus.f32"
[[ $($py -c "import numpy as np; y = np.fromfile('$T/eins-aus.f32', np.float32); print(int(np.all(np.abs(y[1500:] - 1) <= 2e-5)))") == 1 ]] ||
  bad "neural: eine 1,0 pendelt sich nicht auf 1,0 ein"

# The cache: one entry, made once; a changed byte gives a second; racing runs leave one entry.
export XDG_CACHE_HOME="$T/cache"
rm -rf "$T/cache"
out=$("$probe" --neural "$fixtures/referenz" --cache-info < /dev/null)
hat_out() { grep -qF -- "$2" <<<"$out" || bad "$1: keine Zeile »$2«"; }
hat_out "erster Lauf" "kompiliert: ja"
eq "Einträge" "$(find "$T/cache/ZudadizivEda" -mindepth 1 -maxdepth 1 | wc -l)" 1
find "$T/cache/ZudadizivEda" -mindepth 1 -maxdepth 1 -name 'referenz-????????????????.mlmodelc' | grep -q . ||
  bad "Eintrag falsch benannt: $(ls "$T/cache/ZudadizivEda")"
eq "Ordnerrechte" "$(stat -c %a "$T/cache/ZudadizivEda")" 700
out=$("$probe" --neural "$fixtures/referenz" --cache-info < /dev/null)
hat_out "zweiter Lauf" "kompiliert: nein"
cp -r "$fixtures/extern" "$T/referenz"
"$probe" --neural "$T/referenz" --cache-info < /dev/null > /dev/null || bad "Kopie lädt nicht"
printf '\x01' | dd of="$T/referenz/gewichte.bin" bs=1 seek=40 conv=notrunc status=none
"$probe" --neural "$T/referenz" --cache-info < /dev/null > /dev/null || bad "geänderte Kopie lädt nicht"
eq "Einträge nach Änderung" "$(find "$T/cache/ZudadizivEda" -mindepth 1 -maxdepth 1 | wc -l)" 3
export XDG_CACHE_HOME="$T/cache2"
for i in 1 2 3 4; do "$probe" --neural "$fixtures/referenz" --cache-info < /dev/null > "$T/lauf$i" & done
wait
eq "gleichzeitige Läufe" "$(find "$T/cache2/ZudadizivEda" -mindepth 1 -maxdepth 1 | wc -l)" 1
eq "gleichzeitig gebaut" "$(cat "$T"/lauf? | grep -c 'kompiliert: ja')" 1
if "$probe" --neural "$T/fehlt" > "$T/fehlt.out" 2>&1; then bad "fehlendes Modell: Status 0"; fi
grep -qF "Stimmmodell fehlt: $T/fehlt" "$T/fehlt.out" || bad "fehlendes Modell: $(cat "$T/fehlt.out")"

if [[ $failures -gt 0 ]]; then echo "$failures Prüfungen fehlgeschlagen"; exit 1; fi
echo "alle Prüfungen bestanden"
