#!/usr/bin/env bash
# The page's browser tests: installs what a fresh machine lacks (emscripten, chromium, node and
# npm, the npm packages), builds ulba and the page, and runs the tests in headless chromium.
# Exits non-zero when anything fails.   web/run-tests.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)

missing=()
command -v emcc >/dev/null || missing+=(emscripten)
command -v chromium >/dev/null || missing+=(chromium)
command -v node >/dev/null || missing+=(nodejs)
command -v python3 >/dev/null || missing+=(python3)
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
command -v cmp >/dev/null || missing+=(diffutils)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
# npm only where the nodejs installed brought none: some nodejs packages carry npm and conflict
# with Debian's.
if ! command -v npm >/dev/null; then
  [ ${#missing[@]} -gt 0 ] || apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q npm
fi

# ulba, to check what the page makes; the normal build, configured only when there is none.
[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs" --target ulba

emcmake cmake -S . -B build-web -DULB_WEB=ON
cmake --build build-web -j "$jobs"

if [ ! -d web/node_modules/playwright-core ] || [ ! -d web/node_modules/fflate ] ||
   [ ! -d web/node_modules/axe-core ]; then
  (cd web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi

node --test web/tests/
