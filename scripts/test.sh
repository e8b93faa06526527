#!/usr/bin/env bash
# Installs missing Debian packages (as root; lists them otherwise), builds
# Release in build/ and runs every test.
# BUILD_DIR=dir selects another build directory.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build_dir=${BUILD_DIR:-build}
jobs=$(nproc)

scripts/deps.sh build
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j"$jobs"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j"$jobs"
