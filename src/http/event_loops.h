#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "http/loop_locals.h"

namespace varnelo::http {

// One event loop: an io_context, the thread that runs it, and what the
// requests it serves keep there.
struct EventLoop {
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
    std::thread thread;
    // Gone before the io_context, whose handlers have all run by then.
    LoopLocals locals;
};

// A fixed set of event loops, a thread each, over which a server spreads its
// connections; an idle connection costs a socket and a little memory, no
// thread.
class EventLoops {
public:
    explicit EventLoops(unsigned count);
    // Lets every loop finish what it has queued, then joins its thread.
    ~EventLoops();
    EventLoops(const EventLoops&) = delete;
    EventLoops& operator=(const EventLoops&) = delete;

    EventLoop& first() { return *loops_.front(); }
    // The loops in turn, for one caller at a time (the accepting loop).
    EventLoop& nextInTurn() { return *loops_[next_++ % loops_.size()]; }

    // Starts a thread per loop. A fault that escapes a handler is told to
    // `faultLog` and the loop runs on.
    void start(std::function<void(std::string_view fault)> faultLog);
    // Lets every loop finish what it has queued, then joins its thread.
    void join();

private:
    std::vector<std::unique_ptr<EventLoop>> loops_;
    std::size_t next_ = 0;
};

}  // namespace varnelo::http
