#!/usr/bin/env python3
"""Reports every stream of the shared fixture set through `qeljpeg info --json`
and `qeljpeg parse --json` and compares size, coding process and picture type
with what the stream's headers call for.

The expected picture type is worked out here from the manifest's header
summary with an independent reading of the classification rules, so a fault
in the library's table shows as a mismatch. usage: fixture_sweep.py QELJPEG FIXTURES
"""
import json
import os
import subprocess
import sys

CODING = {0: 0, 1: 1, 2: 2, 3: 3, 9: 9, 10: 10, 55: 16}
REFUSED_SOF = {5, 6, 7, 11, 13, 14, 15}


def pre_frame_segments(data):
    """Markers and payloads before the first frame header."""
    out, i = [], data.find(b'\xff\xd8')
    if i < 0:
        return out
    i += 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        code = data[i + 1]
        if code in (0xFF, 0x00) or 0xD0 <= code <= 0xD9:
            i += 1 if code == 0xFF else 2
            continue
        length = (data[i + 2] << 8) | data[i + 3]
        out.append((code, data[i + 4:i + 2 + length]))
        if 0xC0 <= code <= 0xCF and code not in (0xC4, 0xC8, 0xCC) or code == 0xF7:
            break
        i += 2 + length
    return out


def reduce_id(ident):
    if ident & 0xD0D0D0D0 == 0:
        ident -= (ident >> 1) & 0x78787878
    if ident & 0x0D0D0D0D == 0:
        ident -= (ident >> 1) & 0x07878787
    return ident


def expected_type(e, segs, parser):
    """Picture type the library should report, or None when it refuses."""
    comps = e['components']
    p = e['precision']
    nf = len(comps)
    lossless = e['sof'] in (3, 55)
    ls = e['sof'] == 55
    adobe = [pl for c, pl in segs if c == 0xEE and pl[:5] == b'Adobe' and len(pl) >= 12]
    itu = any(c == 0xFE and pl in (b'CS=ITU601', b'CS=ITU601\n') for c, pl in segs)
    marker = bool(adobe) and not parser
    transform = adobe[-1][11] if marker else (0 if parser else -1)
    ids = [c['id'] for c in comps]
    if nf == 4 and ids == [ord(x) for x in 'CMYK']:
        transform = 0
    rgb = lossless and nf in (3, 4) and all(c['h'] == 1 and c['v'] == 1 for c in comps)
    rgb_ids = ids[:3] == [ord('R'), ord('G'), ord('B')]
    eight = p <= 8
    rng = lambda itu_t, full: itu_t if itu else full
    ident = 0
    for i, c in enumerate(comps):
        ident |= (c['h'] << (28 - 8 * i)) | (c['v'] << (24 - 8 * i))
    ident = reduce_id(ident)
    t = None
    if ident in (0x11000000, 0x13000000, 0x14000000, 0x31000000, 0x33000000, 0x34000000,
                 0x41000000, 0x43000000, 0x44000000):
        t = 6 if eight else None
    elif ident in (0x22111100, 0x23111100, 0x24111100):
        t = rng(0, 1) if eight else None
    elif ident == 0x42111100:
        t = rng(16, 17) if eight else None
    elif ident == 0x21111100:
        t = (13 if rgb_ids else rng(2, 3)) if eight else None
    elif ident in (0x22121100, 0x22111200):
        t = rng(2, 3) if eight else None
    elif ident in (0x12111100, 0x22211100, 0x22112100, 0x14121200):
        t = (13 if rgb_ids else rng(7, 8)) if eight else None
    elif ident == 0x14111100:
        t = 13 if rgb_ids and eight else None
    elif ident == 0x12111200:
        t = rng(20, 21) if eight else None
    elif ident == 0x41111100:
        t = rng(14, 15) if eight else None
    elif ident in (0x12121100, 0x21211100, 0x22122100, 0x22211200, 0x22221100, 0x22112200,
                   0x11222200, 0x31111100):
        t = rng(4, 5) if eight else None
    elif ident in (0x11111100, 0x22222200, 0x33333300, 0x44444400):
        if rgb:
            t = 11 if p <= 9 else None
        elif rgb_ids:
            t = 13 if eight else None
        elif not marker:
            t = rng(4, 5) if eight else None
        elif transform == 0:
            t = 13
        else:
            t = rng(4, 5) if eight else None
    elif ident == 0x11111111:
        if rgb:
            t = None
        elif transform == 2:
            t = 10
        elif transform == 0 and eight:
            t = 9
    elif ident in (0x22111111, 0x22111122):
        if eight:
            t = 9 if transform == 0 else 10 if transform == 2 else rng(22, 23)
    if t is not None and not lossless and p > 8:
        t = None
    if t is not None and ls:
        t = 12 if nf == 3 else (6 if nf == 1 and eight else None)
    if t is not None and ((ls and nf >= 2 and not rgb) or (not ls and t == 14)):
        t = None
    return t


def run(tool, cmd, path):
    r = subprocess.run([tool, cmd, path, '--json'], capture_output=True, text=True, timeout=30)
    lines = [l for l in r.stdout.splitlines() if l.startswith('{')]
    if not lines:
        return {'status': 'no json', 'exit': r.returncode}
    return json.loads(lines[-1])


def main():
    tool, fixtures = sys.argv[1], sys.argv[2]
    manifest = json.load(open(os.path.join(fixtures, 'manifest.json')))['entries']
    failures = []
    for e in manifest:
        path = os.path.join(fixtures, e['file'])
        data = open(path, 'rb').read()
        segs = pre_frame_segments(data)
        for cmd in ('info', 'parse'):
            got = run(tool, cmd, path)
            if e['sof'] is None or e['width'] in (None, 0) or e['sof'] in REFUSED_SOF:
                if got.get('status', 0) >= 0:
                    failures.append('%s %s: accepted a stream without a usable frame: %s' % (cmd, e['file'], got))
                continue
            exp_type = expected_type(e, segs, cmd == 'parse')
            if exp_type is None or any(c['h'] == 0 or c['v'] == 0 or c['tq'] > 3 for c in e['components']):
                if got.get('status', 0) >= 0:
                    failures.append('%s %s: expected a refusal, got %s' % (cmd, e['file'], got))
                continue
            want = {'status': 0, 'width': e['width'], 'height': e['height'],
                    'coding_type': CODING[e['sof']], 'jpeg_type': exp_type, 'bits': e['precision']}
            diff = {k: (got.get(k), v) for k, v in want.items() if got.get(k) != v}
            if diff:
                failures.append('%s %s: %s' % (cmd, e['file'], diff))
    for f in failures:
        print(f)
    print('%d streams, %d mismatches' % (len(manifest), len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
