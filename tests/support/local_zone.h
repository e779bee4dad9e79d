#pragma once

#include <optional>
#include <string>

namespace varnelo::testing {

// Sets the process's local zone (the TZ variable) for as long as the object
// lives: a zone name ("Europe/Paris") or a rule ("LMT+0:00:52").
class LocalZone {
public:
    explicit LocalZone(const char* zone);
    ~LocalZone();
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace varnelo::testing
