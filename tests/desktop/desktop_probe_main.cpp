// varnelo-desktop-probe: varnelo-desktop-server whose panel host is the test
// build beside it and whose thumbnail worker is the build's, for the
// whole-program tests only.

#include "desktop/desktop_program.h"

int main(int argc, char** argv) {
    return varnelo::desktop::runDesktopProgram(
        argc, argv, {.panelHost = VARNELO_PANEL_HOST_PROBE, .thumbnailer = VARNELO_THUMBNAILER});
}
