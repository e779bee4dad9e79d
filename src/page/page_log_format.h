#pragma once

#include <boost/json/array.hpp>

#include <string>
#include <string_view>

namespace varnelo::page {

// Formats a page's LogInfo or LogError message: `format` with printf-style
// verbs, given the page's list as its one value. %v and %s write the list in
// its default form, items between square brackets separated by one blank
// (texts bare, numbers in shortest form, true/false, null as <nil>); %d writes
// integers; %q writes texts quoted; %% is a percent sign. A verb without a
// value, a value without a verb and a verb that does not fit are marked in the
// text ("%!s(MISSING)", "%!(EXTRA [a b])", "%!d([1.5])"), never dropped; an
// empty list with no verb for it is simply left out.
std::string formatPageMessage(std::string_view format, const boost::json::array& values);

}  // namespace varnelo::page
