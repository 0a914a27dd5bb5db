# Cross build for 64-bit ARM Linux with Debian's cross toolchain
# (crossbuild-essential-arm64) against the :arm64 -dev packages of a multiarch
# system (scripts/install-deps.sh installs both). Programs the build runs
# itself (test discovery) and the tests run under qemu-user.
#
#   cmake -S . -B build/arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries, headers and packages come from /usr/lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# The window program is not built for arm64 here: no :arm64 Qt is installed,
# and the build machine's own must not be picked up.
set(CMAKE_DISABLE_FIND_PACKAGE_Qt6 ON)

# The programs run with the :arm64 system's own loader (/lib/ld-linux-aarch64.so.1
# from libc6:arm64), not the cross toolchain's under /usr/aarch64-linux-gnu: the
# libraries, libc among them, are found through the host's ld.so.cache in
# /usr/lib/aarch64-linux-gnu, and a loader from another glibc build than that
# libc leaves pthread_create walking a thread-stack list it does not know
# (the first std::thread never starts). Hence -L /, not the cross prefix.
find_program(SIFTER_QEMU_AARCH64 qemu-aarch64)
if(SIFTER_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SIFTER_QEMU_AARCH64} -L /)
endif()
