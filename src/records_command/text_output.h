#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>

#include "result/result.h"

namespace varnelo::records_command {

// A stream the records command writes its text to: standard output or error,
// or an export file. Text goes out through platform::writeText, so that a
// Windows console shows it whatever its code page; the first failure is kept.
class TextOutput {
public:
    explicit TextOutput(std::FILE* stream) : stream_(stream) {}

    void write(std::string_view text);
    template <typename... Args>
    void print(fmt::format_string<Args...> format, Args&&... args) {
        write(fmt::format(format, std::forward<Args>(args)...));
    }
    // Hands what the stream holds on to the system.
    void flush();

    bool isTerminal() const;
    // Whether every write and flush so far went through; else the reason the
    // first one failed.
    Result<void, std::error_code> outcome() const { return outcome_; }

private:
    std::FILE* stream_;
    Result<void, std::error_code> outcome_;
};

}  // namespace varnelo::records_command
