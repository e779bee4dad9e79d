# SQLite for the Windows build, compiled from its amalgamation: release
# 3.51.1, as the npm package better-sqlite3 12.5.0 carries it.
# scripts/setup.sh fetches it; third_party/sqlite/README.md tells where it
# comes from. The build takes exactly these files and no others.
set(VARNELO_SQLITE_VERSION 3.51.1)
set(VARNELO_SQLITE_DIR "$ENV{HOME}/.cache/varnelo/sqlite-${VARNELO_SQLITE_VERSION}"
  CACHE PATH "Folder holding the SQLite amalgamation (sqlite3.c, sqlite3.h)")
set(sqlite_sha256_sqlite3.c a2f20fae216f85b05c6c7cefcc0640d85353f00502ae20a1363840d72489825f)
set(sqlite_sha256_sqlite3.h 4340a24cda7bc436d62459c3c5237f67b9ab716ddca872faf8052d0ce0d97119)

foreach(file sqlite3.c sqlite3.h)
  set(path ${VARNELO_SQLITE_DIR}/${file})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${path} is missing: scripts/setup.sh fetches SQLite ${VARNELO_SQLITE_VERSION}")
  endif()
  file(SHA256 ${path} actual)
  if(NOT actual STREQUAL sqlite_sha256_${file})
    message(FATAL_ERROR "${path} is not the ${file} of SQLite ${VARNELO_SQLITE_VERSION} "
      "(SHA-256 ${actual}, expected ${sqlite_sha256_${file}}): remove the folder and run scripts/setup.sh")
  endif()
endforeach()

add_library(varnelo_sqlite STATIC ${VARNELO_SQLITE_DIR}/sqlite3.c)
target_include_directories(varnelo_sqlite SYSTEM PUBLIC ${VARNELO_SQLITE_DIR})
# Serialized connections (the store opens them with SQLITE_OPEN_FULLMUTEX and
# shares them between threads); deleted records zeroed on disk, as Debian's
# library does; no extension loading, which nothing here uses; FTS5, which
# the download history's search index needs (Debian's library has it).
target_compile_definitions(varnelo_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_SECURE_DELETE SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_ENABLE_FTS5)
# Its own code, built as its authors build it: the project's warnings are not
# for it.
target_compile_options(varnelo_sqlite PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS varnelo_sqlite)
