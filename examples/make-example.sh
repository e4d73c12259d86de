#!/bin/sh
# Creates the example PKI shipped with orvval: a root CA, an intermediate CA, two server
# certificates (one of them revoked) and a CRL from each CA; and, for the PKIX method, under
# pkix/: a constrained intermediate CA issued by the same root (critical name constraints,
# certificate policies and an explicit-policy requirement) with four server certificates,
# each made to show one verdict. All with the openssl command line.
#
#   examples/make-example.sh [OUTPUT_DIR]      (default: the directory of this script)
#
# Keys are kept in OUTPUT_DIR/keys and reused when present, so a rerun keeps the key
# identifiers and only re-signs. They are example keys, published on purpose: never trust
# anything they sign outside of tests and demonstrations.
#
# Every certificate is valid from 2026-01-01; the CRLs are due again in 2036. The intermediate's
# OCSP responder certificate and the index file that `openssl ocsp` answers from are made too.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
keys=$out/keys
mkdir -p "$keys"

WORK=$(mktemp -d)
export WORK
trap 'rm -rf "$WORK"' EXIT INT TERM

newkey() {  # newkey FILE openssl-genpkey-arguments...
    file=$1
    shift
    [ -f "$file" ] || openssl genpkey -quiet "$@" -out "$file"
}
newkey "$keys/root.key" -algorithm RSA -pkeyopt rsa_keygen_bits:3072
newkey "$keys/intermediate.key" -algorithm EC -pkeyopt ec_paramgen_curve:P-384 \
    -pkeyopt ec_param_enc:named_curve
newkey "$keys/server.key" -algorithm EC -pkeyopt ec_paramgen_curve:P-256 \
    -pkeyopt ec_param_enc:named_curve
newkey "$keys/revoked.key" -algorithm EC -pkeyopt ec_paramgen_curve:P-256 \
    -pkeyopt ec_param_enc:named_curve
newkey "$keys/ocsp-responder.key" -algorithm EC -pkeyopt ec_paramgen_curve:P-256 \
    -pkeyopt ec_param_enc:named_curve
for k in pkix-intermediate pkix-server pkix-outside pkix-excluded pkix-client; do
    newkey "$keys/$k.key" -algorithm EC -pkeyopt ec_paramgen_curve:P-256 \
        -pkeyopt ec_param_enc:named_curve
done
mkdir -p "$out/pkix"

for ca in root intermediate pkix; do
    mkdir -p "$WORK/$ca/new"
    : >"$WORK/$ca/index.txt"
    echo 01 >"$WORK/$ca/crlnumber"
done

cat >"$WORK/openssl.cnf" <<'CNF'
[ req ]
distinguished_name = req_dn
prompt = no
[ req_dn ]
CN = unused

[ root_ca ]
dir = $ENV::WORK/root
database = $dir/index.txt
new_certs_dir = $dir/new
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = sha256
unique_subject = no
email_in_dn = no
policy = policy_any
default_days = 3650

[ intermediate_ca ]
dir = $ENV::WORK/intermediate
database = $dir/index.txt
new_certs_dir = $dir/new
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = sha384
unique_subject = no
email_in_dn = no
policy = policy_any
default_days = 3650

[ pkix_ca ]
dir = $ENV::WORK/pkix
database = $dir/index.txt
new_certs_dir = $dir/new
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = sha256
unique_subject = no
email_in_dn = no
policy = policy_any
default_days = 3650

[ policy_any ]
countryName = optional
organizationName = optional
organizationalUnitName = optional
commonName = supplied

[ v3_root ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[ v3_intermediate ]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always, issuer:always
certificatePolicies = @intermediate_policy
crlDistributionPoints = URI:http://pki.example.test/root.crl
authorityInfoAccess = caIssuers;URI:http://pki.example.test/root.crt

[ intermediate_policy ]
policyIdentifier = 2.999.1.1
CPS.1 = http://pki.example.test/cps

[ v3_server ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth, clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = DNS:$ENV::HOST_NAME, DNS:www.example.test, IP:$ENV::HOST_IP
certificatePolicies = 2.999.1.1
crlDistributionPoints = URI:http://pki.example.test/intermediate.crl
authorityInfoAccess = OCSP;URI:http://ocsp.example.test/, caIssuers;URI:http://pki.example.test/intermediate.crt

[ v3_ocsp ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = OCSPSigning
noCheck = ignored
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always

# The PKIX example's CA: names only below example.test (DNS, mail, and 192.0.2.0/24), never
# below internal.example.test; policy 2.999.1.1, which every certificate from this CA down
# must assert (requireExplicitPolicy 0).
[ v3_pkix_intermediate ]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
nameConstraints = critical, @pkix_names
certificatePolicies = critical, 2.999.1.1
policyConstraints = critical, requireExplicitPolicy:0
[ pkix_names ]
permitted;DNS.1 = example.test
permitted;email.1 = .example.test
permitted;IP.1 = 192.0.2.0/255.255.255.0
excluded;DNS.1 = internal.example.test

[ v3_pkix_server ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = $ENV::HOST_EKU
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = $ENV::HOST_SAN
certificatePolicies = 2.999.1.1

[ crl_root ]
authorityKeyIdentifier = keyid:always

[ crl_intermediate ]
authorityKeyIdentifier = keyid:always
issuingDistributionPoint = critical, @idp_intermediate
[ idp_intermediate ]
fullname = URI:http://pki.example.test/intermediate.crl, dirName:idp_intermediate_dir
[ idp_intermediate_dir ]
C = ZZ
O = Example PKI
CN = Example Intermediate CA
CNF
cnf=$WORK/openssl.cnf

# issue CA KEY SUBJECT SERIAL NOT_AFTER EXTENSIONS OUT: a certificate valid from 2026-01-01,
# signed by CA (the root signs its own with -selfsign); CA_CERT and CA_KEY name the CA's
# certificate and key when they are not OUTPUT_DIR/CA.pem and keys/CA.key.
issue() {
    ca=$1 key=$2 subject=$3 serial=$4 notafter=$5 exts=$6 target=$7
    echo "$serial" >"$WORK/$ca/serial"
    openssl req -new -config "$cnf" -key "$key" -subj "$subject" -out "$WORK/req.csr"
    if [ "$ca" = root ] && [ "$exts" = v3_root ]; then
        signer="-selfsign -keyfile $keys/root.key"
    else
        signer="-cert ${CA_CERT:-$out/$ca.pem} -keyfile ${CA_KEY:-$keys/$ca.key}"
    fi
    # shellcheck disable=SC2086  # $signer holds several arguments
    openssl ca -batch -notext -preserveDN -config "$cnf" -name "${ca}_ca" $signer \
        -in "$WORK/req.csr" -startdate 260101000000Z -enddate "$notafter" \
        -extensions "$exts" -out "$target" 2>"$WORK/ca.log" || { cat "$WORK/ca.log" >&2; exit 1; }
}

# Every variable the configuration names must be set whenever openssl reads it.
export HOST_SAN=DNS:unused HOST_EKU=serverAuth
export HOST_NAME=server.example.test HOST_IP=192.0.2.10
issue root "$keys/root.key" "/C=ZZ/O=Example PKI/CN=Example Root CA" 4E2A0001 \
    460101000000Z v3_root "$out/root.pem"
issue root "$keys/intermediate.key" "/C=ZZ/O=Example PKI/CN=Example Intermediate CA" 4E2A0002 \
    410101000000Z v3_intermediate "$out/intermediate.pem"
issue intermediate "$keys/server.key" "/C=ZZ/O=Example PKI/CN=server.example.test" 7B100001 \
    360101000000Z v3_server "$out/server.pem"
export HOST_NAME=revoked.example.test HOST_IP=192.0.2.11
issue intermediate "$keys/revoked.key" "/C=ZZ/O=Example PKI/CN=revoked.example.test" 7B100002 \
    360101000000Z v3_server "$out/revoked.pem"

issue root "$keys/pkix-intermediate.key" "/C=ZZ/O=Example PKI/CN=Example Constrained CA" \
    4E2A0003 410101000000Z v3_pkix_intermediate "$out/pkix/intermediate.pem"
# pkix_server NAME SERIAL SAN EKU: a server certificate of the constrained CA.
pkix_server() {
    HOST_SAN=$3 HOST_EKU=$4
    export HOST_SAN HOST_EKU
    CA_CERT=$out/pkix/intermediate.pem CA_KEY=$keys/pkix-intermediate.key \
        issue pkix "$keys/pkix-$1.key" "/C=ZZ/O=Example PKI/CN=$1.example.test" "$2" \
        360101000000Z v3_pkix_server "$out/pkix/$1.pem"
}
# Inside the constraints: valid.
pkix_server server 7B200001 \
    "DNS:server.example.test, email:webmaster@mail.example.test, IP:192.0.2.20" \
    "serverAuth, clientAuth"
# A DNS name outside the permitted subtree: 575049.
pkix_server outside 7B200002 "DNS:outside.example.test, DNS:shop.example.com" "serverAuth"
# A DNS name inside the excluded subtree: 575050.
pkix_server excluded 7B200003 "DNS:db.internal.example.test" "serverAuth"
# Inside the constraints, but for TLS clients only: 575063 with --check-eku server.
pkix_server client 7B200004 "DNS:client.example.test" "clientAuth"

# Revoke the second server certificate, dated 2026-03-15 (openssl records the current time,
# which would make the example depend on the day it was made).
openssl ca -config "$cnf" -name intermediate_ca -cert "$out/intermediate.pem" \
    -keyfile "$keys/intermediate.key" -revoke "$out/revoked.pem" -crl_reason keyCompromise \
    2>"$WORK/ca.log" || { cat "$WORK/ca.log" >&2; exit 1; }
awk 'BEGIN { FS = OFS = "\t" } $1 == "R" { $3 = "260315120000Z,keyCompromise" } { print }' \
    "$WORK/intermediate/index.txt" >"$WORK/index.new"
mv "$WORK/index.new" "$WORK/intermediate/index.txt"

# The intermediate's delegated OCSP responder (OCSP signing, nocheck), and the intermediate's
# certificate database as the index its responder answers from.
issue intermediate "$keys/ocsp-responder.key" "/C=ZZ/O=Example PKI/CN=Example OCSP Responder" \
    7B1000FF 360101000000Z v3_ocsp "$out/ocsp-responder.pem"
cp "$WORK/intermediate/index.txt" "$out/ocsp-index.txt"

# gencrl CA EXTENSIONS OUT: a DER CRL issued 2026-04-01, next update 2036-04-01.
gencrl() {
    ca=$1 exts=$2 target=$3
    openssl ca -gencrl -config "$cnf" -name "${ca}_ca" -cert "$out/$ca.pem" \
        -keyfile "$keys/$ca.key" -crlexts "$exts" -crl_lastupdate 260401000000Z \
        -crl_nextupdate 360401000000Z -out "$WORK/crl.pem" 2>"$WORK/ca.log" \
        || { cat "$WORK/ca.log" >&2; exit 1; }
    openssl crl -in "$WORK/crl.pem" -outform DER -out "$target"
}
gencrl root crl_root "$out/root.crl"
gencrl intermediate crl_intermediate "$out/intermediate.crl"

# The server's chain as one PEM bundle, intermediate first (as a server would send it).
cat "$out/server.pem" "$out/intermediate.pem" >"$out/server-chain.pem"

echo "example PKI written to $out"
