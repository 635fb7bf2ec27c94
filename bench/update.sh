#!/usr/bin/env bash
# Updating a large archive: ulba a adding one small file and ulba d taking one entry out, each
# copying the other entries unchanged, beside cp of the archive and zip doing the same to a zip
# of the same files: bench/update.sh   (ROUNDS=5, CORPUS_MB=80, METHOD=auto; JOBS=N runs ulba
# a with -j N; NEW_KB=K adds the first K KiB of the corpus, for work for the coding threads after
# the copy, instead of one line)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_packages zip:zip
build_programs
make_corpus

method=${METHOD:-auto}
work="$bench_root/update"
rm -rf "$work"
mkdir -p "$work"
(cd "$corpus" && corpus_names | xargs "$ulba" a --new -m "$method" "$work/base.ulb" >/dev/null 2>&1)
(cd "$corpus" && corpus_names | zip -q "$work/base.zip" -@)
if [ -n "${NEW_KB:-}" ]; then
  head -c "$((NEW_KB * 1024))" < <(cd "$corpus" && corpus_names | xargs cat 2>/dev/null) > "$work/NEWFILE.TXT"
else
  echo "a small file added to the archive" > "$work/NEWFILE.TXT"
fi
jobs=()
[ -z "${JOBS:-}" ] || jobs=(-j "$JOBS")
victim=$(corpus_names | sed -n '100p')

# timed_copy_ms NAME COMMAND...: COMMAND on a fresh, untimed copy of base.NAME in $work.
fresh() { cp "$work/base.$1" "$work/run.$1"; }
declare -A ms
for _ in $(seq "$rounds"); do
  fresh ulb; ms[cp]+=" $(timed_ms "$work" cp run.ulb copy.ulb)"; rm -f "$work/copy.ulb"
  # ulba waits for the device before it names the new archive; cp does not, so it is timed
  # once more with the same wait.
  fresh ulb; ms[cp_sync]+=" $(timed_ms "$work" sh -c 'cp run.ulb copy.ulb && sync copy.ulb')"; rm -f "$work/copy.ulb"
  fresh ulb; ms[ulba_a]+=" $(timed_ms "$work" "$ulba" a -q "${jobs[@]}" run.ulb NEWFILE.TXT)"
  fresh ulb; ms[ulba_d]+=" $(timed_ms "$work" "$ulba" d -q run.ulb "$victim")"
  fresh zip; ms[zip_a]+=" $(timed_ms "$work" zip -q run.zip NEWFILE.TXT)"
  fresh zip; ms[zip_d]+=" $(timed_ms "$work" zip -q -d run.zip "$victim")"
done
# Once, untimed: the updated archive holds the old entries and the new one, all intact.
fresh ulb
"$ulba" a -q "$work/run.ulb" "$work/NEWFILE.TXT"
"$ulba" t -q "$work/run.ulb"
[ "$("$ulba" l --json "$work/run.ulb" | grep -o '"totals": {"entries": [0-9]*' | grep -o '[0-9]*$')" = "$((corpus_files + 1))" ] \
  || { echo "the updated archive does not hold every entry" >&2; exit 1; }

echo "archive: $(( $(stat -c %s "$work/base.ulb") / 1048576 )) MiB (-m $method), zip $(( $(stat -c %s "$work/base.zip") / 1048576 )) MiB; median of $rounds rounds"
for name in cp cp_sync ulba_a ulba_d zip_a zip_d; do
  printf '%-8s %8s ms\n' "$name" "$(echo "${ms[$name]}" | median)"
done
c=$(echo "${ms[cp]}" | median)
cs=$(echo "${ms[cp_sync]}" | median)
a=$(echo "${ms[ulba_a]}" | median) d=$(echo "${ms[ulba_d]}" | median)
echo "ulba a / cp: $(ratio "$a" "$c")   ulba d / cp: $(ratio "$d" "$c")   ulba a / (cp + sync): $(ratio "$a" "$cs")   ulba d / (cp + sync): $(ratio "$d" "$cs")"
