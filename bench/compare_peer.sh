#!/usr/bin/env bash
# Decoding speed of qeljpeg against the peer decoder of the benchmark kit,
# case by case: runs the kit's side-by-side comparison (compare.sh: A B A B
# ..., the median of the per-round ratios) for every case of the table below
# and prints one row per case.
#
# usage: bench/compare_peer.sh [options] [ROUNDS]
#   --corpus DIR     benchmark corpus (env CORPUS; default build/bench-corpus)
#   --peer-bin DIR   peer binaries, peer_bench (env PEER_BIN; default build/bench-bin)
#   --kit DIR        the kit with compare.sh (env KIT; default ../shared/bench)
#   --qeljpeg PATH   our tool (env QELJPEG; default build/qeljpeg)
#   --rounds N       rounds of each comparison (env ROUNDS; default 5)
#   --iterations K   passes over the files in each run (env ITERATIONS; default 3)
#   --only REGEX     only the cases whose name matches (env ONLY)
#   --log-dir DIR    keep each comparison's full output there (env LOG_DIR)
# Relative defaults are taken from the repository root, the layout the kit's
# README uses (its get_corpus.sh and build.sh write build/bench-corpus and
# build/bench-bin). Build the tool first: cmake -S . -B build && cmake --build
# build --target qeljpeg.
#
# Cases (ours: qeljpeg bench; peer: peer_bench, one thread, raw planes):
#   rst/mode1        rst/ (a restart every MCU row), mode 1 / --dct islow
#   seq/scale16      seq/ at scale 16 (2x), mode 1 / islow
#   seq420/scale16   the 4:2:0 files of seq/ at scale 16
#   prog/mode1       prog/ (progressive), mode 1 / islow
#   seq/mode1        seq/ at full size, mode 1 / islow
#   seq/mode0        seq/, mode 0 / --dct ifast
#   seq/mode9        seq/, mode 9 / --dct ifast
#   arith/mode1, arith/scale4, arith/scale1, and the same for arith-prog/:
#                    arithmetic sets, mode 1 / islow at scales 8, 4 and 1
#
# Output: a header (date, machine, settings) as lines starting with '#',
# then one row per case:
#   case files ours_MP/s ours_spread peer_MP/s peer_spread ratio ratio_spread
# rates are compare.sh's medians (megapixels per second), spreads min..max
# over the rounds, ratio > 1 when ours is faster. scripts/speed_chart.py
# turns this output into docs/speed.png. Exits non-zero when a comparison
# fails (its output then goes to standard error).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

usage() {
    awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "${BASH_SOURCE[0]}" >&2
    exit 2
}

corpus=${CORPUS:-build/bench-corpus}
peer_bin=${PEER_BIN:-build/bench-bin}
kit=${KIT:-../shared/bench}
qeljpeg=${QELJPEG:-build/qeljpeg}
rounds=${ROUNDS:-5}
iterations=${ITERATIONS:-3}
only=${ONLY:-}
log_dir=${LOG_DIR:-}
while [[ $# -gt 0 ]]; do
    case $1 in
    --corpus) corpus=${2:?}; shift 2 ;;
    --peer-bin) peer_bin=${2:?}; shift 2 ;;
    --kit) kit=${2:?}; shift 2 ;;
    --qeljpeg) qeljpeg=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --iterations) iterations=${2:?}; shift 2 ;;
    --only) only=${2:?}; shift 2 ;;
    --log-dir) log_dir=${2:?}; shift 2 ;;
    -h | --help) usage ;;
    -*) echo "compare_peer: unknown option $1" >&2; usage ;;
    *) rounds=$1; shift ;;
    esac
done
for n in "$rounds" "$iterations"; do
    case $n in '' | *[!0-9]* | 0) echo "compare_peer: rounds and iterations must be positive integers" >&2; exit 2 ;; esac
done

# Paths relative to the repository root, whatever the current folder.
absolute() { case $1 in /*) printf '%s\n' "$1" ;; *) printf '%s\n' "$repo/$1" ;; esac; }
corpus=$(absolute "$corpus")
peer_bin=$(absolute "$peer_bin")
kit=$(absolute "$kit")
qeljpeg=$(absolute "$qeljpeg")
compare=$kit/compare.sh
peer=$peer_bin/peer_bench
for f in "$compare" "$peer" "$qeljpeg"; do
    [[ -x $f ]] || { echo "compare_peer: $f missing or not executable (see the header: --kit, --peer-bin, --qeljpeg)" >&2; exit 2; }
done
for d in seq rst prog arith arith-prog; do
    compgen -G "$corpus/$d/*.jpg" >/dev/null || { echo "compare_peer: no $corpus/$d/*.jpg (see --corpus)" >&2; exit 2; }
done
[[ -n $log_dir ]] && mkdir -p "$log_dir"

# The 4:2:0 pictures of seq/, by the type the information call reports.
seq420=()
for f in "$corpus"/seq/*.jpg; do
    if "$qeljpeg" info --json "$f" | grep -Eq '"jpeg_type": (0|1),'; then seq420+=("$f"); fi
done
[[ ${#seq420[@]} -gt 0 ]] || { echo "compare_peer: no 4:2:0 picture in $corpus/seq" >&2; exit 2; }

quoted() { printf '%q ' "$@"; }

# case name, our options, the peer's options, files...
cases=()
add_case() { cases+=("$1|$2|$3|$(quoted "${@:4}")|$(($# - 3))"); }
add_case rst/mode1 "--mode 1" "--dct islow" "$corpus"/rst/*.jpg
add_case seq/scale16 "--mode 1 --scale 16" "--dct islow --scale 16" "$corpus"/seq/*.jpg
add_case seq420/scale16 "--mode 1 --scale 16" "--dct islow --scale 16" "${seq420[@]}"
add_case prog/mode1 "--mode 1" "--dct islow" "$corpus"/prog/*.jpg
add_case seq/mode1 "--mode 1" "--dct islow" "$corpus"/seq/*.jpg
add_case seq/mode0 "--mode 0" "--dct ifast" "$corpus"/seq/*.jpg
add_case seq/mode9 "--mode 9" "--dct ifast" "$corpus"/seq/*.jpg
for set in arith arith-prog; do
    add_case $set/mode1 "--mode 1" "--dct islow" "$corpus"/$set/*.jpg
    add_case $set/scale4 "--mode 1 --scale 4" "--dct islow --scale 4" "$corpus"/$set/*.jpg
    add_case $set/scale1 "--mode 1 --scale 1" "--dct islow --scale 1" "$corpus"/$set/*.jpg
done

cpu=$(sed -n 's/^model name[[:space:]]*:[[:space:]]*//p' /proc/cpuinfo 2>/dev/null | head -n1)
echo "# compare_peer $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "# machine: ${cpu:-unknown processor}, $(nproc) logical processors, load $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null)"
echo "# ours: $qeljpeg ($(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo 'no git'))"
echo "# peer: $peer"
echo "# rounds $rounds, iterations $iterations, corpus $corpus"
printf '%-18s %5s %10s %17s %10s %17s %7s %13s\n' case files ours_MP/s ours_spread peer_MP/s peer_spread ratio ratio_spread

field() { sed -n "s/^$1[[:space:]]*//p" <<<"$2" | tail -n1; }

failed=0
for c in "${cases[@]}"; do
    IFS='|' read -r name ours theirs files count <<<"$c"
    if [[ -n $only ]] && ! [[ $name =~ $only ]]; then continue; fi
    a="$(printf '%q' "$qeljpeg") bench $ours --iterations $iterations $files"
    b="$(printf '%q' "$peer") $theirs --iterations $iterations $files"
    if ! out=$("$compare" "$a" "$b" "$rounds" 2>&1); then
        printf '%s\n' "$out" >&2
        echo "compare_peer: $name failed" >&2
        failed=1
        continue
    fi
    [[ -n $log_dir ]] && printf '%s\n' "$out" >"$log_dir/${name//\//_}.txt"
    # "median A: X MP/s (lo..hi)"
    ma=$(field 'median A:' "$out")
    mb=$(field 'median B:' "$out")
    printf '%-18s %5s %10s %17s %10s %17s %7s %13s\n' "$name" "$count" \
        "${ma%% *}" "$(sed 's/.*(\(.*\))/\1/' <<<"$ma")" \
        "${mb%% *}" "$(sed 's/.*(\(.*\))/\1/' <<<"$mb")" \
        "$(field 'ratio:' "$out")" "$(field 'ratio spread:' "$out")"
done
exit $failed
