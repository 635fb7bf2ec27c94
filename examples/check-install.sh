#!/usr/bin/env bash
# Installs the library into a temporary prefix, builds the example against it twice (through
# its CMake package and through pkg-config) and lists the bundled sample with it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S examples/list_archive -B "$prefix/example" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/example" >/dev/null
expected=$'README.TXT            370  1994-03-05 14:07:30  ok\nNOTES.TXT           26001  2001-12-24 09:41:00  ok\nLOGO.BIN              400  1999-12-31 23:59:58  ok'
listed=$("$prefix/example/list_archive" examples/sample.ulb)
[ "$listed" = "$expected" ] || { echo "list_archive (CMake package) printed:"; echo "$listed"; exit 1; }
pc_dir=$(dirname "$(find "$prefix" -name ulb.pc)")
# shellcheck disable=SC2046
g++ -std=c++20 -o "$prefix/list_archive_pc" examples/list_archive/list_archive.cpp \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs ulb)
listed=$("$prefix/list_archive_pc" examples/sample.ulb)
[ "$listed" = "$expected" ] || { echo "list_archive (pkg-config) printed:"; echo "$listed"; exit 1; }
echo "the installed library builds and runs the example"
