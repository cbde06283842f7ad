# Cross-build for 64-bit ARM Linux with Debian's cross compiler and the arm64
# multiarch libraries (dpkg --add-architecture arm64, then the :arm64 dev
# packages; scripts/install-deps.sh --arm64 does both):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# Tests and build-time tools run under qemu-aarch64 (qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Multiarch: the arm64 libraries live beside the host's under /usr, in
# lib/aarch64-linux-gnu, so no sysroot; CMake's searches take that folder
# from CMAKE_LIBRARY_ARCHITECTURE, pkg-config gets only the arm64 .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# `-L /` resolves the dynamic loader and libraries from the multiarch tree.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;/)
