#include "support/local_zone.h"

#include <cstdlib>
#include <ctime>

namespace varnelo::testing {

LocalZone::LocalZone(const char* zone) {
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
    setenv("TZ", zone, 1);
    tzset();
}

LocalZone::~LocalZone() {
    if (previous_) {
        setenv("TZ", previous_->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace varnelo::testing
