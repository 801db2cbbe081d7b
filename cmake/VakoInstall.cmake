# Install layout, the CMake package that other modules of the product find,
# and the Debian packages cpack builds.
#
# Three install components, each a Debian package of its own:
#   plugin    lib/fileindex_event_handler.so               the plug-in
#   dev       include/vakotrovik/{common,event_handler}/   the support layer's headers
#             lib/cmake/vakotrovik/                         the CMake package
#   standin   lib/libfileindex.so, lib/libvakocore.so.6,    the stand-in platform, a
#             bin/fileindex-host, bin/vakokronotify,        development kit for machines
#             share/man/man1/                               without the platform
# and in each, share/doc/<package>/ (copyright, changelog.Debian.gz).
#
# Paths below the install prefix are relative, so an install into any prefix
# (a staging directory, a test's temporary prefix) is complete as it stands.
# The installed plug-in searches its own directory ($ORIGIN) for the
# platform libraries: on the product they lie beside it in
# VAKO_PACKAGE_LIBDIR, in a private prefix the kit installed there does.
# The product's prefix is the parent of VAKO_PACKAGE_LIBDIR, so the default
# install and the Debian packages put the plug-in where the service expects it.
#
# The stand-in platform stands in for the product's own libraries and
# programs, at the same paths: it is installed only when named
# (cmake --install BUILD --component standin), never by a plain
# cmake --install, so that nobody overwrites the real platform by accident.
# The tests are never installed.

string(REGEX REPLACE "(.)/+$" "\\1" _vako_libdir "${VAKO_PACKAGE_LIBDIR}")
cmake_path(GET _vako_libdir FILENAME _vako_libdir_name)
if(NOT IS_ABSOLUTE "${_vako_libdir}" OR NOT _vako_libdir_name STREQUAL "lib")
  message(FATAL_ERROR "VAKO_PACKAGE_LIBDIR must be an absolute directory named \"lib\" "
    "(the product package's <prefix>/lib), not \"${VAKO_PACKAGE_LIBDIR}\"")
endif()
cmake_path(GET _vako_libdir PARENT_PATH VAKO_PACKAGE_PREFIX)

set(VAKO_INSTALL_LIBDIR lib)
set(VAKO_INSTALL_BINDIR bin)
set(VAKO_INSTALL_INCLUDEDIR include/vakotrovik)
set(VAKO_INSTALL_CMAKEDIR lib/cmake/vakotrovik)
set(VAKO_INSTALL_MANDIR share/man)
set(VAKO_INSTALL_DOCDIR share/doc)
set(VAKO_COMPONENT_PLUGIN plugin)
set(VAKO_COMPONENT_DEV dev)
set(VAKO_COMPONENT_STANDIN standin)
# The installed plug-in's run-time search path (see above).
set(VAKO_PLUGIN_INSTALL_RPATH "\$ORIGIN")

# The product's prefix unless the user chose one. A prefix that was derived
# earlier follows a later change of VAKO_PACKAGE_LIBDIR.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT
   OR (DEFINED CACHE{VAKO_DERIVED_INSTALL_PREFIX}
       AND CMAKE_INSTALL_PREFIX STREQUAL VAKO_DERIVED_INSTALL_PREFIX))
  set(CMAKE_INSTALL_PREFIX "${VAKO_PACKAGE_PREFIX}" CACHE PATH
      "Install prefix (default: the product prefix, parent of VAKO_PACKAGE_LIBDIR)" FORCE)
  set(VAKO_DERIVED_INSTALL_PREFIX "${VAKO_PACKAGE_PREFIX}" CACHE INTERNAL "")
endif()

# The Debian source package and its version come from the packaging's
# changelog, whose latest entry must be of this project's version: the
# Debian revision is the changelog's, never kept a second time.
set(VAKO_DEBIAN_DIR "${CMAKE_CURRENT_LIST_DIR}/debian")
file(STRINGS "${VAKO_DEBIAN_DIR}/changelog" _vako_changelog_head LIMIT_COUNT 1)
if(NOT _vako_changelog_head MATCHES "^([a-z0-9][a-z0-9.+-]*) \\(([0-9][^ )-]*)-([^ )]+)\\) ")
  message(FATAL_ERROR "${VAKO_DEBIAN_DIR}/changelog: the first line is not a Debian changelog "
    "entry \"SOURCE (UPSTREAM-REVISION) ...\": ${_vako_changelog_head}")
endif()
set(VAKO_DEBIAN_SOURCE "${CMAKE_MATCH_1}")
set(VAKO_DEBIAN_REVISION "${CMAKE_MATCH_3}")
if(NOT CMAKE_MATCH_2 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${VAKO_DEBIAN_DIR}/changelog: the latest entry is version "
    "${CMAKE_MATCH_2}, the project is ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()

# Documentation is kept compressed, as Debian keeps it.
find_program(VAKO_GZIP gzip REQUIRED)

# The Debian package of each component.
set(VAKO_DEBIAN_PACKAGE_plugin vakotrovik-fileindex-event-handler)
set(VAKO_DEBIAN_PACKAGE_dev vakotrovik-fileindex-event-handler-dev)
set(VAKO_DEBIAN_PACKAGE_standin vakotrovik-platform-standin)

# The man pages of the stand-in programs, written by help2man from their
# --help, so that the page and the program cannot tell different stories.
# help2man runs the program: in a cross build through the emulator, and
# without one there are no man pages (said at configure time). The version
# is given, not asked of the program.
find_program(VAKO_HELP2MAN help2man)
set(VAKO_NO_MAN_PAGES "")  # why there are none, if so
if(NOT VAKO_HELP2MAN)
  set(VAKO_NO_MAN_PAGES "help2man not found (Debian package help2man)")
elseif(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(VAKO_NO_MAN_PAGES "a cross build without CMAKE_CROSSCOMPILING_EMULATOR cannot run the programs")
endif()
function(_vako_man_pages)
  if(VAKO_NO_MAN_PAGES)
    message(STATUS "No man pages for fileindex-host and vakokronotify: ${VAKO_NO_MAN_PAGES}")
    set(VAKO_MAN_PAGES "" PARENT_SCOPE)
    return()
  endif()
  set(fileindex-host_name "stand-in file-index service that loads an event-handler plug-in")
  set(vakokronotify_name "stand-in notification program of the platform")
  # What each page tells beyond the --help, kept beside the program.
  set(fileindex-host_include "${PROJECT_SOURCE_DIR}/host/fileindex-host.h2m")
  set(vakokronotify_include "${PROJECT_SOURCE_DIR}/platform/notifier/vakokronotify.h2m")
  set(pages "")
  foreach(program fileindex-host vakokronotify)
    set(page "${CMAKE_BINARY_DIR}/man/${program}.1")
    # help2man names the page after the file it runs; in a cross build that
    # is a script of the program's name that runs it through the emulator.
    set(run "$<TARGET_FILE:${program}>")
    if(CMAKE_CROSSCOMPILING)
      set(run "${CMAKE_BINARY_DIR}/man/run/${program}")
      set(emulator "")
      foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
        string(APPEND emulator " '${word}'")
      endforeach()
      file(GENERATE OUTPUT "${run}"
        CONTENT "#!/bin/sh\nexec${emulator} '$<TARGET_FILE:${program}>' \"$@\"\n"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    endif()
    # Ninja makes an output's folder itself, make does not.
    add_custom_command(OUTPUT "${page}.gz"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/man"
      COMMAND "${VAKO_HELP2MAN}" --no-info --no-discard-stderr
        "--version-string=${PROJECT_VERSION}" "--name=${${program}_name}"
        "--include=${${program}_include}" --section=1 "--output=${page}" "${run}"
      # help2man makes a subsection of the help's "Exit status:"; a man page
      # has a section of that name.
      COMMAND sed -i "s/^\\.SS \"Exit status:\"$/.SH \"EXIT STATUS\"/" "${page}"
      COMMAND "${VAKO_GZIP}" -9nf "${page}"
      DEPENDS ${program} "${${program}_include}"
      COMMENT "Writing the man page of ${program} from its --help"
      VERBATIM)
    list(APPEND pages "${page}.gz")
  endforeach()
  add_custom_target(vako_man_pages ALL DEPENDS ${pages})
  set(VAKO_MAN_PAGES "${pages}" PARENT_SCOPE)
endfunction()

# The CMake package, the stand-in platform's install rules, each package's
# documentation, and the Debian packages. Called once the targets of the
# subdirectories exist.
function(vako_install_package)
  include(CMakePackageConfigHelpers)
  set(config_dir "${CMAKE_BINARY_DIR}/vakotrovik-package")
  # The file names are the sonames, fixed for the service.
  set(VAKO_PLUGIN_FILE_NAME fileindex_event_handler.so)
  set(VAKO_FILEINDEX_FILE_NAME "$<TARGET_SONAME_FILE_NAME:fileindex>")
  set(VAKO_VAKOCORE_FILE_NAME "$<TARGET_SONAME_FILE_NAME:vakocore>")
  set(VAKO_STANDIN_PACKAGE "${VAKO_DEBIAN_PACKAGE_standin}")
  configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/vakotrovikConfig.cmake.in"
    "${config_dir}/vakotrovikConfig.cmake.gen"
    INSTALL_DESTINATION "${VAKO_INSTALL_CMAKEDIR}"
    PATH_VARS VAKO_INSTALL_LIBDIR VAKO_INSTALL_INCLUDEDIR
    NO_SET_AND_CHECK_MACRO)
  file(GENERATE OUTPUT "${config_dir}/vakotrovikConfig.cmake"
    INPUT "${config_dir}/vakotrovikConfig.cmake.gen")
  # The support layer keeps its interface within a major version.
  write_basic_package_version_file("${config_dir}/vakotrovikConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}"
    COMPATIBILITY SameMajorVersion)
  install(FILES "${config_dir}/vakotrovikConfig.cmake" "${config_dir}/vakotrovikConfigVersion.cmake"
    DESTINATION "${VAKO_INSTALL_CMAKEDIR}"
    COMPONENT ${VAKO_COMPONENT_DEV})

  # The stand-in platform, only when asked for by name.
  install(TARGETS fileindex vakocore
    LIBRARY DESTINATION "${VAKO_INSTALL_LIBDIR}" NAMELINK_SKIP
    COMPONENT ${VAKO_COMPONENT_STANDIN} EXCLUDE_FROM_ALL)
  install(TARGETS fileindex-host vakokronotify
    RUNTIME DESTINATION "${VAKO_INSTALL_BINDIR}"
    COMPONENT ${VAKO_COMPONENT_STANDIN} EXCLUDE_FROM_ALL)
  _vako_man_pages()
  if(VAKO_MAN_PAGES)
    install(FILES ${VAKO_MAN_PAGES} DESTINATION "${VAKO_INSTALL_MANDIR}/man1"
      COMPONENT ${VAKO_COMPONENT_STANDIN} EXCLUDE_FROM_ALL)
  endif()

  # Each package's copyright and changelog, as Debian keeps them.
  set(changelog "${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz")
  string(REGEX REPLACE "[.]gz$" "" changelog_plain "${changelog}")
  add_custom_command(OUTPUT "${changelog}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${VAKO_DEBIAN_DIR}/changelog" "${changelog_plain}"
    COMMAND "${VAKO_GZIP}" -9nf "${changelog_plain}"
    DEPENDS "${VAKO_DEBIAN_DIR}/changelog"
    VERBATIM)
  add_custom_target(vako_debian_changelog ALL DEPENDS "${changelog}")
  foreach(component ${VAKO_COMPONENT_PLUGIN} ${VAKO_COMPONENT_DEV} ${VAKO_COMPONENT_STANDIN})
    set(exclude "")
    if(component STREQUAL VAKO_COMPONENT_STANDIN)
      set(exclude EXCLUDE_FROM_ALL)
    endif()
    install(FILES "${VAKO_DEBIAN_DIR}/copyright" "${changelog}"
      DESTINATION "${VAKO_INSTALL_DOCDIR}/${VAKO_DEBIAN_PACKAGE_${component}}"
      COMPONENT ${component} ${exclude})
  endforeach()

  _vako_cpack()
endfunction()

function(_vako_cpack)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${VAKO_COMPONENT_PLUGIN} ${VAKO_COMPONENT_DEV} ${VAKO_COMPONENT_STANDIN})
  set(CPACK_PACKAGE_NAME "${VAKO_DEBIAN_SOURCE}")
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_DEBIAN_PACKAGE_RELEASE "${VAKO_DEBIAN_REVISION}")
  set(CPACK_DEBIAN_PACKAGE_SOURCE "${VAKO_DEBIAN_SOURCE}")
  set(CPACK_PACKAGE_VENDOR "Vako")
  set(CPACK_PACKAGE_CONTACT "Vako Trovik team <trovik-dev@vako.example>")
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGING_INSTALL_PREFIX "${VAKO_PACKAGE_PREFIX}")
  set(CPACK_STRIP_FILES ON)  # the debug information stays in the build tree
  # Debian keeps documentation, man pages and lintian overrides in /usr/share,
  # outside the product's prefix (cmake/VakoDebianStaging.cmake).
  set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/VakoDebianStaging.cmake")
  set(CPACK_VAKO_DEBIAN_DIR "${VAKO_DEBIAN_DIR}")
  set(CPACK_VAKO_PREFIX "${VAKO_PACKAGE_PREFIX}")

  # Dependencies as dpkg-shlibdeps derives them from the files. The platform
  # libraries belong to no Debian package (the product, or the stand-in kit,
  # provides them): found in the build's library folder they add nothing.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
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

  set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME "${VAKO_DEBIAN_PACKAGE_plugin}")
  set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_PLUGIN_DESCRIPTION
      "file-index event handler plug-in and its JSON support layer
fileindex_event_handler.so is loaded by the file-index service. On an index
crash it logs the crash, records the share's status and notifies the
administrators. It also exports the vakotrovik support layer (Error, typed
JSON readers, the JSON merge) to the other modules of the product.
.
It needs the product's platform libraries, libfileindex.so and
libvakocore.so.6, beside it in ${VAKO_PACKAGE_LIBDIR}.")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME "${VAKO_DEBIAN_PACKAGE_dev}")
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_DEV_DEPENDS ${VAKO_COMPONENT_PLUGIN})
  # The installed headers include jsoncpp's; the CMake package finds it.
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libjsoncpp-dev")
  set(CPACK_COMPONENT_DEV_DESCRIPTION
      "file-index event handler plug-in: development files
The headers of the vakotrovik support layer and of the plug-in's entry
point, and the CMake package: find_package(vakotrovik CONFIG REQUIRED) with
CMAKE_PREFIX_PATH=${VAKO_PACKAGE_PREFIX}, then link
vakotrovik::fileindex_event_handler.
.
Linking needs the platform libraries in ${VAKO_PACKAGE_LIBDIR}: the
product's, or on a machine without the product those of
${VAKO_DEBIAN_PACKAGE_standin}.")

  set(CPACK_DEBIAN_STANDIN_PACKAGE_NAME "${VAKO_DEBIAN_PACKAGE_standin}")
  set(CPACK_DEBIAN_STANDIN_PACKAGE_SECTION devel)
  set(CPACK_COMPONENT_STANDIN_DESCRIPTION
      "stand-in platform for developing file-index plug-ins
A development kit for machines without the product's platform: stand-ins
for its libraries libfileindex.so (status store, share lookup) and
libvakocore.so.6 (program launch), its notifier vakokronotify and its
file-index service fileindex-host, which loads a plug-in and feeds it
events, so that a plug-in builds, links and runs as it would on the
product.
.
It stands in for the platform and installs at the platform's own paths
under ${VAKO_PACKAGE_PREFIX}: never install it where the real platform is.")
  include(CPack)
endfunction()
