# Compiles a folder into a GResource bundle linked into a target, so that no
# file of it is read from disk at run time. The file list is taken when the
# bundle is built, not when CMake runs, because built pages carry hashed names.
# The bundle is registered by calling <c-name>_register_resource() (a constructor
# in a static library would be dropped by the linker).
#
# varnelo_embed_folder(<target> NAME <c-name> DIR <folder> PREFIX <resource path>
#                      DEPENDS <files or stamps that change the folder>)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

function(varnelo_embed_folder target)
  cmake_parse_arguments(E "" "NAME;DIR;PREFIX" "DEPENDS" ${ARGN})
  set(xml ${CMAKE_CURRENT_BINARY_DIR}/${E_NAME}.gresource.xml)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${E_NAME}.c)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DDIR=${E_DIR} -DPREFIX=${E_PREFIX} -DXML=${xml}
            -P ${PROJECT_SOURCE_DIR}/cmake/write_gresource_xml.cmake
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${E_DIR} --generate-source --manual-register
            --c-name=${E_NAME} --target=${source} ${xml}
    DEPENDS ${E_DEPENDS} ${PROJECT_SOURCE_DIR}/cmake/write_gresource_xml.cmake
    COMMENT "Embedding ${E_DIR} as ${E_PREFIX}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
  # The generated data is one long string literal.
  set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS -Wno-overlength-strings)
endfunction()
