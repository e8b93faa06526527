# 32-bit x86 Linux build on an x86-64 Debian host (gcc-multilib,
# g++-multilib, libpng-dev:i386, zlib1g-dev:i386). Not a cross build: the
# test binaries and the tool run on the host.
#   cmake -S . -B build-m32 -DCMAKE_TOOLCHAIN_FILE=cmake/m32.cmake \
#         -DGTest_ROOT=<32-bit GoogleTest install>
# Debian's libgtest-dev has only a 64-bit library: build GoogleTest from
# /usr/src/googletest with this same file (see .ci/run).
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries (libpng, zlib) come from Debian's i386 multiarch folder, never
# from the 64-bit one; pkg-config reads the i386 .pc files only.
set(QEL_M32_MULTIARCH i386-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE ${QEL_M32_MULTIARCH})
set(CMAKE_SYSTEM_LIBRARY_PATH /usr/lib/${QEL_M32_MULTIARCH} /lib/${QEL_M32_MULTIARCH})
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QEL_M32_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
