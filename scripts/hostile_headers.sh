#!/usr/bin/env bash
# Time and peak memory of streams whose frame header declares a huge picture
# (65535 x 65535; 65535 x 32767, the largest whose plane a 32-bit buffersize
# can describe; 65535 x 8191, whose progressive coefficient buffers the
# allocation layer can still hand out) over a few bytes of entropy-coded
# data, ending at an EOI marker or simply cut, one stream per coding
# process, into planes sized for the declared picture (mmap, untouched by
# the host), into 4096-byte planes and into a file (/dev/null). Compiles
# scripts/hostile_headers.cpp against BUILD's core library and prints one
# table row per run, measured by /usr/bin/time -v.
#
# usage: scripts/hostile_headers.sh BUILD_DIR [DATA_BYTES]   (default 16)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$1
data=${2:-16}
lib=$(find "$build" -name libqeljpegdec_core.a | head -n 1)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"${CXX:-g++}" -O2 -std=c++17 -Wall -Wextra -I"$root/include" "$here/hostile_headers.cpp" "$lib" -lm -lpthread \
  -o "$tmp/hostile"

d=$root/tests/data
lossless=$root/../shared/fixtures/lossless/gray_p1_100x75.jpg
streams=(
  "sequential:$d/s420_7x9.jpg"
  "progressive:$d/s420_7x9_prog.jpg"
  "arithmetic:$d/s420_7x9_ac.jpg"
  "arith-progressive:$d/s444_100x75_acprog.jpg"
  "lossless:$lossless"
  "jpeg-ls:$d/gray_near0_7x9.jls"
  "jpeg-ls-line:$d/rgb_line_near2_17x17.jls"
)
printf '%-18s %-12s %-5s %-9s %8s %10s  %s\n' process size end planes seconds "peak KiB" result
for entry in "${streams[@]}"; do
  name=${entry%%:*} file=${entry#*:}
  [ -f "$file" ] || { echo "$name: $file missing" >&2; continue; }
  for size in "65535 65535" "65535 32767" "65535 8191"; do
    for end in eoi cut; do
      for planes in declared small file; do
        # shellcheck disable=SC2086
        /usr/bin/time -v "$tmp/hostile" "$file" $size "$planes" "$data" "$end" >/dev/null 2>"$tmp/err" || true
        secs=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$tmp/err")
        rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$tmp/err")
        res=$(sed -n 's/^RESULT //p' "$tmp/err")
        printf '%-18s %-12s %-5s %-9s %8s %10s  %s\n' "$name" "${size/ /x}" "$end" "$planes" "$secs" "$rss" \
          "${res:-crashed}"
      done
    done
  done
done
