# The Debian package, made by `cpack` in a build folder: the install tree of
# cmake/install_rules.cmake under /usr, binaries stripped, library
# dependencies computed by dpkg-shlibdeps from the executables.
# scripts/check_package.sh builds and checks it.

# The version in the package is the project's; the Debian changelog's top
# entry must agree, or the package would describe another release.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog varnelo_changelog_top LIMIT_COUNT 1)
if(NOT varnelo_changelog_top MATCHES "^varnelo-desktop-server \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog starts with '${varnelo_changelog_top}', "
                      "not with version ${PROJECT_VERSION}: add an entry for this release")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnelo-desktop-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Varnelo developers <packaging@varnelo.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://varnelo.app/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# GdkPixbuf reads JPEG, PNG and GIF by itself; WebP thumbnails need the
# loader of their own.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS webp-pixbuf-loader)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion service of the Varnelo image downloader extension")
# The summary above is the first line of the package description; this is
# the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The Varnelo browser extension downloads images in bulk. This program keeps a
small HTTP service on the loopback addresses (port 8899 by default) that the
extension asks whether an image URL was downloaded already and whether its
file is still on disk, tells about each finished download, and asks to open
a saved file or show it in the file manager. The records live in an SQLite
file in the user's configuration folder.

varnelo-desktop-server shows a small control panel and a tray icon;
varnelo-service runs the same service without them, for example as the
systemd user unit varnelo-service.service.")

include(CPack)
