#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job on the shipped example.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j "$(nproc)" --target orvval
./build/orvval show examples/server.pem
