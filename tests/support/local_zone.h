#pragma once

#include <memory>

#include "support/environment.h"

namespace varnelo::testing {

// Sets the process's local zone (the TZ variable) for as long as the object
// lives. A rule ("CET-1CEST", "LMT+0:00:52") is read by both glibc and the
// Windows C runtime; zone names ("Europe/Paris") by glibc only.
class LocalZone {
public:
    explicit LocalZone(const char* zone) : zone_(std::make_unique<ScopedEnvironment>("TZ", zone)) { reloadTimeZone(); }
    ~LocalZone() {
        zone_.reset();  // the previous zone back first, then read again
        reloadTimeZone();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    std::unique_ptr<ScopedEnvironment> zone_;
};

}  // namespace varnelo::testing
