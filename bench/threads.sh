#!/usr/bin/env bash
# Decoding on several threads: ulba t and x with -j 1, 2, 4, 8 and 15 on the corpus archived
# with each method, with peak memory, beside compress -d on the same files compressed with
# compress -b12: bench/threads.sh   (ROUNDS=3, CORPUS_MB=80, THREADS="1 2 4 8 15")
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_packages compress:ncompress /usr/bin/time:time
build_programs
make_corpus
thread_counts=${THREADS:-1 2 4 8 15}

for method in stored lzw pairs auto; do
  (cd "$corpus" && corpus_names | xargs "$ulba" a --new -m "$method" "$bench_root/j-$method.ulb" >/dev/null 2>&1)
done
compressed="$bench_root/compressed"
if [ ! -f "$compressed/.complete" ]; then
  rm -rf "$compressed"
  mkdir -p "$compressed"
  (cd "$corpus" && corpus_names | while read -r f; do compress -b12 -c "$f" > "$compressed/$f.Z"; done)
  touch "$compressed/.complete"
fi

out="$bench_root/out"
declare -A ms
compress_ms=""
for _ in $(seq "$rounds"); do
  for method in stored lzw pairs auto; do
    for j in $thread_counts; do
      ms[t-$method-$j]+=" $(elapsed_ms "$out" "$ulba" t -q -j "$j" "$bench_root/j-$method.ulb")"
      ms[x-$method-$j]+=" $(elapsed_ms "$out" "$ulba" x -q -j "$j" "$bench_root/j-$method.ulb")"
    done
  done
  compress_ms+=" $(elapsed_ms_prepared "$out" "$compressed" sh -c 'rm -f .complete; compress -d -f *.Z')"
done
# Once, untimed: the files of the widest run are whole.
widest=$(echo "$thread_counts" | tr ' ' '\n' | tail -n 1)
elapsed_ms "$out" "$ulba" x -q -j "$widest" "$bench_root/j-auto.ulb" >/dev/null
diff -rq --exclude=.complete "$corpus" "$out" >/dev/null || { echo "extracted files differ" >&2; exit 1; }

c=$(echo "$compress_ms" | median)
echo "corpus: $corpus_files files, $(( corpus_bytes / 1048576 )) MiB, $(nproc) processors; median of $rounds interleaved rounds"
echo "compress -d: $c ms, $(mb_per_s "$corpus_bytes" "$c") MB/s"
printf '%-7s %3s  %10s %10s  %10s %10s  %9s %9s\n' method -j "t MB/s" "t vs -j1" "x MB/s" "x/compress" "t peak KB" "x peak KB"
for method in stored lzw pairs auto; do
  t1=$(echo "${ms[t-$method-1]:-${ms[t-$method-$widest]}}" | median)
  for j in $thread_counts; do
    t=$(echo "${ms[t-$method-$j]}" | median) x=$(echo "${ms[x-$method-$j]}" | median)
    printf '%-7s %3s  %10s %9sx  %10s %9sx  %9s %9s\n' "$method" "$j" "$(mb_per_s "$corpus_bytes" "$t")" \
      "$(ratio "$t1" "$t")" "$(mb_per_s "$corpus_bytes" "$x")" "$(ratio "$c" "$x")" \
      "$(peak_kb "$out" "$ulba" t -q -j "$j" "$bench_root/j-$method.ulb")" \
      "$(peak_kb "$out" "$ulba" x -q -j "$j" "$bench_root/j-$method.ulb")"
  done
done
