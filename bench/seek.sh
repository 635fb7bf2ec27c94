#!/usr/bin/env bash
# Random access: every entry of the benchmark archive read in reverse order against archive
# order (each reached by its offset), and 1000 reads of 4 KB at random places of a 40 MB coded
# entry against decoding 1000 of its blocks in order; medians of interleaved rounds, as ratios:
# bench/seek.sh   (ROUNDS=5, CORPUS_MB=80)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build_programs
make_corpus
rounds=${ROUNDS:-5}

seeker="$bench_root/seek_reads"
cc -O2 -std=c99 -I"$top/include" "$top/bench/seek_reads.c" -L"$top/build-bench" -lulb -o "$seeker"
export LD_LIBRARY_PATH="$top/build-bench${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

archive="$bench_root/seek.ulb"
(cd "$corpus" && corpus_names | xargs "$ulba" a --new "$archive" >/dev/null 2>&1)
# One entry of 40 MB: the corpus's files one after another, coded as the default codes them.
big="$bench_root/seek-big"
mkdir -p "$big"
# head stops reading at 40 MB, and cat's broken pipe is no failure.
(cd "$corpus" && corpus_names | xargs cat 2>/dev/null || true) | head -c 41943040 > "$big/BIG.DAT"
"$ulba" a --new "$bench_root/seek-big.ulb" "$big/BIG.DAT" >/dev/null 2>&1

declare -A ms
for _ in $(seq "$rounds"); do
  while read -r label value; do ms[$label]+=" $value"; done < <("$seeker" order "$archive")
  while read -r label value; do ms[$label]+=" $value"; done < <("$seeker" random "$bench_root/seek-big.ulb" BIG.DAT 1000)
done
med() { echo "${ms[$1]}" | median; }
echo "entries: $(med entries), blocks of BIG.DAT: $(med blocks)"
printf '%-28s %8s ms\n' "walk (next, read)" "$(med walk)" "sought in order" "$(med sought-forward)" \
  "sought in reverse" "$(med sought-reverse)" "decode 1000 blocks" "$(med decode-1000-blocks)" \
  "1000 random 4 KB reads" "$(med random-1000-reads-of-4k)" \
  "the 1000 blocks holding them" "$(med random-1000-holding-blocks)" \
  "first seek to BIG.DAT's end" "$(med first-seek-to-the-end)"
echo "reverse / in order: $(ratio "$(med sought-reverse)" "$(med sought-forward)") (aim: at most 1.3)"
echo "reverse / walk: $(ratio "$(med sought-reverse)" "$(med walk)")"
echo "random reads / 1000 blocks: $(ratio "$(med random-1000-reads-of-4k)" "$(med decode-1000-blocks)") (aim: at most 1)"
# A place falls in a long block more often than in a short one, and a block is decoded whole to
# give any of its bytes: this much of the ratio is left without reading the next block at all.
echo "holding blocks / 1000 blocks: $(ratio "$(med random-1000-holding-blocks)" "$(med decode-1000-blocks)")"
# A read of 4 KB at a random place spans two blocks as often as 4096 is of a block's bytes.
echo "bytes a block gives, on average: $(( 41943040 / $(med blocks) ))"
