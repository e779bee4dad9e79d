# The per-user NSIS installer (packaging/windows/installer.nsi), built with
# the programs: build-win/VarneloDesktopServer-<version>-setup.exe.
find_program(MAKENSIS makensis REQUIRED)
set(VARNELO_INSTALLER ${CMAKE_BINARY_DIR}/VarneloDesktopServer-${PROJECT_VERSION}-setup.exe)
set(script ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi)
set(icon ${PROJECT_SOURCE_DIR}/assets/icons/varnelo-desktop-server.ico)
# The installer carries the programs without their debugging sections.
set(staged ${CMAKE_BINARY_DIR}/installer-files)
add_custom_command(
  OUTPUT ${VARNELO_INSTALLER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}
  COMMAND ${CMAKE_STRIP} -o ${staged}/varnelo-desktop-server.exe $<TARGET_FILE:varnelo-desktop-server>
  COMMAND ${CMAKE_STRIP} -o ${staged}/varnelo-service.exe $<TARGET_FILE:varnelo-service>
  COMMAND ${CMAKE_STRIP} -o ${staged}/varnelo-thumbnailer.exe $<TARGET_FILE:varnelo-thumbnailer>
  COMMAND ${MAKENSIS} -V2 -NOCD -DVERSION=${PROJECT_VERSION}
          -DPROGRAM=${staged}/varnelo-desktop-server.exe -DSERVICE=${staged}/varnelo-service.exe
          -DTHUMBNAILER=${staged}/varnelo-thumbnailer.exe
          -DICON=${icon} -DOUTFILE=${VARNELO_INSTALLER} ${script}
  DEPENDS ${script} ${icon} varnelo-desktop-server varnelo-service varnelo-thumbnailer
  COMMENT "Making the installer"
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${VARNELO_INSTALLER})
