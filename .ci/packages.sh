#!/usr/bin/env bash
# The Debian packages, as a user gets them: made from the build by the README's one line,
# checked by lintian, installed with apt-get, used (ulba, man, Debian's python3, file, the C
# examples against /usr by pkg-config and CMake, shared and static), then purged, after which
# none of the files they installed may be left. Whatever happens, the packages are purged
# before the script ends: the machine is shared.
#   .ci/packages.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
packages=(ulb-tools libulb2 libulb-dev python3-ulb)
export DEBIAN_FRONTEND=noninteractive

for package in "${packages[@]}"; do
  if dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q 'installed'; then
    echo "packages: $package is installed already; not touching it"
    exit 1
  fi
done

rm -rf "$build/packages"
cpack --config "$build/CPackConfig.cmake" -B "$build/packages" >/dev/null
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -eq 4 ] || { echo "packages: expected 4 .deb files, got: ${debs[*]}"; exit 1; }
# Errors fail; the warnings kept are the ones explained where the packages are described.
lintian --fail-on error \
  "${debs[@]}"

work=$(mktemp -d)
purge() {
  apt-get purge -y -q "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap purge EXIT

apt_get() {  # apt-get, waiting while another engineer's or run's install holds the lock
  local try
  for try in $(seq 1 60); do
    apt-get -o DPkg::Lock::Timeout=60 "$@" && return 0
    echo "packages: apt-get $1 failed (try $try), again in 5 s"
    sleep 5
  done
  return 1
}
mapfile -t debs < <(realpath "${debs[@]}")  # apt-get takes a local package by its path
apt_get install -y -q "${debs[@]}" >/dev/null
for package in "${packages[@]}"; do
  dpkg -L "$package" > "$work/$package.files"
done

# The tools: a test, the man pages, the magic entry, the completion.
/usr/bin/ulba t examples/sample.ulb
man -w ulba && man -w ulbe && man -w 3 ulb
[ "$(file -b -m /usr/share/ulb/ulb.magic examples/sample.ulb)" = 'ULB archive data, first entry "README.TXT"' ]
# bash-completion finds the completion by the command's name, as it does when Tab is pressed.
[ "$(bash -c 'source /usr/share/bash-completion/bash_completion; __load_completion ulba; complete -p ulba')" \
  = "complete -F _ulba ulba" ]
# shared-mime-info's trigger has taken the type in: by the name, and by the bytes alone.
cp examples/sample.ulb "$work/sample.bin"
for file in examples/sample.ulb "$work/sample.bin"; do
  type=$(gio info -a standard::content-type "$file" | sed -n 's/.*standard::content-type: //p')
  [ "$type" = application/x-ulb ] || { echo "gio: $file is $type"; exit 1; }
done
[ "$(dpkg -L libulb-dev | grep '\.h$')" = /usr/include/ulb.h ]
# The module with Debian's own interpreter, from elsewhere, finding the library by itself.
(cd "$work" && env -u ULB_LIBRARY -u PYTHONPATH /usr/bin/python3 -c '
import sys, ulb
with ulb.UlbFile(sys.argv[1]) as archive:
    names = archive.namelist()
assert names == ["README.TXT", "NOTES.TXT", "LOGO.BIN"], names
assert ulb.__file__.startswith("/usr/lib/python3/dist-packages/"), ulb.__file__
print("python3-ulb:", ulb.__version__, names)' "$OLDPWD/examples/sample.ulb")
# The C examples against /usr: pkg-config and CMake, each shared and static, C only.
./examples/check-install.sh --installed /usr

apt_get purge -y -q "${packages[@]}" >/dev/null
left=0
for package in "${packages[@]}"; do
  while IFS= read -r path; do
    # Directories others share (/usr/bin) stay; anything of the packages' own may not.
    if [ -d "$path" ] && [ ! -L "$path" ]; then
      dpkg -S "$path" >/dev/null 2>&1 && continue
      [ -e "$path" ] && { echo "left behind: $path/"; left=1; }
    elif [ -e "$path" ] || [ -L "$path" ]; then
      echo "left behind: $path"
      left=1
    fi
  done < "$work/$package.files"
done
[ "$left" = 0 ] || exit 1
echo "packages: made, lintian-clean, installed, used and purged without a trace"
