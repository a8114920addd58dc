# Flags of the sanitized build (clang only). Every object of our own carries
# AddressSanitizer, UndefinedBehaviorSanitizer (each report ends the run) and
# the coverage hooks libFuzzer steers by; the hooks are inert in the native
# test binaries, so one build of the core serves the tests and the fuzz
# targets. Third-party libraries are Debian's own builds and are not rebuilt.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "the sanitized build needs clang (found ${CMAKE_CXX_COMPILER_ID})")
endif()
set(VELMOR_SANITIZER_FLAGS
  -fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link
  -fno-omit-frame-pointer -fno-optimize-sibling-calls)
add_compile_options(${VELMOR_SANITIZER_FLAGS})
add_link_options(-fsanitize=address,undefined)
