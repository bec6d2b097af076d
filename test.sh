#!/usr/bin/env bash
# Installs what is missing, checks the layout of every source, builds everything (the benchmarks
# included) and runs every test through CTest: the whole suite,
# then the tests that need no display and the GUI tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the file-identity tests (with the bulk fingerprint workers),
# the table store tests (with the background load), the command-line tool's (its
# fingerprints and sliced scans) and the import's (its sliced checks) under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps

# Every source as .clang-format lays it out.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

jobs=$(nproc)
werror=OFF
if [ "${CI:-}" = true ]; then werror=ON; fi

# The benchmarks are built here, not run, so that they keep compiling.
cmake -S . -B build -G Ninja -DMIROVANE_WERROR=$werror -DMIROVANE_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIROVANE_GUI=OFF -DMIROVANE_BENCH=OFF \
  -DMIROVANE_WERROR=$werror -DMIROVANE_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" -L core

# The GUI tests (offscreen, and the program in a private X server) under the same sanitizers;
# leaks inside system libraries only are suppressed, each for the reason given in tests/lsan.supp.
cmake -S . -B build-asan-gui -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIROVANE_BENCH=OFF \
  -DMIROVANE_WERROR=$werror -DMIROVANE_SANITIZE=address,undefined >/dev/null
cmake --build build-asan-gui -j "$jobs"
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  ctest --test-dir build-asan-gui --output-on-failure -j "$jobs" -L gui

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIROVANE_GUI=OFF -DMIROVANE_BENCH=OFF \
  -DMIROVANE_WERROR=$werror -DMIROVANE_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs"
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L 'fileid|library|cli|maintenance'
