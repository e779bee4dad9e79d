/*
 * Keeps the history window's size between runs in a small JSON file. Reading goes from file to
 * text to a range-checked size, and a failure on the way yields the default, so a bad file does
 * not keep the window from opening. Writing replaces the file and reports its failure to the
 * caller.
 */
#include "desktop/window_sizes.h"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "app/data_folders.h"
#include "json/json_writer.h"
#include "platform/file_read.h"
#include "platform/file_replace.h"
#include "platform/filesystem.h"

namespace varnelo::desktop {
namespace {

constexpr const char* kFileName = "window.json";
// A few numbers; anything larger is no file of ours.
constexpr std::size_t kMaxFileBytes = 4096;

// With a smallest of 480, the values 480 and 16384 pass, while 479 and 16385 give nothing; so does
// 960.0, which parses as a double. The range is checked in 64 bits, before the cast could cut a
// large number down to one that fits.
std::optional<int> side(const boost::json::object& size, std::string_view key, int smallest) {
    const boost::json::value* found = size.if_contains(key);
    if (found == nullptr || !found->is_int64()) return std::nullopt;
    const std::int64_t value = found->as_int64();
    if (value < smallest || value > kLargestSide) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::optional<WindowSize> historySizeFrom(std::string_view text) {
    boost::system::error_code error;
    const boost::json::value parsed = boost::json::parse(text, error);
    if (error || !parsed.is_object()) return std::nullopt;
    const boost::json::value* history = parsed.as_object().if_contains("history");
    if (history == nullptr || !history->is_object()) return std::nullopt;
    const auto width = side(history->as_object(), "width", kHistoryMinSize.width);
    const auto height = side(history->as_object(), "height", kHistoryMinSize.height);
    // One bad side discards both, so a size never mixes kept and default values.
    if (!width || !height) return std::nullopt;
    return WindowSize{*width, *height};
}

// The size is not checked here: one out of range is written as it is and refused when read back.
std::string historySizeText(WindowSize size) {
    const boost::json::object history{{"width", size.width}, {"height", size.height}};
    return json::encodeCompact(boost::json::object{{"history", history}}) + "\n";
}

std::string windowSizesPath() { return platform::joinPath(app::getAppDataDir(), kFileName); }

WindowSize openingHistorySize(const std::string& path) {
    const auto text = platform::readRegularFile(path, kMaxFileBytes);
    if (!text) return kHistoryDefaultSize;
    return historySizeFrom(*text).value_or(kHistoryDefaultSize);
}

Result<void> keepHistorySize(const std::string& path, WindowSize size) {
    if (const auto written = platform::replaceFile(path, historySizeText(size)); !written) {
        return Failure{"cannot write " + path + ": " + written.error().message()};
    }
    return {};
}

}  // namespace varnelo::desktop
