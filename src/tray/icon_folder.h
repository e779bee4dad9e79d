#pragma once

#include <optional>
#include <string>

namespace varnelo::tray {

// An icon as a tray host looks it up: a name in an icon theme folder.
struct TrayIcon {
    std::string name;
    std::string themePath;
};

// Hands the application icon compiled into the program to the tray host,
// which reads icons from files by name. Writes every size of the picture into
// a self-contained hicolor theme under `base` (the user's runtime folder):
//
//   <base>/varnelo-desktop-server/tray-icon-<md5>/hicolor/index.theme
//   <base>/varnelo-desktop-server/tray-icon-<md5>/hicolor/<n>x<n>/apps/varnelo-desktop-server-<md5>.png
//
// where <md5> is the MD5 of the pictures' bytes. The name is unique, so an
// installed icon of another version never wins over it; the folder is unique,
// so everything in it is fixed by the pictures. Each file is written only if
// it is missing, atomically, so instances starting together never read half a
// file, and later starts of the same version write nothing.
// Returns nothing and sets `error` when the folder cannot be filled.
std::optional<TrayIcon> writeIconFolder(const std::string& base, std::string& error);

}  // namespace varnelo::tray
