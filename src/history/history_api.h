#pragma once

#include <string>
#include <string_view>

namespace varnelo::platform {
class Launcher;
}

namespace varnelo::history {

class History;
class MovedFilesSearch;

// The history page's calls ("history.Page", "history.Summary", ...), each
// given as its envelope {"id":N,"name":"history.X","args":[...]} and answered
// {"id":N,"result":<JSON>} or {"id":N,"error":"<text for the user>"}. The
// arguments are checked strictly: exactly the call's arguments, each of its
// JSON type, limits and dates in range; anything else is an error answer.
// The page names records by id only: Open and Show launch the path the
// store holds for that id. Safe to call from several threads at once.
// Given a search for moved files, its calls run it; without, they answer
// that it cannot be had.
class HistoryApi {
public:
    static constexpr std::size_t kMaxCheckIds = 200;
    static constexpr std::size_t kMaxRemoveIds = 1000;

    HistoryApi(History& history, platform::Launcher& launcher, MovedFilesSearch* movedFiles = nullptr)
        : history_(history), launcher_(launcher), movedFiles_(movedFiles) {}

    std::string answer(std::string_view envelope) const;
    // The answer to a call that cannot be run at all, with `why`: while no
    // history can be had.
    static std::string refuse(std::string_view envelope, const std::string& why);

private:
    History& history_;
    platform::Launcher& launcher_;
    MovedFilesSearch* movedFiles_;
};

}  // namespace varnelo::history
