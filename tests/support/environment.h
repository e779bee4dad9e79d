#pragma once

#include <optional>
#include <string>

namespace varnelo::testing {

// Sets an environment variable of this process, or removes it when given
// nothing, for as long as the object lives; the C library and the system
// both see the change.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Makes the C library read the time zone (TZ) again.
void reloadTimeZone();

// The variable that names the user's configuration folder on this platform.
extern const char* const kConfigHomeVariable;

}  // namespace varnelo::testing
