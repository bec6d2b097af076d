#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it in the folder this script was called
# from (the file browser opens there). Its tables live in build/bin/data, beside the executable.
set -euo pipefail
repo=$(cd "$(dirname "$0")" && pwd)
(
  cd "$repo"
  scripts/install-deps
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j "$(nproc)" --target mirovane
)
exec "$repo/build/bin/mirovane" "$@"
