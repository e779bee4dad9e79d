# What the Windows build stands on, none of it from the build machine's
# /usr/include, whose glibc headers break a mingw build:
# - Boost (Asio, Beast) and fmt, header-only, through a folder in the build
#   tree that holds nothing but links to their two header trees;
# - SQLite compiled from its amalgamation (cmake/sqlite_amalgamation.cmake);
# - GoogleTest compiled from Debian's sources (tests/CMakeLists.txt).
find_package(Threads REQUIRED)
# The executables' resources (icon, version block, manifest).
enable_language(RC)
# The control-panel page, embedded in varnelo-desktop-server.exe.
include(page)

set(header_trees ${CMAKE_BINARY_DIR}/windows-headers)
file(MAKE_DIRECTORY ${header_trees})
foreach(tree boost fmt)
  if(NOT IS_DIRECTORY /usr/include/${tree})
    message(FATAL_ERROR "/usr/include/${tree} is missing: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${tree} ${header_trees}/${tree} SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers INTERFACE ${header_trees})
# Asio's sockets; AcceptEx lives in mswsock.
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
# Asio picks its threads, mutexes and events by whether <pthread.h> came
# before it, which differs from one source file to the next: the io_context's
# timer thread was then made as a pthread in one file and joined as a Windows
# thread in another, closing a handle at random and leaving the thread
# running (or the join waiting forever). The -posix toolchain's threads, in
# every file.
target_compile_definitions(Boost::headers INTERFACE BOOST_ASIO_HAS_PTHREADS=1)

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt INTERFACE ${header_trees})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

include(sqlite_amalgamation)
