#!/usr/bin/env bash
# The Debian packages of a build, made into a temporary directory and read without installing
# them: each package's name, version and architecture, the files it must hold, what it must
# depend on, its control members, and what no package may hold (byte code, files outside /usr,
# uncompressed man pages). CI installs them too (.ci/packages.sh).
#   tests/packages.sh BUILD VERSION LIBDIR      (LIBDIR: the build's, relative to the prefix)
set -uo pipefail
build=$(realpath "$1")
version=$2
lib=/usr/$3
command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null \
  || { echo "no dpkg-deb or dpkg-shlibdeps (apt-get install dpkg-dev)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; exit 1; }

failures=0
fail() { echo "$*"; failures=$((failures + 1)); }

# package|architecture|files it must hold (one of them a library's name pattern)|Depends must name|control members
while IFS='|' read -r package architecture files depends members; do
  [ -z "$package" ] && continue
  deb=$(ls "$work/${package}_${version}_${architecture}.deb" 2>/dev/null)
  [ -n "$deb" ] || { fail "$package: no ${package}_${version}_${architecture}.deb in: $(ls "$work")"; continue; }
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$package: Package field"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$package: Version $(dpkg-deb -f "$deb" Version)"
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
  for file in $files; do
    grep -qx "$file" <<<"$contents" || fail "$package: no $file"
  done
  for file in "/usr/share/doc/$package/copyright" "/usr/share/doc/$package/changelog.gz"; do
    grep -qx "$file" <<<"$contents" || fail "$package: no $file"
  done
  outside=$(grep -v '^/usr/\|^/$' <<<"$contents" || true)
  [ -z "$outside" ] || fail "$package: files outside /usr: $outside"
  bytecode=$(grep -E '\.pyc$|__pycache__' <<<"$contents" || true)
  [ -z "$bytecode" ] || fail "$package: byte code: $bytecode"
  plain_man=$(grep -E '^/usr/share/man/.*[0-9]$' <<<"$contents" || true)
  [ -z "$plain_man" ] || fail "$package: uncompressed man pages: $plain_man"
  for dependency in $depends; do
    dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -q "^ *${dependency//_/ }" \
      || fail "$package: Depends '$(dpkg-deb -f "$deb" Depends)' lacks ${dependency//_/ }"
  done
  control=$(dpkg-deb --ctrl-tarfile "$deb" | tar t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
  [ "$control" = "$members" ] || fail "$package: control members [$control], expected [$members]"
done <<EOF
ulb-tools|amd64|/usr/bin/ulba /usr/bin/ulbe /usr/share/man/man1/ulba.1.gz /usr/share/man/man1/ulbe.1.gz /usr/share/bash-completion/completions/ulba /usr/share/ulb/ulb.magic /usr/share/mime/packages/ulb.xml /usr/share/applications/ulba.desktop|libc6 libarchive13 libssl3 zlib1g|control md5sums 
libulb2|amd64|$lib/libulb.so.2.0.0 $lib/libulb.so.2|libc6 libstdc++6|control md5sums postinst postrm shlibs triggers 
libulb-dev|amd64|/usr/include/ulb.h $lib/libulb.a $lib/libulb.so $lib/pkgconfig/ulb.pc $lib/cmake/ulb/ulbConfig.cmake $lib/cmake/ulb/ulbTargets.cmake /usr/share/man/man3/ulb.3.gz|libulb2_(=_$version)|control md5sums 
python3-ulb|all|/usr/lib/python3/dist-packages/ulb/__init__.py /usr/lib/python3/dist-packages/ulb/_installed.py|python3 libulb2_(>=_$version)|control md5sums postinst prerm 
EOF

# The library's shlibs let any later 2.y stand in; the trigger, not the scripts, runs ldconfig.
deb="$work/libulb2_${version}_amd64.deb"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar xO ./shlibs)" = "libulb 2 libulb2 (>= $version)" ] \
  || fail "libulb2: shlibs $(dpkg-deb --ctrl-tarfile "$deb" | tar xO ./shlibs)"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar xO ./triggers)" = "activate-noawait ldconfig" ] \
  || fail "libulb2: triggers"
dpkg-deb --ctrl-tarfile "$deb" | tar xO ./postinst ./postrm | grep -v "^#" | grep -q ldconfig \
  && fail "libulb2: a maintainer script calls ldconfig"
# The Python module names the library where libulb2 puts it.
mkdir "$work/python"
dpkg-deb -x "$work/python3-ulb_${version}_all.deb" "$work/python"
grep -qx "LIBRARY = '$lib/libulb.so.2'" "$work/python/usr/lib/python3/dist-packages/ulb/_installed.py" \
  || fail "python3-ulb: _installed.py: $(cat "$work/python/usr/lib/python3/dist-packages/ulb/_installed.py")"

# Every file a plain install under /usr makes is in one of the packages (an install rule of
# a component no package takes would be lost): the byte code a plain install compiles aside.
DESTDIR="$work/plain" cmake --install "$build" --prefix /usr >/dev/null
plain=$(cd "$work/plain" && find . ! -type d | sed 's|^\.||' | grep -v '/__pycache__/' | sort)
packaged=$(for deb in "$work"/*.deb; do dpkg-deb -c "$deb"; done | awk '$1 !~ /^d/ {print $6}' \
  | sed 's|^\./|/|' | sort)
unpackaged=$(comm -23 <(echo "$plain") <(echo "$packaged"))
[ -z "$unpackaged" ] || fail "installed but in no package: $unpackaged"

if command -v lintian >/dev/null; then
  lintian --fail-on error "$work"/*.deb >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian: errors"; }
fi
[ "$failures" = 0 ] || exit 1
echo "four packages, each with its files, dependencies and control members"
