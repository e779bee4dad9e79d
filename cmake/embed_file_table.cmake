# varnelo_embed_file_table(<target> DIR <folder> FUNCTION <name> DEPENDS <files or stamps>)
# compiles every file under <folder> into <target> as a table
# `std::span<const varnelo::page::EmbeddedFile> varnelo::page::<name>()` of
# paths relative to <folder> ("assets/index-x.js") and their bytes. The list
# of files is taken when the table is built, not when CMake runs, because
# built pages carry hashed names. For builds without GResource (Windows).
#
# The same file runs in script mode (cmake -P) to write the source.
if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/*")
  list(SORT files)
  set(arrays "")
  set(entries "")
  set(index 0)
  foreach(file IN LISTS files)
    file(READ "${DIR}/${file}" bytes HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
    # An empty file still needs an array of its own.
    string(APPEND arrays "constexpr char kFile${index}[] = {${bytes}'\\0'};\n")
    string(APPEND entries "    {\"${file}\", {kFile${index}, sizeof kFile${index} - 1}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(WRITE "${OUTPUT}.tmp"
    "// Generated at build time from ${DIR}; edit those files instead.\n"
    "#include \"page/embedded_file.h\"\n\n"
    "namespace varnelo::page {\n"
    "namespace {\n"
    "${arrays}"
    "constexpr EmbeddedFile kFiles[] = {\n${entries}};\n"
    "}  // namespace\n\n"
    "std::span<const EmbeddedFile> ${FUNCTION}() { return kFiles; }\n\n"
    "}  // namespace varnelo::page\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(VARNELO_EMBED_FILE_TABLE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(varnelo_embed_file_table target)
  cmake_parse_arguments(E "" "DIR;FUNCTION" "DEPENDS" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${E_FUNCTION}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DDIR=${E_DIR} -DOUTPUT=${output} -DFUNCTION=${E_FUNCTION}
            -P ${VARNELO_EMBED_FILE_TABLE_SCRIPT}
    DEPENDS ${E_DEPENDS} ${VARNELO_EMBED_FILE_TABLE_SCRIPT}
    COMMENT "Embedding ${E_DIR}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
