#!/usr/bin/env bash
# Extraction of LZW (method 2) archives against ncompress decoding the same files compressed
# with 12-bit codes: bench/extract_lzw.sh   (ROUNDS=5, CORPUS_MB=80)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_packages compress:ncompress /usr/bin/time:time
build_programs
make_corpus

archive="$bench_root/lzw.ulb"
(cd "$corpus" && corpus_names | xargs "$ulba" a --new -m lzw "$archive" >/dev/null 2>&1)
compressed="$bench_root/compressed"
rm -rf "$compressed"
mkdir -p "$compressed"
(cd "$corpus" && corpus_names | while read -r f; do compress -b12 -c "$f" > "$compressed/$f.Z"; done)

out="$bench_root/out"
ulbe_ms="" compress_ms=""
for _ in $(seq "$rounds"); do
  ulbe_ms+=" $(elapsed_ms "$out" "$ulbe" ../lzw.ulb)"
  compress_ms+=" $(elapsed_ms_prepared "$out" "$compressed" sh -c 'compress -d -f *.Z')"
done
elapsed_ms "$out" "$ulbe" ../lzw.ulb >/dev/null
diff -rq --exclude=.complete "$corpus" "$out" >/dev/null || { echo "extracted files differ" >&2; exit 1; }

u=$(echo "$ulbe_ms" | median) c=$(echo "$compress_ms" | median)
z_bytes=$(du -cb "$compressed" | tail -n 1 | cut -f1)
echo "corpus: $corpus_files files, $(( corpus_bytes / 1048576 )) MiB; median of $rounds interleaved rounds"
echo "stored sizes: lzw.ulb $(stat -c %s "$archive") bytes, compress -b12 $z_bytes bytes"
printf '%-12s %8s ms %8s MB/s decoded\n' ulbe "$u" "$(mb_per_s "$corpus_bytes" "$u")" \
  "compress -d" "$c" "$(mb_per_s "$corpus_bytes" "$c")"
echo "ulbe speed / compress -d: $(ratio "$c" "$u")x"
echo "ulbe peak memory: $(peak_kb "$out" "$ulbe" ../lzw.ulb) KiB"
