#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job on the shipped example: the server
# certificate and the revoked one, each validated against the example root with the
# intermediate from a certificate source and revocation checked against the shipped CRLs.
# The distribution-point URLs are not fetched (--no-cdp-urls), so no network is needed, and the
# instant is pinned (--at) inside the certificates' validity and the CRLs' period, so that the
# verdicts stay the same whatever today's date is.
#
# Then the same two certificates through OCSP: `openssl ocsp` is started on a free loopback
# port as the intermediate's responder (examples/ocsp-index.txt marks the revoked certificate,
# examples/ocsp-responder.pem signs the answers), both are validated through it, and the
# responder is stopped again when the script ends.
#
# Exits 0 when every verdict is the expected one: status 0 (exit 0) for examples/server.pem
# and status 575032, revoked (exit 1), for examples/revoked.pem, by CRL and by OCSP; and, with
# the PKIX method on the constrained example under examples/pkix/, status 0 for
# pkix/server.pem, 575049 (a name outside the permitted subtrees) for pkix/outside.pem, 575050
# (an excluded name) for pkix/excluded.pem, and 575063 (no serverAuth) for pkix/client.pem
# with --check-eku server.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j "$(nproc)" --target orvval

options=(--trust examples/root.pem --certs examples/intermediate.pem
         --crls examples/intermediate.crl --crls examples/root.crl --no-cdp-urls
         --at 2027-01-01T00:00:00Z)

# verdict CERT EXPECTED_EXIT EXPECTED_STATUS: runs orvval verify on CERT with the options in
# the array options, shows its output and checks its exit status and the code on its status
# line.
verdict() {
    local cert=$1 expected_exit=$2 expected_status=$3 output rc
    echo "\$ orvval verify $cert ${options[*]}"
    rc=0
    output=$(./build/orvval verify "$cert" "${options[@]}") || rc=$?
    printf '%s\n' "$output"
    if [ "$rc" -ne "$expected_exit" ]; then
        echo "example.sh: $cert: exit status $rc, expected $expected_exit" >&2
        exit 1
    fi
    case "$output" in
    "status: $expected_status "*) ;;
    *)
        echo "example.sh: $cert: expected status $expected_status" >&2
        exit 1
        ;;
    esac
    echo "(exit status $rc, as expected)"
    echo
}

verdict examples/server.pem 0 0
verdict examples/revoked.pem 1 575032

# --- the same by OCSP ---
ocsp_dir=$(mktemp -d)
responder_pid=
stop_responder() {
    if [ -n "$responder_pid" ]; then
        kill "$responder_pid" 2>/dev/null || true
        wait "$responder_pid" 2>/dev/null || true
    fi
    rm -rf "$ocsp_dir"
}
trap stop_responder EXIT
# Port 0: the system picks a free port, which the responder reports on its ACCEPT line.
openssl ocsp -index examples/ocsp-index.txt -port 0 -CA examples/intermediate.pem \
    -rsigner examples/ocsp-responder.pem -rkey examples/keys/ocsp-responder.key \
    >"$ocsp_dir/responder.log" 2>&1 </dev/null &
responder_pid=$!
port=
for _ in $(seq 1 200); do
    port=$(sed -n 's/^ACCEPT .*:\([0-9][0-9]*\) PID=.*/\1/p' "$ocsp_dir/responder.log")
    [ -n "$port" ] && break
    kill -0 "$responder_pid" 2>/dev/null || break
    sleep 0.05
done
if [ -z "$port" ]; then
    echo "example.sh: openssl ocsp did not start:" >&2
    cat "$ocsp_dir/responder.log" >&2
    exit 1
fi
echo "(openssl ocsp answers for the intermediate on http://127.0.0.1:$port/)"
echo

# The server certificates' status comes from the responder; the intermediate's from the
# root's CRL. No --at here: the responder dates its answers by today's clock, and an answer
# dated after the validation time (beyond 5 minutes) is refused.
options=(--trust examples/root.pem --certs examples/intermediate.pem
         --crls examples/root.crl --no-cdp-urls --ocsp-url "http://127.0.0.1:$port/" --ocsp-nonce)
verdict examples/server.pem 0 0
verdict examples/revoked.pem 1 575032

# The PKIX method on the constrained intermediate: name constraints, policies and, with
# --check-eku, the end entity's extended key usage.
options=(--method pkix --trust examples/root.pem --certs examples/pkix/intermediate.pem
         --at 2027-01-01T00:00:00Z)
verdict examples/pkix/server.pem 0 0
verdict examples/pkix/outside.pem 1 575049
verdict examples/pkix/excluded.pem 1 575050
options+=(--check-eku server)
verdict examples/pkix/client.pem 1 575063
echo "example.sh: every verdict as expected: server.pem valid, revoked.pem revoked, by CRL" \
    "and by OCSP;" \
    "pkix/server.pem valid, pkix/outside.pem and pkix/excluded.pem outside the name" \
    "constraints, pkix/client.pem not for servers"
