#!/usr/bin/env python3
"""Tests of the qeljpeg command-line tool.

usage: tool_test.py path/to/qeljpeg path/to/tests/data [unittest options]

The streams and reference planes under data/tool/ are copies of small streams
of the shared fixture set; the references are tightly packed planes in
component order (for the lossless RGB stream: one packed plane, bytes B, G, R).
data/sample.jpg is used when present.
"""
import hashlib
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

if len(sys.argv) < 3:
    sys.exit(__doc__)
QELJPEG, DATA = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])


def tool_file(name):
    return os.path.join(DATA, 'tool', name)


def run(*args):
    r = subprocess.run([QELJPEG] + [str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=60)
    return r.returncode, r.stdout.decode(errors='replace'), r.stderr.decode(errors='replace')


def run_binary(*args, stdout=subprocess.PIPE):
    """-> (exit status, standard output as bytes, standard error as text)."""
    r = subprocess.run([QELJPEG] + [str(a) for a in args], stdout=stdout, stderr=subprocess.PIPE, timeout=60)
    return r.returncode, r.stdout, r.stderr.decode(errors='replace')


def last_json(stdout):
    """The last stdout line that is a JSON object (the library may print before it)."""
    lines = [l.strip() for l in stdout.splitlines() if l.strip()]
    assert lines and lines[-1].startswith('{'), 'JSON is not the last line of stdout: %r' % stdout[-300:]
    return json.loads(lines[-1])


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def split_planes(data, sizes):
    planes, off = [], 0
    for w, h in sizes:
        planes.append(data[off:off + w * h])
        off += w * h
    assert off == len(data), 'reference holds %d bytes, planes %d' % (len(data), off)
    return planes


def crop(plane, w, h, cw, ch):
    return b''.join(plane[y * w:y * w + cw] for y in range(ch))


def png_decode(data):
    """Minimal PNG reader for 8-bit gray / RGB without interlace -> (w, h, channels, rows)."""
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG file'
    pos, idat, ihdr = 8, b'', None
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            ihdr = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    w, h, depth, colour, _, _, interlace = ihdr
    assert depth == 8 and interlace == 0 and colour in (0, 2)
    ch = 1 if colour == 0 else 3
    raw = zlib.decompress(idat)
    stride = w * ch
    rows, prev = [], bytearray(stride)
    for y in range(h):
        ft = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - ch] if x >= ch else 0
            b = prev[x]
            c = prev[x - ch] if x >= ch else 0
            if ft == 1:
                line[x] = (line[x] + a) & 255
            elif ft == 2:
                line[x] = (line[x] + b) & 255
            elif ft == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif ft == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, ch, rows


class TmpDirTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix='qeljpeg-test-')
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def out(self, name):
        return os.path.join(self.tmp, name)


S420 = tool_file('s420_100x75.jpg')
S420_SIZES = [(100, 75), (50, 38), (50, 38)]
S420_SIZES_SCALE4 = [(50, 38), (25, 19), (25, 19)]
GRAY = tool_file('gray_16x16.jpg')
S411 = tool_file('s411_16x16.jpg')
S422 = tool_file('s422_17x17.jpg')
SOF5 = tool_file('sof5_420_100x75.jpg')
EXIF = tool_file('exif_com_420_100x75.jpg')
RGB_LOSSLESS = tool_file('rgb_p6_7x9.jpg')
CMYK = tool_file('cmyk_17x17.jpg')


class UsageTest(TmpDirTest):
    COMMANDS = ['version', 'info', 'parse', 'exif', 'decode', 'bench']

    def test_help_of_every_command(self):
        for cmd in self.COMMANDS:
            rc, out, err = run(cmd, '--help')
            self.assertEqual(rc, 0, cmd)
            self.assertIn('usage: qeljpeg ' + cmd, out, cmd)
            self.assertIn('Exit status: 0 success, 1 ', out, cmd)
        for cmd, options in (('decode', ['-o, --output OUT', '--format F', '--md5', '--via-file', '--mode N',
                                          '--scale N', '--out-type N', '--stride', '--cpu LEVEL', '--json']),
                             ('bench', ['--threads N', '--iterations K', '--mode N', '--scale N', '--cpu LEVEL',
                                        '-v, --verbose']),
                             ('exif', ['-o, --output OUT']), ('info', ['--json']), ('parse', ['--json'])):
            _, out, _ = run(cmd, '--help')
            for option in options:
                self.assertIn(option, out, cmd)
        rc, out, _ = run('--help')
        self.assertEqual(rc, 0)
        for cmd in self.COMMANDS:
            self.assertIn(cmd, out)

    def test_usage_errors_exit_2_with_usage_on_stderr(self):
        yuv = self.out('x.yuv')
        cases = [
            [],
            ['frobnicate'],
            ['info'],
            ['info', S420, S420],
            ['info', S420, '--bogus'],
            ['parse', S420, '-x'],
            ['version', 'extra'],
            ['exif', S420],
            ['decode', S420],
            ['decode', S420, '-o'],
            ['decode', S420, '-o', self.out('x.bmp')],
            ['decode', S420, '-o', self.out('noext')],
            ['decode', S420, '-o', yuv, '--scale', 'four'],
            ['decode', S420, '-o', yuv, '--mode', '1.5'],
            ['decode', S420, '-o', yuv, '--cpu', 'sse5'],
            ['decode', S420, '-o', yuv, '--stride', '1,2,3,4,5'],
            ['decode', S420, '-o', yuv, '--stride', '100,,50'],
            ['decode', S420, '-o', yuv, '--json=yes'],
            ['bench'],
            ['bench', '--iterations', '0', S420],
            ['bench', '--iterations', S420],
            # standard output takes the sample formats only, named by --format
            ['decode', S420, '-o', '-'],
            ['decode', S420, '-o', '-', '--format', 'png'],
            ['decode', S420, '-o', '-', '--format', 'bmp'],
            ['decode', S420, '-o', yuv, '--format', 'tiff'],
            # --md5 writes no file
            ['decode', S420, '--md5', '-o', yuv],
            ['decode', S420, '--md5', '--format', 'yuv'],
            ['bench', '--threads', '0', S420],
            ['bench', '--threads', '257', S420],
            ['bench', '--threads', 'two', S420],
            ['bench', '--threads', '-1', S420],
        ]
        for args in cases:
            rc, out, err = run(*args)
            self.assertEqual(rc, 2, args)
            self.assertIn('usage: qeljpeg', err, args)
            self.assertFalse(os.path.exists(yuv), args)


class VersionTest(unittest.TestCase):
    def test_version(self):
        rc, out, _ = run('version')
        self.assertEqual(rc, 0)
        self.assertIn('0x4000000', out)
        self.assertIn('67108864', out)
        self.assertIn('799200', out)


class InfoTest(TmpDirTest):
    # stream -> (width, height, jpeg_type, coding_type, bits)
    EXPECT = {
        S420: (100, 75, 1, 0, 8),
        GRAY: (16, 16, 6, 0, 8),
        S411: (16, 16, 15, 0, 8),
        EXIF: (100, 75, 1, 0, 8),
        CMYK: (17, 17, 9, 0, 8),
        RGB_LOSSLESS: (7, 9, 11, 3, 8),
    }
    KEYS = ('width', 'height', 'jpeg_type', 'coding_type', 'bits')

    def test_info_and_parse_json(self):
        for path, want in self.EXPECT.items():
            for cmd in ('info', 'parse'):
                rc, out, err = run(cmd, path, '--json')
                self.assertEqual(rc, 0, (cmd, path, err))
                j = last_json(out)
                self.assertEqual(j['status'], 0, (cmd, path))
                self.assertEqual(tuple(j[k] for k in self.KEYS), want, (cmd, path))

    def test_info_plain_line(self):
        rc, out, _ = run('info', S420)
        self.assertEqual(rc, 0)
        self.assertIn('width=100 height=75 jpeg_type=1 (YUV420) coding_type=0 (baseline) bits=8', out)
        rc, out, _ = run('parse', RGB_LOSSLESS)
        self.assertEqual(rc, 0)
        self.assertIn('width=7 height=9 jpeg_type=11 (BGR24) coding_type=3 (lossless) bits=8', out)

    def test_bundled_sample(self):
        sample = os.path.join(DATA, 'sample.jpg')
        if not os.path.exists(sample):
            self.skipTest('no sample.jpg')
        rc, out, err = run('info', sample, '--json')
        self.assertEqual(rc, 0, err)
        info = last_json(out)
        rc, out, err = run('parse', sample, '--json')
        self.assertEqual(rc, 0, err)
        parsed = last_json(out)
        self.assertEqual(info['status'], 0)
        self.assertGreater(info['width'], 0)
        self.assertGreater(info['height'], 0)
        self.assertEqual([info[k] for k in self.KEYS], [parsed[k] for k in self.KEYS])

    def test_missing_file(self):
        missing = self.out('does-not-exist.jpg')
        for args in (['info', missing], ['parse', missing], ['decode', missing, '-o', self.out('x.yuv')],
                     ['exif', missing, '-o', self.out('x.bin')], ['bench', missing]):
            rc, out, err = run(*args)
            self.assertEqual(rc, 1, args)
            self.assertIn(missing, err, args)
        rc, out, _ = run('info', missing, '--json')
        j = last_json(out)
        self.assertIn('error', j)
        self.assertEqual((j['width'], j['height']), (0, 0))

    def test_refused_stream(self):
        rc, out, err = run('info', SOF5)
        self.assertEqual(rc, 1)
        self.assertIn('error: -1001 (unsupported coding process or picture format)', err)
        rc, out, err = run('info', SOF5, '--json')
        self.assertEqual(rc, 1)
        j = last_json(out)
        self.assertEqual(j['status'], -1001)
        self.assertTrue(j['error'])
        self.assertEqual((j['width'], j['height']), (0, 0))
        rc, out, err = run('parse', SOF5, '--json')
        self.assertEqual(rc, 1)
        self.assertLess(last_json(out)['status'], 0)


class ExifTest(TmpDirTest):
    def test_copies_exif_bytes(self):
        dest = self.out('exif.bin')
        rc, out, err = run('exif', EXIF, '-o', dest)
        self.assertEqual(rc, 0, err)
        data = read(dest)
        self.assertEqual(len(data), 46)
        self.assertEqual(hashlib.md5(data).hexdigest(), 'a4793a3defaeb0656aabf883cd20d6d6')

    def test_no_exif(self):
        dest = self.out('exif.bin')
        rc, out, err = run('exif', S420, '-o', dest)
        self.assertEqual(rc, 1)
        self.assertIn('no Exif', err)
        self.assertFalse(os.path.exists(dest))


class DecodeTest(TmpDirTest):
    def decode(self, src, name, *extra):
        dest = self.out(name)
        rc, out, err = run('decode', src, '-o', dest, *extra, '--json')
        self.assertEqual(rc, 0, err + out[-500:])
        j = last_json(out)
        return j, read(dest)

    def assert_planes(self, j, sizes):
        self.assertEqual([(p['width'], p['height']) for p in j['planes']], sizes)
        self.assertEqual([p['stride'] for p in j['planes']], [w for w, _ in sizes])

    def test_yuv_full_size_matches_reference(self):
        ref = read(tool_file('s420_100x75.s8.yuv'))
        for cpu in (None, 'none', 'mmx', 'sse', 'sse2', 'avx2'):
            extra = ['--cpu', cpu] if cpu else []
            j, data = self.decode(S420, 'o.yuv', '--mode', '1', *extra)
            self.assertGreater(j['status'], 0)
            self.assertEqual((j['width'], j['height'], j['bits'], j['jpeg_type'], j['coding_type']),
                             (100, 75, 8, 1, 0))
            self.assertEqual((j['out_type'], j['down_sample']), (5, 8))
            self.assert_planes(j, S420_SIZES)
            self.assertEqual(data, ref, cpu)

    def test_yuv_every_scale_matches_reference(self):
        # (stream, scale) -> plane sizes of the reference; odd sizes round up
        cases = [
            (S420, 4, S420_SIZES_SCALE4, 's420_100x75.s4.yuv'),
            (S422, 8, [(17, 17), (9, 17), (9, 17)], 's422_17x17.s8.yuv'),
            (S422, 1, [(3, 3), (2, 3), (2, 3)], 's422_17x17.s1.yuv'),
            (S422, 2, [(5, 5), (3, 5), (3, 5)], 's422_17x17.s2.yuv'),
            (S422, 3, [(7, 7), (4, 7), (4, 7)], 's422_17x17.s3.yuv'),
            (S422, 4, [(9, 9), (5, 9), (5, 9)], 's422_17x17.s4.yuv'),
            (S422, 5, [(11, 11), (6, 11), (6, 11)], 's422_17x17.s5.yuv'),
            (S422, 16, [(34, 34), (18, 34), (18, 34)], 's422_17x17.s16.yuv'),
        ]
        for src, scale, sizes, ref in cases:
            with self.subTest(src=os.path.basename(src), scale=scale):
                j, data = self.decode(src, 'o.yuv', '--mode', '1', '--scale', str(scale))
                self.assertEqual((j['width'], j['height'], j['down_sample']), sizes[0] + (scale,))
                self.assert_planes(j, sizes)
                self.assertEqual(data, read(tool_file(ref)))

    def test_tight_strides(self):
        # Rows as long as the picture: the library clips at the picture's
        # edge, so chroma has 75 / 2 rows.
        j, data = self.decode(S420, 'o.yuv', '--stride', '100,50,50')
        self.assert_planes(j, [(100, 75), (50, 37), (50, 37)])
        ref = split_planes(read(tool_file('s420_100x75.s8.yuv')), S420_SIZES)
        got = split_planes(data, [(100, 75), (50, 37), (50, 37)])
        self.assertEqual(got[0], ref[0])
        for i in (1, 2):
            self.assertEqual(got[i], crop(ref[i], 50, 38, 50, 37))

    def test_output_types(self):
        # out type 1 on a 4:2:0 picture: same planes, reported type 0
        j, data = self.decode(S420, 'o.yuv', '--out-type', '1')
        self.assertEqual((j['out_type'], j['jpeg_type']), (1, 0))
        self.assert_planes(j, S420_SIZES)
        self.assertEqual(data, read(tool_file('s420_100x75.s8.yuv')))
        # out type 1 on 4:2:2: chroma keeps the even rows, and only the
        # columns of the decoder's own plane (17 / 2)
        j, data = self.decode(S422, 'o.yuv', '--out-type', '1')
        self.assertEqual(j['out_type'], 1)
        self.assert_planes(j, [(17, 17), (8, 8), (8, 8)])
        ref = split_planes(read(tool_file('s422_17x17.s8.yuv')), [(17, 17), (9, 17), (9, 17)])
        got = split_planes(data, [(17, 17), (8, 8), (8, 8)])
        self.assertEqual(got[0], ref[0])
        for i in (1, 2):
            self.assertEqual(got[i], b''.join(ref[i][2 * y * 9:2 * y * 9 + 8] for y in range(8)))
        # gray: type 3 accepted, type 1 replaced by the own layout
        for requested, used in (('3', 3), ('1', 5), ('4', 5)):
            j, data = self.decode(GRAY, 'o.yuv', '--out-type', requested)
            self.assertEqual(j['out_type'], used, requested)
            self.assert_planes(j, [(16, 16)])
            self.assertEqual(data, read(tool_file('gray_16x16.s8.yuv')))

    def test_packed_lossless(self):
        j, data = self.decode(RGB_LOSSLESS, 'o.yuv')
        self.assertEqual((j['width'], j['height'], j['jpeg_type'], j['coding_type']), (7, 9, 11, 3))
        self.assertEqual([(p['width'], p['height'], p['stride']) for p in j['planes']], [(7, 9, 21)])
        ref = read(tool_file('rgb_p6_7x9.s8.yuv'))
        self.assertEqual(data, ref)
        # packed B, G, R bytes become R, G, B pixels of the preview
        self.decode(RGB_LOSSLESS, 'rgb.png')
        w, h, ch, rows = png_decode(read(self.out('rgb.png')))
        self.assertEqual((w, h, ch), (7, 9, 3))
        swapped = bytearray(len(ref))
        swapped[0::3], swapped[1::3], swapped[2::3] = ref[2::3], ref[1::3], ref[0::3]
        self.assertEqual(b''.join(rows), bytes(swapped))
        # no gray plane and no y4m layout for packed RGB
        for name, word in (('o.pgm', 'gray plane'), ('o.y4m', 'y4m')):
            rc, out, err = run('decode', RGB_LOSSLESS, '-o', self.out(name))
            self.assertEqual(rc, 1, name)
            self.assertIn(word, err, name)

    def test_y4m(self):
        ref = read(tool_file('s420_100x75.s8.yuv'))
        _, data = self.decode(S420, 'o.y4m')
        header = b'YUV4MPEG2 W100 H75 '
        self.assertTrue(data.startswith(header), data[:40])
        head, frame = data.split(b'\nFRAME\n', 1)
        self.assertIn(b' C420jpeg', head)
        self.assertEqual(frame, ref)
        _, data = self.decode(S422, 'o.y4m')
        head, frame = data.split(b'\nFRAME\n', 1)
        self.assertTrue(head.startswith(b'YUV4MPEG2 W17 H17 '), head)
        self.assertIn(b' C422', head)
        self.assertEqual(frame, read(tool_file('s422_17x17.s8.yuv')))
        _, data = self.decode(GRAY, 'o.y4m')
        head, frame = data.split(b'\nFRAME\n', 1)
        self.assertIn(b' Cmono', head)
        self.assertEqual(frame, read(tool_file('gray_16x16.s8.yuv')))

    def test_y4m_refuses_layouts_it_cannot_hold(self):
        # 4:1:1: chroma a quarter of the luma width
        rc, out, err = run('decode', S411, '-o', self.out('o.y4m'))
        self.assertEqual(rc, 1)
        self.assertIn('16x16, 4x16, 4x16', err)
        self.assertIn('y4m', err)
        # the same picture as .yuv is fine
        j, data = self.decode(S411, 'o.yuv')
        self.assert_planes(j, [(16, 16), (4, 16), (4, 16)])
        self.assertEqual(data, read(tool_file('s411_16x16.s8.yuv')))

    def test_pgm_is_the_first_plane(self):
        _, data = self.decode(S420, 'o.pgm')
        self.assertTrue(data.startswith(b'P5\n100 75\n255\n'))
        self.assertEqual(data[len(b'P5\n100 75\n255\n'):], read(tool_file('s420_100x75.s8.yuv'))[:7500])

    def test_png_preview(self):
        # gray: the plane itself
        self.decode(GRAY, 'g.png')
        w, h, ch, rows = png_decode(read(self.out('g.png')))
        self.assertEqual((w, h, ch), (16, 16, 1))
        self.assertEqual(b''.join(rows), read(tool_file('gray_16x16.s8.yuv')))
        # 4:2:0: full-range YCbCr conversion with nearest chroma
        self.decode(S420, 'c.png')
        w, h, ch, rows = png_decode(read(self.out('c.png')))
        self.assertEqual((w, h, ch), (100, 75, 3))
        yp, cb, cr = split_planes(read(tool_file('s420_100x75.s8.yuv')), S420_SIZES)
        worst = 0
        for y in range(h):
            for x in range(w):
                Y, B, R = yp[y * 100 + x], cb[(y // 2) * 50 + x // 2], cr[(y // 2) * 50 + x // 2]
                want = (Y + 1.402 * (R - 128), Y - 0.344136 * (B - 128) - 0.714136 * (R - 128),
                        Y + 1.772 * (B - 128))
                for k in range(3):
                    worst = max(worst, abs(rows[y][3 * x + k] - min(255, max(0, want[k]))))
        self.assertLessEqual(worst, 1)

    def test_png_preview_of_cmyk(self):
        # The planes are amounts of ink: R = (255 - C) (255 - K) / 255.
        j, _ = self.decode(CMYK, 'cmyk.png')
        self.assert_planes(j, [(17, 17)] * 4)
        w, h, ch, rows = png_decode(read(self.out('cmyk.png')))
        self.assertEqual((w, h, ch), (17, 17, 3))
        c, m, y, k = split_planes(read(tool_file('cmyk_17x17.s8.yuv')), [(17, 17)] * 4)
        got = b''.join(rows)
        for i in range(17 * 17):
            for n, ink in enumerate((c, m, y)):
                want = (255 - ink[i]) * (255 - k[i]) / 255
                self.assertLessEqual(abs(got[3 * i + n] - want), 1, (i, n))

    def test_refused_stream(self):
        dest = self.out('o.yuv')
        rc, out, err = run('decode', SOF5, '-o', dest, '--json')
        self.assertEqual(rc, 1)
        j = last_json(out)
        self.assertLess(j['status'], 0)
        self.assertEqual((j['width'], j['height']), (0, 0))
        self.assertIn('error: %d (' % j['status'], err)
        self.assertFalse(os.path.exists(dest))


class BenchTest(unittest.TestCase):
    def test_bench_output(self):
        rc, out, err = run('bench', '--iterations', '3', '--mode', '1', S420, GRAY)
        self.assertEqual(rc, 0, err)
        lines = out.strip().splitlines()
        self.assertRegex(lines[-1], r'^megapixels_per_second: [0-9]+(\.[0-9]+)?$')
        m = re.match(r'^decodes: (\d+) seconds: ([0-9.]+)$', lines[-2])
        self.assertTrue(m, lines[-2])
        self.assertEqual(int(m.group(1)), 6)
        seconds = float(m.group(2))
        rate = float(lines[-1].split(': ')[1])
        if seconds > 0:
            pixels = 3 * (100 * 75 + 16 * 16) / 1e6
            self.assertAlmostEqual(rate, pixels / seconds, delta=max(0.01, rate * 0.01))

    def test_bench_verbose_reports_what_the_tool_holds(self):
        rc, out, err = run('bench', '--verbose', S420, GRAY)
        self.assertEqual(rc, 0, err)
        m = re.search(r'^held: (\d+) stream bytes, (\d+) plane bytes$', out, re.M)
        self.assertTrue(m, out)
        self.assertEqual(int(m.group(1)), os.path.getsize(S420) + os.path.getsize(GRAY))
        # At least every sample of both pictures (4:2:0 100x75, gray 16x16).
        self.assertGreaterEqual(int(m.group(2)), 100 * 75 + 2 * 50 * 38 + 16 * 16)

    def test_bench_fails_on_a_refused_stream(self):
        for extra in ([], ['--threads', '3']):
            rc, out, err = run('bench', S420, SOF5, *extra)
            self.assertEqual(rc, 1)
            self.assertIn('sof5_420_100x75.jpg', err)
            self.assertNotIn('megapixels_per_second', out)

    def test_threads(self):
        rc, out, err = run('bench', '--threads', '3', '--iterations', '2', S420, GRAY, RGB_LOSSLESS)
        self.assertEqual(rc, 0, err)
        lines = out.strip().splitlines()
        self.assertEqual(lines[-3], 'threads: 3, one handle each')
        m = re.match(r'^decodes: (\d+) seconds: ([0-9.]+)$', lines[-2])
        self.assertTrue(m, lines[-2])
        self.assertEqual(int(m.group(1)), 3 * 2 * 3)
        seconds, rate = float(m.group(2)), float(lines[-1].split(': ')[1])
        if seconds > 0:
            pixels = 3 * 2 * (100 * 75 + 16 * 16 + 7 * 9) / 1e6
            self.assertAlmostEqual(rate, pixels / seconds, delta=max(0.01, rate * 0.01))

    def test_missing_files_among_many(self):
        missing = ['/nonexistent/a.jpg', '/nonexistent/b.jpg']
        rc, out, err = run('bench', S420, missing[0], GRAY, missing[1])
        self.assertEqual(rc, 1)
        for path in missing:
            self.assertIn('error: cannot open %s: No such file or directory' % path, err)
        self.assertIn('error: 2 of 4 files cannot be read; nothing timed', err)
        self.assertNotIn('megapixels_per_second', out)


def streams_of_the_test_data():
    """Every picture stream under data/ and data/tool/."""
    out = []
    for folder in (DATA, os.path.join(DATA, 'tool')):
        out += sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(('.jpg', '.jls')))
    return out


def planes_of(j, data):
    """The planes of a .yuv output, laid out as its JSON report says -> [(row bytes, rows, bytes)]."""
    sizes = [(p['stride'], p['height']) for p in j['planes']]
    return [(w, h, p) for (w, h), p in zip(sizes, split_planes(data, sizes))]


class ViaFileTest(TmpDirTest):
    """--via-file: the library's file output gives the memory planes' bytes, each plane
    holding the picture's whole samples only (the memory path's clipped layout)."""

    # The library's file output refuses JPEG-LS pictures whose components come
    # in separate scans (memory planes take them).
    FILE_OUTPUT_REFUSED = {'rgb_none_100x75.jls': -127}

    def decode_both(self, src, *extra):
        mem, via = self.out('mem.yuv'), self.out('via.yuv')
        for path in (mem, via):
            if os.path.exists(path):
                os.remove(path)
        r_mem = run('decode', src, '-o', mem, '--json', *extra)
        r_via = run('decode', src, '-o', via, '--json', '--via-file', *extra)
        return r_mem, r_via, mem, via

    def assert_same_picture(self, src, r_mem, r_via, mem, via):
        name = os.path.basename(src)
        jm, jv = last_json(r_mem[1]), last_json(r_via[1])
        for key in ('width', 'height', 'bits', 'jpeg_type', 'coding_type', 'out_type', 'down_sample'):
            self.assertEqual(jv[key], jm[key], (name, key))
        mem_planes, via_planes = planes_of(jm, read(mem)), planes_of(jv, read(via))
        self.assertEqual(len(via_planes), len(mem_planes), name)
        for i, ((mw, mh, mp), (vw, vh, vp)) in enumerate(zip(mem_planes, via_planes)):
            # whole blocks in memory may round a plane up by one sample
            self.assertTrue(mw - 1 <= vw <= mw and mh - 1 <= vh <= mh, (name, i, (mw, mh), (vw, vh)))
            self.assertEqual(vp, crop(mp, mw, mh, vw, vh), (name, i))

    def test_every_stream_of_the_test_data(self):
        decoded = set()
        for src in streams_of_the_test_data():
            with self.subTest(stream=os.path.basename(src)):
                r_mem, r_via, mem, via = self.decode_both(src, '--mode', '1')
                if r_mem[0] != 0:
                    # refused alike, with the same status
                    self.assertEqual(r_via[0], r_mem[0])
                    self.assertEqual(last_json(r_via[1])['status'], last_json(r_mem[1])['status'])
                    self.assertFalse(os.path.exists(via))
                    continue
                refused = self.FILE_OUTPUT_REFUSED.get(os.path.basename(src))
                if refused:
                    self.assertEqual((r_via[0], last_json(r_via[1])['status']), (1, refused))
                    self.assertFalse(os.path.exists(via))
                    continue
                self.assertEqual(r_via[0], 0, r_via[2])
                self.assert_same_picture(src, r_mem, r_via, mem, via)
                decoded.add(last_json(r_via[1])['coding_type'])
        # baseline, extended, progressive, lossless, arithmetic, progressive arithmetic, JPEG-LS
        self.assertEqual(decoded, {0, 1, 2, 3, 9, 10, 16})

    def test_clipped_planes_and_output_types(self):
        # the file holds width / fh x height / fv samples per plane
        cases = [
            (S420, [], [(100, 75), (50, 37), (50, 37)]),
            (S422, [], [(17, 17), (8, 17), (8, 17)]),
            (S422, ['--out-type', '1'], [(17, 17), (8, 8), (8, 8)]),
            (tool_file('s420_100x75.jpg'), ['--out-type', '4'], [(100, 75), (50, 37), (50, 37)]),
            (os.path.join(DATA, 's444_17x17.jpg'), ['--out-type', '1'], [(17, 17), (8, 8), (8, 8)]),
            (GRAY, ['--out-type', '3'], [(16, 16)]),
            (RGB_LOSSLESS, [], [(21, 9)]),
        ]
        for src, extra, sizes in cases:
            with self.subTest(stream=os.path.basename(src), extra=extra):
                r_mem, r_via, mem, via = self.decode_both(src, *extra)
                self.assertEqual(r_via[0], 0, r_via[2])
                jv = last_json(r_via[1])
                self.assertEqual([(p['stride'], p['height']) for p in jv['planes']], sizes)
                self.assertEqual(len(read(via)), sum(w * h for w, h in sizes))
                self.assert_same_picture(src, r_mem, r_via, mem, via)

    def test_file_output_decodes_at_full_size_only(self):
        dest = self.out('via.yuv')
        rc, out, err = run('decode', S420, '-o', dest, '--via-file', '--scale', '4', '--json')
        self.assertEqual(rc, 0, err)
        self.assertIn('use_file_out and down_sample = 4 not support! Now set down_sample to 8.', out)
        j = last_json(out)
        self.assertEqual((j['width'], j['height'], j['down_sample']), (100, 75, 8))
        self.assertEqual(read(dest)[:7500], read(tool_file('s420_100x75.s8.yuv'))[:7500])


class Md5Test(TmpDirTest):
    def test_one_md5_per_plane_of_the_yuv_content(self):
        for src in (S420, S411, CMYK, RGB_LOSSLESS, GRAY, os.path.join(DATA, 'gray_1x1.jpg'),
                    os.path.join(DATA, 's444_100x75_prog.jpg')):
            for extra in ([], ['--via-file']):
                with self.subTest(stream=os.path.basename(src), extra=extra):
                    dest = self.out('o.yuv')
                    rc, out, err = run('decode', src, '-o', dest, '--json', *extra)
                    self.assertEqual(rc, 0, err)
                    planes = planes_of(last_json(out), read(dest))
                    want = ['plane %d %dx%d md5=%s' % (i, w, h, hashlib.md5(p).hexdigest())
                            for i, (w, h, p) in enumerate(planes)]
                    rc, out, err = run('decode', src, '--md5', *extra)
                    self.assertEqual(rc, 0, err)
                    self.assertEqual([l for l in out.splitlines() if l.startswith('plane ')], want)
                    rc, out, err = run('decode', src, '--md5', '--json', *extra)
                    self.assertEqual(rc, 0, err)
                    self.assertEqual([p['md5'] for p in last_json(out)['planes']],
                                     [hashlib.md5(p).hexdigest() for _, _, p in planes])
                    self.assertEqual(os.listdir(self.tmp), ['o.yuv'])

    def test_refused_stream(self):
        rc, out, err = run('decode', SOF5, '--md5')
        self.assertEqual(rc, 1)
        self.assertIn('error: -1001', err)
        self.assertNotIn('md5=', out)


class StdoutTest(TmpDirTest):
    def test_yuv_y4m_pgm_to_standard_output_equal_the_files(self):
        for fmt in ('yuv', 'y4m', 'pgm'):
            for extra in ([], ['--via-file']):
                with self.subTest(format=fmt, extra=extra):
                    dest = self.out('o.' + fmt)
                    rc, _, err = run('decode', S420, '-o', dest, *extra)
                    self.assertEqual(rc, 0, err)
                    rc, data, err = run_binary('decode', S420, '-o', '-', '--format', fmt, *extra)
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(data, read(dest))
                    self.assertIn('to standard output', err)

    def test_library_messages_go_to_standard_error(self):
        # mode 5 makes the library print a warning; y4m on standard output stays clean
        rc, data, err = run_binary('decode', S420, '-o', '-', '--format', 'y4m', '--mode', '5', '--json')
        self.assertEqual(rc, 0, err)
        head, frame = data.split(b'\nFRAME\n', 1)
        self.assertTrue(head.startswith(b'YUV4MPEG2 W100 H75 '), head)
        self.assertEqual(frame, read(tool_file('s420_100x75.s8.yuv')))
        self.assertIn('idct mode:5 not supported currently.now set JPEG_IDCT_ISLOW!', err)
        self.assertEqual(json.loads(err.strip().splitlines()[-1])['status'], 2187)

    def test_format_overrides_the_extension(self):
        dest = self.out('picture.png')
        rc, _, err = run('decode', S420, '-o', dest, '--format', 'yuv')
        self.assertEqual(rc, 0, err)
        self.assertEqual(read(dest), read(tool_file('s420_100x75.s8.yuv')))


class BadOutputTest(TmpDirTest):
    def assert_no_leftovers(self, *allowed):
        self.assertEqual(sorted(os.listdir(self.tmp)), sorted(allowed))

    def test_unwritable_path(self):
        blocker = self.out('plain-file')
        with open(blocker, 'w') as f:
            f.write('x')
        for dest in (self.out('no-such-dir/o.yuv'), os.path.join(blocker, 'o.yuv')):
            for extra in (['--via-file'], []):
                with self.subTest(dest=dest, extra=extra):
                    rc, out, err = run('decode', S420, '-o', dest, *extra)
                    self.assertEqual(rc, 1)
                    self.assertIn('error: cannot create %s: ' % dest, err)
                    self.assertNotIn('wrote', out)
                    self.assert_no_leftovers('plain-file')

    def test_failed_decode_leaves_an_existing_file_alone(self):
        dest = self.out('o.yuv')
        for extra in ([], ['--via-file']):
            with open(dest, 'wb') as f:
                f.write(b'earlier')
            rc, _, err = run('decode', SOF5, '-o', dest, *extra)
            self.assertEqual(rc, 1)
            self.assertEqual(read(dest), b'earlier')
            self.assert_no_leftovers('o.yuv')
        # a layout the format cannot hold: nothing written either
        rc, _, err = run('decode', S411, '-o', self.out('o.y4m'), '--via-file')
        self.assertEqual(rc, 1)
        self.assertIn('has no y4m colour space', err)
        self.assert_no_leftovers('o.yuv')

    def test_standard_output_that_cannot_be_written(self):
        with open('/dev/full', 'wb') as full:
            rc, _, err = run_binary('decode', S420, '-o', '-', '--format', 'yuv', stdout=full)
        self.assertEqual(rc, 1)
        self.assertIn('error: cannot write standard output: ', err)
        self.assertIn('(the output is incomplete)', err)

    def test_standard_output_on_a_terminal(self):
        import pty
        master, slave = pty.openpty()
        try:
            r = subprocess.run([QELJPEG, 'decode', S420, '-o', '-', '--format', 'yuv'], stdout=slave,
                               stderr=subprocess.PIPE, timeout=60)
        finally:
            os.close(slave)
            os.close(master)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b'standard output is a terminal', r.stderr)


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
