#!/usr/bin/env bash
# The front ends' layering: ulba reaches the library only through <ulb.h>, and the library
# itself never reaches a front end or the programs' own platform layer.
set -u
cd "$(dirname "$0")/.."
status=0
if grep -rnE '#include "(ulb|codec|platform|ulbe)/' src/ulba; then
  echo "ulba includes a header of the library's internals (above)"
  status=1
fi
if grep -rnE '#include "(ulba|ulbe|front)/' src/ulb src/codec src/platform; then
  echo "the library includes a front end's header (above)"
  status=1
fi
exit $status
