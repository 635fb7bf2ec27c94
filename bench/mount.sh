#!/usr/bin/env bash
# ulba mount side by side with ulba l, ulba x into a tmpfs, and Debian's archivemount on a zip of
# the same files (a peer for zip, measured the same way): bench/mount.sh   (ROUNDS=5,
# CORPUS_MB=80, MANY=100000)
#   - mounting the corpus's archive up to the first stat of a file, against ulba l of it;
#   - ls -l of a fresh mount of MANY tiny entries, against ulba l of that archive;
#   - every file of the corpus read through a fresh mount by 8 readers at once (cat through
#     xargs -P 8), against ulba x of the archive into a tmpfs; archivemount read the same way.
# Each mount is made untimed where only what follows it is timed, and unmounted untimed.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_packages archivemount:archivemount fusermount3:fuse3 zip:zip
build_programs
make_corpus

work="$bench_root/mount"
rm -rf "$work"
mkdir -p "$work/mnt"
archive="$work/corpus.ulb"
(cd "$corpus" && corpus_names | "$ulba" a --new -q -T - "$archive")
(cd "$corpus" && corpus_names | zip -q "$work/corpus.zip" -@)
first=$(corpus_names | sed -n 1p)

# MANY entries of a few bytes each, made once.
many=${MANY:-100000}
many_dir="$work/many-files"
mkdir -p "$many_dir"
(cd "$many_dir" && seq -f 'M%06g' 1 "$many" | xargs touch && ls | "$ulba" a --new -q -m stored -T - "$work/many.ulb")

tmpfs=$(mktemp -d /dev/shm/ulba-mount-bench.XXXXXX)
trap 'fusermount3 -u "$work/mnt" 2>/dev/null || true; rm -rf "$tmpfs"' EXIT

unmount() { fusermount3 -u "$work/mnt"; while mountpoint -q "$work/mnt"; do sleep 0.01; done; }
ms_of() {  # ms_of COMMAND...: wall milliseconds of the command, run in $work
  local start end
  start=$(date +%s%N)
  (cd "$work" && "$@" >/dev/null 2>&1) || { echo "FAILED: $*" >&2; return 1; }
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
mount_and_stat() { "$ulba" mount "$1" mnt && stat "mnt/$2"; }
archivemount_and_stat() { archivemount -o ro,readonly "$1" mnt && stat "mnt/$2"; }
read_all() { (cd mnt && find . -type f -print0 | xargs -0 -P 8 -n 32 cat >/dev/null); }
export -f mount_and_stat archivemount_and_stat read_all
export ulba

declare -A ms
for _ in $(seq "$rounds"); do
  ms[list]+=" $(ms_of "$ulba" l corpus.ulb)"
  ms[mount]+=" $(ms_of bash -c 'mount_and_stat corpus.ulb "$0"' "$first")"; unmount
  ms[amount]+=" $(ms_of bash -c 'archivemount_and_stat corpus.zip "$0"' "$first")"; unmount

  ms[list_many]+=" $(ms_of "$ulba" l many.ulb)"
  (cd "$work" && "$ulba" mount many.ulb mnt)
  ms[ls_many]+=" $(ms_of ls -l mnt)"; unmount

  rm -rf "$tmpfs/x" && mkdir "$tmpfs/x"
  ms[extract]+=" $(ms_of "$ulba" x -q -C "$tmpfs/x" corpus.ulb)"
  (cd "$work" && "$ulba" mount corpus.ulb mnt)
  ms[read]+=" $(ms_of bash -c read_all)"; unmount
  (cd "$work" && archivemount -o ro,readonly corpus.zip mnt)
  ms[aread]+=" $(ms_of bash -c read_all)"; unmount
done

# Once, untimed: the bytes through the mount are the files'.
(cd "$work" && "$ulba" mount corpus.ulb mnt)
diff -r -q "$corpus" "$work/mnt" --exclude=.complete >/dev/null || { echo "the mount differs from the corpus" >&2; exit 1; }
unmount

med() { echo "${ms[$1]}" | median; }
echo "corpus: $corpus_files files, $(( corpus_bytes / 1048576 )) MiB; many: $many entries; median of $rounds interleaved rounds"
printf '%-58s %9s\n' "" "ms"
printf '%-58s %9s\n' "ulba l corpus.ulb" "$(med list)"
printf '%-58s %9s   %s x ulba l\n' "ulba mount corpus.ulb, up to the first stat" "$(med mount)" "$(ratio "$(med mount)" "$(med list)")"
printf '%-58s %9s   %s x ulba mount\n' "archivemount corpus.zip, up to the first stat" "$(med amount)" "$(ratio "$(med amount)" "$(med mount)")"
printf '%-58s %9s\n' "ulba l many.ulb" "$(med list_many)"
printf '%-58s %9s   %s x ulba l\n' "ls -l of a mount of many.ulb" "$(med ls_many)" "$(ratio "$(med ls_many)" "$(med list_many)")"
printf '%-58s %9s   %s MB/s\n' "ulba x corpus.ulb into a tmpfs" "$(med extract)" "$(mb_per_s "$corpus_bytes" "$(med extract)")"
printf '%-58s %9s   %s MB/s, %s x the pace of x\n' "every file through ulba mount, 8 readers" "$(med read)" \
  "$(mb_per_s "$corpus_bytes" "$(med read)")" "$(ratio "$(med extract)" "$(med read)")"
printf '%-58s %9s   %s MB/s; ulba mount %s x its pace\n' "every file through archivemount of corpus.zip, 8 readers" "$(med aread)" \
  "$(mb_per_s "$corpus_bytes" "$(med aread)")" "$(ratio "$(med aread)" "$(med read)")"
