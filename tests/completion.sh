#!/usr/bin/env bash
# ulba's bash completion as bash-completion runs it: the script is loaded beside Debian's
# bash_completion, `complete -p ulba` must name its function, and each line of the table is a
# command line whose last word is completed (as a press of Tab would) and compared with what
# must be offered, in a directory of a few archives, a text file and a subdirectory.
#   tests/completion.sh ULBA SCRIPT
set -uo pipefail
ulba=$(realpath "$1")
script=$(realpath "$2")
framework=/usr/share/bash-completion/bash_completion
[ -f "$framework" ] || { echo "no $framework (apt-get install bash-completion)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sub images
touch a.ulb b.ULB c.ulb.txt notes.txt other.zip images/disk.img

# shellcheck disable=SC1090
source "$framework"
# shellcheck disable=SC1090
source "$script"
[ "$(complete -p ulba)" = "complete -F _ulba ulba" ] || { echo "complete -p ulba: $(complete -p ulba)"; exit 1; }

# What `ulba --help` lists, each once: the words completion must offer for a command and for "-".
help=$("$ulba" --help)
commands=$(printf '%s\n' "$help" | sed -n '/^commands:/,/^$/p' | grep -oE '^  [a-z]+(, [a-z]+)?' \
  | tr -d ' ' | tr ',' '\n' | sort | tr '\n' ' ')
long_options=$(printf '%s\n' "$help" | sed -n '/^options:/,/^$/p' | grep -E '^ {2,6}-' \
  | grep -oE '(^|[ ,])--[a-z-]+' | tr -d ' ,' | sort -u | tr '\n' ' ')
[ -n "$commands" ] && [ -n "$long_options" ] || { echo "ulba --help lists nothing"; exit 1; }

complete_line() {  # complete_line LINE: what Tab offers for the last word, sorted, one line
  local line=$1
  COMP_LINE="$ulba ${line#ulba }"
  COMP_POINT=${#COMP_LINE}
  read -r -a COMP_WORDS <<<"$COMP_LINE"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _ulba "$ulba" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' '
}

failures=0
while IFS='|' read -r line expected; do
  [ -z "$line" ] && continue
  got=$(complete_line "$line")
  if [ "$got" != "$expected" ]; then
    echo "'$line': expected [$expected], got [$got]"
    failures=$((failures + 1))
  fi
done <<EOF
ulba |$commands
ulba e|extract 
ulba s|scan 
ulba t |a.ulb b.ULB images sub 
ulba t a|a.ulb 
ulba -q t |a.ulb b.ULB images sub 
ulba -j 4 x |a.ulb b.ULB images sub 
ulba x -C |images sub 
ulba x -C sub |a.ulb b.ULB images sub 
ulba x a.ulb |
ulba a new.ulb |a.ulb b.ULB c.ulb.txt images notes.txt other.zip sub 
ulba a new.ulb @o|@other.zip 
ulba a -T |a.ulb b.ULB c.ulb.txt images notes.txt other.zip sub 
ulba scan |a.ulb b.ULB c.ulb.txt images notes.txt other.zip sub 
ulba scan images/|images/disk.img 
ulba scan -x |images sub 
ulba a -m |auto lzw pairs stored 
ulba x --to out.tar --filter |bzip2 gzip xz zstd 
ulba x --to out.zip --format |7z cpio pax tar ustar zip 
ulba t --hash=|crc32 md5 sha1 sha256 
ulba t --hash |a.ulb b.ULB crc32 images md5 sha1 sha256 sub 
ulba t --hash md5 |a.ulb b.ULB images sub 
ulba t -- |a.ulb b.ULB images sub 
ulba t --|$long_options
ulba --ver|--verbose --version 
ulba t --sal|--salvage 
ulba a -|$(printf '%s\n' $long_options -1 -2 -3 -4 -5 -6 -7 -8 -9 -C -L -T -f -j -k -m -q -r -v -x | sort | tr '\n' ' ')
EOF
if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "ulba's completion offers what each command line takes"
