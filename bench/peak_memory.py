#!/usr/bin/env python3
"""Peak resident memory of one decode, ours against the peer decoder's.

usage: bench/peak_memory.py [--qeljpeg build/qeljpeg] [--held-by TOOL] [--peer-bin build/bench-bin]
                            [--tiny tests/data/gray_17x17.jpg] [--repeat N] FILE...

For every FILE, `qeljpeg bench --iterations 1 FILE` and `peer_bench
--iterations 1 FILE` run under /usr/bin/time -v and their maximum resident
set sizes are read (the median of --repeat runs, default 3: single
runs vary by about 0.1 MB). What each tool holds besides its decoder is taken off:
  - the tool's own start-up size: its peak on the tiny picture;
  - the compressed stream;
  - the planes: ours as `bench --verbose` reports them (the tool's planes
    are padded for every scale and stride; --held-by asks another build of
    the tool, for one whose bench does not report them), the peer's as whole-picture
    planes of every component rounded up to whole MCUs.
What is left is the memory of the decoding itself. Prints one row per file
with both peaks and both remainders in MB (10^6 bytes) and ours minus the
peer's. Relative paths are taken from the repository root.
"""
import argparse
import os
import re
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def from_repo(path):
    return path if os.path.isabs(path) else os.path.join(REPO, path)


def peak_kib(cmd, repeat=1):
    """Maximum resident set size (KiB, the median of `repeat` runs) and standard output of a command."""
    if repeat > 1:
        runs = sorted(peak_kib(cmd)[0] for _ in range(repeat))
        return runs[len(runs) // 2], ""
    r = subprocess.run(["/usr/bin/time", "-v"] + cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("peak_memory: failed (%d): %s\n%s" % (r.returncode, " ".join(cmd), r.stderr))
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    if not m:
        sys.exit("peak_memory: no resident size from /usr/bin/time for " + " ".join(cmd))
    return int(m.group(1)), r.stdout


def frame_header(data):
    """(width, height, [(h, v), ...]) of the first frame header after the SOI."""
    i = 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        m = data[i + 1]
        if m == 0xFF or m == 0x00 or 0xD0 <= m <= 0xD8:
            i += 1 if m == 0xFF else 2
            continue
        seg = (data[i + 2] << 8) | data[i + 3]
        if 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC):
            p = i + 4
            height = (data[p + 1] << 8) | data[p + 2]
            width = (data[p + 3] << 8) | data[p + 4]
            n = data[p + 5]
            comps = [(data[p + 7 + 3 * c] >> 4, data[p + 7 + 3 * c] & 15) for c in range(n)]
            return width, height, comps
        i += 2 + seg
    sys.exit("peak_memory: no frame header")


def whole_mcu_planes(path):
    """Bytes of every component's plane, whole MCUs, at full size."""
    with open(path, "rb") as f:
        width, height, comps = frame_header(f.read())
    hmax = max(h for h, _ in comps)
    vmax = max(v for _, v in comps)
    cols = -(-width // (8 * hmax))
    rows = -(-height // (8 * vmax))
    return sum(cols * 8 * h * rows * 8 * v for h, v in comps)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--qeljpeg", default="build/qeljpeg")
    ap.add_argument("--held-by", help="tool whose bench --verbose reports the bytes held (default --qeljpeg)")
    ap.add_argument("--peer-bin", default="build/bench-bin")
    ap.add_argument("--tiny", default="tests/data/gray_17x17.jpg")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each measurement, the median taken")
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    ours = from_repo(a.qeljpeg)
    peer = os.path.join(from_repo(a.peer_bin), "peer_bench")
    held_by = from_repo(a.held_by) if a.held_by else ours
    tiny = from_repo(a.tiny)
    n = max(1, a.repeat)
    ours_base, _ = peak_kib([ours, "bench", "--iterations", "1", tiny], n)
    peer_base, _ = peak_kib([peer, "--iterations", "1", tiny], n)
    print("# start-up peaks on %s: ours %d KiB, peer %d KiB" % (os.path.basename(tiny), ours_base, peer_base))
    print("%-34s %9s %9s %9s %9s %8s" % ("file", "ours_MB", "peer_MB", "ours_dec", "peer_dec", "diff_MB"))
    for path in a.files:
        ours_kib, _ = peak_kib([ours, "bench", "--iterations", "1", path], n)
        _, out = peak_kib([held_by, "bench", "--iterations", "1", "--verbose", path])
        m = re.search(r"held: (\d+) stream bytes, (\d+) plane bytes", out)
        if not m:
            sys.exit("peak_memory: bench --verbose reported no 'held:' line")
        ours_held = int(m.group(1)) + int(m.group(2))
        peer_kib, _ = peak_kib([peer, "--iterations", "1", path], n)
        peer_held = os.path.getsize(path) + whole_mcu_planes(path)
        ours_dec = (ours_kib - ours_base) * 1024 - ours_held
        peer_dec = (peer_kib - peer_base) * 1024 - peer_held
        name = os.path.basename(os.path.dirname(path)) + "/" + os.path.basename(path)
        print("%-34s %9.2f %9.2f %9.2f %9.2f %+8.2f" % (name, ours_kib * 1024 / 1e6, peer_kib * 1024 / 1e6,
                                                         ours_dec / 1e6, peer_dec / 1e6,
                                                         (ours_dec - peer_dec) / 1e6))


if __name__ == "__main__":
    main()
