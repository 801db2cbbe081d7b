# Install layout, the CMake package and the pkg-config file that other
# modules of the product find.
#
# Three install components, each a Debian package of its own (debian/):
#   plugin    lib/fileindex_event_handler.so               the plug-in
#   dev       include/vakotrovik/{common,event_handler}/   the support layer's headers
#             lib/cmake/vakotrovik/                         the CMake package
#             lib/pkgconfig/vakotrovik.pc                   the pkg-config file
#   standin   lib/libfileindex.so, lib/libvakocore.so.6,    the stand-in platform, a
#             bin/fileindex-host, bin/vakokronotify,        development kit for machines
#             share/man/man1/                               without the platform
# and in each, share/doc/<package>/ (copyright, changelog.Debian.gz), which
# the Debian build leaves to debhelper (VAKO_INSTALL_PACKAGE_DOCS=OFF).
#
# Paths below the install prefix are relative, so an install into any prefix
# (a staging directory, a test's temporary prefix) is complete as it stands.
# The installed plug-in searches the product's library directory
# (VAKO_PACKAGE_LIBDIR) for the platform libraries first, wherever the
# product keeps its plug-ins, then its own directory ($ORIGIN), where a
# private prefix holds the kit installed beside it.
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
set(VAKO_INSTALL_PKGCONFIGDIR lib/pkgconfig)
set(VAKO_INSTALL_MANDIR share/man CACHE STRING
    "Where the kit's man pages install: relative to the prefix, or absolute (/usr/share/man)")
option(VAKO_INSTALL_PACKAGE_DOCS
  "Install each component's copyright and changelog into share/doc/<package>" ON)
option(VAKO_INSTALL_SYSTEM_FINDERS
  "Also install, in /usr/share, the files through which find_package and pkg-config find the package in the prefix without a search path (for the system's package)" OFF)
set(VAKO_INSTALL_DOCDIR share/doc)
set(VAKO_COMPONENT_PLUGIN plugin)
set(VAKO_COMPONENT_DEV dev)
set(VAKO_COMPONENT_STANDIN standin)
# The installed plug-in's run-time search path (see above).
set(VAKO_PLUGIN_INSTALL_RPATH "${_vako_libdir}:\$ORIGIN")

# Installed directories get their mode from here, never from the umask of
# whoever installs (files take install()'s own default, 0644 or 0755).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The product's prefix unless the user chose one. A prefix that was derived
# earlier follows a later change of VAKO_PACKAGE_LIBDIR.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT
   OR (DEFINED CACHE{VAKO_DERIVED_INSTALL_PREFIX}
       AND CMAKE_INSTALL_PREFIX STREQUAL VAKO_DERIVED_INSTALL_PREFIX))
  set(CMAKE_INSTALL_PREFIX "${VAKO_PACKAGE_PREFIX}" CACHE PATH
      "Install prefix (default: the product prefix, parent of VAKO_PACKAGE_LIBDIR)" FORCE)
  set(VAKO_DERIVED_INSTALL_PREFIX "${VAKO_PACKAGE_PREFIX}" CACHE INTERNAL "")
endif()

# The packaging: debian/ (its changelog also gives the version,
# cmake/VakoVersion.cmake).
set(VAKO_DEBIAN_DIR "${PROJECT_SOURCE_DIR}/debian")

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
    # In a coverage build the program writes its counters as it ends, and
    # libgcov's complaint about those of an earlier build would land on the
    # page with its --help.
    set(quiet "")
    if(VAKO_COVERAGE)
      set(quiet "${CMAKE_COMMAND}" -E env GCOV_ERROR_FILE=/dev/null)
    endif()
    # Ninja makes an output's folder itself, make does not.
    add_custom_command(OUTPUT "${page}.gz"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/man"
      COMMAND ${quiet} "${VAKO_HELP2MAN}" --no-info --no-discard-stderr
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
  if(VAKO_INSTALL_PACKAGE_DOCS)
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
  endif()

  _vako_pkg_config()
  if(VAKO_INSTALL_SYSTEM_FINDERS)
    _vako_system_finders("${config_dir}")
  endif()
endfunction()

# The pkg-config file, for a consumer that does not use CMake. Installed in
# the prefix it names its prefix relative to itself (pkg-config's
# pcfiledir), so that a private prefix works wherever it is.
function(_vako_pkg_config)
  set(VAKO_PC_PREFIX "\${pcfiledir}/../..")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/vakotrovik.pc.in"
    "${CMAKE_BINARY_DIR}/vakotrovik-package/vakotrovik.pc" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/vakotrovik-package/vakotrovik.pc"
    DESTINATION "${VAKO_INSTALL_PKGCONFIGDIR}" COMPONENT ${VAKO_COMPONENT_DEV})
endfunction()

# /usr/vako is on neither tool's search path: files in /usr/share, where
# both look, lead them to the package in the product's prefix.
function(_vako_system_finders config_dir)
  set(finders "${config_dir}/system")
  set(cmakedir "${VAKO_PACKAGE_PREFIX}/${VAKO_INSTALL_CMAKEDIR}")
  foreach(file vakotrovikConfig vakotrovikConfigVersion)
    file(WRITE "${finders}/${file}.cmake"
      "# The package is in the product's prefix ${VAKO_PACKAGE_PREFIX}.\n"
      "include(\"${cmakedir}/${file}.cmake\")\n")
  endforeach()
  set(VAKO_PC_PREFIX "${VAKO_PACKAGE_PREFIX}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/vakotrovik.pc.in" "${finders}/vakotrovik.pc" @ONLY)
  install(FILES "${finders}/vakotrovikConfig.cmake" "${finders}/vakotrovikConfigVersion.cmake"
    DESTINATION /usr/share/cmake/vakotrovik COMPONENT ${VAKO_COMPONENT_DEV})
  install(FILES "${finders}/vakotrovik.pc"
    DESTINATION /usr/share/pkgconfig COMPONENT ${VAKO_COMPONENT_DEV})
endfunction()
