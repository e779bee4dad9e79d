/*
 * Expands a page's log format by walking it once and writing the whole value list at the first
 * verb. Rendering recurses through nested lists and objects and gives up as a whole if one item
 * does not fit the verb. The formatter then falls back to the default form inside a marker, so the
 * values still reach the log.
 */
#include "page/page_log_format.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace varnelo::page {
namespace {

namespace json = boost::json;

// Writes the shortest text that reads back as the same number, such as 1.5. That takes at most 24
// characters for a double, so the buffer suffices and the error code is not checked.
std::string shortestNumber(double number) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

// The value written by `verb`, or none when the verb does not fit it.
std::optional<std::string> render(char verb, const json::value& value) {
    switch (value.kind()) {
    case json::kind::array: {
        std::string out = "[";
        bool first = true;
        for (const json::value& item : value.get_array()) {
            auto written = render(verb, item);
            // One item that does not fit fails the whole list, so [1, "a"] under %d gives no
            // partial text.
            if (!written) return std::nullopt;
            if (!first) out += ' ';
            out += *written;
            first = false;
        }
        return out + "]";
    }
    case json::kind::object: {
        std::vector<std::pair<std::string_view, const json::value*>> members;
        for (const auto& member : value.get_object()) members.emplace_back(member.key(), &member.value());
        // Sorting makes the text independent of the order in which the page wrote the members.
        // Keys are unique within an object, so the pointers are never compared.
        std::sort(members.begin(), members.end());
        std::string out = "{";
        bool first = true;
        for (const auto& [key, item] : members) {
            auto written = render(verb, *item);
            if (!written) return std::nullopt;
            if (!first) out += ' ';
            out.append(key).append(":").append(*written);
            first = false;
        }
        return out + "}";
    }
    case json::kind::string:
        if (verb == 'd') return std::nullopt;
        // Serializing adds the quotes and escapes quotes and control characters within the text.
        if (verb == 'q') return json::serialize(value);
        return std::string(value.get_string());
    case json::kind::int64:
        if (verb == 'q') return std::nullopt;
        return std::to_string(value.get_int64());
    case json::kind::uint64:
        if (verb == 'q') return std::nullopt;
        return std::to_string(value.get_uint64());
    case json::kind::double_:
        if (verb == 'q' || verb == 'd') return std::nullopt;
        return shortestNumber(value.get_double());
    case json::kind::bool_:
        if (verb == 'd' || verb == 'q') return std::nullopt;
        return value.get_bool() ? "true" : "false";
    case json::kind::null:
        if (verb == 'd' || verb == 'q') return std::nullopt;
        return "<nil>";
    }
    return std::nullopt;
}

}  // namespace

std::string formatPageMessage(std::string_view format, const boost::json::array& values) {
    // Wrapped as one value so that render writes the brackets: a and b under %s become "[a b]".
    const json::value list(values);
    std::string out;
    bool used = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (i + 1 == format.size()) {
            out += "%!(NOVERB)";
            break;
        }
        const char verb = format[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        // The list is a single value, so the first verb uses it up: "%s %d" with the list [1]
        // gives "[1] %!d(MISSING)".
        if (used) {
            out.append("%!").append(1, verb).append("(MISSING)");
            continue;
        }
        used = true;
        // Other letters must be stopped here, because render treats whatever is not d or q like v.
        const bool known = verb == 'v' || verb == 's' || verb == 'd' || verb == 'q';
        if (auto written = known ? render(verb, list) : std::nullopt) {
            out += *written;
        } else {
            // The default form fits every kind of value, so render returns a text here and can be
            // dereferenced unchecked.
            out.append("%!").append(1, verb).append("(").append(*render('v', list)).append(")");
        }
    }
    // An empty list left over loses nothing, so it is not marked.
    if (!used && !values.empty()) out.append("%!(EXTRA ").append(*render('v', list)).append(")");
    return out;
}

}  // namespace varnelo::page
