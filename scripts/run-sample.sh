#!/usr/bin/env bash
# Installs missing Debian packages (as root; lists them otherwise), builds
# the qeljpeg tool (Release, build/) and runs it on tests/data/sample.jpg:
# decodes it to build/sample.png when the tool has a decode command, and
# prints the stream's header information otherwise.
# BUILD_DIR=dir selects another build directory.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build_dir=${BUILD_DIR:-build}
sample=tests/data/sample.jpg
tool=$build_dir/qeljpeg

scripts/deps.sh build
if [ ! -f "$sample" ]; then
  echo "run-sample.sh: $sample not found" >&2
  exit 1
fi
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --target qeljpeg -j"$(nproc)"

if "$tool" decode --help >/dev/null 2>&1; then
  out=$build_dir/sample.png
  echo "+ $tool decode $sample -o $out"
  "$tool" decode "$sample" -o "$out"
  echo "run-sample.sh: wrote $out"
else
  echo "+ $tool info $sample"
  "$tool" info "$sample"
fi
