// varnelo-desktop-server for Windows: the record service with its tray icon
// and its control panel in a browser window.

#include "desktop/desktop_program.h"

int main(int argc, char** argv) { return varnelo::desktop::runDesktopProgram(argc, argv); }
