#!/usr/bin/env bash
# Installs a build into a temporary prefix and uses the installation as a user would: the
# installed orvval validates the shipped example with the installed plug-in, the installed
# manual page renders without warnings, and a small program is built against the installed
# package twice, through pkg-config and through find_package(orvcms), each decoding a
# certificate with the toolkit and loading the installed plug-in; so is the example program
# examples/validate, which validates the example chain with its CRLs and a peer name. Programs
# built either way start without LD_LIBRARY_PATH.
#
# usage: scripts/install-test.sh [BUILD_DIR]   (default: build, already built)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
    echo "install-test.sh: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" > "$work/install.log"

# What is installed, and what is not.
pc=$(find "$prefix" -name orvcms.pc)
[ -n "$pc" ] || fail "no orvcms.pc installed"
libdir=$(cd "$(dirname "$pc")/.." && pwd)
for f in "$prefix/bin/orvval" "$libdir/orvcms/liborv7peltrix.so" "$libdir/orvcms/liborvcms-net.so" \
         "$prefix/include/orvcms/asnx509.h" \
         "$libdir/cmake/orvcms/orvcmsConfig.cmake" "$prefix/share/man/man1/orvval.1"; do
    [ -f "$f" ] || fail "not installed: ${f#"$prefix"/}"
done
library=$(find "$libdir" -maxdepth 1 -type f -name 'liborvcms.so.*')
[ -n "$library" ] || fail "liborvcms is not installed as a versioned library"
readelf -d "$library" | grep -q 'Library soname: \[liborvcms\.so\.[0-9]*\]' ||
    fail "$library has no SONAME"
unwanted=$(find "$prefix" \( -name 'bench_*' -o -name 'fuzz_*' -o -name 'test_*' -o -name '*notrace*' \
                -o -name '*testsupport*' -o -name '*testplugin*' \) -print)
[ -z "$unwanted" ] || fail "installed, though only for building and testing: $unwanted"
# No path of this machine's source or build tree in what is installed (run paths, file names).
if grep -rlF "$source_dir" "$prefix" > "$work/paths"; then
    fail "a build-tree path ($source_dir) in: $(tr '\n' ' ' < "$work/paths")"
fi

# The installed orvval on the shipped example: valid, and revoked (575032).
options=(--trust examples/root.pem --certs examples/intermediate.pem
         --crls examples/intermediate.crl --crls examples/root.crl --no-cdp-urls
         --at 2027-01-01T00:00:00Z)
verdict() {
    local cert=$1 expected_exit=$2 expected_status=$3 output rc=0
    output=$("$prefix/bin/orvval" verify "$cert" "${options[@]}") || rc=$?
    [ "$rc" -eq "$expected_exit" ] || fail "installed orvval, $cert: exit $rc, expected $expected_exit: $output"
    case "$output" in
    "status: $expected_status "*) ;;
    *) fail "installed orvval, $cert: expected status $expected_status: $output" ;;
    esac
    echo "installed orvval verify $cert: ${output%%$'\n'*}"
}
verdict examples/server.pem 0 0
verdict examples/revoked.pem 1 575032
# The installed library finds its network module: an LDAP server that is down is reported as
# such, not as a module that cannot be loaded.
ldap_output=$("$prefix/bin/orvval" verify examples/server.pem "${options[@]}" \
    --ldap ldap://127.0.0.1:1/ 2>&1) || true
case "$ldap_output" in
*"cannot be loaded"*) fail "installed orvval cannot load its network module: $ldap_output" ;;
*"ldap://127.0.0.1:1/"*) echo "installed orvval reaches LDAP through its network module" ;;
*) fail "installed orvval with an LDAP source that is down: $ldap_output" ;;
esac

# The manual page renders without a warning.
warnings=$(groff -man -ww -z "$prefix/share/man/man1/orvval.1" 2>&1)
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
MANWIDTH=80 man -l "$prefix/share/man/man1/orvval.1" 2>&1 | grep -q 'EXIT STATUS' ||
    fail "man -l does not render the manual page"
echo "installed manual page renders without warnings"

# consumer NAME PROGRAM: runs a built consumer on the example certificate.
consumer() {
    local output
    output=$("$2" examples/server.pem) || fail "$1 consumer failed: $output"
    [ "$output" = $'CN=server.example.test,O=Example PKI,C=ZZ\nplug-in registered' ] ||
        fail "$1 consumer printed: $output"
    echo "consumer built with $1: decodes the certificate and loads the installed plug-in"
}

export PKG_CONFIG_PATH=$libdir/pkgconfig
plugin=$(pkg-config --variable=plugin orvcms)
[ -f "$plugin" ] || fail "pkg-config names no installed plug-in ($plugin)"
# The flags alone must do: no run path of our own, and no LD_LIBRARY_PATH when it runs.
unset LD_LIBRARY_PATH
# shellcheck disable=SC2046 # the flags are words
c++ -std=c++20 -o "$work/consumer-pc" tests/install/consumer.cpp \
    -DORV_CONSUMER_PLUGIN="\"$plugin\"" $(pkg-config --cflags --libs orvcms)
consumer pkg-config "$work/consumer-pc"

cmake -S tests/install -B "$work/consumer-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" > "$work/consumer.log" ||
    fail "the find_package(orvcms) project does not configure: $(cat "$work/consumer.log")"
cmake --build "$work/consumer-cmake" > "$work/consumer.log" ||
    fail "the find_package(orvcms) project does not build: $(cat "$work/consumer.log")"
consumer find_package "$work/consumer-cmake/consumer"

# The example program of the programmer's guide (examples/validate), both ways: the server
# certificate is valid and for its name, the revoked one is refused with its reason.
example_options=(--trust examples/root.pem --certs examples/intermediate.pem
                 --crls examples/intermediate.crl --crls examples/root.crl
                 --at 2027-01-01T00:00:00Z)
example_program() {
    local how=$1 program=$2 output rc=0
    output=$("$program" examples/server.pem "${example_options[@]}" --dns-name server.example.test) ||
        fail "example built with $how: server.pem: exit $?: $output"
    [ "$output" = "status: 0 ORV_SUCCESS: The operation completed successfully.
path:
  1. CN=Example Root CA,O=Example PKI,C=ZZ
  2. CN=Example Intermediate CA,O=Example PKI,C=ZZ
  3. CN=server.example.test,O=Example PKI,C=ZZ
name server.example.test: matches" ] || fail "example built with $how printed for server.pem: $output"
    output=$("$program" examples/revoked.pem "${example_options[@]}") || rc=$?
    [ "$rc" -eq 1 ] && [ "$output" = "status: 575032 ORVVAL_ERR_CERTIFICATE_REVOKED: The certificate is revoked." ] ||
        fail "example built with $how, revoked.pem: exit $rc: $output"
    output=$("$program" examples/server.pem "${example_options[@]}" --dns-name other.example.test) && rc=0 || rc=$?
    [ "$rc" -eq 1 ] && [ "${output##*$'\n'}" = "name other.example.test: does not match" ] ||
        fail "example built with $how, another name: exit $rc: $output"
    echo "example program built with $how: validates the example chain with its CRLs and the peer name"
}
# shellcheck disable=SC2046 # the flags are words
c++ -std=c++20 -o "$work/validate-pc" examples/validate/validate.cpp $(pkg-config --cflags --libs orvcms)
example_program pkg-config "$work/validate-pc"
cmake -S examples/validate -B "$work/validate-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" > "$work/example.log" ||
    fail "examples/validate does not configure: $(cat "$work/example.log")"
cmake --build "$work/validate-cmake" > "$work/example.log" ||
    fail "examples/validate does not build: $(cat "$work/example.log")"
example_program find_package "$work/validate-cmake/validate"
echo "install-test.sh: the installation works"
