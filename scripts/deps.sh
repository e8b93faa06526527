#!/usr/bin/env bash
# Checks that the Debian packages this project needs are installed.
#
# usage: scripts/deps.sh [build|ci]
#   build  what building and testing needs (default)
#   ci     build + the 32-bit x86 (multilib) and Windows (MinGW-w64 i686)
#          cross builds of .ci/run
#
# As root, missing packages are installed (apt-get update once, then
# apt-get install). Otherwise the missing packages and the command that
# installs them are printed, and the exit status is 1.
set -euo pipefail

usage() { sed -n '2,11s/^# \{0,1\}//p' "$0"; }

profile=${1:-build}
build_pkgs=(cmake g++ make pkg-config libgtest-dev googletest libpng-dev python3)
# The 32-bit build compiles GoogleTest from /usr/src/googletest (package
# googletest) and builds no tool, so no foreign-architecture package is needed.
ci_pkgs=(gcc-multilib g++-multilib g++-mingw-w64-i686 binutils-mingw-w64-i686)
# The fuzz targets of scripts/ci_fuzz.sh: clang with its libFuzzer runtime.
ci_pkgs+=(clang libclang-rt-14-dev)
optional_pkgs=(valgrind)

case "$profile" in
  build) wanted=("${build_pkgs[@]}") ;;
  ci) wanted=("${build_pkgs[@]}" "${ci_pkgs[@]}") ;;
  -h|--help) usage; exit 0 ;;
  *) echo "deps.sh: unknown profile '$profile'" >&2; usage >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "deps.sh: dpkg-query not found; this script knows Debian's packages only." >&2
  echo "needed: ${wanted[*]}" >&2
  exit 1
fi

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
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

if [ "$(id -u)" -ne 0 ]; then
  echo "deps.sh: missing Debian packages (profile '$profile'):"
  printf '  %s\n' "${missing[@]}"
  echo "install them as root with:"
  echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}"
  exit 1
fi

echo "deps.sh: installing (profile '$profile'): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Wait for a dpkg lock held by another apt run instead of failing at once.
apt_opts=(-o DPkg::Lock::Timeout=600)
apt-get "${apt_opts[@]}" update
apt-get "${apt_opts[@]}" install -y "${missing[@]}"

mapfile -t still < <(missing_of "${wanted[@]}")
if [ ${#still[@]} -gt 0 ]; then
  echo "deps.sh: still missing after apt-get install: ${still[*]}" >&2
  exit 1
fi
echo "deps.sh: all ${#wanted[@]} packages of profile '$profile' are installed"
