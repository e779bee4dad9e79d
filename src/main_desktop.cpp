// varnelo-desktop-server: the record service with its control-panel window.

#include "desktop/desktop_program.h"

int main(int argc, char** argv) { return varnelo::desktop::runDesktopProgram(argc, argv); }
