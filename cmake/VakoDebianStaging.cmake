# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once every Debian package's files are
# staged, before the packages are built. The install rules put documentation
# and man pages under the prefix (<prefix>/share), where a private install
# keeps them together; Debian keeps them in /usr/share, outside the
# product's prefix, beside the package's lintian overrides
# (cmake/debian/<package>.lintian-overrides).
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER "${component}" upper)
  set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  set(staged "${CPACK_TEMPORARY_DIRECTORY}/${component}")
  if(NOT package OR NOT IS_DIRECTORY "${staged}")
    message(FATAL_ERROR "VakoDebianStaging: component ${component}: no package name or "
      "nothing staged in ${staged}")
  endif()
  set(share "${staged}${CPACK_VAKO_PREFIX}/share")
  if(IS_DIRECTORY "${share}")
    file(COPY "${share}/" DESTINATION "${staged}/usr/share")
    file(REMOVE_RECURSE "${share}")
  endif()
  set(overrides "${CPACK_VAKO_DEBIAN_DIR}/${package}.lintian-overrides")
  if(EXISTS "${overrides}")
    file(MAKE_DIRECTORY "${staged}/usr/share/lintian/overrides")
    file(COPY_FILE "${overrides}" "${staged}/usr/share/lintian/overrides/${package}")
  endif()
endforeach()
