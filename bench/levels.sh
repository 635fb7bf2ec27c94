#!/usr/bin/env bash
# ulba a -m auto at each cut level on the benchmark corpus: coded size beside per-file
# compress -b12, MB/s with all cores and with one thread, then ulbe's extraction of each archive
# and its speed beside that of the level-1 archive (fixed cuts):
#   bench/levels.sh   (LEVELS="1 6 9", ROUNDS=3, CORPUS_MB=80, CORES=processors)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-3}
levels=${LEVELS:-1 6 9}
need_packages compress:ncompress
build_programs
make_corpus
cores=${CORES:-$(nproc)}
names="$bench_root/names"
corpus_names > "$names"
compressed="$bench_root/compressed"

pack() {  # pack LEVEL THREADS: milliseconds of one ulba run
  local start end
  start=$(date +%s%N)
  (cd "$corpus" && xargs -a "$names" "$ulba" a --new -m auto "-$1" -j "$2" "$bench_root/level$1.ulb" >/dev/null 2>&1)
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

rm -rf "$compressed"
mkdir -p "$compressed"
cp -a "$corpus/." "$compressed/"
rm -f "$compressed/.complete"
(cd "$compressed" && xargs -a "$names" compress -b12 -f)
z_bytes=$(du -cb "$compressed"/*.Z | tail -n 1 | cut -f1)

declare -A coded_ms coded_ms_one extract_ms
for _ in $(seq "$rounds"); do
  for l in $levels; do
    coded_ms_one[$l]+=" $(pack "$l" 1)"
    coded_ms[$l]+=" $(pack "$l" "$cores")"
  done
done
for _ in $(seq "$rounds"); do
  for l in $levels; do
    extract_ms[$l]+=" $(elapsed_ms "$bench_root/out" "$ulbe" "../level$l.ulb")"
  done
done
for l in $levels; do
  elapsed_ms "$bench_root/out" "$ulbe" "../level$l.ulb" >/dev/null
  diff -rq --exclude=.complete "$corpus" "$bench_root/out" >/dev/null || { echo "level $l: extracted files differ" >&2; exit 1; }
done

echo "corpus: $corpus_files files, $corpus_bytes bytes; median of $rounds rounds; $cores cores"
printf '%-16s %12s %7s %14s %14s %14s %10s\n' "" "bytes" "x .Z" "code MB/s" "1-thread MB/s" "extract MB/s" "x -1"
e1=$(echo "${extract_ms[1]:-}" | median)
for l in $levels; do
  size=$(stat -c %s "$bench_root/level$l.ulb")
  c=$(echo "${coded_ms[$l]}" | median) c1=$(echo "${coded_ms_one[$l]}" | median)
  e=$(echo "${extract_ms[$l]}" | median)
  printf '%-16s %12s %7s %14s %14s %14s %10s\n' "ulba a -$l" "$size" "$(awk -v a="$size" -v b="$z_bytes" 'BEGIN {printf "%.4f", a / b}')" \
    "$(mb_per_s "$corpus_bytes" "$c")" "$(mb_per_s "$corpus_bytes" "$c1")" "$(mb_per_s "$corpus_bytes" "$e")" \
    "$([ -n "$e1" ] && ratio "$e1" "$e" || echo -)"
done
printf '%-16s %12s %7s\n' "compress -b12" "$z_bytes" "1.0000"
