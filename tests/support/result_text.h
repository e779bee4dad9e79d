#pragma once

#include <string>

#include "result/result.h"

namespace varnelo::testing {

// The failure's message, "" for success: readable in test output.
template <typename T, typename E>
std::string failureOf(const Result<T, E>& result) {
    return result ? std::string() : result.error().message;
}

}  // namespace varnelo::testing
