# The session and local folders sit side by side: no file of one includes a
# header of the other. Run as cmake -DSOURCE_DIR=<checkout> -P layers_check.cmake.

set(faults "")
foreach(pair "session;local" "local;session")
  list(GET pair 0 folder)
  list(GET pair 1 other)
  file(GLOB_RECURSE files "${SOURCE_DIR}/src/${folder}/*")
  foreach(file ${files})
    file(STRINGS "${file}" hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]${other}/")
    foreach(hit ${hits})
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
      string(APPEND faults "  ${shown}: ${hit}\n")
    endforeach()
  endforeach()
endforeach()
if(NOT faults STREQUAL "")
  message(FATAL_ERROR "src/session and src/local include each other's headers:\n${faults}")
endif()
