# The project's version has one home: the latest entry of debian/changelog.
# The project is its own upstream (a native Debian package), so the entry's
# version is the project's, without a Debian revision. Included before
# project(), which takes VAKO_VERSION.
set(_vako_changelog "${CMAKE_CURRENT_LIST_DIR}/../debian/changelog")
file(STRINGS "${_vako_changelog}" _vako_changelog_head LIMIT_COUNT 1)
if(NOT _vako_changelog_head MATCHES "^([a-z0-9][a-z0-9.+-]*) \\(([0-9]+\\.[0-9]+\\.[0-9]+)\\) ")
  message(FATAL_ERROR "debian/changelog: the first line is not an entry "
    "\"SOURCE (MAJOR.MINOR.PATCH) ...\" of a native package: ${_vako_changelog_head}")
endif()
set(VAKO_DEBIAN_SOURCE "${CMAKE_MATCH_1}")
set(VAKO_VERSION "${CMAKE_MATCH_2}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_vako_changelog}")
unset(_vako_changelog)
unset(_vako_changelog_head)
