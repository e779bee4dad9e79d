# The control-panel and history pages that the desktop program embeds. By default
# they are built from frontend/ into frontend/dist whenever one of their sources
# changes; VARNELO_PAGE_DIR embeds an already built page folder instead.
set(VARNELO_PAGE_DIR "" CACHE PATH "A built page folder to embed instead of building frontend/")
find_program(NPM npm REQUIRED)

if(VARNELO_PAGE_DIR)
  set(VARNELO_PAGE_BUILT_DIR ${VARNELO_PAGE_DIR})
  file(GLOB_RECURSE VARNELO_PAGE_DEPENDS CONFIGURE_DEPENDS ${VARNELO_PAGE_DIR}/*)
else()
  set(frontend ${PROJECT_SOURCE_DIR}/frontend)
  set(VARNELO_PAGE_BUILT_DIR ${frontend}/dist)
  file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS
    ${frontend}/src/* ${frontend}/public/* ${frontend}/index.html ${frontend}/history.html ${frontend}/package.json
    ${frontend}/package-lock.json ${frontend}/vite.config.* ${frontend}/tsconfig*.json)
  set(stamp ${CMAKE_BINARY_DIR}/frontend-dist.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${NPM} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    WORKING_DIRECTORY ${frontend}
    DEPENDS ${page_sources}
    COMMENT "Building the control-panel page"
    VERBATIM)
  add_custom_target(varnelo_page_build DEPENDS ${stamp})
  set(VARNELO_PAGE_DEPENDS ${stamp})
endif()
