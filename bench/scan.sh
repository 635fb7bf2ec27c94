#!/usr/bin/env bash
# scan against t --salvage on the same disk images: a 1.44 MB floppy image and a 100 MB one,
# each a few archives of the benchmark corpus at odd offsets between stretches of random bytes
# and zeros, the image cut to its size wherever that falls. Both read every byte and prove
# every entry; scan must keep at least half the pace of t --salvage.
#   bench/scan.sh   (ROUNDS=5, JOBS: threads for both, default one per processor)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
export CORPUS_MB=${CORPUS_MB:-80}
build_programs
make_corpus
images="$bench_root/scan"
mkdir -p "$images"
threads=()
[ -n "${JOBS:-}" ] && threads=(-j "$JOBS")

# make_image IMAGE BYTES: archives of corpus files, each of about a tenth of the image, with
# random bytes and zeros between them, cut to BYTES.
make_image() {
  local image=$1 bytes=$2 part=$(( $2 / 10 )) offset=0 n=0 names
  [ -f "$image" ] && return 0
  : > "$image.tmp"
  corpus_names > "$images/names"
  while [ "$(stat -c %s "$image.tmp")" -lt "$bytes" ]; do
    head -c $(( 1 + RANDOM % 4093 )) /dev/urandom >> "$image.tmp"
    if [ $(( n % 2 )) -eq 0 ]; then head -c $(( RANDOM * 7 )) /dev/zero >> "$image.tmp"; fi
    # Files from the corpus, a different run of them each time, until about part bytes.
    sed -n "$(( n * 37 + 1 )),$(( n * 37 + 1 + part / 40000 ))p" "$images/names" > "$images/some"
    (cd "$corpus" && xargs -a "$images/some" "$ulba" a -q --new "$images/part.ulb") >/dev/null 2>&1
    head -c "$part" "$images/part.ulb" >> "$image.tmp"
    n=$(( n + 1 ))
  done
  truncate -s "$bytes" "$image.tmp"
  mv "$image.tmp" "$image"
  rm -f "$images/part.ulb"
}

make_image "$images/floppy.img" 1474560
make_image "$images/disk.img" $(( 100 * 1024 * 1024 ))

out="$bench_root/out"
for image in "$images/floppy.img" "$images/disk.img"; do
  declare -A ms=()
  for _ in $(seq "$rounds"); do
    ms[scan]+=" $(elapsed_ms "$out" sh -c '"$0" scan -q "$@"; [ $? -le 2 ]' "$ulba" "${threads[@]}" "$image")"
    ms[salvage]+=" $(elapsed_ms "$out" sh -c '"$0" t -q --salvage "$@"; [ $? -le 2 ]' "$ulba" "${threads[@]}" "$image")"
  done
  scan=$(echo "${ms[scan]}" | median) salvage=$(echo "${ms[salvage]}" | median)
  size=$(stat -c %s "$image")
  printf '%s, %d bytes:\n' "$(basename "$image")" "$size"
  printf '  %-22s %8s ms  %8s MB/s\n' "ulba scan" "$scan" "$(mb_per_s "$size" "$scan")" \
    "ulba t --salvage" "$salvage" "$(mb_per_s "$size" "$salvage")"
  echo "  scan / t --salvage: $(ratio "$scan" "$salvage") (at most 2.00 keeps half the pace)"
  "$ulba" scan "$image" | tail -n 1 || true
done
