cmake_minimum_required(VERSION 3.25)
# Stages the packaged front end into one folder: the client's own files from
# ui/ and the libraries copied from node_modules/. The executable embeds this
# folder and the browser tests serve it, so both see the same file set.
#   cmake -DSOURCE_DIR=<repo> -DSTAGE_DIR=<out> [-DUI_DIR=<folder>] -P stage_ui.cmake
# UI_DIR replaces ui/ as the source of the client's own files (the smoke tests
# stage fixture pages this way); the libraries come from node_modules/ either way.
# OVERLAY_DIR, when given, holds files staged over those of UI_DIR (a benchmark
# puts its own main page in front of the client's modules and style sheets).
# DEFAULT_BASE_URL, when given, is the build's default service origin; it is
# staged as js/build-info.js so that the pages can name it.

if(DEFINED UI_DIR)
  set(ui "${UI_DIR}")
else()
  set(ui "${SOURCE_DIR}/ui")
endif()
set(modules "${SOURCE_DIR}/node_modules")
set(katex "${modules}/katex/dist")

foreach(required "${katex}/katex.min.js" "${modules}/@e965/xlsx/dist/xlsx.full.min.js"
        "${modules}/jszip/dist/jszip.min.js")
  if(NOT EXISTS "${required}")
    message(FATAL_ERROR "${required} is missing: run scripts/setup (npm ci) first")
  endif()
endforeach()

file(GLOB_RECURSE own_files RELATIVE "${ui}" "${ui}/*")
# The map of the front end for its developers is no part of the package.
list(FILTER own_files EXCLUDE REGEX "^README\\.md$")
set(wanted "")
foreach(rel IN LISTS own_files)
  list(APPEND wanted "${rel}")
  configure_file("${ui}/${rel}" "${STAGE_DIR}/${rel}" COPYONLY)
endforeach()
if(DEFINED OVERLAY_DIR AND NOT OVERLAY_DIR STREQUAL "")
  file(GLOB_RECURSE overlay_files RELATIVE "${OVERLAY_DIR}" "${OVERLAY_DIR}/*")
  foreach(rel IN LISTS overlay_files)
    if(NOT rel IN_LIST wanted)
      list(APPEND wanted "${rel}")
    endif()
    configure_file("${OVERLAY_DIR}/${rel}" "${STAGE_DIR}/${rel}" COPYONLY)
  endforeach()
endif()

function(stage from to)
  configure_file("${from}" "${STAGE_DIR}/${to}" COPYONLY)
  set(wanted ${wanted} "${to}" PARENT_SCOPE)
endfunction()

stage("${katex}/katex.min.js" "assets/katex/katex.min.js")
stage("${katex}/katex.min.css" "assets/katex/katex.min.css")
file(GLOB fonts RELATIVE "${katex}/fonts" "${katex}/fonts/*")
foreach(font IN LISTS fonts)
  stage("${katex}/fonts/${font}" "assets/katex/fonts/${font}")
endforeach()
foreach(ext auto-render copy-tex mathtex-script-type mhchem render-a11y-string)
  foreach(suffix .js .min.js .mjs)
    stage("${katex}/contrib/${ext}${suffix}" "assets/katex/contrib/${ext}${suffix}")
  endforeach()
endforeach()
stage("${modules}/@e965/xlsx/dist/xlsx.full.min.js" "assets/xlsx/xlsx.full.min.js")
stage("${modules}/jszip/dist/jszip.min.js" "assets/jszip/jszip.min.js")

if(DEFINED DEFAULT_BASE_URL)
  # A JSON string literal: backslashes and quotes escaped.
  string(REPLACE "\\" "\\\\" origin "${DEFAULT_BASE_URL}")
  string(REPLACE "\"" "\\\"" origin "${origin}")
  file(CONFIGURE OUTPUT "${STAGE_DIR}/js/build-info.js"
       CONTENT "// Written by the build: the service's default origin, used while no server address is stored.\nexport const OFFICIAL_ORIGIN = \"${origin}\";\n"
       @ONLY)
  list(APPEND wanted "js/build-info.js")
endif()

# Files removed from ui/ leave the staged set too.
file(GLOB_RECURSE staged RELATIVE "${STAGE_DIR}" "${STAGE_DIR}/*")
foreach(rel IN LISTS staged)
  if(NOT rel IN_LIST wanted)
    file(REMOVE "${STAGE_DIR}/${rel}")
  endif()
endforeach()

list(JOIN wanted "\n" listing)
file(WRITE "${STAGE_DIR}.list.new" "${listing}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${STAGE_DIR}.list.new" "${STAGE_DIR}.list")
