#!/usr/bin/env bash
# Runs the Windows build under Wine on the shared fixture set: every stream
# marked `decode` is decoded in the accurate integer mode at full size and at
# scale 4 by wine_host.exe (built against dllqeljpegdec.dll), then once more
# with the processor features limited to the scalar forms and once to MMX
# (wine_host_cpu.exe, the same core linked statically). Each plane's md5 must
# equal the manifest's reference.
#
# usage: scripts/ci_wine.sh [BUILD_DIR [FIXTURES_DIR]]
#   BUILD_DIR     MinGW build with the targets dllqeljpegdec, qel_wine_host
#                 and qel_wine_host_cpu (default build-mingw)
#   FIXTURES_DIR  folder of manifest.json (default ../shared/fixtures)
# Wine runs in a fresh prefix under BUILD_DIR, without debug output. The exit
# status is 0 only when every plane of every run matched.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=$(cd "${1:-build-mingw}" && pwd)
fixtures=$(cd "${2:-../shared/fixtures}" && pwd)
scaled=4

for f in "$build/wine_host.exe" "$build/wine_host_cpu.exe" "$build/dllqeljpegdec.dll" "$fixtures/manifest.json"; do
  [ -f "$f" ] || { echo "ci_wine.sh: $f not found" >&2; exit 2; }
done

# Debian's /usr/bin/wine picks the 32-bit loader (wine32) when installed;
# /usr/lib/wine/wine is that loader itself.
wine=
for candidate in wine /usr/lib/wine/wine wine32; do
  if command -v "$candidate" >/dev/null 2>&1; then
    wine=$(command -v "$candidate")
    break
  fi
done
[ -n "$wine" ] || { echo "ci_wine.sh: no wine found (Debian packages wine and wine32:i386)" >&2; exit 2; }

export WINEPREFIX=$build/wine-prefix
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs while the prefix is made; no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"

# One list per run: PATH SCALE PLANES then WIDTH HEIGHT MD5 per plane.
lists=$build/wine-lists
rm -rf "$lists"
mkdir -p "$lists"
python3 - "$fixtures" "$lists" "$scaled" <<'PY'
import json, os, sys
fixtures, lists, scaled = sys.argv[1], sys.argv[2], int(sys.argv[3])
man = json.load(open(os.path.join(fixtures, 'manifest.json')))
corpus = os.path.join(fixtures, man.get('corpus') or '.')
shared = man.get('references', {})
out = {8: [], scaled: []}
for e in man['entries']:
    if e.get('expect') != 'decode':
        continue
    for r in e.get('refs') or shared.get(e.get('ref'), []):
        if r['scale'] in out:
            planes = ' '.join('%d %d %s' % (p['width'], p['height'], p['md5']) for p in r['planes'])
            path = os.path.normpath(os.path.join(corpus, e['file']))
            out[r['scale']].append('%s %d %d %s' % (path, r['scale'], len(r['planes']), planes))
for name, scale in (('full', 8), ('scaled', scaled)):
    open(os.path.join(lists, name + '.txt'), 'w').write('\n'.join(out[scale]) + '\n')
open(os.path.join(lists, 'both.txt'), 'w').write('\n'.join(out[8] + out[scaled]) + '\n')
print('ci_wine.sh: %d references at full size, %d at scale %d' % (len(out[8]), len(out[scaled]), scaled))
PY

stamp() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(stamp)" 'BEGIN { printf "%.1f", b - a }'; }

t=$(stamp)
timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || { echo "ci_wine.sh: wineboot failed with $wine" >&2; exit 1; }
echo "ci_wine.sh: $wine, prefix $WINEPREFIX made in $(elapsed "$t") s"

status=0
t=$(stamp)
timeout 600 "$wine" "$build/wine_host.exe" \
  "DLL, full size=$lists/full.txt" "DLL, scale $scaled=$lists/scaled.txt" || status=1
echo "ci_wine.sh: wine_host.exe took $(elapsed "$t") s"
t=$(stamp)
timeout 600 "$wine" "$build/wine_host_cpu.exe" \
  --cpu none "scalar forms only, full size and scale $scaled=$lists/both.txt" \
  --cpu mmx "MMX only, full size and scale $scaled=$lists/both.txt" || status=1
echo "ci_wine.sh: wine_host_cpu.exe took $(elapsed "$t") s"

# Stop this prefix's wine server now rather than after its idle delay.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
"$wineserver" -k 2>/dev/null || true
[ $status -eq 0 ] || echo "ci_wine.sh: FAILED: a plane differs from its reference (see above)" >&2
exit $status
