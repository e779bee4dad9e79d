#include "support/local_zone.h"

namespace varnelo::testing {

LocalZone::LocalZone(const char* zone) {
    zone_.emplace("TZ", zone);
    reloadTimeZone();
}

LocalZone::~LocalZone() {
    zone_.reset();  // the previous zone back first, then read again
    reloadTimeZone();
}

}  // namespace varnelo::testing
