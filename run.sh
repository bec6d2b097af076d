#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Its tables live in
# build/bin/data, beside the executable.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target mirovane
exec build/bin/mirovane "$@"
