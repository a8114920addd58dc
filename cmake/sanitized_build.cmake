# The sanitized build beside the main one. When clang is installed, building
# build/ also builds build/san: the GUI-free core, the native tests and the
# fuzz targets under AddressSanitizer and UndefinedBehaviorSanitizer, from
# this same tree (VELMOR_SANITIZED_CORE). Its binaries are run by this
# build's CTest, so one `ctest` runs both side by side:
#   san.<native test binary>   the native tests (label san)
#   fuzz.<target>              the seeds and every regression input (label fuzz)
#   fuzz.<target>.pass         a short fuzzing pass of a fixed number of inputs
#                              (label fuzz)
# scripts/fuzz runs a longer pass.

find_program(VELMOR_CLANG clang)
find_program(VELMOR_CLANGXX clang++)
if(NOT VELMOR_CLANG OR NOT VELMOR_CLANGXX)
  message(STATUS "clang not found: no sanitized build, no fuzz targets")
  return()
endif()

include(ExternalProject)
set(VELMOR_SAN_DIR ${CMAKE_BINARY_DIR}/san)
set(san_args
  -DCMAKE_C_COMPILER=${VELMOR_CLANG}
  -DCMAKE_CXX_COMPILER=${VELMOR_CLANGXX}
  -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
  -DVELMOR_SANITIZED_CORE=ON
  -DVELMOR_DEFAULT_BASE_URL=${VELMOR_DEFAULT_BASE_URL})
foreach(launcher CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER)
  if(${launcher})
    list(APPEND san_args -D${launcher}=${${launcher}})
  endif()
endforeach()
ExternalProject_Add(velmor_sanitized
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${VELMOR_SAN_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/san-stamp
  CMAKE_ARGS ${san_args}
  INSTALL_COMMAND ""
  # Its own build decides what is out of date.
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD OFF)

# Reports end the run; leaks count. The suppressions name third-party code
# only, each with its reason.
set(VELMOR_SAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/tests/fuzz/sanitizer.supp)
set(VELMOR_SAN_ENV
  "ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:print_stacktrace=1"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:report_error_type=1"
  "LSAN_OPTIONS=suppressions=${VELMOR_SAN_SUPPRESSIONS}:print_suppressions=0"
  "NO_AT_BRIDGE=1")

# The native tests: the one GoogleTest binary, split into shards that run
# side by side. Each shard is one process, so a leak anywhere in it shows.
# A test whose subject is a time limit (a transfer's three-second deadline
# against a server whose quick answer takes 600 ms) runs in the main build only:
# under the sanitizers the same work takes several times as long, so its
# margin would depend on the machine's load.
set(VELMOR_SAN_GTEST_FILTER "-StreamGet.ItsTimeOutBoundsTheWholeExchange")
set(VELMOR_SAN_SHARDS 6)
math(EXPR last_shard "${VELMOR_SAN_SHARDS} - 1")
foreach(shard RANGE ${last_shard})
  add_test(NAME san.velmor_tests.${shard}
    COMMAND ${VELMOR_SAN_DIR}/tests/velmor_tests --gtest_brief=1)
  set_tests_properties(san.velmor_tests.${shard} PROPERTIES
    LABELS san TIMEOUT 900 COST 15
    ENVIRONMENT "${VELMOR_SAN_ENV};GTEST_FILTER=${VELMOR_SAN_GTEST_FILTER};GTEST_TOTAL_SHARDS=${VELMOR_SAN_SHARDS};GTEST_SHARD_INDEX=${shard}")
endforeach()

# The fuzz targets: one source file each in tests/fuzz, named <target>_fuzz.cpp.
file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(source ${fuzz_sources})
  get_filename_component(target ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" target ${target})
  add_test(NAME fuzz.${target}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz --replay ${target})
  add_test(NAME fuzz.${target}.pass
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz --pass ${target})
  set_tests_properties(fuzz.${target} PROPERTIES LABELS fuzz TIMEOUT 300
    ENVIRONMENT "${VELMOR_SAN_ENV};VELMOR_SAN_DIR=${VELMOR_SAN_DIR}")
  set_tests_properties(fuzz.${target}.pass PROPERTIES LABELS fuzz TIMEOUT 300 COST 25
    ENVIRONMENT "${VELMOR_SAN_ENV};VELMOR_SAN_DIR=${VELMOR_SAN_DIR}")
endforeach()
