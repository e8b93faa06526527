#!/usr/bin/env python3
"""Accuracy of every transform mode against the accurate integer mode.

usage: mode_accuracy.py path/to/qeljpeg FIXTURES_DIR [--only seq,ext,rst,opt]
                        [--modes 0,2,3,...] [--cpu none,mmx,sse,sse2,avx2] [--jobs N]

Decodes every full-size sequential stream of the fixture set (manifest.json
entries of the chosen categories that are expected to decode) once with
mode 1 and once with each mode and processor level, and compares all planes
sample for sample. Mode 1 is the reference: it reproduces the fixture set's
reference planes exactly, including the large pictures whose references are
only checksums. Prints, per mode and processor level, the largest absolute
difference, the PSNR over the whole set (one mean squared error over every
sample of every plane) and the lowest PSNR of a single plane.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


def decode(cli, path, mode, cpu, out):
    cmd = [cli, 'decode', path, '-o', out, '--mode', str(mode), '--json']
    if cpu:
        cmd += ['--cpu', cpu]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if r.returncode != 0:
        raise RuntimeError('%s: exit %d' % (' '.join(cmd), r.returncode))
    info = json.loads(r.stdout.decode(errors='replace').strip().splitlines()[-1])
    with open(out, 'rb') as f:
        data = f.read()
    os.remove(out)
    planes, off = [], 0
    for p in info['planes']:
        n = p['width'] * p['height']
        planes.append(data[off:off + n])
        off += n
    return planes


def compare(ref, got):
    """-> [(sum of squares, samples, max diff)] per plane."""
    out = []
    for a, b in zip(ref, got):
        if len(a) != len(b):
            raise RuntimeError('plane sizes differ: %d vs %d' % (len(a), len(b)))
        sse, mx = 0, 0
        if a != b:
            # Histogram of differences keeps this fast on large planes.
            hist = {}
            for x, y in zip(a, b):
                if x != y:
                    d = abs(x - y)
                    hist[d] = hist.get(d, 0) + 1
            sse = sum(d * d * n for d, n in hist.items())
            mx = max(hist)
        out.append((sse, len(a), mx))
    return out


def psnr(sse, n):
    return 99.0 if sse == 0 else 10 * math.log10(255.0 * 255.0 * n / sse)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('cli')
    ap.add_argument('fixtures')
    ap.add_argument('--only', default='seq,ext,rst,opt')
    ap.add_argument('--modes', default='0,2,3,6,7,8,9,10,11,12,13,14')
    ap.add_argument('--cpu', default='avx2', help='processor levels, comma separated (none, mmx, sse, sse2, avx2)')
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 4)
    args = ap.parse_args()

    cats = set(args.only.split(','))
    modes = [int(m) for m in args.modes.split(',')]
    cpus = args.cpu.split(',')
    manifest = json.load(open(os.path.join(args.fixtures, 'manifest.json')))
    files = [e['file'] for e in manifest['entries'] if e['category'] in cats and e.get('expect') == 'decode']
    tmp = tempfile.mkdtemp(prefix='modeacc')

    def one(job):
        idx, f = job
        path = os.path.join(args.fixtures, f)
        ref = decode(args.cli, path, 1, None, os.path.join(tmp, 'r%d.yuv' % idx))
        res = {}
        for cpu in cpus:
            for m in modes:
                got = decode(args.cli, path, m, cpu, os.path.join(tmp, 'g%d.yuv' % idx))
                res[(m, cpu)] = compare(ref, got)
        return f, res

    totals = {}
    with ThreadPoolExecutor(args.jobs) as ex:
        for f, res in ex.map(one, enumerate(files)):
            for key, planes in res.items():
                t = totals.setdefault(key, [0, 0, 0, 99.0, ''])
                for sse, n, mx in planes:
                    t[0] += sse
                    t[1] += n
                    t[2] = max(t[2], mx)
                    p = psnr(sse, n)
                    if p < t[3]:
                        t[3], t[4] = p, f
    os.rmdir(tmp)
    print('%d streams (%s), %d samples per mode' % (len(files), args.only, totals[(modes[0], cpus[0])][1]))
    print('%-5s %-5s %8s %10s %12s  %s' % ('mode', 'cpu', 'max|d|', 'PSNR dB', 'worst plane', 'worst stream'))
    for m in modes:
        for cpu in cpus:
            sse, n, mx, worst, wf = totals[(m, cpu)]
            print('%-5d %-5s %8d %10.2f %12.2f  %s' % (m, cpu, mx, psnr(sse, n), worst, wf))
    return 0


if __name__ == '__main__':
    sys.exit(main())
