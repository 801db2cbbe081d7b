# Cross build for 64-bit ARM Linux (Debian arm64):
#   cmake -S . -B build-arm64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
# The Debian packages it needs: the arm64 stage of tools/test.sh.
set(VAKO_CROSS_TRIPLE aarch64-linux-gnu)
set(VAKO_CROSS_PROCESSOR aarch64)
set(VAKO_CROSS_QEMU aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake")
