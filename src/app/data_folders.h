#pragma once

#include <string>

namespace varnelo::app {

// Where the program keeps its files. The data folder is the user's
// configuration folder joined with "VarneloDesktopServer", or the working
// folder itself when there is no configuration folder.
std::string getAppDataDir();
// Creates the data folder when it is a folder of our own; an existing one,
// and the working folder, are left as they are.
void createAppDataDir();
// The working folder, where app.log goes; the data folder when the working
// folder cannot be determined.
std::string getAppLogDir();
// The settings file in the data folder.
std::string getConfigPath();

}  // namespace varnelo::app
