#!/bin/sh
# Compares the dynamic symbol table (or the PE export table) of the library
# with the twelve documented entry points.
set -eu
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 LIBRARY (.so or .dll)" >&2
  exit 2
fi
lib="$1"
expected="JPEG_Dec_Close
JPEG_Dec_DeInit
JPEG_Dec_Decode
JPEG_Dec_Get_Info
JPEG_Dec_Init
JPEG_Dec_Open
JPEG_Dec_lib_checkVersion
JPEG_Dec_lib_getVersion
JPEG_Dec_lib_get_version
JPEG_Parser_Close
JPEG_Parser_Open
JPEG_Parser_Start"
case "$lib" in
  *.dll|*.DLL)
    # Debian's objdump reads pei-i386 too; prefer the cross one when present.
    objdump=objdump
    if command -v i686-w64-mingw32-objdump >/dev/null 2>&1; then
      objdump=i686-w64-mingw32-objdump
    fi
    table=$("$objdump" -p "$lib")
    actual=$(printf '%s\n' "$table" | awk '
      /\[Ordinal\/Name Pointer\] Table/ { t = 1; next }
      t && /^[ \t]*\[/ { print $NF; next }
      t && /^[ \t]*$/ { t = 0 }' | sort)
    ;;
  *)
    table=$(nm -D --defined-only "$lib")
    actual=$(printf '%s\n' "$table" | awk '$2 ~ /^[TDBRVWGSiu]$/ { print $3 }' | sort)
    ;;
esac
if [ "$actual" != "$expected" ]; then
  echo "unexpected export table of $lib:"
  echo "$actual"
  echo "expected:"
  echo "$expected"
  exit 1
fi
echo "exports ok: $(echo "$actual" | wc -l) symbols"
