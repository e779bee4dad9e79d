#pragma once

// The GResource bundles compiled into the program (cmake/embed_resources.cmake).
extern "C" {
void varnelo_shell_resources_register_resource(void);  // the bridge script
void varnelo_icons_register_resource(void);            // the application icon
void varnelo_page_register_resource(void);             // the control-panel page
}
