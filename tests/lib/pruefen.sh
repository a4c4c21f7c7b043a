# Checks shared by the probe scripts; source it after setting T (the script's scratch folder,
# whose "log" file `hat` searches). `failures` counts every failed check.
failures=0
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
eq() { [[ "$2" == "$3" ]] || bad "$1: »$2« statt »$3«"; }
hat() { grep -qF -- "$2" "$T/log" || bad "$1: keine Zeile »$2«"; }
rechne() { awk "BEGIN { print ($1) ? 1 : 0 }"; }
