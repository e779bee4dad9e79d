# VARNELO_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; the test suite runs clean in that build.
#
# VARNELO_BUILD_FUZZERS=ON (clang only) instruments every library for
# libFuzzer's coverage feedback and under both sanitizers; the fuzz targets
# link libFuzzer's driver themselves (fuzz/CMakeLists.txt).
option(VARNELO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

set(varnelo_sanitizers address,undefined)
if(VARNELO_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VARNELO_BUILD_FUZZERS needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
    add_compile_options("SHELL:-include ${PROJECT_SOURCE_DIR}/fuzz/clang14_source_location.h")
  endif()
endif()
if(VARNELO_SANITIZE OR VARNELO_BUILD_FUZZERS)
  # Stop at the first report of undefined behaviour, as at the first memory
  # error, so that no test or fuzz run passes over one.
  add_compile_options(-fsanitize=${varnelo_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${varnelo_sanitizers})
endif()
