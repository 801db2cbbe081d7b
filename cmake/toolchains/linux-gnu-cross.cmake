# What the cross toolchain files share: Debian's cross compilers and the
# multiarch packages of the target, tests run through the static qemu.
# Included by a target's file after it sets VAKO_CROSS_TRIPLE (the GNU
# triple, also the multiarch directory), VAKO_CROSS_PROCESSOR and
# VAKO_CROSS_QEMU (qemu's name for the architecture).
#
# VAKO_CROSS_COMPILER=gcc (the default) takes <triple>-g++; =clang takes the
# host's clang++ (or CMAKE_CXX_COMPILER if given) with
# CMAKE_CXX_COMPILER_TARGET set to the triple, linking with the same GNU
# cross binutils and libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VAKO_CROSS_PROCESSOR})
# The multiarch packages (libjsoncpp-dev:<arch>, libgtest-dev:<arch>) install
# into /usr/lib/<triple> and /usr/include/<triple>, which the GNU cross
# compilers search; this makes find_package look there and only there for
# the target's libraries.
set(CMAKE_LIBRARY_ARCHITECTURE ${VAKO_CROSS_TRIPLE})

# try_compile projects see these too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VAKO_CROSS_COMPILER)
if(NOT DEFINED VAKO_CROSS_COMPILER)
  set(VAKO_CROSS_COMPILER "$ENV{VAKO_CROSS_COMPILER}")
endif()
if(VAKO_CROSS_COMPILER STREQUAL "" OR VAKO_CROSS_COMPILER STREQUAL "gcc")
  set(CMAKE_CXX_COMPILER ${VAKO_CROSS_TRIPLE}-g++)
elseif(VAKO_CROSS_COMPILER STREQUAL "clang")
  if(NOT CMAKE_CXX_COMPILER)
    set(CMAKE_CXX_COMPILER clang++)
  endif()
  set(CMAKE_CXX_COMPILER_TARGET ${VAKO_CROSS_TRIPLE})
  # clang finds the GNU cross toolchain's crt files, libstdc++ and binutils
  # under /usr/<triple> by the target name.
else()
  message(FATAL_ERROR "VAKO_CROSS_COMPILER must be gcc or clang, not \"${VAKO_CROSS_COMPILER}\"")
endif()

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
