#!/usr/bin/env bash
# Builds the benchmark corpus: about 80 MB of this machine's files, half text (headers and
# documentation) and half programs and libraries, copied under short numbered names (entry
# names hold at most 14 characters). The same machine gives the same corpus every time: files
# are taken in sorted path order and the selection stops at a fixed size.
#   bench/make_corpus.sh DIR [MEGABYTES]
set -euo pipefail
dir=${1:?usage: make_corpus.sh DIR [MEGABYTES]}
megabytes=${2:-80}
half=$(( megabytes * 1024 * 1024 / 2 ))
max_file=$(( 4 * 1024 * 1024 ))

if [ -f "$dir/.complete" ] && [ "$(cat "$dir/.complete")" = "$megabytes" ]; then
  exit 0
fi
rm -rf "$dir"
mkdir -p "$dir"

n=0
total=0
take() {  # take LIMIT, files on stdin: copies files until the corpus holds LIMIT bytes
  local limit=$1 path size
  while IFS= read -r path; do
    size=$(stat -c %s "$path" 2>/dev/null || echo 0)
    [ "$size" -gt 0 ] && [ "$size" -le "$max_file" ] || continue
    n=$(( n + 1 ))
    cp "$path" "$dir/$(printf 'F%05d' "$n")"
    total=$(( total + size ))
    [ "$total" -lt "$limit" ] || break
  done
}

take "$half" < <(find /usr/include /usr/share/doc /usr/share/perl5 -type f \( -name '*.h' \
  -o -name '*.txt' -o -name '*.pm' -o -name 'copyright' -o -name '*.html' \) | LC_ALL=C sort)
take $(( half * 2 )) < <(find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f \
  | LC_ALL=C sort)
echo "$megabytes" > "$dir/.complete"
