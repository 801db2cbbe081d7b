# vako_write_target_facts(): what the tools (tools/check_*.sh, the ABI and
# package scripts) need to know about this build, in BUILD_DIR/vako-target.sh,
# a file of our own they source, so that no tool reads a generator's files
# (CMakeCache.txt, build.ninja). Called once every target exists.
#
# The ELF files the checks judge are those of the targets the product and
# its stand-in platform define: every shared library, module and executable
# outside the test, benchmark and fuzz folders, found by walking the
# directories, so a new library or program is checked without being named.

# _vako_product_targets(DIR OUT): the product's targets in DIR and below.
function(_vako_product_targets dir out)
  set(found "")
  foreach(skip tests bench fuzz)
    if(dir STREQUAL "${PROJECT_SOURCE_DIR}/${skip}")
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _vako_product_targets("${subdir}" below)
    list(APPEND found ${below})
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# A bash array of the words of LIST, each single-quoted.
function(_vako_shell_array out)
  set(words "")
  foreach(word IN LISTS ARGN)
    string(APPEND words " '${word}'")
  endforeach()
  set(${out} "(${words} )" PARENT_SCOPE)
endfunction()

function(vako_write_target_facts)
  _vako_product_targets("${PROJECT_SOURCE_DIR}" targets)
  set(libraries "")
  set(programs "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND programs "$<TARGET_FILE:${target}>")
    else()
      list(APPEND libraries "$<TARGET_FILE:${target}>")
    endif()
  endforeach()
  if(NOT libraries OR NOT programs)
    message(FATAL_ERROR "vako_write_target_facts: no product libraries or programs found")
  endif()
  _vako_shell_array(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  _vako_shell_array(libraries ${libraries})
  _vako_shell_array(programs ${programs})
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/vako-target.sh" CONTENT
"# Written by cmake/VakoTarget.cmake when the build is generated; sourced by the tools.
# shellcheck shell=bash disable=SC2034
vako_source_dir='${PROJECT_SOURCE_DIR}'
vako_build_dir='${CMAKE_BINARY_DIR}'
vako_build_type='${CMAKE_BUILD_TYPE}'
vako_generator='${CMAKE_GENERATOR}'
vako_make_program='${CMAKE_MAKE_PROGRAM}'
vako_hardening='${VAKO_HARDENING}'
vako_sanitize='${VAKO_SANITIZE}'
vako_package_libdir='${_vako_libdir}'
vako_plugin_install_rpath='${VAKO_PLUGIN_INSTALL_RPATH}'
vako_no_man_pages='${VAKO_NO_MAN_PAGES}'
vako_cxx_compiler='${CMAKE_CXX_COMPILER}'
vako_cxx_compiler_id='${CMAKE_CXX_COMPILER_ID}'
vako_cxx_compiler_version='${CMAKE_CXX_COMPILER_VERSION}'
vako_cxx_compiler_target='${CMAKE_CXX_COMPILER_TARGET}'
vako_toolchain_file='${CMAKE_TOOLCHAIN_FILE}'
vako_crosscompiling='${CMAKE_CROSSCOMPILING}'
vako_emulator=${emulator}
vako_library_architecture='${CMAKE_LIBRARY_ARCHITECTURE}'
# The product's ELF files: the plug-in, the stand-in libraries and programs.
vako_plugin_file='$<TARGET_FILE:fileindex_event_handler>'
vako_host_file='$<TARGET_FILE:fileindex-host>'
vako_libraries=${libraries}
vako_programs=${programs}
")
endfunction()
