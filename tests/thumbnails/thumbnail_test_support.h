#pragma once

#include <chrono>
#include <future>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>

#include "support/utf8_path.h"
#endif

#include "thumbnails/thumbnailer.h"

namespace varnelo::thumbnails::testing {

// A program the build made, by the path the build gives (VARNELO_STANDIN,
// VARNELO_THUMBNAILER). Under Wine a Linux path names no file: the Windows
// build copies the programs beside the test, where they are found instead.
inline std::string builtProgram(const std::string& buildPath) {
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const auto name = std::filesystem::path(buildPath).filename();
    return varnelo::testing::utf8(std::filesystem::path(self).parent_path() / name);
#else
    return buildPath;
#endif
}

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
