#!/usr/bin/env bash
# Proves that two builds of the library decode identically: compiles
# scripts/decode_sweep.cpp (this folder's copy, for both) against each build's
# core static library, runs both over every fixture stream, and compares the
# outputs line by line.
#
# usage: scripts/compare_builds.sh OLD_BUILD_DIR OLD_SRC NEW_BUILD_DIR NEW_SRC [FIXTURES_DIR]
#   e.g. scripts/compare_builds.sh /work/baseline/build /work/baseline build .
#
# BUILD_DIR holds libqeljpegdec_core.a (searched below it if not at the top;
# build it with `cmake --build BUILD --target qeljpegdec_core`). SRC is a
# source tree: the folders of qeljpegdec.h and qel_core.h found in it become
# the include path (OLD_INCLUDE / NEW_INCLUDE="DIR ..." set it instead).
# FIXTURES_DIR defaults to ../shared/fixtures beside the repository
# (/work/shared/fixtures); every *.jpg and *.jls in it and every stream its
# manifest.json lists is swept.
#
# What is compared (see decode_sweep.cpp): per stream, on one handle, every
# transform mode 0..14 x down_sample 1..8, 16 x output type 1, 3, 4, 5 x
# processor level the machine has, into memory with the library's strides
# and (for the settings that do not fall back to mode 1) with tight rows,
# plus file output at full size: status, output record, what the library
# printed (source line numbers masked), Exif copy, and a hash of every host
# buffer whole.
#
# Cost on 2 cores over the 215 fixture streams: 688000 decodes in about
# 270 s; with SWEEP_FLAGS=--quick 206400 decodes in about 85 s.
#
# Environment:
#   JOBS=2              parallel decode processes
#   SWEEP_FLAGS="..."   passed to decode_sweep: --quick (leaves out the
#                       modes that fall back to mode 1 at scaled sizes),
#                       --exact-messages (compare message text with its
#                       source line numbers), --no-file-output
#   KEEP_DIR=DIR        keep the two outputs (old.txt, new.txt, one line per
#                       call) and the binaries there, not in a temporary folder
#   SHOW=10             differing calls printed
#   CXX=g++             compiler
#
# Prints each of the first differing calls with the fields that differ
# (old -> new), the differing decodes counted by mode, scale, output type,
# level, sink and stream, and "N decodes compared, M differ" with the other
# calls (open, information, parser, close, exit status). Exits 0 only when
# nothing differs and no sweep process failed; 1 on a difference; 2 on a
# usage or build error.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

if [[ $# -lt 4 || $# -gt 5 ]]; then
    awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "${BASH_SOURCE[0]}" >&2
    exit 2
fi
old_build=$1 old_src=$2 new_build=$3 new_src=$4
fixtures=${5:-}
if [[ -z $fixtures ]]; then
    fixtures=$repo/../shared/fixtures
    [[ -d $fixtures ]] || fixtures=/work/shared/fixtures
fi
[[ -d $fixtures ]] || { echo "compare_builds: no fixtures folder $fixtures" >&2; exit 2; }
fixtures=$(cd "$fixtures" && pwd)

jobs=${JOBS:-2}
show=${SHOW:-10}
cxx=${CXX:-g++}
read -r -a sweep_flags <<<"${SWEEP_FLAGS:-}"
start=$(date +%s%N)

if [[ -n ${KEEP_DIR:-} ]]; then
    work=$KEEP_DIR
    mkdir -p "$work"
else
    work=$(mktemp -d /tmp/compare_builds.XXXXXX)
    trap 'rm -rf "$work"' EXIT
fi

# Folder of header $2 in source tree $1, leaving out build trees and git data.
header_dir() {
    local found
    found=$(find "$1" -mindepth 1 \( -name .git -o -name 'build*' \) -prune -o -name "$2" -print | LC_ALL=C sort)
    [[ -n $found ]] || { echo "compare_builds: no $2 under $1" >&2; return 1; }
    if [[ $(wc -l <<<"$found") -gt 1 ]]; then
        echo "compare_builds: several $2 under $1, using the first (set OLD_INCLUDE/NEW_INCLUDE to choose):" >&2
        echo "$found" >&2
    fi
    dirname "$(head -n 1 <<<"$found")"
}

core_library() {
    if [[ -f $1/libqeljpegdec_core.a ]]; then
        echo "$1/libqeljpegdec_core.a"
        return
    fi
    local found
    found=$(find "$1" -name 'libqeljpegdec_core*.a' | sort | head -n 1)
    [[ -n $found ]] || { echo "compare_builds: no libqeljpegdec_core.a under $1" >&2; return 1; }
    echo "$found"
}

# compile NAME BUILD SRC [INCLUDE_DIRS]
compile() {
    local lib incs=() dir
    lib=$(core_library "$2") || exit 2
    if [[ -n ${4:-} ]]; then
        read -r -a incs <<<"$4"
    else
        incs=("$(header_dir "$3" qeljpegdec.h)") || exit 2
        dir=$(header_dir "$3" qel_core.h) || exit 2
        [[ $dir == "${incs[0]}" ]] || incs+=("$dir")
    fi
    echo "compiling the sweep for $1: $lib, headers in ${incs[*]}" >&2
    "$cxx" -O2 -std=c++17 -Wall -Wextra "${incs[@]/#/-I}" "$here/decode_sweep.cpp" "$lib" -lm -lpthread \
        -o "$work/sweep_$1" || { echo "compare_builds: cannot build the sweep for $1" >&2; exit 2; }
}
compile old "$old_build" "$old_src" "${OLD_INCLUDE:-}" &
old_pid=$!
compile new "$new_build" "$new_src" "${NEW_INCLUDE:-}" &
new_pid=$!
wait "$old_pid" || exit 2
wait "$new_pid" || exit 2

# Streams: the manifest's list and every .jpg/.jls file, relative to $fixtures.
list_streams() {
    (
        cd "$fixtures"
        if [[ -f manifest.json ]]; then
            python3 -c 'import json,sys; [print(e["file"]) for e in json.load(open("manifest.json"))["entries"] if "file" in e]'
        fi
        find . \( -name '*.jpg' -o -name '*.jls' \) -type f | sed 's|^\./||'
    ) | LC_ALL=C sort -u
}
mapfile -t streams < <(list_streams)
[[ ${#streams[@]} -gt 0 ]] || { echo "compare_builds: no streams in $fixtures" >&2; exit 2; }

# One task per build and stream, biggest streams first so that the two
# processes finish together; each task writes its own file, ended by its exit
# status.
mkdir -p "$work/out/old" "$work/out/new"
export work fixtures
export SWEEP_FLAGS_LIST="${sweep_flags[*]:-}"
run_one() {
    local which=$1 index=$2 stream=$3 out rc=0
    out=$work/out/$which/$(printf '%06d' "$index")
    # shellcheck disable=SC2086
    (cd "$fixtures" && timeout 1200 "$work/sweep_$which" $SWEEP_FLAGS_LIST "$stream") >"$out" 2>"$out.err" || rc=$?
    # A crash can cut the last line short: the exit status gets its own line.
    [[ ! -s $out || $(tail -c 1 "$out" | od -An -c | tr -d ' ') == '\n' ]] || echo >>"$out"
    echo "$stream exit $rc" >>"$out"
}
export -f run_one
for i in "${!streams[@]}"; do
    printf '%s\t%s\t%s\n' "$(stat -c %s "$fixtures/${streams[$i]}")" "$i" "${streams[$i]}"
done | sort -k1,1nr -k2,2n | while IFS=$'\t' read -r _ i s; do
    printf 'old\0%s\0%s\0new\0%s\0%s\0' "$i" "$s" "$i" "$s"
done | xargs -0 -n 3 -P "$jobs" bash -c 'run_one "$@"' _

for which in old new; do
    for i in "${!streams[@]}"; do
        cat "$work/out/$which/$(printf '%06d' "$i")"
    done >"$work/$which.txt"
    cat "$work"/out/$which/*.err >"$work/$which.err" 2>/dev/null || true
done

# Line by line: a decode line is keyed by "file mode scale type cpu sink",
# every other line by its first two words. A differing decode is shown as its
# key and the fields that differ, old -> new; then the differing decodes are
# counted by mode, scale, output type, level and sink.
awk -v show="$show" '
function key(line,   f, n) {
    n = split(line, f, " ")
    if (n >= 6 && (f[6] == "mem" || f[6] == "tight" || f[6] ~ /^file\+/))
        return f[1] " " f[2] " " f[3] " " f[4] " " f[5] " " f[6]
    return f[1] " " f[2]
}
function changes(a, b,   fa, fb, na, nb, i, out) {
    na = split(a, fa, " "); nb = split(b, fb, " "); out = ""
    for (i = 1; i <= (na > nb ? na : nb); i++)
        if (fa[i] != fb[i]) out = out "\n    " fa[i] " -> " fb[i]
    return out
}
function print_dim(name, values,   v, m, i, line) {
    m = split(values, v, " "); line = ""
    for (i = 1; i <= m; i++) if (by[name " " v[i]]) line = line " " v[i] "=" by[name " " v[i]]
    print "  " name ":" line
}
NR == FNR { k = key($0); old[k] = $0; order[++n] = k; next }
{ k = key($0); if (!(k in newl)) { newl[k] = $0; if (!(k in old)) order[++n] = k } }
END {
    for (i = 1; i <= n; i++) {
        k = order[i]
        same = (k in old) && (k in newl) && old[k] == newl[k]
        nf = split(k, f, " ")
        if (nf == 6) {
            decodes++
            if (!same) {
                differ++
                by["mode " f[2]]++; by["scale " f[3]]++; by["type " f[4]]++; by["cpu " f[5]]++
                sub(/\+.*/, "", f[6]); by["sink " f[6]]++
                if (!(("stream " f[1]) in by)) { n_streams++; if (n_streams <= 8) stream_list = stream_list " " f[1] }
                by["stream " f[1]]++
            }
        } else { others++; if (!same) other_differ++ }
        if (!same && shown < show) {
            shown++
            if (!(k in old)) print k ": only in new: " newl[k]
            else if (!(k in newl)) print k ": only in old: " old[k]
            else print k ":" changes(old[k], newl[k])
        }
    }
    if (differ) {
        print "differing decodes in " n_streams " streams (the first 8 listed), by"
        print_dim("mode", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14")
        print_dim("scale", "1 2 3 4 5 6 7 8 16")
        print_dim("type", "1 3 4 5")
        print_dim("cpu", "none mmx sse sse2 avx2")
        print_dim("sink", "mem tight file")
        print_dim("stream", stream_list)
    }
    printf "%d decodes compared, %d differ (%d other calls, %d differ)\n", decodes, differ, others, other_differ
    exit (differ + other_differ > 0) ? 1 : 0
}' "$work/old.txt" "$work/new.txt" && same=1 || same=0

failed=0
for which in old new; do
    bad=$(grep -c ' exit [1-9][0-9]*$' "$work/$which.txt" || true)
    if [[ $bad -gt 0 ]]; then
        echo "$which build: $bad sweep processes failed (status, then the last call they finished):" >&2
        for f in "$work/out/$which"/[0-9]*[0-9]; do
            tail -n 2 "$f" | awk 'NR == 1 { prev = $1 " " $2 " " $3 " " $4 " " $5 " " $6 }
                / exit [1-9][0-9]*$/ { print "  " $0 (NR == 2 ? " after: " prev : " before any call") }'
        done | head -n 5 >&2
        failed=1
    fi
done
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
printf 'wall time %d.%01d s (%d streams, %d jobs)\n' $((elapsed_ms / 1000)) $((elapsed_ms % 1000 / 100)) "${#streams[@]}" "$jobs"
[[ -n ${KEEP_DIR:-} ]] && echo "outputs kept in $work (old.txt, new.txt)"
[[ $same -eq 1 && $failed -eq 0 ]]
