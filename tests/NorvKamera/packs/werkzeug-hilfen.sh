# Shared by the packs' shell tests (sourced): the scratch folder, the fake server's start and stop,
# the checks, and a throw-away signing key. Expects P (tessora-pakete) and F (fake-http) set.

for tool in openssl jq sha256sum cmp dd base64; do
    command -v "$tool" >/dev/null || { echo "fehlt: $tool (scripts/setup installiert es)"; exit 1; }
done

T=$(mktemp -d /tmp/tessora-pakete-XXXXXX)
servers=()
# Extra cleanup of a script (an unmount), run before the folder goes.
aufraeumen() { :; }
cleanup() {
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    aufraeumen
    rm -rf "$T"
}
trap cleanup EXIT
export HOME=$T/h XDG_CONFIG_HOME=$T/h/config XDG_DATA_HOME=$T/h/data
mkdir -p "$HOME"

failures=0
passed=0
ok() { passed=$((passed + 1)); }
bad() { echo "FEHLER: $*"; failures=$((failures + 1)); }
eq() { if [[ "$2" == "$3" ]]; then ok; else bad "$1: »$2« statt »$3«"; fi; }
holds() { local what=$1; shift; if "$@"; then ok; else bad "$what"; fi; }
has() { if grep -qF -- "$3" "$2"; then ok; else bad "$1: »$3« fehlt in $2"; cat "$2"; fi; }
lacks() { if grep -qF -- "$3" "$2"; then bad "$1: »$3« steht in $2"; else ok; fi; }
# The result line and the exit status of a script.
fazit() {
    echo "$passed bestanden, $failures fehlgeschlagen"
    [[ $failures -eq 0 ]]
}

# serve NAME ARGS…: starts fake-http, sets port and ca from its first lines
serve() {
    local name=$1; shift
    "$F" "$@" > "$T/$name.out" 2> "$T/$name.err" &
    local pid=$!
    servers+=($pid)
    # A loaded machine may take long to start it; only its end or a minute gives up.
    for _ in $(seq 1 6000); do
        grep -q '^port ' "$T/$name.out" 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.01
    done
    grep -q '^port ' "$T/$name.out" 2>/dev/null || { echo "fake-http $name kam nicht hoch:"; cat "$T/$name.err"; }
    port=$(sed -n 's/^port //p' "$T/$name.out")
    ca=$(sed -n 's/^ca //p' "$T/$name.out")
}
# settle NAME: waits until every request in NAME.req has its answer line in NAME.jsonl (an answer
# is written once its last byte left, which may be just after the client is done)
settle() {
    for _ in $(seq 1 6000); do
        [[ $(wc -l < "$T/$1.jsonl") -ge $(wc -l < "$T/$1.req") ]] && return
        sleep 0.01
    done
}
stop_servers() {
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    servers=()
}

# intakt WHAT DIR SUMS: every file of the installed pack in DIR matches SUMS (sha256sum form).
intakt() {
    holds "$1: Dateien heil" bash -c "cd '$2' && sha256sum --quiet -c '$3'"
}
# bereit DIR: the staged bytes `liste` shows for asr-test version 1, empty when none.
bereit() {
    "$P" liste --ordner "$1" | sed -n "s/^bereit asr-test-${2:-1}: \([0-9]*\) Bytes$/\1/p"
}

openssl genpkey -algorithm ed25519 -out "$T/k.pem" 2>/dev/null
K=$(openssl pkey -in "$T/k.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
# signiere FILE: FILE.sig made by openssl, not by our tool.
signiere() {
    openssl pkeyutl -sign -rawin -inkey "$T/k.pem" -in "$1" | base64 -w0 > "$1.sig"
}
