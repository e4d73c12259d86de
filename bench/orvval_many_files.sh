#!/usr/bin/env bash
# orvval verify over many certificate files in one run, against `openssl verify` run once per
# file and `openssl verify` given all the files in one run, on the same chain: the example
# root as the anchor, its intermediate as an untrusted issuer, and N distinct end entities
# issued by the intermediate. No revocation checking on either side (orvval: no CRL source
# and --no-cdp-urls; openssl verify checks none by default).
#
# Usage: bench/orvval_many_files.sh [BUILD_DIR] [N]     (defaults: build, 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
n=${2:-1000}
orvval="$build/orvval"
[ -x "$orvval" ] || { echo "no $orvval: build first (cmake --build $build)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One key for every end entity: generating keys is not what is measured.
openssl genpkey -quiet -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/ee.key"
cat >"$work/ext.cnf" <<'CNF'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
openssl req -new -key "$work/ee.key" -subj "/CN=bench.example.test" -out "$work/ee.csr"
files=()
for i in $(seq 1 "$n"); do
    openssl x509 -req -in "$work/ee.csr" -CA examples/intermediate.pem \
        -CAkey examples/keys/intermediate.key -set_serial "$((100000 + i))" -days 3650 \
        -sha256 -extfile "$work/ext.cnf" -out "$work/ee$i.pem" 2>/dev/null
    files+=("$work/ee$i.pem")
done

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }

# Every file must be valid on both sides, or the comparison means nothing.
t0=$(now)
"$orvval" verify "${files[@]}" --trust examples/root.pem --certs examples/intermediate.pem \
    --no-cdp-urls >"$work/orvval.out"
t1=$(now)
ours=$(elapsed "$t0" "$t1")
valid=$(grep -c '^status: 0 ' "$work/orvval.out")
[ "$valid" -eq "$n" ] || { echo "orvval: only $valid of $n valid" >&2; exit 1; }

t0=$(now)
openssl verify -CAfile examples/root.pem -untrusted examples/intermediate.pem "${files[@]}" \
    >"$work/openssl.out"
t1=$(now)
theirsOne=$(elapsed "$t0" "$t1")
[ "$(grep -c ': OK$' "$work/openssl.out")" -eq "$n" ] || { echo "openssl: not all OK" >&2; exit 1; }

t0=$(now)
for file in "${files[@]}"; do
    openssl verify -CAfile examples/root.pem -untrusted examples/intermediate.pem "$file" \
        >/dev/null
done
t1=$(now)
theirsEach=$(elapsed "$t0" "$t1")

per() { echo "scale=1; $1 * 1000000 / $n" | bc -l; }
echo "files: $n distinct end entities under the example intermediate"
printf 'orvval verify, one run:         %8.3f s  (%s us per file)\n' "$ours" "$(per "$ours")"
printf 'openssl verify, one run:        %8.3f s  (%s us per file)\n' "$theirsOne" "$(per "$theirsOne")"
printf 'openssl verify, one run each:   %8.3f s  (%s us per file)\n' "$theirsEach" "$(per "$theirsEach")"
ratio=$(echo "scale=2; $theirsOne / $ours" | bc -l)
if [ "$(echo "$ours <= $theirsOne" | bc -l)" -eq 1 ]; then
    echo "target (one run at least as fast as openssl verify with all the files): met, ${ratio}x"
else
    echo "target (one run at least as fast as openssl verify with all the files): MISSED, ${ratio}x"
fi
