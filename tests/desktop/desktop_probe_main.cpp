// varnelo-desktop-probe: varnelo-desktop-server whose panel host is the test
// build beside it, for the whole-program tests only.

#include <filesystem>

#include "desktop/desktop_program.h"

int main(int argc, char** argv) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return varnelo::desktop::runDesktopProgram(argc, argv,
                                               {.panelHost = self.parent_path() / "varnelo-panel-host-probe"});
}
