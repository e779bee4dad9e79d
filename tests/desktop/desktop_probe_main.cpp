// varnelo-desktop-probe: varnelo-desktop-server with the page probe, for the
// whole-program tests only.

#include "desktop/desktop_program.h"
#include "page_probe.h"

int main(int argc, char** argv) {
    return varnelo::desktop::runDesktopProgram(argc, argv, {.onShellReady = varnelo::testing::startPageProbe});
}
