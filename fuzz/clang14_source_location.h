#pragma once

// Clang 14 cannot compile libstdc++ 12's std::source_location, which needs
// the __builtin_source_location of later compilers; the fuzz tree is built
// with Debian 12's clang 14. This fills the class in from the builtins clang
// 14 has, which report the caller's place when used as default arguments.
// current() is constexpr rather than consteval: clang 14 refuses a consteval
// call as a default argument of a consteval constructor, as in log::LogFormat.
// Forced in front of every file of the fuzz tree by cmake/sanitizers.cmake.
#if defined(__clang__) && !__has_builtin(__builtin_source_location)

#include <cstdint>

namespace std {

struct source_location {
    static constexpr source_location current(std::uint_least32_t line = __builtin_LINE(),
                                             std::uint_least32_t column = __builtin_COLUMN(),
                                             const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION()) noexcept {
        source_location where;
        where.line_ = line;
        where.column_ = column;
        where.file_ = file;
        where.function_ = function;
        return where;
    }

    constexpr source_location() noexcept = default;
    constexpr std::uint_least32_t line() const noexcept { return line_; }
    constexpr std::uint_least32_t column() const noexcept { return column_; }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }

private:
    std::uint_least32_t line_ = 0;
    std::uint_least32_t column_ = 0;
    const char* file_ = "";
    const char* function_ = "";
};

}  // namespace std

#endif
