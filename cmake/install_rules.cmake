# What `cmake --install` puts where, under a prefix of the user's choice
# (GNUInstallDirs); the Debian package (cmake/packaging.cmake) is this tree
# under /usr.
set(CMAKE_INSTALL_DOCDIR share/doc/varnelo-desktop-server CACHE PATH "Documentation (DATAROOTDIR/doc/varnelo-desktop-server)")
include(GNUInstallDirs)
# Not LIBDIR, which may be a multiarch folder. systemd finds user units in
# /usr/lib and /usr/local/lib (the default here) and in share/systemd/user
# under the XDG data folders: for a prefix of ~/.local, use share/systemd/user.
set(VARNELO_SYSTEMD_USER_UNIT_DIR lib/systemd/user CACHE PATH "systemd user units, relative to the prefix")

set(varnelo_app_id app.varnelo.DesktopServer)
set(varnelo_linux ${PROJECT_SOURCE_DIR}/packaging/linux)
set(varnelo_generated ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS varnelo-desktop-server varnelo-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The panel's window, which varnelo-desktop-server starts; nobody runs it by
# hand. The program looks for it at ../libexec/varnelo-desktop-server/ from
# its own folder.
install(TARGETS varnelo-panel-host RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/varnelo-desktop-server)
# The download history's thumbnail worker, found the same way.
install(TARGETS varnelo-thumbnailer RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/varnelo-desktop-server)

# The application menu's entry; the same file is compiled into the program as
# its autostart entry (src/platform/CMakeLists.txt).
install(FILES ${varnelo_linux}/${varnelo_app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${varnelo_linux}/${varnelo_app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon under the application id, at every rendered size and as SVG.
foreach(size 16 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${varnelo_app_id}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/assets/varnelo-desktop-server.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${varnelo_app_id}.svg)

# The unit names the executable by its installed path, which only the install
# knows: cpack installs under /usr whatever prefix the build was configured
# with. So the unit is written when it is installed.
install(CODE "
  set(VARNELO_INSTALLED_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  if(NOT IS_ABSOLUTE \"\${VARNELO_INSTALLED_BINDIR}\")
    set(VARNELO_INSTALLED_BINDIR \"\${CMAKE_INSTALL_PREFIX}/\${VARNELO_INSTALLED_BINDIR}\")
  endif()
  configure_file(\"${varnelo_linux}/varnelo-service.service.in\"
                 \"${varnelo_generated}/varnelo-service.service\" @ONLY)
")
install(FILES ${varnelo_generated}/varnelo-service.service DESTINATION ${VARNELO_SYSTEMD_USER_UNIT_DIR})

# Manual pages carry the version and are installed compressed, as man-db and
# Debian expect; -n leaves name and time out, so the bytes repeat.
find_program(GZIP gzip REQUIRED)
set(varnelo_man_pages)
foreach(page varnelo-desktop-server varnelo-service)
  configure_file(${varnelo_linux}/${page}.1.in ${varnelo_generated}/${page}.1 @ONLY)
  add_custom_command(
    OUTPUT ${varnelo_generated}/${page}.1.gz
    COMMAND ${GZIP} -9nkf ${varnelo_generated}/${page}.1
    DEPENDS ${varnelo_generated}/${page}.1
    VERBATIM)
  list(APPEND varnelo_man_pages ${varnelo_generated}/${page}.1.gz)
endforeach()
add_custom_target(varnelo_man_pages ALL DEPENDS ${varnelo_man_pages})
install(FILES ${varnelo_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's copyright and changelog, where Debian keeps them; for another
# prefix they are the program's documentation.
add_custom_command(
  OUTPUT ${varnelo_generated}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${varnelo_generated}/changelog
  COMMAND ${GZIP} -9nf ${varnelo_generated}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  VERBATIM)
add_custom_target(varnelo_changelog ALL DEPENDS ${varnelo_generated}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${varnelo_generated}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
