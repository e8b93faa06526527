#!/usr/bin/env python3
"""Checks the tool's other output paths against its memory-plane output on
every stream of the fixture set.

usage: tool_output_sweep.py [--jobs N] QELJPEG FIXTURES

For each stream (mode 1, full size) the planes written through the library's
file output (`decode --via-file`) must be the memory planes' bytes, each plane
cut to the picture's whole samples; `decode --md5` must print the md5 of each
memory plane; `decode -o - --format yuv` must write the .yuv file's bytes.
A stream the memory path refuses must be refused through the file output with
the same status. The one refusal of the file output itself: JPEG-LS pictures
whose components come in separate scans. Exit status 0 only when all agree.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


def run(cli, args, timeout=60):
    r = subprocess.run([cli] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return r.returncode, r.stdout, r.stderr.decode(errors='replace')


def last_json(text):
    for line in reversed(text.decode(errors='replace').splitlines() if isinstance(text, bytes) else
                         text.splitlines()):
        if line.strip().startswith('{'):
            return json.loads(line)
    return None


def planes(report, data):
    out, off = [], 0
    for p in report['planes']:
        w, h = p['stride'], p['height']
        out.append((w, h, data[off:off + w * h]))
        off += w * h
    return out if off == len(data) else None


def crop(plane, w, cw, ch):
    return b''.join(plane[y * w:y * w + cw] for y in range(ch))


def file_output_refuses(entry, path):
    """A JPEG-LS picture of several components whose first scan holds one of them."""
    if entry.get('sof') != 55 or len(entry.get('components', [])) < 2:
        return False
    data = open(path, 'rb').read()
    sos = data.find(b'\xff\xda')  # nothing before the first scan is byte-stuffed
    return sos >= 0 and sos + 4 < len(data) and data[sos + 4] == 1


def check(cli, entry, path, tmp, idx):
    """-> (kind, problem or None); kind is 'same', 'refused alike', 'file output refuses'."""
    mem, via = os.path.join(tmp, 'm%d.yuv' % idx), os.path.join(tmp, 'v%d.yuv' % idx)
    try:
        rc_m, out_m, err_m = run(cli, ['decode', path, '-o', mem, '--mode', '1', '--json'])
        rc_v, out_v, err_v = run(cli, ['decode', path, '-o', via, '--mode', '1', '--json', '--via-file'])
        jm, jv = last_json(out_m), last_json(out_v)
        if jm is None or jv is None or rc_m < 0 or rc_v < 0:
            return 'same', 'exit %d / %d without a report' % (rc_m, rc_v)
        if rc_m != 0:
            if (rc_v, jv.get('status')) != (rc_m, jm.get('status')) or os.path.exists(via):
                return 'refused alike', 'memory: exit %d status %s, file output: exit %d status %s' % (
                    rc_m, jm.get('status'), rc_v, jv.get('status'))
            return 'refused alike', None
        if file_output_refuses(entry, path):
            if (rc_v, jv.get('status')) != (1, -127):
                return 'file output refuses', 'expected status -127, got exit %d %s' % (rc_v, jv.get('status'))
            return 'file output refuses', None
        if rc_v != 0:
            return 'same', 'file output: exit %d: %s' % (rc_v, err_v.strip()[-200:])
        data_m = open(mem, 'rb').read()
        pm, pv = planes(jm, data_m), planes(jv, open(via, 'rb').read())
        if pm is None or pv is None or len(pm) != len(pv):
            return 'same', 'plane layout differs from the output size'
        for i, ((mw, mh, m), (vw, vh, v)) in enumerate(zip(pm, pv)):
            if not (mw - 1 <= vw <= mw and mh - 1 <= vh <= mh):
                return 'same', 'plane %d: %dx%d through the file, %dx%d in memory' % (i, vw, vh, mw, mh)
            if crop(m, mw, vw, vh) != v:
                return 'same', 'plane %d: bytes differ' % i
        rc, out, err = run(cli, ['decode', path, '--md5', '--mode', '1', '--json'])
        sums = [p.get('md5') for p in (last_json(out) or {}).get('planes', [])]
        if rc != 0 or sums != [hashlib.md5(p).hexdigest() for _, _, p in pm]:
            return 'same', '--md5 differs from the planes (exit %d)' % rc
        rc, out, err = run(cli, ['decode', path, '-o', '-', '--format', 'yuv', '--mode', '1'])
        if rc != 0 or out != data_m:
            return 'same', '-o - differs from the .yuv file (exit %d)' % rc
        return 'same', None
    finally:
        for p in (mem, via):
            if os.path.exists(p):
                os.remove(p)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('cli')
    ap.add_argument('fixtures')
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 2)
    args = ap.parse_args()
    manifest = json.load(open(os.path.join(args.fixtures, 'manifest.json')))
    corpus = os.path.join(args.fixtures, manifest.get('corpus') or '')
    entries = manifest['entries']
    counts, problems = {}, []
    with tempfile.TemporaryDirectory(prefix='tool-output-sweep-') as tmp:
        with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as ex:
            futs = [ex.submit(check, args.cli, e, os.path.join(corpus, e['file']), tmp, i)
                    for i, e in enumerate(entries)]
            for e, f in zip(entries, futs):
                kind, problem = f.result()
                if problem:
                    problems.append('%s: %s' % (e['file'], problem))
                else:
                    counts[kind] = counts.get(kind, 0) + 1
    for p in problems:
        print('FAIL ' + p)
    print('%d streams: %d same bytes through the file output, --md5 and -o -; %d refused alike; '
          '%d refused by the file output (JPEG-LS in separate scans); %d failed' % (
              len(entries), counts.get('same', 0), counts.get('refused alike', 0),
              counts.get('file output refuses', 0), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
