#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace varnelo::panel {

// The tokens handed to the history page, one per load of it. The door's
// cookie goes with every request of the browser profile that holds it; a
// default browser's profile also runs other extensions, which can load the
// panel's origin in a frame or a tab of their own and then share its cookie.
// The token is written into the page as it is served, so a request must come
// from a document of ours that was loaded and read: the latest few loads are
// honoured, older ones lapse.
class PageTokens {
public:
    static constexpr std::size_t kKept = 8;

    std::string issue();
    bool holds(std::string_view token) const;

private:
    mutable std::mutex mutex_;
    std::deque<std::string> tokens_;  // newest last
};

}  // namespace varnelo::panel
