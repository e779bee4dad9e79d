// varnelo-panel-host-probe: varnelo-panel-host with the page probe, for the
// whole-program tests only.

#include "linux/panel_host/panel_host.h"
#include "page_probe.h"

int main(int argc, char** argv) {
    return varnelo::panel_host::runPanelHost(argc, argv, {.onViewReady = varnelo::testing::startPageProbe});
}
