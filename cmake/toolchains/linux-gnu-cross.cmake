# What the cross toolchain files share: Debian's cross compilers and the
# multiarch packages of the target, tests run through the static qemu.
# Included by a target's file after it sets VAKO_CROSS_TRIPLE (the GNU
# triple, also the multiarch directory), VAKO_CROSS_PROCESSOR and
# VAKO_CROSS_QEMU (qemu's name for the architecture).
#
# The compiler is Debian's GNU cross compiler, <triple>-g++. clang is not
# offered for a cross build: no stage builds or tests one, and the fuzz
# programs would need the target's clang runtime package as well.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VAKO_CROSS_PROCESSOR})
# The multiarch packages (libjsoncpp-dev:<arch>, libgtest-dev:<arch>) install
# into /usr/lib/<triple> and /usr/include/<triple>, which the GNU cross
# compilers search; this makes find_package look there and only there for
# the target's libraries.
set(CMAKE_LIBRARY_ARCHITECTURE ${VAKO_CROSS_TRIPLE})

set(CMAKE_CXX_COMPILER ${VAKO_CROSS_TRIPLE}-g++)

# Programs are searched on the build machine, libraries, headers and
# packages only in the target's directories.
set(CMAKE_FIND_ROOT_PATH /usr/${VAKO_CROSS_TRIPLE})
list(APPEND CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The statically linked qemu: the dynamic one is itself a program of the
# build machine that the target's LD_PRELOAD and LD_LIBRARY_PATH would reach.
# The target's loader and libraries come from the multiarch packages under
# /, so no -L is needed. Programs that start other target programs (the
# host, the notifier, the plug-in's crash path) need the same qemu
# registered with binfmt_misc: tools/binfmt.sh register.
find_program(VAKO_CROSS_EMULATOR qemu-${VAKO_CROSS_QEMU}-static
  PATHS /usr/bin NO_CMAKE_FIND_ROOT_PATH)
if(VAKO_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VAKO_CROSS_EMULATOR}")
else()
  message(WARNING "qemu-${VAKO_CROSS_QEMU}-static not found (qemu-user-static): "
    "the tests cannot run on this machine")
endif()
