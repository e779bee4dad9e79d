/*
 * Gives each io_context one thread that stays in run() while the work guard holds; join() drops
 * the guard, so run() returns once nothing is outstanding and the thread ends.
 */
#include "http/event_loops.h"

#include <algorithm>
#include <exception>

namespace varnelo::http {

EventLoops::EventLoops(unsigned count) {
    // A count of 0 still gives one loop, which first() and the modulo in nextInTurn() rely on.
    for (unsigned i = 0; i < std::max(1u, count); ++i) loops_.push_back(std::make_unique<EventLoop>());
}

EventLoops::~EventLoops() { join(); }

void EventLoops::start(std::function<void(std::string_view fault)> faultLog) {
    for (auto& loop : loops_) {
        loop->thread = std::thread([&io = loop->io, faultLog] {
            for (;;) {
                try {
                    io.run();
                    return;
                } catch (const std::exception& fault) {
                    // Handlers guard themselves; this is the last line.
                    if (faultLog) faultLog(fault.what());
                }
            }
        });
    }
}

void EventLoops::join() {
    for (auto& loop : loops_) {
        loop->work.reset();
        if (loop->thread.joinable()) loop->thread.join();
    }
}

}  // namespace varnelo::http
