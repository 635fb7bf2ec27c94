#!/usr/bin/env bash
# Reading an archive: ulba l, t and x against ulbe's extraction and Info-ZIP's unzip -l, -t
# and unzip on the same files zipped (deflate, zip's default): bench/read.sh
# (ROUNDS=5, CORPUS_MB=80, METHOD=auto)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_packages zip:zip unzip:unzip /usr/bin/time:time
build_programs
make_corpus

method=${METHOD:-auto}
archive="$bench_root/read-$method.ulb"
(cd "$corpus" && corpus_names | xargs "$ulba" a --new -m "$method" "$archive" >/dev/null 2>&1)
rm -f "$bench_root/read.zip"
(cd "$corpus" && corpus_names | zip -q "$bench_root/read.zip" -@)

out="$bench_root/out"
declare -A ms
names=(ulba_l unzip_l ulba_t unzip_t ulba_x ulbe unzip_x)
for _ in $(seq "$rounds"); do
  ms[ulba_l]+=" $(elapsed_ms "$out" "$ulba" l "$archive")"
  ms[unzip_l]+=" $(elapsed_ms "$out" unzip -l "$bench_root/read.zip")"
  ms[ulba_t]+=" $(elapsed_ms "$out" "$ulba" t "$archive")"
  ms[unzip_t]+=" $(elapsed_ms "$out" unzip -tq "$bench_root/read.zip")"
  ms[ulba_x]+=" $(elapsed_ms "$out" "$ulba" x -q "$archive")"
  ms[ulbe]+=" $(elapsed_ms "$out" "$ulbe" "../$(basename "$archive")")"
  ms[unzip_x]+=" $(elapsed_ms "$out" unzip -q "$bench_root/read.zip")"
done
# Once, untimed: ulba x wrote every file whole.
elapsed_ms "$out" "$ulba" x -q "$archive" >/dev/null
diff -rq --exclude=.complete "$corpus" "$out" >/dev/null || { echo "extracted files differ" >&2; exit 1; }

echo "corpus: $corpus_files files, $(( corpus_bytes / 1048576 )) MiB; -m $method archive $(( $(stat -c %s "$archive") / 1048576 )) MiB," \
  "zip $(( $(stat -c %s "$bench_root/read.zip") / 1048576 )) MiB; median of $rounds interleaved rounds"
declare -A label=([ulba_l]="ulba l" [unzip_l]="unzip -l" [ulba_t]="ulba t" [unzip_t]="unzip -t"
                  [ulba_x]="ulba x" [ulbe]="ulbe" [unzip_x]="unzip")
declare -A median_ms
for name in "${names[@]}"; do
  median_ms[$name]=$(echo "${ms[$name]}" | median)
  printf '%-10s %8s ms %8s MB/s\n' "${label[$name]}" "${median_ms[$name]}" \
    "$(mb_per_s "$corpus_bytes" "${median_ms[$name]}")"
done
echo "ulba l / ulba t time: $(ratio "${median_ms[ulba_l]}" "${median_ms[ulba_t]}")" \
  "  ulba t speed / ulbe: $(ratio "${median_ms[ulbe]}" "${median_ms[ulba_t]}")x" \
  "  ulba x speed / ulbe: $(ratio "${median_ms[ulbe]}" "${median_ms[ulba_x]}")x"
echo "peak memory: ulba t $(peak_kb "$out" "$ulba" t -q "$archive") KiB," \
  "ulba x $(peak_kb "$out" "$ulba" x -q "$archive") KiB, ulbe $(peak_kb "$out" "$ulbe" "../$(basename "$archive")") KiB"
