#!/usr/bin/env bash
# The front ends' layering: ulba and ulbe reach the library only through <ulb.h>, the programs'
# own platform layer builds on the library's platform layer alone, and the library itself never
# reaches a front end or the programs' platform layer. (The build enforces the first: see the
# Layering probes in tests/CMakeLists.txt.)
set -u
cd "$(dirname "$0")/.."
status=0
if grep -rnE '#include "(ulb|codec|platform|ulbe)/' src/ulba; then
  echo "ulba includes a header of the library's internals (above)"
  status=1
fi
if grep -rnE '#include "(ulb|codec|platform|ulba)/' src/ulbe; then
  echo "ulbe includes a header of the library's internals (above)"
  status=1
fi
if grep -rnE '#include "(ulb|codec|ulba|ulbe)/' src/front; then
  echo "the programs' platform layer includes more of the library than its platform layer (above)"
  status=1
fi
if grep -rnE '#include "(ulba|ulbe|front)/' src/ulb src/codec src/platform; then
  echo "the library includes a front end's header (above)"
  status=1
fi
exit $status
