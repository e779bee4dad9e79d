#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>

namespace varnelo::json {

// Our own writer of Boost.JSON values: Boost.JSON's serializer keeps '<', '>'
// and '&' as they are and knows no indented layout. Texts are written by
// text::appendJsonString (safe in HTML and script), numbers as Boost.JSON
// writes them.

// No blanks, no newline; members in their order.
std::string encodeCompact(const boost::json::value& value);

// Compact, with the members in ascending byte order of their keys.
std::string encodeCompactSorted(const boost::json::object& object);

// Two-space indentation, one member per line, members in their order, no
// trailing newline; a list stays on its member's line, its items separated
// by ", ".
std::string encodeIndented(const boost::json::object& object);

}  // namespace varnelo::json
