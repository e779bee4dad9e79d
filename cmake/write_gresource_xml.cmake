# cmake -DDIR=<folder> -DPREFIX=<resource path> -DXML=<output> -P write_gresource_xml.cmake
# Lists every file under DIR, in a stable order, as one GResource bundle.
if(NOT IS_DIRECTORY "${DIR}")
  message(FATAL_ERROR "Nothing to embed: ${DIR} is not a folder")
endif()
file(GLOB_RECURSE files RELATIVE "${DIR}" LIST_DIRECTORIES false "${DIR}/*")
list(SORT files)
set(body "")
foreach(file IN LISTS files)
  string(APPEND body "    <file>${file}</file>\n")
endforeach()
file(WRITE "${XML}.new"
  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${PREFIX}\">\n${body}  </gresource>\n</gresources>\n")
file(COPY_FILE "${XML}.new" "${XML}" ONLY_IF_DIFFERENT)
file(REMOVE "${XML}.new")
