#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job on the shipped example: validating the
# server certificate against the example root, with the intermediate from a certificate source.
# The instant is pinned (--at) so that the example stays valid whatever today's date is.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j "$(nproc)" --target orvval
./build/orvval verify examples/server.pem --trust examples/root.pem \
    --certs examples/intermediate.pem --at 2027-01-01T00:00:00Z
