# Toolchain for the 32-bit Windows DLL (i686-w64-mingw32, Debian's
# g++-mingw-w64-i686). Usage:
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#   cmake --build build-mingw --target dllqeljpegdec
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QEL_MINGW_TRIPLE i686-w64-mingw32)

# Debian ships two thread models: -posix (std::thread, std::mutex through
# winpthreads) and -win32 (no std::thread in GCC 12). Prefer -posix; the DLL
# links winpthreads statically, so it still needs no extra DLL.
foreach(variant posix win32 "")
  if(variant STREQUAL "")
    set(suffix "")
  else()
    set(suffix "-${variant}")
  endif()
  find_program(QEL_MINGW_CC ${QEL_MINGW_TRIPLE}-gcc${suffix})
  find_program(QEL_MINGW_CXX ${QEL_MINGW_TRIPLE}-g++${suffix})
  if(QEL_MINGW_CC AND QEL_MINGW_CXX)
    break()
  endif()
  unset(QEL_MINGW_CC CACHE)
  unset(QEL_MINGW_CXX CACHE)
endforeach()
if(NOT QEL_MINGW_CC OR NOT QEL_MINGW_CXX)
  message(FATAL_ERROR "no ${QEL_MINGW_TRIPLE} compiler found: install g++-mingw-w64-i686")
endif()

set(CMAKE_C_COMPILER ${QEL_MINGW_CC})
set(CMAKE_CXX_COMPILER ${QEL_MINGW_CXX})
find_program(CMAKE_RC_COMPILER ${QEL_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR ${QEL_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB ${QEL_MINGW_TRIPLE}-ranlib)
find_program(CMAKE_OBJDUMP ${QEL_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${QEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
