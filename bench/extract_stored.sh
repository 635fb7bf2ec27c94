#!/usr/bin/env bash
# Extraction of stored (method 0) archives against GNU tar and Info-ZIP's unzip on the same
# files under the same names: bench/extract_stored.sh   (ROUNDS=5, CORPUS_MB=80)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_packages tar:tar zip:zip unzip:unzip /usr/bin/time:time
build_programs
make_corpus

archive="$bench_root/stored.ulb"
(cd "$corpus" && corpus_names | xargs "$ulba" a --new -m stored "$archive" >/dev/null 2>&1)
(cd "$corpus" && corpus_names | tar -cf "$bench_root/stored.tar" -T -)
rm -f "$bench_root/stored.zip"
(cd "$corpus" && corpus_names | zip -0 -q "$bench_root/stored.zip" -@)

out="$bench_root/out"
ulbe_ms="" tar_ms="" unzip_ms=""
for _ in $(seq "$rounds"); do
  ulbe_ms+=" $(elapsed_ms "$out" "$ulbe" ../stored.ulb)"
  tar_ms+=" $(elapsed_ms "$out" tar -xf ../stored.tar)"
  unzip_ms+=" $(elapsed_ms "$out" unzip -q ../stored.zip)"
done
# Check once that ulbe wrote every file whole.
elapsed_ms "$out" "$ulbe" ../stored.ulb >/dev/null
diff -rq --exclude=.complete "$corpus" "$out" >/dev/null || { echo "extracted files differ" >&2; exit 1; }

u=$(echo "$ulbe_ms" | median) t=$(echo "$tar_ms" | median) z=$(echo "$unzip_ms" | median)
echo "corpus: $corpus_files files, $(( corpus_bytes / 1048576 )) MiB; median of $rounds interleaved rounds"
printf '%-10s %8s ms %8s MB/s\n' ulbe "$u" "$(mb_per_s "$corpus_bytes" "$u")" \
  "tar -x" "$t" "$(mb_per_s "$corpus_bytes" "$t")" "unzip -q" "$z" "$(mb_per_s "$corpus_bytes" "$z")"
echo "ulbe speed / tar: $(ratio "$t" "$u")x   ulbe speed / unzip: $(ratio "$z" "$u")x"
echo "ulbe peak memory: $(peak_kb "$out" "$ulbe" ../stored.ulb) KiB"
