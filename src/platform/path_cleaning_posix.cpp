#include "platform/path_cleaning.h"
#include "text/slash_path.h"

namespace varnelo::platform {

std::string cleanPath(std::string_view path) { return text::cleanSlashPath(path); }

PathStyle hostPathStyle() { return PathStyle::Posix; }

}  // namespace varnelo::platform
