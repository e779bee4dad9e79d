#pragma once

#include <chrono>
#include <future>
#include <string>

#include "thumbnails/thumbnailer.h"

namespace varnelo::thumbnails::testing {

// One request, waited for.
inline Result<std::string> fetch(Thumbnailer& thumbnailer, const std::string& path, std::uint64_t key = 1) {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto answer = promise->get_future();
    thumbnailer.request(key, path, [promise](Result<std::string> png) { promise->set_value(std::move(png)); });
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return Failure{"no answer in 20 s"};
    return answer.get();
}

inline std::string failureText(const Result<std::string>& result) { return result ? "" : result.error().message; }

}  // namespace varnelo::thumbnails::testing
