# Shared by the whole-program benchmarks; sourced, not run.
# Every run extracts into a fresh directory on the same filesystem as the archives, with the
# page cache warm, and the tools take turns (interleaved rounds) so that drift on the machine
# hits them alike.

bench_root=${BENCH_ROOT:-/tmp/ulbe-bench}
rounds=${ROUNDS:-5}
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

need_packages() {  # need_packages COMMAND:PACKAGE ...
  local missing=() pair
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null
  fi
}

build_programs() {
  cmake -S "$top" -B "$top/build-bench" -DCMAKE_BUILD_TYPE=Release -DULBE_TESTS=OFF >/dev/null
  cmake --build "$top/build-bench" -j "$(nproc)" >/dev/null
  ulbe="$top/build-bench/ulbe"
  ulba="$top/build-bench/ulba"
}

make_corpus() {
  corpus="$bench_root/corpus"
  "$top/bench/make_corpus.sh" "$corpus" "${CORPUS_MB:-80}"
  corpus_bytes=$(find "$corpus" -type f ! -name '.complete' -printf '%s\n' | awk '{s+=$1} END {print s}')
  corpus_files=$(find "$corpus" -type f ! -name '.complete' | wc -l)
}

# corpus_names: the corpus's file names, sorted, one per line (no path).
corpus_names() { find "$corpus" -maxdepth 1 -type f ! -name '.complete' -printf '%f\n' | LC_ALL=C sort; }

# timed_ms DIR COMMAND...: runs COMMAND in DIR as it stands, prints wall milliseconds.
timed_ms() {
  local dir=$1
  shift
  local start end
  # The writes of the run before reach the disk first, so that their writeback does not fall
  # inside this run's time.
  sync
  start=$(date +%s%N)
  (cd "$dir" && "$@" >/dev/null 2>&1) || { echo "FAILED: $*" >&2; return 1; }
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

# elapsed_ms DIR COMMAND...: runs COMMAND in a fresh, empty DIR.
elapsed_ms() {
  rm -rf "$1"
  mkdir -p "$1"
  timed_ms "$@"
}

# elapsed_ms_prepared DIR SOURCE COMMAND...: DIR starts as an untimed copy of SOURCE.
elapsed_ms_prepared() {
  local dir=$1 source=$2
  shift 2
  rm -rf "$dir"
  cp -a "$source" "$dir"
  timed_ms "$dir" "$@"
}

# peak_kb DIR COMMAND...: the command's peak resident memory in KiB, run in a fresh DIR.
peak_kb() {
  local dir=$1
  shift
  rm -rf "$dir"
  mkdir -p "$dir"
  (cd "$dir" && /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1)
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

mb_per_s() { awk -v b="$1" -v ms="$2" 'BEGIN {printf "%.1f", b / 1048576 / (ms / 1000)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
