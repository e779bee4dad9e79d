#pragma once

#include <stdexcept>

namespace varnelo::service {

// Thrown by a handler that needs the store while there is none (it could not
// be opened, or is not opened yet). The HTTP recovery layer answers it with
// 500 and an empty body, and the service keeps running.
class StoreUnavailable : public std::runtime_error {
public:
    StoreUnavailable() : std::runtime_error("record store unavailable") {}
};

}  // namespace varnelo::service
