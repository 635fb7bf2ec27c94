#!/usr/bin/env bash
# The page in headless chromium against ulba on one thread: testing the benchmark archive (the
# corpus made by ulba a) and making an archive of a few MB of it at level 6, in interleaved
# rounds, medians. The page's times are its own (from the click to the frame that shows the
# result, SHA-256 of every entry included); ulba's are wall times of the whole program. Then a
# disk image of 5 GB (sparse) with three archives in it, opened in the page up to its list of
# found archives, against ulba scan of the same image, with the tab's peak memory meanwhile.
#   bench/web.sh   (ROUNDS=5, CORPUS_MB=80, MAKE_MB=4, PARTS="archive scan")
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_packages emcc:emscripten chromium:chromium node:nodejs npm:npm
build_programs
emcmake cmake -S "$top" -B "$top/build-web" -DULB_WEB=ON >/dev/null 2>&1
cmake --build "$top/build-web" -j "$(nproc)" >/dev/null
[ -d "$top/web/node_modules/playwright-core" ] && [ -d "$top/web/node_modules/axe-core" ] ||
  (cd "$top/web" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
make_corpus
page="node $top/web/tests/bench-page.mjs"
parts=${PARTS:-archive scan}
value() { sed -n "s/.*\b$1=\([0-9]*\).*/\1/p"; }  # value KEY: KEY=N from a line of bench-page
declare -A ms median_ms

if [[ " $parts " == *" archive "* ]]; then

archive="$bench_root/web-test.ulb"
rm -f "$archive"
(cd "$corpus" && corpus_names | xargs "$ulba" a -q "$archive")

# A few MB to make, text and programs alike: every eighth file of the corpus until MAKE_MB.
make_dir="$bench_root/web-make"
rm -rf "$make_dir"
mkdir -p "$make_dir"
limit=$(( ${MAKE_MB:-4} * 1048576 ))
total=0
k=0
while IFS= read -r name; do
  k=$(( k + 1 ))
  [ $(( k % 8 )) -eq 1 ] || continue
  cp -p "$corpus/$name" "$make_dir/"
  total=$(( total + $(stat -c %s "$corpus/$name") ))
  [ "$total" -lt "$limit" ] || break
done < <(corpus_names)
make_names=$(cd "$make_dir" && ls | LC_ALL=C sort)
make_files=$(for n in $make_names; do printf '%s ' "$make_dir/$n"; done)

for _ in $(seq "$rounds"); do
  ms[ulba_t]+=" $(timed_ms "$bench_root" "$ulba" t -q -j 1 "$archive")"
  line=$($page test "$archive")
  ms[page_open]+=" $(echo "$line" | value open_ms)"
  ms[page_test]+=" $(echo "$line" | value test_ms)"
  rm -f "$bench_root/web-make.ulb"
  # shellcheck disable=SC2086
  ms[ulba_a]+=" $(timed_ms "$make_dir" "$ulba" a -q -j 1 -6 "$bench_root/web-make.ulb" $make_names)"
  # shellcheck disable=SC2086
  line=$(SAVE_TO="$bench_root/web-page.ulb" $page make 6 $make_files)
  ms[page_make]+=" $(echo "$line" | value make_ms)"
  cmp -s "$bench_root/web-page.ulb" "$bench_root/web-make.ulb" ||
    { echo "the page's archive differs from ulba a's" >&2; exit 1; }
done

echo "test: $corpus_files files, $(( corpus_bytes / 1048576 )) MiB in an archive of" \
  "$(( $(stat -c %s "$archive") / 1048576 )) MiB; make: $(echo "$make_names" | wc -w) files," \
  "$(( total / 1024 )) KiB at level 6; median of $rounds interleaved rounds"
for name in ulba_t page_open page_test ulba_a page_make; do
  median_ms[$name]=$(echo "${ms[$name]}" | median)
done
printf '%-28s %8s ms\n' "ulba t -j 1" "${median_ms[ulba_t]}" "page: open (read, list)" "${median_ms[page_open]}" \
  "page: test" "${median_ms[page_test]}" "ulba a -j 1 -6" "${median_ms[ulba_a]}" "page: make" "${median_ms[page_make]}"
echo "page test / ulba t -j 1: $(ratio "${median_ms[page_test]}" "${median_ms[ulba_t]}")x (at most 2)" \
  "  page make / ulba a -j 1: $(ratio "${median_ms[page_make]}" "${median_ms[ulba_a]}")x (at most 3)"
fi

if [[ " $parts " == *" scan "* ]]; then
  # Three archives of corpus files: one inside the first MiB, two past 4 GiB, zeros between.
  image="$bench_root/web-image.img"
  rm -f "$image" "$bench_root"/web-part-*.ulb
  for n in 1 2 3; do
    (cd "$corpus" && corpus_names | sed -n "$((n * 5)),$((n * 5 + 4))p" | xargs "$ulba" a -q "$bench_root/web-part-$n.ulb")
  done
  python3 - "$image" "$bench_root"/web-part-{1,2,3}.ulb <<'PY'
import sys
image, parts = sys.argv[1], sys.argv[2:]
with open(image, 'wb') as out:
    for at, part in zip([300 * 1024, 2**32 + 2**28, 2**32 + 2**29 + 12345], parts):
        out.seek(at)
        out.write(open(part, 'rb').read())
    out.truncate(5_000_000_000)
PY
  for _ in $(seq "$rounds"); do
    ms[ulba_scan]+=" $(timed_ms "$bench_root" "$ulba" scan -q "$image")"
    ms[ulba_scan_1]+=" $(timed_ms "$bench_root" "$ulba" scan -q -j 1 "$image")"
    line=$($page scan "$image")
    ms[page_scan]+=" $(echo "$line" | value scan_ms)"
    kb+=" $(echo "$line" | value tab_peak_kb)"
    anon_kb+=" $(echo "$line" | value tab_anon_peak_kb)"
    idle_kb+=" $(echo "$line" | value tab_idle_kb)"
    anon_idle_kb+=" $(echo "$line" | value tab_anon_idle_kb)"
  done
  for name in ulba_scan ulba_scan_1 page_scan; do median_ms[$name]=$(echo "${ms[$name]}" | median); done
  echo "scan: a sparse image of 5,000,000,000 bytes, archives at 300 KiB, 4.25 GiB and 4.5 GiB;" \
    "median of $rounds interleaved rounds"
  printf '%-28s %8s ms\n' "ulba scan" "${median_ms[ulba_scan]}" "ulba scan -j 1" "${median_ms[ulba_scan_1]}" \
    "page: open, search, list" "${median_ms[page_scan]}"
  echo "page scan / ulba scan: $(ratio "${median_ms[page_scan]}" "${median_ms[ulba_scan]}")x," \
    "/ ulba scan -j 1: $(ratio "${median_ms[page_scan]}" "${median_ms[ulba_scan_1]}")x (at most 2);" \
    "the tab's peak memory: $(( $(echo "$kb" | tr ' ' '\n' | grep . | sort -n | tail -n 1) / 1024 )) MiB resident," \
    "$(( $(echo "$anon_kb" | tr ' ' '\n' | grep . | sort -n | tail -n 1) / 1024 )) MiB of it its own (under 300);" \
    "idle with the page loaded, before the search: $(( $(echo "$idle_kb" | median) / 1024 )) MiB," \
    "$(( $(echo "$anon_idle_kb" | median) / 1024 )) MiB its own (medians)"
  rm -f "$image"
fi
