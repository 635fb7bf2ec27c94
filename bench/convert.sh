#!/usr/bin/env bash
# Conversions in one step against the two-step way through files on disk: ulba x --to a tar and
# a zip against ulba x followed by tar -cf / zip -q -r of the files, and ulba a @ARCHIVE.zip
# against unzip -q followed by ulba a of the files (at the default level, and stored, where the
# coding no longer hides the rest): bench/convert.sh   (ROUNDS=5, CORPUS_MB=80)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_packages tar:tar zip:zip unzip:unzip
build_programs
make_corpus

stored="$bench_root/stored.ulb"
(cd "$corpus" && corpus_names | xargs "$ulba" a --new -m stored "$stored" >/dev/null 2>&1)
rm -f "$bench_root/corpus.zip"
(cd "$corpus" && corpus_names | zip -q "$bench_root/corpus.zip" -@)

out="$bench_root/convert"
# The two-step ways, each in a fresh directory: the files, then the other archive of them.
two_tar() { "$ulba" x -q -C files ../stored.ulb && (cd files && ls | tar -cf ../corpus.tar -T -); }
two_zip() { "$ulba" x -q -C files ../stored.ulb && (cd files && zip -q -r ../corpus.zip .); }
two_add() { unzip -q -d files ../corpus.zip && (cd files && ls | xargs "$ulba" a -q "$@" ../new.ulb); }
export -f two_tar two_zip two_add
export ulba
in_files() { elapsed_ms "$out" bash -c 'mkdir files && "$0" "$@"' "$@"; }

declare -A ms
for _ in $(seq "$rounds"); do
  ms[tar1]+=" $(elapsed_ms "$out" "$ulba" x -q --to corpus.tar ../stored.ulb)"
  ms[tar2]+=" $(in_files two_tar)"
  ms[zip1]+=" $(elapsed_ms "$out" "$ulba" x -q --to corpus.zip ../stored.ulb)"
  ms[zip2]+=" $(in_files two_zip)"
  ms[add1]+=" $(elapsed_ms "$out" "$ulba" a -q new.ulb @../corpus.zip)"
  ms[add2]+=" $(in_files two_add)"
  ms[stored1]+=" $(elapsed_ms "$out" "$ulba" a -q -m stored new.ulb @../corpus.zip)"
  ms[stored2]+=" $(in_files two_add -m stored)"
done

# Once, untimed: each way gave the same entries (and a gives the very same archive).
check="$bench_root/convert-check"
rm -rf "$check" && mkdir -p "$check/files"
(cd "$check" && "$ulba" a -q one.ulb @../corpus.zip && unzip -q -d files ../corpus.zip &&
  (cd files && ls | xargs "$ulba" a -q ../two.ulb) && cmp -s one.ulb two.ulb) \
  || { echo "a @corpus.zip and a of the unzipped files differ" >&2; exit 1; }
(cd "$check" && "$ulba" x -q --to one.tar ../stored.ulb &&
  [ "$(tar -tf one.tar | LC_ALL=C sort)" = "$(corpus_names)" ]) \
  || { echo "x --to corpus.tar does not hold every file" >&2; exit 1; }

echo "corpus: $corpus_files files, $(( corpus_bytes / 1048576 )) MiB; median of $rounds interleaved rounds"
printf '%-34s %10s %10s %7s\n' "" "one step" "two steps" "ratio"
row() {  # row LABEL KEY
  local one two
  one=$(echo "${ms[${2}1]}" | median)
  two=$(echo "${ms[${2}2]}" | median)
  printf '%-34s %7s ms %7s ms %7s\n' "$1" "$one" "$two" "$(ratio "$one" "$two")"
}
row "x --to corpus.tar stored.ulb" tar
row "x --to corpus.zip stored.ulb" zip
row "a new.ulb @corpus.zip" add
row "a -m stored new.ulb @corpus.zip" stored
