#!/bin/bash
# tessora-figure-data from outside: protected files both ways against python3-cryptography with
# 16-, 24- and 32-byte keys, the failure texts, world packages (checksum, listing, entries, the
# plaintext's layout as python sees it), the public LZFSE streams, and the name table.
# Usage: figure-data-checks.sh TOOL SOURCE_DIR WORLD_FIXTURE_TOOL
set -u
F=$1
SRC=$2
FIXTURE=$3
P=/usr/bin/python3
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
M=/usr/share/doc/opencv-doc/examples/data/messi5.jpg
[ -f "$M" ] || { head -c 70000 /dev/urandom > "$T/m.bin"; M=$T/m.bin; }
failures=0
check() {  # check NAME COMMAND...: the command must succeed
    local name=$1; shift
    if ! "$@" > /dev/null; then echo "FAIL: $name"; failures=$((failures + 1)); fi
}
expect_error() {  # expect_error NAME TEXT COMMAND...: exit 1 with TEXT on stderr
    local name=$1 text=$2; shift 2
    "$@" > /dev/null 2> "$T/err"
    local rc=$?
    if [ $rc -ne 1 ] || ! grep -qF -- "$text" "$T/err"; then
        echo "FAIL: $name (exit $rc: $(cat "$T/err"))"; failures=$((failures + 1))
    fi
}

decrypt='import sys;from cryptography.hazmat.primitives.ciphers.aead import AESGCM as G;d=open(sys.argv[1],"rb").read();k=open(sys.argv[2],"rb").read();assert d[:6]==b"CKFIG1";sys.stdout.buffer.write(G(k).decrypt(d[6:18],d[18:],None))'
encrypt='import sys,os;from cryptography.hazmat.primitives.ciphers.aead import AESGCM as G;k=open(sys.argv[2],"rb").read();n=os.urandom(12);sys.stdout.buffer.write(b"CKFIG1"+n+G(k).encrypt(n,open(sys.argv[1],"rb").read(),None))'

# protected files, every key size, both ways
for size in 16 24 32; do
    head -c $size /dev/urandom > "$T/k$size"; chmod 600 "$T/k$size"
    check "seal $size" "$F" ckfig seal --key-file "$T/k$size" --in "$M" --out "$T/a$size.ckfig"
    check "python opens ours ($size)" bash -c "$P -c '$decrypt' '$T/a$size.ckfig' '$T/k$size' | cmp -s - '$M'"
    check "34 bytes longer ($size)" test $(( $(stat -c %s "$T/a$size.ckfig") - $(stat -c %s "$M") )) -eq 34
    $P -c "$encrypt" "$M" "$T/k$size" > "$T/b$size.ckfig"
    check "we open python's ($size)" "$F" ckfig open --key-file "$T/k$size" --in "$T/b$size.ckfig" --out "$T/b$size.out"
    check "python's plaintext ($size)" cmp -s "$T/b$size.out" "$M"
    check "opened file is private ($size)" test "$(stat -c %a "$T/b$size.out")" = 600
done
K=$T/k32
cp "$T/a32.ckfig" "$T/changed.ckfig"
printf '\x55' | dd of="$T/changed.ckfig" bs=1 seek=20 conv=notrunc status=none
cmp -s "$T/changed.ckfig" "$T/a32.ckfig" && printf '\xaa' | dd of="$T/changed.ckfig" bs=1 seek=20 conv=notrunc status=none
expect_error "altered byte" "Die Daten sind beschädigt oder der Schlüssel passt nicht." \
    "$F" ckfig open --key-file "$K" --in "$T/changed.ckfig" --out "$T/x"
printf 'CKFIG1' > "$T/tag-only"
check "tag only is protected" bash -c "[ \"\$('$F' ckfig is-protected '$T/tag-only')\" = true ]"
expect_error "tag only" "Die Daten haben eine unzulässige Größe." \
    "$F" ckfig open --key-file "$K" --in "$T/tag-only" --out "$T/x"
printf 'PK\x03\x04zipdata' > "$T/zip"
check "zip is not protected" bash -c "[ \"\$('$F' ckfig is-protected '$T/zip')\" = false ]"
expect_error "zip" "Keine geschützte Figurdatei (Kennung CKFIG1 fehlt)" \
    "$F" ckfig open --key-file "$K" --in "$T/zip" --out "$T/x"
chmod 644 "$T/k16"
expect_error "key open to others" "chmod 600" "$F" ckfig open --key-file "$T/k16" --in "$T/a16.ckfig" --out "$T/x"

# world packages
W=$T/w
mkdir -p "$W/sub" "$W/tex"
printf '{"format":2}' > "$W/welt.json"
head -c 20000 "$M" > "$W/tex/gras.png"
yes 'Netz Stück Höhe' | head -c 50000 > "$W/netze.bin"
echo log > "$W/notes.log"; echo hidden > "$W/.hidden"; echo hidden2 > "$W/sub/.hidden2"
check "package build" "$F" weltpaket build --folder "$W" --key-file "$K" --out "$T/w.pkg"
sum=$("$F" weltpaket checksum "$T/w.pkg")
check "checksum is sha256sum" test "$sum" = "$(sha256sum "$T/w.pkg" | cut -c1-64)"
names=$("$F" weltpaket list --key-file "$K" "$T/w.pkg")
check "list in byte order" test "$names" = "$(printf 'netze.bin\nsub/.hidden2\ntex/gras.png\nwelt.json')"
for n in $names; do
    check "cat $n" test "$("$F" weltpaket cat --name "$n" --key-file "$K" "$T/w.pkg" | sha256sum)" = "$(sha256sum < "$W/$n")"
done
check "python sees the layout" $P - "$T/w.pkg" "$K" <<'PY'
import sys, json, struct
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
d = open(sys.argv[1], "rb").read(); k = open(sys.argv[2], "rb").read()
p = AESGCM(k).decrypt(d[6:18], d[18:], None)
assert p[:7] == b"CKWELT1"
h, = struct.unpack_from("<I", p, 7)
entries = json.loads(p[11:11 + h])
names = [e["name"] for e in entries]
assert names == sorted(names), names
offset = 0
for e in entries:
    assert e["offset"] == offset, e
    offset += e["laenge"]
assert 11 + h + offset == len(p)
PY
upper=$(echo "$sum" | tr a-f A-F)
check "upper-case checksum" "$F" weltpaket list --key-file "$K" --checksum "$upper" "$T/w.pkg"
wrong=$(echo "$sum" | sed 's/^./X/;s/^X/0/'); [ "$wrong" = "$sum" ] && wrong=1${sum:1}
expect_error "changed checksum" "Prüfsumme des Weltpakets stimmt nicht (Download unvollständig?)" \
    "$F" weltpaket list --key-file "$K" --checksum "$wrong" "$T/w.pkg"
expect_error "other key" "Die Daten sind beschädigt oder der Schlüssel passt nicht." \
    "$F" weltpaket list --key-file "$T/k24" "$T/w.pkg"
expect_error "missing entry" "Im Weltpaket fehlt notes.log" \
    "$F" weltpaket cat --name notes.log --key-file "$K" "$T/w.pkg"

# a package from an outside packer with raw entries
check "raw package" $P "$SRC/tests/fixtures/world/pack_raw.py" "$W" "$K" "$T/raw.pkg"
for n in $names; do
    check "raw cat $n" test "$("$F" weltpaket cat --name "$n" --key-file "$K" "$T/raw.pkg" | sha256sum)" = "$(sha256sum < "$W/$n")"
done

# the face crop is a 256 × 256 PNG
if [ "$M" != "$T/m.bin" ]; then
check "crop" "$F" crop --in "$M" --center 250,100 --size 160 --rotation 0.3 --out "$T/c.png"
check "crop is 256 x 256" $P -c 'import struct,sys;d=open(sys.argv[1],"rb").read();assert d[:4]==b"\x89PNG" and struct.unpack(">II",d[16:24])==(256,256)' "$T/c.png"
fi

# the public LZFSE streams to their digests, and our encoder back through our decoder
while read -r name size digest hex; do
    case "$name" in ''|'#'*) continue ;; esac
    check "stream $name" test "$(xxd -r -p <<< "$hex" | "$F" lzfse decode | sha256sum | cut -c1-64)" = "$digest"
done < "$SRC/tests/fixtures/world/lzfse-streams.txt"
yes 'Tessora Welt' | head -c 1049088 > "$T/t"
check "lzfse round trip" bash -c "'$F' lzfse encode < '$T/t' | '$F' lzfse decode | cmp -s - '$T/t'"
# our encoder against 7-Zip's LZFSE reader, through a minimal disk image
if command -v 7zz > /dev/null; then
    for bytes in 1049088 4096; do
        yes 'Tessora Welt' | head -c $bytes > "$T/t"
        "$F" lzfse encode < "$T/t" > "$T/t.z"
        check "disk image $bytes" $P "$SRC/tests/fixtures/world/lzfse_image.py" "$T/t.z" "$T/t.img"
        check "7-Zip reads our $bytes bytes" bash -c "7zz x -so '$T/t.img' 2> /dev/null | cmp -s - '$T/t'"
    done
else
    echo "figure-data: 7zz missing (package 7zip), the 7-Zip check is left out"
fi
expect_error "lzfse damage" "LZFSE-Daten beschädigt: " bash -c "printf 'bvx?' | '$F' lzfse decode"

# the One-Euro filter against the numpy table (minCutoff 1, beta 0.6), to the last digit
check "one-euro table" test "$(printf '0 0\n0.03333333333333333 1\n0.06666666666666667 1\n0.1 1\n0.15 2.5\n0.15 2\n0.18 -1\n0.12 0.5\n0.4 0.5\n1.4 3\n' |
    "$F" filter --min-cutoff 1 --beta 0.6 | tr '\n' ' ')" = "0 0.46302322 0.7442705 0.8789476 2.0740705 2 0.005961776 0.5 0.5 2.8378088 "

# the name table
check "names" test "$("$F" names eyeBlinkLeft Head.eyeBlinkLeft _eyeBlinkLeft bs01_eyeBlinkLeft jawOpen123 \
    jawOpen1234 eyeBlink_L browInnerUpLeft)" = "$(printf '%s\n' 'eyeBlinkLeft 8 0' 'Head.eyeBlinkLeft 8 1' \
    '_eyeBlinkLeft 8 2' 'bs01_eyeBlinkLeft 8 2' 'jawOpen123 24 2' 'jawOpen1234 -' 'eyeBlink_L -' \
    'browInnerUpLeft alias 2')"

# the ground and the meshes of the fixture world; a grid step of 0 stops every question at once
check "fixture world" "$FIXTURE" --out "$T/fw"
check "a spot" bash -c "'$F' hoehe --welt '$T/fw' spot | grep -Eq '^[-0-9.e]+ [-0-9.e]+\$'"
check "the hole has no height" test "$("$F" hoehe --welt "$T/fw" height 4 4)" = "-"
check "every piece decodes" bash -c "for i in 0 1 2 3; do '$F' netze --welt '$T/fw' --stueck \$i || exit 1; done"
check "fixture package lists" test "$("$F" weltpaket build --folder "$T/fw" --key-file "$K" --out "$T/fw.pkg" &&
    "$F" weltpaket list --key-file "$K" "$T/fw.pkg" | tr '\n' ' ')" = "gras.png hoehe.bin netze.bin sub/.hidden2 welt.json "
cp -r "$T/fw" "$T/flat"
sed -i 's/"schritt": 0.5/"schritt": 0/' "$T/flat/welt.json"
for q in "height 1 1" "level 1 1 1 0.9 0.25" "open 1 1 8 1.6" "view 1 1 0 1.6 60" "heading 1 1 1.6" "spot"; do
    expect_error "step 0: $q" "hoehe.bin: Raster ungültig" "$F" hoehe --welt "$T/flat" $q
done
expect_error "radius above 1000" "Radius über 1000 wird abgelehnt" "$F" hoehe --welt "$T/fw" level 1 1 5000 0.9 0.25

[ $failures -eq 0 ] && echo "figure-data: all checks passed"
exit $((failures > 0))
