#!/usr/bin/env python3
"""Draws docs/planes.svg: the planes JPEG_Dec_Decode writes for a 100 x 75
picture in the common layouts, with the row strides the library chooses
(out_stride 0) and the rows a host allocates for whole MCUs.

usage: python3 docs/planes.py [OUT.svg]   (default: planes.svg beside this script)

plane_layout() is the geometry the drawing shows; tests/docs_test.py checks it
against the strides the library reports.
"""
import os
import sys

WIDTH, HEIGHT = 100, 75
PX = 1.5  # drawing pixels per sample


def ceil_div(a, b):
    return -(-a // b)


def plane_layout(width, height, sampling, packed=False):
    """Per plane: dict(stride, rows, width, height, tight_width, tight_height).

    stride, rows: the library's row length in bytes (out_stride 0) and the rows of
    whole MCUs it may write; width, height: the picture's samples in the plane;
    tight_*: the plane when rows are tight (out_stride[0] = width) or in the file
    output: width / fh x height / fv, rounded down."""
    if packed:  # one plane, 3 bytes a pixel, written line by line
        return [dict(stride=3 * ceil_div(width, 8) * 8, rows=height, width=3 * width, height=height,
                     tight_width=3 * width, tight_height=height)]
    hmax = max(h for h, _ in sampling)
    vmax = max(v for _, v in sampling)
    mcu_cols = ceil_div(width, 8 * hmax) * 8 * hmax
    mcu_rows = ceil_div(height, 8 * vmax) * 8 * vmax
    first = ceil_div(mcu_cols, hmax // sampling[0][0])
    planes = []
    for i, (h, v) in enumerate(sampling):
        fh, fv = hmax // h, vmax // v
        planes.append(dict(stride=first if i == 0 else ceil_div(first, fh), rows=mcu_rows // fv,
                           width=ceil_div(width * h, hmax), height=ceil_div(height * v, vmax),
                           tight_width=width // fh, tight_height=height // fv))
    return planes


# (title, jpeg_type values, sampling factors per component, packed, plane names)
LAYOUTS = [
    ('4:2:0', 'jpeg_type 0, 1', [(2, 2), (1, 1), (1, 1)], False, ['Y', 'Cb', 'Cr']),
    ('4:2:2', 'jpeg_type 2, 3', [(2, 1), (1, 1), (1, 1)], False, ['Y', 'Cb', 'Cr']),
    ('4:4:4', 'jpeg_type 4, 5, 13; CMYK, YCCK (9, 10) sampled 1x1 add a fourth plane', [(1, 1), (1, 1), (1, 1)], False,
     ['Y', 'Cb', 'Cr']),
    ('4:1:1', 'jpeg_type 15', [(4, 1), (1, 1), (1, 1)], False, ['Y', 'Cb', 'Cr']),
    ('gray', 'jpeg_type 6', [(1, 1)], False, ['Y']),
    ('packed RGB', 'jpeg_type 11 (B,G,R), 12 (R,G,B), lossless and JPEG-LS; sizes in bytes', None, True, ['RGB']),
]


def esc(text):
    return text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')


def draw_plane(x, y, name, p):
    w, h = p['stride'] * PX, p['rows'] * PX
    pw, ph = p['width'] * PX, p['height'] * PX
    return [
        '<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" class="alloc"/>' % (x, y, w, h),
        '<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" class="pic"/>' % (x, y, pw, ph),
        '<text x="%.1f" y="%.1f" class="name">%s</text>' % (x + 4, y + 14, esc(name)),
        '<text x="%.1f" y="%.1f">stride %d, %d rows</text>' % (x, y + h + 14, p['stride'], p['rows']),
        '<text x="%.1f" y="%.1f">picture %d x %d</text>' % (x, y + h + 28, p['width'], p['height']),
        '<text x="%.1f" y="%.1f">tight %d x %d</text>' % (x, y + h + 42, p['tight_width'], p['tight_height']),
    ]


def svg():
    body, y, right = [], 84, 0
    for title, types, sampling, packed, names in LAYOUTS:
        planes = plane_layout(WIDTH, HEIGHT, sampling, packed)
        body.append('<text x="10" y="%d" class="title">%s</text>' % (y - 8, esc(title)))
        body.append('<text x="120" y="%d">%s</text>' % (y - 8, esc(types)))
        x = 10
        for name, p in zip(names, planes):
            body += draw_plane(x, y, name, p)
            right = max(right, x + max(p['stride'] * PX, 150))
            x += max(p['stride'] * PX, 150) + 24
        y += int(max(p['rows'] for p in planes) * PX) + 84
    width = int(max(right, 640)) + 20
    head = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">' % (width, y, width, y),
        '<style>text { font: 12px sans-serif; fill: #222 } .title { font-weight: bold; font-size: 14px }'
        ' .name { font-weight: bold } .alloc { fill: #eee; stroke: #888; stroke-dasharray: 4 3 }'
        ' .pic { fill: #9cc3e6; stroke: #2b6aa3 }</style>',
        '<rect width="100%" height="100%" fill="#fff"/>',
        '<text x="10" y="20" class="title">Planes of a %d x %d picture, out_stride 0, full size</text>'
        % (WIDTH, HEIGHT),
        '<text x="10" y="38">dashed: stride x rows of whole MCUs (allocate at least this); blue: the picture</text>',
        '<text x="10" y="54">tight: the plane with out_stride[0] = width, and in the file output'
        ' (rounded down)</text>',
    ]
    return '\n'.join(head + body + ['</svg>']) + '\n'


if __name__ == '__main__':
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'planes.svg')
    with open(out, 'w') as f:
        f.write(svg())
