#!/usr/bin/env bash
# ulba on the benchmark corpus with the automatic choice and each method forced: coded size and
# MB/s (all cores and one thread), then ulbe's extraction of each archive, beside ncompress
# (compress -b12, compress -d) on the same files: bench/writer.sh   (ROUNDS=3, CORPUS_MB=80)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-3}
need_packages compress:ncompress /usr/bin/time:time
build_programs
make_corpus
cores=$(nproc)
names="$bench_root/names"
corpus_names > "$names"
compressed="$bench_root/compressed"

pack() {  # pack METHOD THREADS: milliseconds of one ulba run
  local start end
  start=$(date +%s%N)
  (cd "$corpus" && xargs -a "$names" "$ulba" a --new -m "$1" -j "$2" "$bench_root/$1.ulb" >/dev/null 2>&1)
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
compress_all() {
  rm -rf "$compressed"
  mkdir -p "$compressed"
  cp -a "$corpus/." "$compressed/"
  rm -f "$compressed/.complete"
  (cd "$compressed" && xargs -a "$names" compress -b12 -f)
}

declare -A coded_ms coded_ms_one extract_ms
methods="auto pairs lzw stored"
compress_ms=""
decompress_ms=""
for _ in $(seq "$rounds"); do
  for m in $methods; do
    coded_ms_one[$m]+=" $(pack "$m" 1)"
    coded_ms[$m]+=" $(pack "$m" "$cores")"
  done
  start=$(date +%s%N); compress_all; end=$(date +%s%N)
  compress_ms+=" $(( (end - start) / 1000000 ))"
done
for _ in $(seq "$rounds"); do
  for m in $methods; do
    extract_ms[$m]+=" $(elapsed_ms "$bench_root/out" "$ulbe" "../$m.ulb")"
  done
  decompress_ms+=" $(elapsed_ms_prepared "$bench_root/out" "$compressed" sh -c 'compress -d -f *.Z')"
done
for m in $methods; do
  elapsed_ms "$bench_root/out" "$ulbe" "../$m.ulb" >/dev/null
  diff -rq --exclude=.complete "$corpus" "$bench_root/out" >/dev/null || { echo "$m: extracted files differ" >&2; exit 1; }
done

z_bytes=$(du -cb "$compressed"/*.Z | tail -n 1 | cut -f1)
echo "corpus: $corpus_files files, $corpus_bytes bytes; median of $rounds rounds; $cores cores"
printf '%-16s %12s %7s %14s %14s %14s\n' "" "bytes" "x .Z" "code MB/s" "1-thread MB/s" "extract MB/s"
for m in $methods; do
  size=$(stat -c %s "$bench_root/$m.ulb")
  c=$(echo "${coded_ms[$m]}" | median) c1=$(echo "${coded_ms_one[$m]}" | median)
  e=$(echo "${extract_ms[$m]}" | median)
  printf '%-16s %12s %7s %14s %14s %14s\n' "ulba -m $m" "$size" "$(ratio "$size" "$z_bytes")" \
    "$(mb_per_s "$corpus_bytes" "$c")" "$(mb_per_s "$corpus_bytes" "$c1")" "$(mb_per_s "$corpus_bytes" "$e")"
done
c=$(echo "$compress_ms" | median) d=$(echo "$decompress_ms" | median)
printf '%-16s %12s %7s %14s %14s %14s\n' "compress -b12" "$z_bytes" "1.00" "-" \
  "$(mb_per_s "$corpus_bytes" "$c")" "$(mb_per_s "$corpus_bytes" "$d")"
echo "ulbe peak memory on auto.ulb: $(peak_kb "$bench_root/out" "$ulbe" ../auto.ulb) KiB"
