// varnelo-panel-host-probe: varnelo-panel-host with the page probe, for the
// whole-program tests only.

#include "page_probe.h"
#include "panel_host/panel_host.h"

int main(int argc, char** argv) {
    return varnelo::panel_host::runPanelHost(argc, argv, {.onViewReady = varnelo::testing::startPageProbe});
}
