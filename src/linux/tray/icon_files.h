#pragma once

#include <string>

#include "result/result.h"

namespace varnelo::tray {

// Hands the application icon compiled into the program to the tray host,
// which looks icons up by name in the icon themes. Writes every size of the
// picture into the user's own hicolor theme, which hosts search without
// being told:
//
//   <dataHome>/icons/hicolor/<n>x<n>/apps/varnelo-desktop-server-<md5>.png
//
// where <md5> is the MD5 of the pictures' bytes, so an icon of another
// version, installed or written before, never stands in for it. Each file is
// written only if it is missing, atomically, so instances starting together
// never read half a file and later starts of the same version write nothing.
// Returns the icon's name; fails when a file cannot be written.
//
// No theme folder of our own is named to the tray library: where no tray host
// runs, its fallback icon reads past the end of the icon theme's search path
// whenever such a folder is set.
Result<std::string> writeIconFiles(const std::string& dataHome);

}  // namespace varnelo::tray
