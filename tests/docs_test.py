#!/usr/bin/env python3
"""Runs the examples of the README and checks the plane drawing of docs/.

usage: docs_test.py c-example EXAMPLE REPO
       docs_test.py tool-examples QELJPEG REPO

c-example: EXAMPLE is the README's C example, built by CMake from the README's
text. It runs on streams of tests/data in the common layouts; the strides it
reports must be those docs/planes.py draws, and the first plane it writes must
be the reference plane. docs/planes.svg must be what docs/planes.py draws.

tool-examples: every `$ build/qeljpeg ...` command of the README's sh blocks
runs in a scratch folder (with build/qeljpeg and tests/ reachable as from the
repository root). The lines after a command must appear in its output (a line
ending in "..." as a prefix); a trailing "# exit N" names the exit status
expected (default 0). A pipeline into a program this machine does not have
(ffplay) runs into a file instead, which must not be empty.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

if len(sys.argv) < 4 or sys.argv[1] not in ('c-example', 'tool-examples'):
    sys.exit(__doc__)
MODE, PROGRAM, REPO = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
sys.path.insert(0, os.path.join(REPO, 'docs'))
import planes  # noqa: E402  (docs/planes.py)


def data(*parts):
    return os.path.join(REPO, 'tests', 'data', *parts)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


P420, P422, P444, P411, P440 = ([(2, 2), (1, 1), (1, 1)], [(2, 1), (1, 1), (1, 1)], [(1, 1)] * 3,
                                [(4, 1), (1, 1), (1, 1)], [(1, 2), (1, 1), (1, 1)])


class CExampleTest(unittest.TestCase):
    # stream, sampling factors (None: packed), jpeg_type, reference planes (or None)
    CASES = [
        (data('tool', 's420_100x75.jpg'), P420, 1, data('tool', 's420_100x75.s8.yuv')),
        (data('h2v4_17x17.jpg'), [(2, 4), (1, 1), (1, 1)], 1, data('h2v4_17x17.s8.yuv')),
        (data('s422_100x75_r2.jpg'), P422, 3, None),
        (data('s444_100x75_prog.jpg'), P444, 5, None),
        (data('s440_17x17.jpg'), P440, 8, None),
        (data('s411_100x75_r3B.jpg'), P411, 15, None),
        (data('gray_17x17.jpg'), [(1, 1)], 6, data('gray_17x17.s8.yuv')),
        (data('cmyk_17x17.jpg'), [(1, 1)] * 4, 9, data('cmyk_17x17.s8.yuv')),
        (data('tool', 'rgb_p6_7x9.jpg'), None, 11, data('tool', 'rgb_p6_7x9.s8.yuv')),
        (data('rgb_none_100x75.jls'), None, 12, data('rgb_line_100x75.s8.yuv')),
    ]
    LINE = re.compile(r'^(\d+)x(\d+) jpeg_type (\d+) coding_type (\d+): (\d+) bytes read; '
                      r'strides (-?\d+) (-?\d+) (-?\d+) (-?\d+)$', re.M)

    def test_strides_and_first_plane(self):
        with tempfile.TemporaryDirectory(prefix='readme-example-') as tmp:
            out = os.path.join(tmp, 'plane0.bin')
            for stream, sampling, jpeg_type, ref in self.CASES:
                with self.subTest(stream=os.path.basename(stream)):
                    r = subprocess.run([PROGRAM, stream, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       timeout=60)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    m = self.LINE.search(r.stdout.decode())
                    self.assertTrue(m, r.stdout)
                    w, h, jt, _, consumed = (int(g) for g in m.groups()[:5])
                    self.assertEqual(jt, jpeg_type)
                    self.assertLessEqual(consumed, os.path.getsize(stream))
                    layout = planes.plane_layout(w, h, sampling, packed=sampling is None)
                    strides = [int(g) for g in m.groups()[5:]]
                    self.assertEqual(strides, [p['stride'] for p in layout] + [0] * (4 - len(layout)))
                    first = read(out)
                    self.assertEqual(len(first), layout[0]['width'] * layout[0]['height'])
                    if ref:
                        self.assertEqual(first, read(ref)[:len(first)])

    def test_failure_status(self):
        r = subprocess.run([PROGRAM, data('tool', 'sof5_420_100x75.jpg'), os.devnull], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b'decoding failed: -1001', r.stderr)

    def test_drawing_is_what_the_script_draws(self):
        self.assertEqual(read(os.path.join(REPO, 'docs', 'planes.svg')).decode(), planes.svg())


def readme_examples(path):
    """-> [(command, expected exit status, expected output lines)] of the sh blocks."""
    examples, in_block, current = [], False, None
    with open(path) as f:
        for line in f.read().splitlines():
            if line.startswith('```'):
                in_block, current = line.strip() == '```sh', None
                continue
            if not in_block:
                continue
            if line.startswith('$ '):
                current = None
            if line.startswith('$ build/qeljpeg '):
                command = line[2:]
                status = 0
                m = re.search(r'\s+# exit (\d+)$', command)
                if m:
                    command, status = command[:m.start()], int(m.group(1))
                current = (command, status, [])
                examples.append(current)
            elif current and line.strip():
                current[2].append(line.strip())
    return examples


def with_missing_consumers_into_files(command):
    """`A | prog ...` -> `A > consumed-N` for every pipeline stage whose program is missing."""
    stages = command.split(' | ')
    kept, files = [stages[0]], []
    for stage in stages[1:]:
        if shutil.which(stage.split()[0]):
            kept.append(stage)
        else:
            files.append('consumed-%d' % len(files))
            kept.append('cat > ' + files[-1])
    return ' | '.join(kept), files


class ToolExamplesTest(unittest.TestCase):
    def test_every_example_of_the_readme(self):
        examples = readme_examples(os.path.join(REPO, 'README.md'))
        self.assertGreaterEqual(len(examples), 5)
        with tempfile.TemporaryDirectory(prefix='readme-tool-') as tmp:
            os.mkdir(os.path.join(tmp, 'build'))
            os.symlink(PROGRAM, os.path.join(tmp, 'build', 'qeljpeg'))
            os.symlink(os.path.join(REPO, 'tests'), os.path.join(tmp, 'tests'))
            for command, status, expected in examples:
                with self.subTest(command=command):
                    runnable, files = with_missing_consumers_into_files(command)
                    r = subprocess.run(['bash', '-o', 'pipefail', '-c', runnable], cwd=tmp,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
                    output = [l.strip() for l in r.stdout.decode(errors='replace').splitlines()]
                    self.assertEqual(r.returncode, status, '\n'.join(output))
                    for want in expected:
                        if want.endswith('...'):
                            self.assertTrue(any(l.startswith(want[:-3]) for l in output), (want, output))
                        else:
                            self.assertIn(want, output)
                    for name in files:
                        self.assertGreater(os.path.getsize(os.path.join(tmp, name)), 0, name)


if __name__ == '__main__':
    test = CExampleTest if MODE == 'c-example' else ToolExamplesTest
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(test)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
