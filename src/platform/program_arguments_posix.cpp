/*
 * Copies argv without its first entry; with argc 0, argv + 1 would lie past argv + argc, hence the
 * early return.
 */
#include "platform/program_arguments.h"

namespace varnelo::platform {

Result<std::vector<std::string>> programArguments(int argc, char** argv) {
    if (argc < 1) return std::vector<std::string>();
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace varnelo::platform
