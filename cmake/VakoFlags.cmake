# Warning, hardening and sanitizer flags, applied per target through
# vako_target_flags() so that imported code never sees them.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)
check_pie_supported()

set(VAKO_WARNINGS
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
# GCC for 32-bit ARM adds a note to every by-value pass of an 8-byte-aligned
# type (std::vector<T>::iterator of a T holding a 64-bit integer, say): its
# passing changed in GCC 7.1. A note, never an error under -Werror, and none
# that applies: the passes are libstdc++'s own, inside templates compiled
# into our objects; everything we export takes its arguments by reference.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm"
   AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  list(APPEND VAKO_WARNINGS -Wno-psabi)
endif()
if(VAKO_WERROR)
  list(APPEND VAKO_WARNINGS -Werror)
endif()

# What dpkg-buildflags gives with hardening=+all, minus the PIE switch, which
# CMake sets per target type (PIE for executables, PIC for libraries).
set(VAKO_HARDEN_COMPILE -fstack-protector-strong -Wformat -Werror=format-security)
set(VAKO_HARDEN_DEFINES _FORTIFY_SOURCE=2)
set(VAKO_HARDEN_LINK -Wl,-z,relro -Wl,-z,now)

# GNU "unique" symbols (static locals of inline functions, std::make_shared's
# tag among them) pin a shared library in memory and make dlclose a no-op.
check_cxx_compiler_flag(-fno-gnu-unique VAKO_HAVE_NO_GNU_UNIQUE)
# Calls between a library's own exported functions bind locally instead of
# going through the PLT; nobody may interpose them.
check_cxx_compiler_flag(-fno-semantic-interposition VAKO_HAVE_NO_SEM_INTERPOSITION)
# clang makes a class's complete-object constructor an alias of its
# base-object one, and a call through that alias goes through the PLT even
# with -fno-semantic-interposition: Error's own file would then reach
# Error's constructors the way any other module does. Without the alias the
# constructor is a function of its own, bound locally.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  check_cxx_compiler_flag("-Xclang -mno-constructor-aliases" VAKO_HAVE_NO_CONSTRUCTOR_ALIASES)
endif()

set(VAKO_SANITIZE_FLAGS "")
if(VAKO_SANITIZE)
  set(VAKO_SANITIZE_FLAGS -fsanitize=${VAKO_SANITIZE} -fno-omit-frame-pointer)
  if(VAKO_SANITIZE MATCHES "undefined")
    list(APPEND VAKO_SANITIZE_FLAGS -fno-sanitize-recover=all)
  endif()
endif()

# Coverage counts what the suite runs, optimisation off so that each line
# and branch is the source's own. The counters are updated atomically: the
# suite's threads race on purpose. VAKO_COVERAGE lets a process write them
# where it would otherwise end without (platform/support/coverage.h).
set(VAKO_COVERAGE_FLAGS "")
if(VAKO_COVERAGE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "VAKO_COVERAGE needs GCC (its gcov data is what the report reads), "
      "not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  set(VAKO_COVERAGE_FLAGS --coverage -fprofile-update=atomic)
endif()

function(vako_target_flags target)
  target_compile_options(${target} PRIVATE ${VAKO_WARNINGS} ${VAKO_SANITIZE_FLAGS})
  if(VAKO_COVERAGE)
    target_compile_options(${target} PRIVATE ${VAKO_COVERAGE_FLAGS})
    target_compile_definitions(${target} PRIVATE VAKO_COVERAGE=1)
    target_link_options(${target} PRIVATE ${VAKO_COVERAGE_FLAGS})
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # On 32-bit glibc targets time_t ends in 2038 and off_t at 2 GiB unless
    # asked for 64 bits. No header we install or use (jsoncpp's included)
    # exposes either type, so this changes no interface.
    target_compile_definitions(${target} PRIVATE _TIME_BITS=64 _FILE_OFFSET_BITS=64)
  endif()
  target_link_options(${target} PRIVATE ${VAKO_SANITIZE_FLAGS})
  if(VAKO_HARDENING)
    target_compile_options(${target} PRIVATE ${VAKO_HARDEN_COMPILE})
    if(NOT VAKO_SANITIZE)
      # FORTIFY needs optimisation; sanitizer builds are left unfortified
      # because the two instrument the same calls.
      target_compile_definitions(${target} PRIVATE ${VAKO_HARDEN_DEFINES})
    endif()
    target_link_options(${target} PRIVATE ${VAKO_HARDEN_LINK})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    if(NOT VAKO_SANITIZE)
      # Sanitizer runtimes live in the executable, so a sanitized library
      # legitimately has undefined references.
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()

# A shared library that exports only what its sources mark for export.
function(vako_hidden_by_default target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(VAKO_HAVE_NO_GNU_UNIQUE)
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  if(VAKO_HAVE_NO_SEM_INTERPOSITION)
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  endif()
  if(VAKO_HAVE_NO_CONSTRUCTOR_ALIASES)
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -mno-constructor-aliases")
  endif()
endfunction()
