#!/usr/bin/env bash
# The Python module against ulba on the benchmark corpus: UlbFile.read of every entry against
# ulba t, and UlbFile.writestr of every file at level 6 against ulba a, each on one thread and
# on all, beside Python's zipfile reading and writing a zip (deflate) of the same files; every
# entry read through fsspec (ulb://, fs.open and read) against UlbFile.read; and python3 -m
# ulb.batch over 200 archives of the corpus on 3 Dask worker processes against its threads, both
# held to the same 3 processors. Every run is a whole process, interpreter start-up included:
#   bench/python.sh   (ROUNDS=5, CORPUS_MB=80, PYTHON=/usr/bin/python3)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_packages zip:zip /usr/bin/time:time taskset:util-linux
build_programs
make_corpus
python=${PYTHON:-/usr/bin/python3}
cores=$(nproc)
# Entries keep local times; one zone for ulba and Python alike.
export TZ=UTC
# The package's bytecode is kept (as an install keeps it), outside the source tree.
unset PYTHONDONTWRITEBYTECODE
export PYTHONPATH="$top/python" ULB_LIBRARY="${ULB_LIBRARY:-$top/build-bench/libulb.so.2}" \
  PYTHONPYCACHEPREFIX="$bench_root/pycache"

names="$bench_root/names"
corpus_names > "$names"
archive="$bench_root/python-read.ulb"
(cd "$corpus" && xargs -a "$names" "$ulba" a --new "$archive" >/dev/null 2>&1)
rm -f "$bench_root/python-read.zip"
(cd "$corpus" && zip -q "$bench_root/python-read.zip" -@ < "$names")

scripts="$bench_root/python-scripts"
mkdir -p "$scripts"
cat > "$scripts/read_ulb.py" <<'EOF'
import sys, ulb
total = 0
with ulb.UlbFile(sys.argv[1], threads=int(sys.argv[2])) as archive:
    for name in archive.namelist():
        total += len(archive.read(name))
print(total)
EOF
cat > "$scripts/read_zip.py" <<'EOF'
import sys, zipfile
total = 0
with zipfile.ZipFile(sys.argv[1]) as archive:
    for name in archive.namelist():
        total += len(archive.read(name))
print(total)
EOF
cat > "$scripts/read_fsspec.py" <<'EOF'
import sys, fsspec, ulb
total = 0
fs = fsspec.filesystem("ulb", fo=sys.argv[1], threads=int(sys.argv[2]))
for name in fs.find(""):
    with fs.open(name) as entry:
        total += len(entry.read())
print(total)
EOF
cat > "$scripts/write_ulb.py" <<'EOF'
import os, sys, time, ulb
target, threads, names = sys.argv[1], int(sys.argv[2]), open(sys.argv[3]).read().split()
with ulb.UlbFile(target, "w", level=6, threads=threads) as archive:
    for name in names:
        with open(name, "rb") as file:
            data = file.read()
        stamp = time.localtime(os.stat(name).st_mtime)[:6]
        archive.writestr(ulb.UlbInfo(name, stamp), data)
EOF
cat > "$scripts/write_zip.py" <<'EOF'
import sys, zipfile
target, names = sys.argv[1], open(sys.argv[2]).read().split()
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
    for name in names:
        archive.write(name)
EOF

# The module reads what ulba wrote, and writes what ulba writes, before anything is timed.
expected=$("$python" "$scripts/read_ulb.py" "$archive" 0)
[ "$expected" = "$corpus_bytes" ] || { echo "UlbFile.read gave $expected bytes of $corpus_bytes" >&2; exit 1; }
(cd "$corpus" && "$python" "$scripts/write_ulb.py" "$bench_root/python-written.ulb" 0 "$names")
cmp -s "$archive" "$bench_root/python-written.ulb" || { echo "writestr's archive differs from ulba a's" >&2; exit 1; }

got=$("$python" "$scripts/read_fsspec.py" "$archive" 0)
[ "$got" = "$corpus_bytes" ] || { echo "fsspec gave $got bytes of $corpus_bytes" >&2; exit 1; }

# A shelf of 200 archives, the corpus dealt out among them; the two batches give one report.
shelf="$bench_root/python-shelf"
rm -rf "$shelf"
mkdir -p "$shelf"
for k in $(seq 0 199); do
  awk -v k="$k" '(NR - 1) % 200 == k' "$names" > "$bench_root/shelf-names"
  [ -s "$bench_root/shelf-names" ] || head -n 1 "$names" > "$bench_root/shelf-names"
  (cd "$corpus" && xargs -a "$bench_root/shelf-names" "$ulba" a --new "$shelf/$(printf 'disk%03d' "$k").ulb" >/dev/null 2>&1)
done
batch_cores=0-2
mkdir -p "$bench_root/python-no-shelf"
for how in "--workers 3" "--dask local:3"; do
  rm -f "$bench_root/batch.jsonl"
  taskset -c $batch_cores "$python" -m ulb.batch "$shelf" "$bench_root/batch.jsonl" $how 2>/dev/null || true
  sort "$bench_root/batch.jsonl" > "$bench_root/batch-${how##* }.sorted"
done
[ "$(wc -l < "$bench_root/batch-3.sorted")" = 200 ] && cmp -s "$bench_root/batch-3.sorted" "$bench_root/batch-local:3.sorted" \
  || { echo "the Dask batch's report differs from the threads'" >&2; exit 1; }

out="$bench_root/out"
declare -A ms
for _ in $(seq "$rounds"); do
  for j in 1 "$cores"; do
    ms[ulba_t_$j]+=" $(elapsed_ms "$out" "$ulba" t -q -j "$j" "$archive")"
    ms[py_read_$j]+=" $(elapsed_ms "$out" "$python" "$scripts/read_ulb.py" "$archive" "$j")"
    ms[fsspec_read_$j]+=" $(elapsed_ms "$out" "$python" "$scripts/read_fsspec.py" "$archive" "$j")"
    ms[ulba_a_$j]+=" $(timed_ms "$corpus" "$ulba" a --new -6 -j "$j" "$out/a.ulb" $(cat "$names"))"
    ms[py_write_$j]+=" $(timed_ms "$corpus" "$python" "$scripts/write_ulb.py" "$out/w.ulb" "$j" "$names")"
  done
  ms[zip_read]+=" $(elapsed_ms "$out" "$python" "$scripts/read_zip.py" "$bench_root/python-read.zip")"
  # a fresh report each time (the batch skips what a report holds); status 2 is a finding
  for how in "--workers 3" "--dask local:3"; do
    ms[batch_${how##* }]+=" $(elapsed_ms "$out" sh -c "taskset -c $batch_cores $python -m ulb.batch $shelf r.jsonl $how; [ \$? -le 2 ]")"
    # what a run costs before its first archive: the interpreter, and the cluster's start
    ms[start_${how##* }]+=" $(elapsed_ms "$out" taskset -c $batch_cores "$python" -m ulb.batch "$bench_root/python-no-shelf" r.jsonl $how)"
  done
  ms[zip_write]+=" $(timed_ms "$corpus" "$python" "$scripts/write_zip.py" "$out/z.zip" "$names")"
done

echo "corpus: $corpus_files files, $(( corpus_bytes / 1048576 )) MiB; archive (level 6, auto) $(( $(stat -c %s "$archive") / 1048576 )) MiB;" \
  "$("$python" --version), $cores processors; median of $rounds interleaved rounds, whole processes"
printf '%-34s %8s %9s %8s\n' "reading every entry" ms MB/s "vs ulba"
for j in 1 "$cores"; do
  t=$(echo "${ms[ulba_t_$j]}" | median) p=$(echo "${ms[py_read_$j]}" | median)
  printf '%-34s %8s %9s %8s\n' "ulba t -j $j" "$t" "$(mb_per_s "$corpus_bytes" "$t")" "1.00"
  printf '%-34s %8s %9s %8s\n' "UlbFile.read, threads=$j" "$p" "$(mb_per_s "$corpus_bytes" "$p")" "$(ratio "$p" "$t")"
done
z=$(echo "${ms[zip_read]}" | median)
printf '%-34s %8s %9s %8s\n' "zipfile read (deflate, 1 thread)" "$z" "$(mb_per_s "$corpus_bytes" "$z")" "-"
printf '%-34s %8s %9s %8s\n' "reading every entry, fsspec" ms MB/s "vs read"
for j in 1 "$cores"; do
  p=$(echo "${ms[py_read_$j]}" | median) f=$(echo "${ms[fsspec_read_$j]}" | median)
  printf '%-34s %8s %9s %8s\n' "UlbFile.read, threads=$j" "$p" "$(mb_per_s "$corpus_bytes" "$p")" "1.00"
  printf '%-34s %8s %9s %8s\n' "ulb:// open+read, threads=$j" "$f" "$(mb_per_s "$corpus_bytes" "$f")" "$(ratio "$f" "$p")"
done
printf '%-34s %8s %9s %8s\n' "ulb.batch, 200 archives, 3 cores" ms MB/s "vs threads"
t=$(echo "${ms[batch_3]}" | median) d=$(echo "${ms[batch_local:3]}" | median)
printf '%-34s %8s %9s %8s\n' "--workers 3 (threads)" "$t" "$(mb_per_s "$corpus_bytes" "$t")" "1.00"
printf '%-34s %8s %9s %8s\n' "--dask local:3 (processes)" "$d" "$(mb_per_s "$corpus_bytes" "$d")" "$(ratio "$d" "$t")"
t0=$(echo "${ms[start_3]}" | median) d0=$(echo "${ms[start_local:3]}" | median)
printf '%-34s %8s %9s %8s\n' "  start-up only, threads" "$t0" "-" "-"
printf '%-34s %8s %9s %8s\n' "  start-up only, local:3" "$d0" "-" "-"
printf '%-34s %8s %9s %8s\n' "  past start-up, threads" "$((t - t0))" "$(mb_per_s "$corpus_bytes" "$((t - t0))")" "1.00"
printf '%-34s %8s %9s %8s\n' "  past start-up, local:3" "$((d - d0))" "$(mb_per_s "$corpus_bytes" "$((d - d0))")" "$(ratio "$((d - d0))" "$((t - t0))")"
printf '%-34s %8s %9s %8s\n' "writing every file, level 6" ms MB/s "vs ulba"
for j in 1 "$cores"; do
  a=$(echo "${ms[ulba_a_$j]}" | median) p=$(echo "${ms[py_write_$j]}" | median)
  printf '%-34s %8s %9s %8s\n' "ulba a -6 -j $j" "$a" "$(mb_per_s "$corpus_bytes" "$a")" "1.00"
  printf '%-34s %8s %9s %8s\n' "UlbFile.writestr, threads=$j" "$p" "$(mb_per_s "$corpus_bytes" "$p")" "$(ratio "$p" "$a")"
done
z=$(echo "${ms[zip_write]}" | median)
printf '%-34s %8s %9s %8s\n' "zipfile write (deflate, 1 thread)" "$z" "$(mb_per_s "$corpus_bytes" "$z")" "-"
