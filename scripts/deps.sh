#!/usr/bin/env bash
# Checks that the Debian packages this project needs are installed.
#
# usage: scripts/deps.sh [build|ci|bench]
#   build  what building and testing needs (default)
#   ci     build + the 32-bit x86 (multilib, i386 libpng and zlib) and
#          Windows (MinGW-w64 i686, run under Wine) builds of .ci/run
#   bench  build + matplotlib for scripts/speed_chart.py
#
# As root, missing packages are installed (the i386 architecture added when
# a package needs it, apt-get update once, then apt-get install). Otherwise
# the missing packages and the commands that install them are printed, and
# the exit status is 1.
set -euo pipefail

usage() { sed -n '2,12s/^# \{0,1\}//p' "$0"; }

profile=${1:-build}
build_pkgs=(cmake g++ make pkg-config libgtest-dev googletest libpng-dev python3)
# The 32-bit build compiles GoogleTest from /usr/src/googletest (package
# googletest); its tool links the i386 libpng and zlib. The Windows hosts run
# under Wine's 32-bit loader (wine32).
ci_pkgs=(gcc-multilib g++-multilib libpng-dev:i386 zlib1g-dev:i386
         g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386)
bench_pkgs=(python3-matplotlib)
# The fuzz targets of scripts/ci_fuzz.sh: clang with its libFuzzer runtime.
ci_pkgs+=(clang libclang-rt-14-dev)
optional_pkgs=(valgrind)

case "$profile" in
  build) wanted=("${build_pkgs[@]}") ;;
  ci) wanted=("${build_pkgs[@]}" "${ci_pkgs[@]}") ;;
  bench) wanted=("${build_pkgs[@]}" "${bench_pkgs[@]}") ;;
  -h|--help) usage; exit 0 ;;
  *) echo "deps.sh: unknown profile '$profile'" >&2; usage >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "deps.sh: dpkg-query not found; this script knows Debian's packages only." >&2
  echo "needed: ${wanted[*]}" >&2
  exit 1
fi

native_arch=$(dpkg --print-architecture)

# NAME means the native architecture's package (or an architecture-
# independent one); NAME:ARCH a foreign one.
installed() {
  local qualified=$1
  case "$1" in *:*) ;; *) qualified=$1:$native_arch ;; esac
  if dpkg-query -W -f='${Status}\n' "$qualified" 2>/dev/null | grep -qx 'install ok installed'; then
    return 0
  fi
  [ "$qualified" != "$1" ] &&
    dpkg-query -W -f='${Status} ${Architecture}\n' "$1" 2>/dev/null | grep -qx 'install ok installed all'
}

missing_of() {
  local p
  for p in "$@"; do
    installed "$p" || printf '%s\n' "$p"
  done
}

mapfile -t missing < <(missing_of "${wanted[@]}")
mapfile -t missing_optional < <(missing_of "${optional_pkgs[@]}")

if [ ${#missing_optional[@]} -gt 0 ]; then
  echo "deps.sh: optional, not installed: ${missing_optional[*]} (memory checks under valgrind are not available)"
fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps.sh: all ${#wanted[@]} packages of profile '$profile' are installed"
  exit 0
fi

# Packages named NAME:i386 need the i386 architecture in dpkg.
needs_i386=false
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
   ! { [ "$native_arch" = i386 ] || dpkg --print-foreign-architectures | grep -qx i386; }; then
  needs_i386=true
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "deps.sh: missing Debian packages (profile '$profile'):"
  printf '  %s\n' "${missing[@]}"
  echo "install them as root with:"
  if $needs_i386; then
    echo "  dpkg --add-architecture i386"
  fi
  echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}"
  exit 1
fi

echo "deps.sh: installing (profile '$profile'): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Wait for a dpkg lock held by another apt run instead of failing at once.
apt_opts=(-o DPkg::Lock::Timeout=600)
if $needs_i386; then
  echo "deps.sh: adding the i386 architecture"
  dpkg --add-architecture i386
fi
apt-get "${apt_opts[@]}" update
apt-get "${apt_opts[@]}" install -y "${missing[@]}"

mapfile -t still < <(missing_of "${wanted[@]}")
if [ ${#still[@]} -gt 0 ]; then
  echo "deps.sh: still missing after apt-get install: ${still[*]}" >&2
  exit 1
fi
echo "deps.sh: all ${#wanted[@]} packages of profile '$profile' are installed"
