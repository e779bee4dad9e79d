#pragma once

#include <boost/system/result.hpp>

#include <string>

namespace varnelo {

// An expected failure told in words, as the log or the user gets to read it.
struct Failure {
    std::string message;
};

// What an operation that can fail in an expected way gives back: its value
// (none for Result<void, E>), or why it failed. Faults are still thrown.
// `!result` means it failed; `result.error()` hands out a copy.
//
// A Result<std::string> takes its value with boost::system::in_place_value:
// GCC lets a Failure be made from a lone string, which leaves the plain
// conversion ambiguous there.
template <typename T, typename E = Failure>
using Result = boost::system::result<T, E>;

}  // namespace varnelo
