#!/usr/bin/env bash
# Reading an archive: ulba l, t and x against ulbe's extraction and Info-ZIP's unzip -l, -t
# and unzip on the same files zipped (deflate, zip's default); and t, x and p of one small entry
# in the middle of the archive, which should cost what l's walk over the headers costs, not a
# decoding of the rest; and l of one 40 MB entry stored, whose walk reads its block headers and
# not their payloads: bench/read.sh   (ROUNDS=5, CORPUS_MB=80, METHOD=auto)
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

# The smallest file of the middle tenth of the archive's entries.
one=$(corpus_names | awk -v n="$corpus_files" 'NR > n * 0.45 && NR <= n * 0.55' |
      (cd "$corpus" && xargs stat -c '%s %n') | sort -n | head -n 1 | cut -d' ' -f2)
# 40 MB of the corpus's bytes as one entry, stored: blocks of the largest size.
big="$bench_root/read-big.ulb"
(cd "$corpus" && corpus_names | xargs cat >"$bench_root/read-big.dat")
truncate -s 40M "$bench_root/read-big.dat"
rm -f "$big"
(cd "$bench_root" && "$ulba" a --new -m stored "$big" read-big.dat >/dev/null 2>&1)
out="$bench_root/out"
declare -A ms
names=(ulba_l ulba_lbig unzip_l ulba_t unzip_t ulba_x ulbe unzip_x ulba_t1 ulba_x1 ulba_p1)
for _ in $(seq "$rounds"); do
  ms[ulba_l]+=" $(elapsed_ms "$out" "$ulba" l "$archive")"
  ms[ulba_lbig]+=" $(elapsed_ms "$out" "$ulba" l "$big")"
  ms[unzip_l]+=" $(elapsed_ms "$out" unzip -l "$bench_root/read.zip")"
  ms[ulba_t]+=" $(elapsed_ms "$out" "$ulba" t "$archive")"
  ms[unzip_t]+=" $(elapsed_ms "$out" unzip -tq "$bench_root/read.zip")"
  ms[ulba_x]+=" $(elapsed_ms "$out" "$ulba" x -q "$archive")"
  ms[ulbe]+=" $(elapsed_ms "$out" "$ulbe" "../$(basename "$archive")")"
  ms[unzip_x]+=" $(elapsed_ms "$out" unzip -q "$bench_root/read.zip")"
  ms[ulba_t1]+=" $(elapsed_ms "$out" "$ulba" t -q "$archive" "$one")"
  ms[ulba_x1]+=" $(elapsed_ms "$out" "$ulba" x -q "$archive" "$one")"
  ms[ulba_p1]+=" $(elapsed_ms "$out" "$ulba" p "$archive" "$one")"
done
# Once, untimed: the one entry comes out whole, and alone.
elapsed_ms "$out" "$ulba" x -q "$archive" "$one" >/dev/null
[ "$(ls -A "$out")" = "$one" ] && cmp -s "$corpus/$one" "$out/$one" || { echo "x of $one: not that file alone" >&2; exit 1; }
# Once, untimed: ulba x wrote every file whole.
elapsed_ms "$out" "$ulba" x -q "$archive" >/dev/null
diff -rq --exclude=.complete "$corpus" "$out" >/dev/null || { echo "extracted files differ" >&2; exit 1; }

echo "corpus: $corpus_files files, $(( corpus_bytes / 1048576 )) MiB; -m $method archive $(( $(stat -c %s "$archive") / 1048576 )) MiB," \
  "zip $(( $(stat -c %s "$bench_root/read.zip") / 1048576 )) MiB; median of $rounds interleaved rounds"
declare -A label=([ulba_l]="ulba l" [ulba_lbig]="ulba l big" [unzip_l]="unzip -l" [ulba_t]="ulba t"
                  [unzip_t]="unzip -t" [ulba_x]="ulba x" [ulbe]="ulbe" [unzip_x]="unzip"
                  [ulba_t1]="ulba t 1" [ulba_x1]="ulba x 1" [ulba_p1]="ulba p 1")
declare -A median_ms
for name in "${names[@]}"; do
  median_ms[$name]=$(echo "${ms[$name]}" | median)
  case $name in
    *1|*big) printf '%-10s %8s ms\n' "${label[$name]}" "${median_ms[$name]}" ;;
    *) printf '%-10s %8s ms %8s MB/s\n' "${label[$name]}" "${median_ms[$name]}" \
         "$(mb_per_s "$corpus_bytes" "${median_ms[$name]}")" ;;
  esac
done
echo "one entry ($one, $(stat -c %s "$corpus/$one") bytes) / ulba l time: t $(ratio "${median_ms[ulba_t1]}" "${median_ms[ulba_l]}")," \
  "x $(ratio "${median_ms[ulba_x1]}" "${median_ms[ulba_l]}"), p $(ratio "${median_ms[ulba_p1]}" "${median_ms[ulba_l]}")"
echo "ulba l / ulba t time: $(ratio "${median_ms[ulba_l]}" "${median_ms[ulba_t]}")" \
  "  ulba t speed / ulbe: $(ratio "${median_ms[ulbe]}" "${median_ms[ulba_t]}")x" \
  "  ulba x speed / ulbe: $(ratio "${median_ms[ulbe]}" "${median_ms[ulba_x]}")x"
echo "peak memory: ulba t $(peak_kb "$out" "$ulba" t -q "$archive") KiB," \
  "ulba x $(peak_kb "$out" "$ulba" x -q "$archive") KiB, ulbe $(peak_kb "$out" "$ulbe" "../$(basename "$archive")") KiB"
