/*
 * Builds the whole line first, so that writeStandardOutput gets it in a single call.
 */
#include "platform/launcher.h"
#include "platform/standard_streams.h"

namespace varnelo::platform {

void reportLaunchFailure(std::string_view reason) {
    writeStandardOutput("Error running command: " + std::string(reason) + "\n");
}

}  // namespace varnelo::platform
