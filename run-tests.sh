#!/usr/bin/env bash
# Builds the project three times, plainly, under AddressSanitizer + UndefinedBehaviorSanitizer
# (the whole test suite in both) and under ThreadSanitizer (the tests that run threads); then
# builds the C examples against an install of the library, and the page in the browser with its
# tests.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DULBE_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -j "$jobs" --output-on-failure

# The threaded code once more under ThreadSanitizer: the writer's coding threads and the
# readers' decoding threads, on every test that runs them.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULBE_THREAD_SANITIZE=ON
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1:exitcode=66:suppressions=$PWD/tests/tsan.supp" ctest --test-dir build-tsan -j "$jobs" --output-on-failure \
  -R 'Parallel|Threads|WriterRoundTrip|Commands|Hardening|WriterRefusal|SalvageCommand|Update|Scan|Convert|ExtractKeepGoing|SalvageFromAnySource|PublicApi|replay_fuzz_reader|SalvageScratch|Everyday|ClassicBlocks|Mount'

# The library as another program sees it: installed, found, linked and run.
./examples/check-install.sh build

# The page in the browser: WebAssembly, a worker, Playwright driving Debian's chromium.
./web/run-tests.sh
