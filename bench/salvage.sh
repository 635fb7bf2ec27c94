#!/usr/bin/env bash
# Salvage against a plain test on a large archive: the benchmark corpus packed by ulba, and a
# copy with a few damages (a sector of zeros, a sector of random bytes, random bytes put in,
# bytes taken out, the end cut off), and 32 MB of random bytes for the search alone, timed by
# bench_salvage; then the search on files of 1 and 10 MB where every 5 bytes begin a block
# chain that runs to the end (a search that walked each chain took 62 s on the first):
#   bench/salvage.sh   (CORPUS_MB=100, JOBS=2)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
export CORPUS_MB=${CORPUS_MB:-100}
jobs=${JOBS:-2}

cmake -S "$top" -B "$top/build-bench" -DCMAKE_BUILD_TYPE=Release -DULBE_TESTS=OFF \
  -DULBE_BENCH=ON >/dev/null
cmake --build "$top/build-bench" -j "$jobs" --target ulba bench_salvage >/dev/null
ulba="$top/build-bench/ulba"
make_corpus

whole="$bench_root/salvage-whole.ulb"
damaged="$bench_root/salvage-damaged.ulb"
if [ ! -f "$whole" ]; then
  corpus_names > "$bench_root/names"
  (cd "$corpus" && xargs -a "$bench_root/names" "$ulba" a --new -j "$jobs" "$whole" >/dev/null 2>&1)
fi
size=$(stat -c %s "$whole")

cp "$whole" "$damaged"
dd if=/dev/zero of="$damaged" bs=1 seek=$(( size / 10 )) count=512 conv=notrunc status=none
head -c 512 /dev/urandom | dd of="$damaged" bs=1 seek=$(( size * 35 / 100 )) conv=notrunc status=none
{ head -c $(( size * 60 / 100 )) "$damaged"; head -c 3000 /dev/urandom
  tail -c +$(( size * 60 / 100 + 1 )) "$damaged"; } > "$damaged.new"
{ head -c $(( size * 80 / 100 )) "$damaged.new"; tail -c +$(( size * 80 / 100 + 101 )) "$damaged.new"; } \
  > "$damaged"
rm "$damaged.new"
truncate -s -1000 "$damaged"
noise="$bench_root/salvage-noise"
[ -f "$noise" ] || head -c $(( 32 * 1024 * 1024 )) /dev/urandom > "$noise"

echo "archive: $size bytes from $corpus_files files ($corpus_bytes bytes)"
ULB_BENCH_WHOLE="$whole" ULB_BENCH_DAMAGED="$damaged" ULB_BENCH_NOISE="$noise" "$top/build-bench/bench/bench_salvage" \
  --benchmark_repetitions="${ROUNDS:-5}" --benchmark_report_aggregates_only=true

# The same through the commands, each the median of the rounds: t on the whole archive on one
# thread and on all, t --salvage and x --salvage on the damaged one.
out="$bench_root/out"
declare -A ms
# Damage is a data error: status 2 is what a damaged archive gives.
for _ in $(seq "${ROUNDS:-5}"); do
  ms[t1]+=" $(elapsed_ms "$out" "$ulba" t -q -j 1 "$whole")"
  ms[t]+=" $(elapsed_ms "$out" "$ulba" t -q "$whole")"
  ms[ts]+=" $(elapsed_ms "$out" sh -c '"$0" t -q --salvage "$1"; [ $? -le 2 ]' "$ulba" "$damaged")"
  ms[xs]+=" $(elapsed_ms "$out" sh -c '"$0" x -q --salvage "$1"; [ $? -le 2 ]' "$ulba" "$damaged")"
done
t1=$(echo "${ms[t1]}" | median) t=$(echo "${ms[t]}" | median)
ts=$(echo "${ms[ts]}" | median) xs=$(echo "${ms[xs]}" | median)
printf '%-36s %8s ms\n' "ulba t -j 1, whole archive" "$t1" "ulba t, whole archive ($(nproc) threads)" "$t" \
  "ulba t --salvage, damaged archive" "$ts" "ulba x --salvage, damaged archive" "$xs"
echo "t --salvage / t -j 1: $(ratio "$ts" "$t1")   t --salvage / t: $(ratio "$ts" "$t")"
"$ulba" t -q --salvage "$damaged" 2>&1 | head -n 8 || true

for mb in 1 10; do
  crafted="$bench_root/salvage-crafted-${mb}m"
  [ -f "$crafted" ] || python3 -c "import struct, sys
b = bytes([2, 0, 0, 1, 0x41]) * ($mb * 1000000 // 5)
open(sys.argv[1], 'wb').write(struct.pack('<I', len(b) + 4) + b)" "$crafted"
  ms[c$mb]=""
  for _ in $(seq "${ROUNDS:-5}"); do
    ms[c$mb]+=" $(elapsed_ms "$out" sh -c '"$0" t -q --salvage "$1"; [ $? -le 2 ]' "$ulba" "$crafted")"
  done
  printf '%-36s %8s ms\n' "ulba t --salvage, crafted ${mb} MB" "$(echo "${ms[c$mb]}" | median)"
done
