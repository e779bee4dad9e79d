# The Windows build's tests run under Wine (tests/wine/wine_prefix.sh): one
# private prefix for each CTest run, made before the first test that needs it
# and removed after the last. GoogleTest is built here from Debian's sources.
find_program(WINE wine REQUIRED)
set(wine_prefix_record ${CMAKE_BINARY_DIR}/wine-prefix-folder)
set(wine_prefix_script ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_prefix_script} run ${wine_prefix_record})

add_test(NAME wine_prefix_create COMMAND ${wine_prefix_script} create ${wine_prefix_record})
add_test(NAME wine_prefix_remove COMMAND ${wine_prefix_script} remove ${wine_prefix_record})
set_tests_properties(wine_prefix_create PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)
set_tests_properties(wine_prefix_remove PROPERTIES FIXTURES_CLEANUP wine_prefix TIMEOUT 60)

set(googletest_sources /usr/src/googletest)
if(NOT EXISTS ${googletest_sources}/CMakeLists.txt)
  message(FATAL_ERROR "${googletest_sources} is missing: scripts/setup.sh installs it (package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${googletest_sources} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
