#!/bin/sh
# Makes sample.ulb again from the files in sample/ with ulba, the same bytes every time: the
# files' times are set to fixed moments first, and both run in UTC, since an entry keeps its
# file's time as a local time.
#   examples/make-sample.sh [ULBA]     (default: build/ulba of this checkout)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
ulba=${1:-$here/../build/ulba}
export TZ=UTC

touch -d '1994-03-05 14:07:30' "$here/sample/README.TXT"
touch -d '2001-12-24 09:41:00' "$here/sample/NOTES.TXT"
touch -d '1999-12-31 23:59:58' "$here/sample/LOGO.BIN"

cd "$here/sample"
"$ulba" a --new -m auto ../sample.ulb README.TXT NOTES.TXT LOGO.BIN
