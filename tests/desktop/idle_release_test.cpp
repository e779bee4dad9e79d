/*
 * Plays scripted timelines against IdleRelease: calls begin and end, a catch-up fills, and due()
 * is asked at chosen moments. A case gets a new IdleRelease, and its events run in list order with
 * their offsets turned into time points, so nothing sleeps or reads a real clock. Order matters
 * within a case, because a due() that has answered true changes what the next one answers.
 */
#include "desktop/idle_release.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnelo::desktop {
namespace {

using namespace std::chrono_literals;

TEST(IdleRelease, GivesTheCacheBackOnceTheCallsHaveBeenQuietForAWhile) {
    // Due and NotDue are questions put to due(); the other three report activity. began() takes no
    // time, so the offset of a Began event only places it in the timeline for the reader.
    enum class Step { Began, Ended, Filled, Due, NotDue };
    struct Event {
        Step step;
        std::chrono::milliseconds at;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    // Offsets are built from kIdle, so the boundaries move with it: a call that ended at 40 ms is
    // not yet due at 40 ms + kIdle - 1 ms and is due one millisecond later.
    const auto idle = IdleRelease::kIdle;
    for (const Case& c : {
             Case{"nothing read yet", {{Step::NotDue, 0ms}, {Step::NotDue, idle * 10}}},
             Case{"a call, then quiet",
                  {{Step::Began, 0ms},
                   {Step::Ended, 40ms},
                   {Step::NotDue, 40ms + idle - 1ms},
                   {Step::Due, 40ms + idle}}},
             Case{"counted from the call's end, not its start",
                  {{Step::Began, 0ms}, {Step::Ended, idle}, {Step::NotDue, idle * 2 - 1ms}, {Step::Due, idle * 2}}},
             Case{"once per quiet spell",
                  {{Step::Began, 0ms},
                   {Step::Ended, 0ms},
                   {Step::Due, idle},
                   {Step::NotDue, idle + 500ms},
                   {Step::NotDue, idle * 10}}},
             Case{"again after the next call",
                  {{Step::Began, 0ms},
                   {Step::Ended, 0ms},
                   {Step::Due, idle},
                   {Step::Began, idle * 2},
                   {Step::Ended, idle * 2},
                   {Step::NotDue, idle * 3 - 1ms},
                   {Step::Due, idle * 3}}},
             Case{"never while a long call runs",
                  {{Step::Began, 0ms}, {Step::NotDue, idle * 5}, {Step::Ended, idle * 6}, {Step::Due, idle * 7}}},
             Case{"one call ends while another still runs",
                  {{Step::Began, 0ms},
                   {Step::Began, 10ms},
                   {Step::Ended, 20ms},
                   {Step::NotDue, idle * 5},
                   {Step::Ended, idle * 5},
                   {Step::NotDue, idle * 6 - 1ms},
                   {Step::Due, idle * 6}}},
             Case{"a call begun after the quiet spell holds it back",
                  {{Step::Began, 0ms}, {Step::Ended, 0ms}, {Step::Began, idle + 1ms}, {Step::NotDue, idle * 2}}},
             Case{"a catch-up's reads count as a call",
                  {{Step::Filled, 100ms}, {Step::NotDue, 100ms + idle - 1ms}, {Step::Due, 100ms + idle}}},
             Case{"a catch-up during a call leaves the call running",
                  {{Step::Began, 0ms},
                   {Step::Filled, 10ms},
                   {Step::NotDue, idle * 5},
                   {Step::Ended, idle * 5},
                   {Step::Due, idle * 6}}},
         }) {
        SCOPED_TRACE(c.name);
        IdleRelease release;
        // An hour past the clock's epoch, so an event at 0 ms does not coincide with a
        // default-constructed time point.
        const IdleRelease::Clock::time_point start{1h};
        for (const Event& event : c.events) {
            // Names the offset in milliseconds, which tells apart several due() checks of one
            // case.
            SCOPED_TRACE(event.at.count());
            const auto now = start + event.at;
            switch (event.step) {
            case Step::Began: release.began(); break;
            case Step::Ended: release.ended(now); break;
            case Step::Filled: release.filled(now); break;
            // A true answer uses up the quiet spell: after Due at kIdle, the same question 500 ms
            // later must be false until another call or catch-up has ended.
            case Step::Due: EXPECT_TRUE(release.due(now)); break;
            case Step::NotDue: EXPECT_FALSE(release.due(now)); break;
            }
        }
    }
}

}  // namespace
}  // namespace varnelo::desktop
