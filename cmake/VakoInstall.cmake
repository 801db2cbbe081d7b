# Install layout of the plug-in and its development files, the CMake package
# that other modules of the product find, and the Debian package cpack builds.
#
# Paths below the install prefix are relative, so an install into any prefix
# (a staging directory, a test's temporary prefix) is complete as it stands:
#   lib/fileindex_event_handler.so             the plug-in
#   include/vakotrovik/common/*.h               the support layer's public headers
#   include/vakotrovik/event_handler/handler.h  the entry point
#   lib/cmake/vakotrovik/                       the CMake package
# The one absolute path is the installed plug-in's run-time search path,
# VAKO_PACKAGE_LIBDIR, whatever the prefix: the platform libraries it needs
# (libfileindex.so, libvakocore.so.6) are the product's and live there, not
# beside a private install of the plug-in. The product's prefix is the parent
# of that directory, so the default install and the Debian package put the
# plug-in exactly where its own search path and the service expect it.
#
# Nothing of the stand-in platform or the tests is installed: they stand in
# for what the product provides. Every rule here belongs to the component
# VAKO_INSTALL_COMPONENT, the only one cpack packages.

string(REGEX REPLACE "(.)/+$" "\\1" _vako_libdir "${VAKO_PACKAGE_LIBDIR}")
cmake_path(GET _vako_libdir FILENAME _vako_libdir_name)
if(NOT IS_ABSOLUTE "${_vako_libdir}" OR NOT _vako_libdir_name STREQUAL "lib")
  message(FATAL_ERROR "VAKO_PACKAGE_LIBDIR must be an absolute directory named \"lib\" "
    "(the product package's <prefix>/lib), not \"${VAKO_PACKAGE_LIBDIR}\"")
endif()
cmake_path(GET _vako_libdir PARENT_PATH VAKO_PACKAGE_PREFIX)

set(VAKO_INSTALL_LIBDIR lib)
set(VAKO_INSTALL_INCLUDEDIR include/vakotrovik)
set(VAKO_INSTALL_CMAKEDIR lib/cmake/vakotrovik)
set(VAKO_INSTALL_COMPONENT vakotrovik)

# The product's prefix unless the user chose one. A prefix that was derived
# earlier follows a later change of VAKO_PACKAGE_LIBDIR.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT
   OR (DEFINED CACHE{VAKO_DERIVED_INSTALL_PREFIX}
       AND CMAKE_INSTALL_PREFIX STREQUAL VAKO_DERIVED_INSTALL_PREFIX))
  set(CMAKE_INSTALL_PREFIX "${VAKO_PACKAGE_PREFIX}" CACHE PATH
      "Install prefix (default: the product prefix, parent of VAKO_PACKAGE_LIBDIR)" FORCE)
  set(VAKO_DERIVED_INSTALL_PREFIX "${VAKO_PACKAGE_PREFIX}" CACHE INTERNAL "")
endif()
if(NOT CMAKE_INSTALL_PREFIX STREQUAL VAKO_PACKAGE_PREFIX)
  message(STATUS "Install prefix ${CMAKE_INSTALL_PREFIX}: the installed plug-in still searches "
    "${VAKO_PACKAGE_LIBDIR} for the platform libraries")
endif()

# The CMake package and the Debian package. Called once the install rules of
# the subdirectories exist.
function(vako_install_package)
  include(CMakePackageConfigHelpers)
  set(config_dir "${CMAKE_BINARY_DIR}/vakotrovik-package")
  # The file name is the plug-in's soname, fixed for the service.
  set(VAKO_PLUGIN_FILE_NAME fileindex_event_handler.so)
  configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/vakotrovikConfig.cmake.in"
    "${config_dir}/vakotrovikConfig.cmake"
    INSTALL_DESTINATION "${VAKO_INSTALL_CMAKEDIR}"
    PATH_VARS VAKO_INSTALL_LIBDIR VAKO_INSTALL_INCLUDEDIR
    NO_SET_AND_CHECK_MACRO)
  # The support layer keeps its interface within a major version.
  write_basic_package_version_file("${config_dir}/vakotrovikConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}"
    COMPATIBILITY SameMajorVersion)
  install(FILES "${config_dir}/vakotrovikConfig.cmake" "${config_dir}/vakotrovikConfigVersion.cmake"
    DESTINATION "${VAKO_INSTALL_CMAKEDIR}"
    COMPONENT ${VAKO_INSTALL_COMPONENT})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME vakotrovik-fileindex-event-handler)
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGE_VENDOR "Vako")
  set(CPACK_PACKAGE_CONTACT "Vako Trovik team <trovik-dev@vako.example>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "file-index event handler plug-in and its JSON support layer")
  # The extended description; the summary above is its first line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "fileindex_event_handler.so is loaded by the file-index service. On an index
crash it logs the crash, records the share's status and notifies the
administrators. It also exports the vakotrovik support layer (Error, typed
JSON readers, the JSON merge); the headers and the CMake package
find_package(vakotrovik) let other modules of the product build against it.")
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  # The target's architecture: cpack would ask dpkg for the build machine's,
  # which a cross build is not for.
  find_program(VAKO_DPKG_ARCHITECTURE dpkg-architecture)
  if(VAKO_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(
      COMMAND "${VAKO_DPKG_ARCHITECTURE}" -qDEB_HOST_ARCH -t "${CMAKE_LIBRARY_ARCHITECTURE}"
      OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
    if(status EQUAL 0 AND deb_arch)
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${deb_arch}")
    endif()
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGING_INSTALL_PREFIX "${VAKO_PACKAGE_PREFIX}")
  # Only the plug-in's component: a rule someone adds elsewhere in the tree
  # does not slip into the package.
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CMAKE_BINARY_DIR};${PROJECT_NAME};${VAKO_INSTALL_COMPONENT};/")
  # dpkg-shlibdeps cannot run here: libfileindex.so and libvakocore.so.6
  # belong to no Debian package (the product itself provides them, in
  # VAKO_PACKAGE_LIBDIR), and it stops at the first library it has no
  # dependency information for. So the Debian packages are listed, with the
  # minimum versions the plug-in's symbols need; tools/package.sh compares
  # the list with what dpkg-shlibdeps derives for the other libraries and
  # fails when they drift apart.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  # On 32-bit ARM the unwinder's personality routines (__aeabi_unwind_cpp_pr*)
  # come from libgcc_s at GCC_3.5.
  set(libgcc_version 3.0)
  if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE MATCHES "^arm(hf|el)$")
    set(libgcc_version 3.5)
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.32), libgcc-s1 (>= ${libgcc_version}), libjsoncpp25 (>= 1.9.5), libstdc++6 (>= 5.2)")
  # As Debian ships binaries: the symbol tables and debug information stay in
  # the build tree, the dynamic symbols the service needs stay in the file.
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endfunction()
