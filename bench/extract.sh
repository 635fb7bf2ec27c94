#!/usr/bin/env bash
# Extraction against GNU tar: ulba x with -j 1, 4 and the default on the corpus archived stored,
# LZW, pair-coded and with the default method, ulbe on the stored archive and ulba t, each as
# its time over tar -xf's of a tar of the same files in the same round (the median of the
# rounds' ratios, and their range), with peak memory at the default thread count; every
# extraction's files checked against tar's: bench/extract.sh   (ROUNDS=7, CORPUS_MB=80)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_packages tar:tar /usr/bin/time:time
build_programs
make_corpus
rounds=${ROUNDS:-7}

methods=(stored lzw pairs auto)
for method in "${methods[@]}"; do
  (cd "$corpus" && corpus_names | xargs "$ulba" a --new -m "$method" "$bench_root/x-$method.ulb" >/dev/null 2>&1)
done
(cd "$corpus" && corpus_names | tar -cf "$bench_root/x.tar" -T -)

# Each row: a label, then the command run in the output directory.
rows=("ulbe stored|$ulbe ../x-stored.ulb")
for method in "${methods[@]}"; do
  rows+=("x $method -j 1|$ulba x -q -j 1 ../x-$method.ulb"
         "x $method -j 4|$ulba x -q -j 4 ../x-$method.ulb"
         "x $method|$ulba x -q ../x-$method.ulb")
done
rows+=("t auto -j 1|$ulba t -q -j 1 ../x-auto.ulb" "t auto|$ulba t -q ../x-auto.ulb")

out="$bench_root/out"
declare -A ms ratios
tar_ms=""
for _ in $(seq "$rounds"); do
  t=$(elapsed_ms "$out" tar -xf ../x.tar)
  tar_ms+=" $t"
  for row in "${rows[@]}"; do
    label=${row%%|*}
    # shellcheck disable=SC2086  # the command is words
    m=$(elapsed_ms "$out" ${row#*|})
    ms[$label]+=" $m"
    ratios[$label]+=" $(ratio "$m" "$t")"
  done
done

# Once, untimed: every extraction's files are tar's, name for name and byte for byte.
expected="$bench_root/tar-out"
elapsed_ms "$expected" tar -xf ../x.tar >/dev/null
for row in "${rows[@]}"; do
  case $row in t\ *) continue ;; esac
  # shellcheck disable=SC2086
  elapsed_ms "$out" ${row#*|} >/dev/null
  diff -r "$expected" "$out" >/dev/null || { echo "${row%%|*}: files differ from tar's" >&2; exit 1; }
done

range() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {printf "%s-%s", a[1], a[NR]}'; }
echo "corpus: $corpus_files files, $(( corpus_bytes / 1048576 )) MiB, $(nproc) processors" \
  "(load $(cut -d' ' -f1-3 /proc/loadavg)); median of $rounds interleaved rounds"
echo "tar -xf: $(echo "$tar_ms" | median) ms"
printf '%-18s %8s  %11s  %11s  %9s\n' command ms "time / tar" range "peak KiB"
for row in "${rows[@]}"; do
  label=${row%%|*}
  peak=""
  # shellcheck disable=SC2086
  case $label in *-j*) ;; *) peak=$(peak_kb "$out" ${row#*|}) ;; esac
  printf '%-18s %8s  %11s  %11s  %9s\n' "$label" "$(echo "${ms[$label]}" | median)" \
    "$(echo "${ratios[$label]}" | median)" "$(echo "${ratios[$label]}" | range)" "$peak"
done
