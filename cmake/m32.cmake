# 32-bit x86 Linux build on an x86-64 Debian host (gcc-multilib,
# g++-multilib). Not a cross build: the test binaries run on the host.
#   cmake -S . -B build-m32 -DCMAKE_TOOLCHAIN_FILE=cmake/m32.cmake \
#         -DQEL_BUILD_TOOLS=OFF -DGTest_ROOT=<32-bit GoogleTest install>
# Debian's libgtest-dev has only a 64-bit library: build GoogleTest from
# /usr/src/googletest with this same file (see .ci/run).
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
