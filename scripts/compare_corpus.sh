#!/usr/bin/env bash
# Proves that two builds of the tool decode the benchmark photographs to the
# same planes: each file of each set is decoded by both tools at every
# setting below, and the md5 of the written .yuv (every plane cropped and
# tightly packed) and the tool's exit status are compared.
#
# usage: scripts/compare_corpus.sh OLD_QELJPEG NEW_QELJPEG CORPUS_DIR [SET...]
#   e.g. scripts/compare_corpus.sh /work/baseline/build/qeljpeg build/qeljpeg \
#            build/bench-corpus seq prog rst
#
# SETS default to seq prog rst. Settings per file (SETTINGS overrides, one
# "tool options" string per word, commas for spaces): modes 1, 0 and 9 at
# full size, and mode 1 at scales 1, 4 and 16.
#
# Prints one line per difference and, last, "compared: N differing: D";
# exits 1 if any result differs.
set -euo pipefail

if [ $# -lt 3 ]; then
  sed -n '2,16s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
old=$1 new=$2 corpus=$3
shift 3
sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(seq prog rst)
settings=${SETTINGS:-"--mode,1 --mode,0 --mode,9 --mode,1,--scale,1 --mode,1,--scale,4 --mode,1,--scale,16"}

work=$(mktemp -d "${TMPDIR:-/tmp}/qel-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Prints "STATUS MD5" for one decode.
decode_md5() {
  local tool=$1 file=$2 opts=$3 out=$work/out.yuv status=0
  rm -f "$out"
  # shellcheck disable=SC2086
  "$tool" decode "$file" -o "$out" ${opts//,/ } >/dev/null 2>&1 || status=$?
  if [ -f "$out" ]; then
    echo "$status $(md5sum <"$out" | cut -d' ' -f1)"
  else
    echo "$status none"
  fi
}

compared=0 differing=0
for set in "${sets[@]}"; do
  for file in "$corpus/$set"/*.jpg; do
    for opts in $settings; do
      a=$(decode_md5 "$old" "$file" "$opts")
      b=$(decode_md5 "$new" "$file" "$opts")
      compared=$((compared + 1))
      if [ "$a" != "$b" ]; then
        differing=$((differing + 1))
        echo "differs: $set/$(basename "$file") ${opts//,/ }: old $a new $b"
      fi
    done
  done
done
echo "compared: $compared differing: $differing"
[ "$differing" -eq 0 ]
