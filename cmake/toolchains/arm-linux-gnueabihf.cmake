# Cross build for 32-bit ARM Linux, hard float (Debian armhf):
#   cmake -S . -B build-armhf --toolchain cmake/toolchains/arm-linux-gnueabihf.cmake
# The Debian packages it needs: the armhf stage of tools/test.sh.
# The 64-bit time_t and off_t every 32-bit build of ours needs are set by
# cmake/VakoFlags.cmake, not here, so a native 32-bit build gets them too.
set(VAKO_CROSS_TRIPLE arm-linux-gnueabihf)
set(VAKO_CROSS_PROCESSOR armv7l)
set(VAKO_CROSS_QEMU arm)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake")
