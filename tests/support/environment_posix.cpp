/*
 * Changes environment variables through the POSIX calls and restores them afterwards, keeping a
 * variable that was unset apart from one that was empty.
 */
#include <cstdlib>
#include <ctime>

#include "support/environment.h"

namespace varnelo::testing {
namespace {

void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace

const char* const kConfigHomeVariable = "XDG_CONFIG_HOME";

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // Copied before the change, since setenv may invalidate the pointer that getenv returned.
    if (const char* previous = std::getenv(name_.c_str())) previous_ = previous;
    set(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() { set(name_, previous_); }

void reloadTimeZone() { ::tzset(); }

}  // namespace varnelo::testing
