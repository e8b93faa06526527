#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a host gets: the
# shared library with its SONAME and symlinks, the header, and a C host built
# once through the CMake package and once through pkg-config, whose planes
# must equal the command-line tool's for the same stream.
#   install_check.sh BUILD_DIR SOURCE_DIR QELJPEG STREAM
# Environment: CC, QEL_HOST_CFLAGS (e.g. -m32), QEL_TOOLCHAIN_FILE,
# QEL_LIB_VERSION (major.minor.patch).
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 BUILD_DIR SOURCE_DIR QELJPEG STREAM" >&2
  exit 2
fi
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd) tool=$3 stream=$4
cc=${CC:-cc}
read -r -a host_flags <<<"${QEL_HOST_CFLAGS:-}"
version=${QEL_LIB_VERSION:?QEL_LIB_VERSION not set}
major=${version%%.*}

work=$build/install-check
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "install check: $*" >&2; exit 1; }

libdir=$(dirname "$(find "$prefix" -name "libdllqeljpegdec.so.$version" -print -quit)")
[ -f "$libdir/libdllqeljpegdec.so.$version" ] || fail "no libdllqeljpegdec.so.$version under $prefix"
[ "$(readlink "$libdir/libdllqeljpegdec.so.$major")" = "libdllqeljpegdec.so.$version" ] ||
  fail "libdllqeljpegdec.so.$major is not a link to libdllqeljpegdec.so.$version"
[ "$(readlink "$libdir/libdllqeljpegdec.so")" = "libdllqeljpegdec.so.$major" ] ||
  fail "libdllqeljpegdec.so is not a link to libdllqeljpegdec.so.$major"
soname=$(objdump -p "$libdir/libdllqeljpegdec.so.$version" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = "libdllqeljpegdec.so.$major" ] || fail "SONAME is '$soname', expected libdllqeljpegdec.so.$major"
[ -f "$prefix/include/qeljpegdec.h" ] || fail "no include/qeljpegdec.h"
[ -f "$libdir/pkgconfig/dllqeljpegdec.pc" ] || fail "no pkgconfig/dllqeljpegdec.pc"
[ -f "$libdir/cmake/dllqeljpegdec/dllqeljpegdecConfigVersion.cmake" ] || fail "no package version file"
echo "installed: $(cd "$prefix" && find . -type f -o -type l | sort | tr '\n' ' ')"

"$tool" decode "$stream" -o "$work/tool.yuv" --mode 1 >/dev/null

# Through the CMake package.
toolchain=()
[ -z "${QEL_TOOLCHAIN_FILE:-}" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$QEL_TOOLCHAIN_FILE")
cmake -S "$src/tests/install_host" -B "$work/cmake-host" "${toolchain[@]}" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="${QEL_HOST_CFLAGS:-} -Wall -Wextra -Werror" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/cmake-host.log" 2>&1 || { cat "$work/cmake-host.log"; fail "the CMake host does not configure"; }
cmake --build "$work/cmake-host" >>"$work/cmake-host.log" 2>&1 ||
  { cat "$work/cmake-host.log"; fail "the CMake host does not build"; }
"$work/cmake-host/host" "$stream" "$work/cmake.yuv"

# Through pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
read -r -a pc_flags <<<"$(pkg-config --cflags --libs dllqeljpegdec)"
"$cc" "${host_flags[@]}" -Wall -Wextra -Werror -o "$work/pkgconfig-host" "$src/tests/install_host/host.c" \
  "${pc_flags[@]}" -Wl,-rpath,"$(pkg-config --variable=libdir dllqeljpegdec)"
"$work/pkgconfig-host" "$stream" "$work/pkgconfig.yuv"

for way in cmake pkgconfig; do
  host=$work/$way-host
  [ "$way" = pkgconfig ] || host=$work/cmake-host/host
  needed=$(objdump -p "$host" | awk '$1 == "NEEDED" && /dllqeljpegdec/ { print $2 }')
  [ "$needed" = "libdllqeljpegdec.so.$major" ] || fail "the $way host needs '$needed'"
  cmp "$work/tool.yuv" "$work/$way.yuv" || fail "the $way host's planes differ from the tool's"
done
echo "install check passed: $(stat -c %s "$work/tool.yuv") bytes of planes equal through CMake and pkg-config"
