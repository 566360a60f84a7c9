# quenholt_include_root(<target> [FOLDER <folder>])
#
# Gives a library an include root of its own: <build>/include/<target>/ holds a single symbolic link,
# named like the library's folder (FOLDER, by default the current source folder), to that folder.
# Headers keep their spelling (`#include "installer/patcher.h"`), but a target sees only the folders of
# itself and of the libraries it links, so an include against the direction of the links does not
# compile.
function(quenholt_include_root target)
  cmake_parse_arguments(R "" "FOLDER" "" ${ARGN})
  if(NOT R_FOLDER)
    set(R_FOLDER "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  get_filename_component(name "${R_FOLDER}" NAME)
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${R_FOLDER}" "${root}/${name}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${root}>")
endfunction()
