#pragma once

#include <optional>

#include "support/environment.h"

namespace varnelo::testing {

// Sets the process's local zone (the TZ variable) for as long as the object
// lives, as a rule both glibc and the Windows C runtime read: a name, the
// offset west of UTC ("IST-5:30", "LMT+0:00:52") and a summer-time name
// ("CET-1CEST"; the two apply different summer rules, so cases keep to dates
// on which they agree).
class LocalZone {
public:
    explicit LocalZone(const char* zone);
    ~LocalZone();
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    std::optional<ScopedEnvironment> zone_;
};

}  // namespace varnelo::testing
