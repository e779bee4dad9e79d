# varnelo_embed_text(<target> <input file> <function>) compiles the bytes of
# <input file> into <target> as `std::string_view varnelo::platform::<function>()`,
# regenerated whenever the file changes, so a program carries exactly the text
# that is also installed beside it. A header of the target declares the
# function.
#
# The same file runs in script mode (cmake -P) to write the source.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" bytes HEX)
  if(bytes STREQUAL "")
    message(FATAL_ERROR "${INPUT} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated at build time from ${INPUT}; edit that file instead.\n"
    "#include <string_view>\n\n"
    "namespace varnelo::platform {\n"
    "namespace {\n"
    "constexpr char kText[] = {${bytes}};\n"
    "}  // namespace\n\n"
    "std::string_view ${FUNCTION}() { return {kText, sizeof kText}; }\n\n"
    "}  // namespace varnelo::platform\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(VARNELO_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(varnelo_embed_text target input function)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${function}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DFUNCTION=${function}
            -P ${VARNELO_EMBED_TEXT_SCRIPT}
    DEPENDS ${input} ${VARNELO_EMBED_TEXT_SCRIPT}
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
