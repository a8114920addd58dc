cmake_minimum_required(VERSION 3.25)
# Writes the GResource description of a staged front end from its listing
# (every file under the prefix /velmor/ui, compressed) and a make-style
# dependency file that makes the compiled resource depend on every staged file.
#   cmake -DLISTING=<stage>.list -DSTAGE_DIR=<stage> -DOUTPUT=<file.xml>
#         -DDEPFILE=<file.d> -DDEPFILE_TARGET=<resource.c> -P gresource_xml.cmake

file(STRINGS "${LISTING}" files ENCODING UTF-8)
set(deps "")
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/velmor/ui\">\n")
foreach(rel IN LISTS files)
  if(rel STREQUAL "")
    continue()
  endif()
  set(dep "${STAGE_DIR}/${rel}")
  string(REPLACE "$" "$$" dep "${dep}")
  string(REPLACE " " "\\ " dep "${dep}")
  string(REPLACE "#" "\\#" dep "${dep}")
  string(APPEND deps " \\\n  ${dep}")
  string(REPLACE "&" "&amp;" rel "${rel}")
  string(REPLACE "<" "&lt;" rel "${rel}")
  string(REPLACE ">" "&gt;" rel "${rel}")
  string(APPEND xml "    <file compressed=\"true\">${rel}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE "${OUTPUT}.new" "${xml}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.new" "${OUTPUT}")
file(WRITE "${DEPFILE}" "${DEPFILE_TARGET}:${deps}\n")
