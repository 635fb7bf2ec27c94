#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds the C examples against it four ways
# (its CMake package and pkg-config, each shared and static), then runs each build: the listing
# must be ulba's own verdicts of the bundled sample, an entry taken into memory its bytes, an
# archive written by the example one that ulba tests as all OK, and the entries extracted into
# the current directory the sample's files.
#   examples/check-install.sh [BUILD]                the build's install, into a temporary prefix
#   examples/check-install.sh --installed PREFIX     what is installed there already (the packages
#                                                    under /usr), found as any program finds it
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "${1-}" = --installed ]; then
  prefix=${2:?--installed PREFIX}
  ulba="$prefix/bin/ulba"
  if [ "$prefix" = /usr ]; then pc_dir=""; else pc_dir=$(dirname "$(find "$prefix" -name ulb.pc | head -n 1)"); fi
  lib_dir=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir ulb)
  # The library's headers there, not all of /usr/include.
  headers=$(cd "$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=includedir ulb)" && ls ulb*.h)
else
  build=${1:-build}
  prefix=$work
  cmake --install "$build" --prefix "$prefix" >/dev/null
  ulba="$build/ulba"
  pc_dir=$(dirname "$(find "$prefix" -name ulb.pc)")
  lib_dir=$(dirname "$(find "$prefix" -name 'libulb.so.2' | head -n 1)")
  headers=$(find "$prefix/include" -type f | sed "s|$prefix/include/||")
fi

# Only the one header is installed, and the shared library exports only ulb_ names.
[ "$headers" = "ulb.h" ] || { echo "installed headers: $headers"; exit 1; }
foreign=$(nm -D --defined-only "$lib_dir/libulb.so.2" | awk '$2 != "A" {print $3}' | grep -v '^ulb_' || true)
[ -z "$foreign" ] || { echo "libulb.so.2 exports names without the prefix:"; echo "$foreign"; exit 1; }
unversioned=$(nm -D --defined-only --with-symbol-versions "$lib_dir/libulb.so.2" \
  | awk '$2 != "A" {print $3}' | grep -v '@@ULB_2$' || true)
[ -z "$unversioned" ] || { echo "libulb.so.2 exports names outside ULB_2:"; echo "$unversioned"; exit 1; }
soname=$(objdump -p "$lib_dir/libulb.so.2" | awk '/SONAME/ {print $2}')
[ "$soname" = "libulb.so.2" ] || { echo "soname: $soname"; exit 1; }

expected=$("$ulba" t examples/sample.ulb | awk '$1 == "OK" || $1 == "INVALID" {print $2}')
check() {  # check DIR: the examples of one build
  local dir=$1 listed names
  listed=$(LD_LIBRARY_PATH="$lib_dir" "$dir/list_archive" examples/sample.ulb)
  names=$(echo "$listed" | awk '$NF == "ok" {print $1}')
  [ "$names" = "$expected" ] || { echo "$dir/list_archive printed:"; echo "$listed"; exit 1; }
  LD_LIBRARY_PATH="$lib_dir" "$dir/extract_entry" examples/sample.ulb readme.txt > "$work/readme"
  cmp -s "$work/readme" examples/sample/README.TXT || { echo "$dir/extract_entry differs"; exit 1; }
  rm -f "$work/new.ulb"
  LD_LIBRARY_PATH="$lib_dir" "$dir/write_archive" "$work/new.ulb" examples/sample/NOTES.TXT
  "$ulba" t -q "$work/new.ulb" || { echo "$dir/write_archive wrote a bad archive"; exit 1; }
  # Into the current directory (ULB_CWD): the sample's three files, then each kept.
  rm -rf "$work/here" && mkdir "$work/here"
  (cd "$work/here" && LD_LIBRARY_PATH="$lib_dir" "$dir/extract_here" "$OLDPWD/examples/sample.ulb") \
    > "$work/here.out" || { echo "$dir/extract_here failed"; exit 1; }
  diff -r examples/sample "$work/here" >/dev/null || { echo "$dir/extract_here wrote other files"; exit 1; }
  (cd "$work/here" && LD_LIBRARY_PATH="$lib_dir" "$dir/extract_here" "$OLDPWD/examples/sample.ulb") \
    | grep -c '^kept ' | grep -qx 3 || { echo "$dir/extract_here replaced a file"; exit 1; }
  LD_LIBRARY_PATH="$lib_dir" "$dir/read_at" examples/sample.ulb notes.txt 1000 200 > "$work/part"
  # The 200 bytes of NOTES.TXT from byte 1000, compared in place (a pipe through head would
  # end tail with a broken pipe, which pipefail counts).
  { [ "$(stat -c %s "$work/part")" = 200 ] && cmp -s -n 200 examples/sample/NOTES.TXT "$work/part" 1000 0; } \
    || { echo "$dir/read_at gave other bytes"; exit 1; }
}

for linking in OFF ON; do
  cmake -S examples/c -B "$work/cmake-$linking" -DCMAKE_PREFIX_PATH="$prefix" \
    -DULB_STATIC=$linking >/dev/null
  cmake --build "$work/cmake-$linking" >/dev/null
  check "$work/cmake-$linking"
done
for linking in shared static; do
  mkdir -p "$work/pc-$linking"
  for example in list_archive extract_entry write_archive read_at extract_here; do
    if [ $linking = shared ]; then
      # shellcheck disable=SC2046
      gcc -std=c99 -Wall -Wextra -Werror -pedantic -o "$work/pc-$linking/$example" \
        examples/c/$example.c $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs ulb)
    else
      # shellcheck disable=SC2046
      gcc -std=c99 -Wall -Wextra -Werror -pedantic -static -o "$work/pc-$linking/$example" \
        examples/c/$example.c $(PKG_CONFIG_PATH="$pc_dir" pkg-config --static --cflags --libs ulb)
    fi
  done
  check "$work/pc-$linking"
done
# The static builds carry no reference to the shared library.
! ldd "$work/cmake-ON/list_archive" | grep -q libulb || { echo "static build uses libulb.so"; exit 1; }

# The installed Python package, from elsewhere: it finds the installed library, and fsspec finds
# ulb:// through the package's entry point, with no import of ulb first.
site=$(dirname "$(find "$prefix" -type d -name 'ulb-*.dist-info')")
sample=$PWD/examples/sample.ulb
read=$(cd "$prefix" && env -u ULB_LIBRARY PYTHONPATH="$site" /usr/bin/python3 -c \
  "import fsspec; print(fsspec.open('ulb://readme.txt::$sample').open().read().decode(), end='')")
[ "$read" = "$(cat examples/sample/README.TXT)" ] || { echo "ulb:// of the installed package read: $read"; exit 1; }
echo "the installed library builds and runs the examples, shared and static, by CMake and pkg-config;" \
  "the installed Python package reads ulb://"
