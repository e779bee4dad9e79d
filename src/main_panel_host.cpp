// varnelo-panel-host: the control panel's window, started by
// varnelo-desktop-server; not for starting by hand.

#include "linux/panel_host/panel_host.h"

int main(int argc, char** argv) { return varnelo::panel_host::runPanelHost(argc, argv); }
