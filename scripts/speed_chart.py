#!/usr/bin/env python3
"""Bar chart of bench/compare_peer.sh output: for every case, our rate and the
peer's (median megapixels per second) side by side, each with its spread over
the rounds (min..max) as an error bar, and the ratio written above the pair.

usage: scripts/speed_chart.py [RESULTS] [-o docs/speed.png] [--title TEXT]

RESULTS is the saved output of bench/compare_peer.sh (standard input when
absent or '-'). Needs matplotlib (Debian: python3-matplotlib, installed by
scripts/deps.sh bench).
"""
import argparse
import sys


def parse(lines):
    """The '#' header lines and the rows of a compare_peer.sh output."""
    header, rows = [], []
    for line in lines:
        line = line.rstrip("\n")
        if line.startswith("#"):
            header.append(line.lstrip("# ").rstrip())
            continue
        f = line.split()
        if len(f) != 8 or f[0] == "case":
            continue
        try:
            rows.append({
                "case": f[0],
                "files": int(f[1]),
                "ours": float(f[2]),
                "ours_spread": tuple(float(x) for x in f[3].split("..")),
                "peer": float(f[4]),
                "peer_spread": tuple(float(x) for x in f[5].split("..")),
                "ratio": float(f[6]),
                "ratio_spread": tuple(float(x) for x in f[7].split("..")),
            })
        except ValueError:
            continue
    return header, rows


def error_bars(rows, key):
    """Distances from each median down to its minimum and up to its maximum."""
    low = [max(0.0, r[key] - r[key + "_spread"][0]) for r in rows]
    high = [max(0.0, r[key + "_spread"][1] - r[key]) for r in rows]
    return [low, high]


def draw(header, rows, out, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    x = range(len(rows))
    width = 0.38
    fig, ax = plt.subplots(figsize=(max(8.0, 0.85 * len(rows) + 2), 5.2), dpi=110)
    ours = ax.bar([i - width / 2 for i in x], [r["ours"] for r in rows], width,
                  yerr=error_bars(rows, "ours"), capsize=3, color="#2b6cb0", label="qeljpeg")
    peer = ax.bar([i + width / 2 for i in x], [r["peer"] for r in rows], width,
           yerr=error_bars(rows, "peer"), capsize=3, color="#a0aec0", label="peer (libjpeg-turbo)")
    top = max(max(r["ours_spread"][1], r["peer_spread"][1]) for r in rows)
    for i, r in enumerate(rows):
        lo, hi = r["ratio_spread"]
        ax.text(i, max(r["ours_spread"][1], r["peer_spread"][1]) + 0.02 * top,
                "%.2fx\n%.2f..%.2f" % (r["ratio"], lo, hi), ha="center", va="bottom", fontsize=7)
    ax.set_xticks(list(x))
    ax.set_xticklabels([r["case"] for r in rows], rotation=35, ha="right", fontsize=8)
    ax.set_ylabel("megapixels per second (median, bars: min..max)")
    ax.set_ylim(0, top * 1.2)
    # Upper right: the slow cases at the end leave room there above their labels.
    ax.legend(handles=[ours, peer], loc="upper right", fontsize=8)
    subtitle = " | ".join(h.split(", corpus")[0] for h in header if h.startswith(("compare_peer", "machine", "rounds")))
    ax.set_title(title + ("\n" + subtitle if subtitle else ""), fontsize=9)
    ax.grid(axis="y", alpha=0.3)
    fig.tight_layout()
    fig.savefig(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("results", nargs="?", default="-", help="compare_peer.sh output (default: standard input)")
    ap.add_argument("-o", "--output", default="docs/speed.png", help="PNG to write (default docs/speed.png)")
    ap.add_argument("--title", default="Decoding speed, qeljpeg against the peer (higher is better)")
    a = ap.parse_args()
    if a.results == "-":
        header, rows = parse(sys.stdin)
    else:
        with open(a.results) as f:
            header, rows = parse(f)
    if not rows:
        sys.exit("speed_chart: no result rows in the input")
    try:
        draw(header, rows, a.output, a.title)
    except ImportError:
        sys.exit("speed_chart: matplotlib is missing (Debian: apt-get install python3-matplotlib, "
                 "or scripts/deps.sh bench as root)")
    print("speed_chart: %d cases -> %s" % (len(rows), a.output))


if __name__ == "__main__":
    main()
