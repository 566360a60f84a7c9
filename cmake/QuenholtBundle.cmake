# The launcher is installed as an application bundle on every system:
#
#   <prefix>/<DESTINATION>/Quenholt Launcher.app/
#     Contents/Info.plist                  (identifier, version, program name)
#     Contents/MacOS/Quenholt Launcher     (the program)
#     Contents/Resources/...               (the RESOURCES given)
#
# The self-updater replaces this folder as a whole, and quenholt-publish packs it as a launcher release.

set(QUENHOLT_BUNDLE_NAME "Quenholt Launcher")
set(_quenholt_bundle_dir "${CMAKE_CURRENT_LIST_DIR}")

# quenholt_install_bundle(TARGET <target> [COMPONENT <component>] [DESTINATION <folder>]
#                         [VERSION <x.y.z>] [IDENTIFIER <id>] [RESOURCES <file or folder>...]
#                         [EXCLUDE_FROM_ALL])
#
# Makes `cmake --install` lay <target> out as the bundle. VERSION and IDENTIFIER default to the build
# constants QUENHOLT_RUNNING_VERSION and QUENHOLT_BUNDLE_ID; COMPONENT to "launcher"; DESTINATION to
# the install prefix itself. A RESOURCES folder is copied with its name ("assets" gives
# Resources/assets/...). EXCLUDE_FROM_ALL installs the bundle only when its component is asked for.
function(quenholt_install_bundle)
  cmake_parse_arguments(arg "EXCLUDE_FROM_ALL" "TARGET;COMPONENT;DESTINATION;VERSION;IDENTIFIER" "RESOURCES"
                        ${ARGN})
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quenholt_install_bundle: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TARGET OR NOT TARGET "${arg_TARGET}")
    message(FATAL_ERROR "quenholt_install_bundle: TARGET must name an executable target")
  endif()
  if(NOT arg_COMPONENT)
    set(arg_COMPONENT launcher)
  endif()
  if(NOT DEFINED arg_VERSION)
    set(arg_VERSION "${QUENHOLT_RUNNING_VERSION}")
  endif()
  if(NOT DEFINED arg_IDENTIFIER)
    set(arg_IDENTIFIER "${QUENHOLT_BUNDLE_ID}")
  endif()
  # The self-updater compares these numbers to decide whether an update is needed, and the publisher
  # refuses a bundle whose version is written any other way.
  if(NOT arg_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
    message(FATAL_ERROR "quenholt_install_bundle: the version \"${arg_VERSION}\" of ${arg_TARGET} is not "
                        "three whole numbers joined by \".\"")
  endif()
  if(arg_IDENTIFIER STREQUAL "")
    message(FATAL_ERROR "quenholt_install_bundle: the bundle identifier of ${arg_TARGET} is empty")
  endif()

  # The property list, written at configure time; its values are escaped for XML.
  foreach(field IN ITEMS executable identifier name version)
    if(field STREQUAL "executable" OR field STREQUAL "name")
      set(value "${QUENHOLT_BUNDLE_NAME}")
    elseif(field STREQUAL "identifier")
      set(value "${arg_IDENTIFIER}")
    else()
      set(value "${arg_VERSION}")
    endif()
    string(REPLACE "&" "&amp;" value "${value}")
    string(REPLACE "<" "&lt;" value "${value}")
    string(REPLACE ">" "&gt;" value "${value}")
    set(quenholt_plist_${field} "${value}")
  endforeach()
  set(plist "${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}-bundle/Info.plist")
  configure_file("${_quenholt_bundle_dir}/Info.plist.in" "${plist}" @ONLY)

  set(options COMPONENT "${arg_COMPONENT}")
  if(arg_EXCLUDE_FROM_ALL)
    list(APPEND options EXCLUDE_FROM_ALL)
  endif()
  set(contents "${QUENHOLT_BUNDLE_NAME}.app/Contents")
  if(arg_DESTINATION)
    set(contents "${arg_DESTINATION}/${contents}")
  endif()
  install(PROGRAMS "$<TARGET_FILE:${arg_TARGET}>" DESTINATION "${contents}/MacOS" RENAME "${QUENHOLT_BUNDLE_NAME}"
          ${options})
  install(FILES "${plist}" DESTINATION "${contents}" ${options})
  foreach(resource IN LISTS arg_RESOURCES)
    cmake_path(ABSOLUTE_PATH resource BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    if(IS_DIRECTORY "${resource}")
      string(REGEX REPLACE "/+$" "" resource "${resource}")
      install(DIRECTORY "${resource}" DESTINATION "${contents}/Resources" ${options})
    else()
      # A file may be one the build makes, so it need not exist yet.
      install(FILES "${resource}" DESTINATION "${contents}/Resources" ${options})
    endif()
  endforeach()
endfunction()
