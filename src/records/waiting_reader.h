#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/batch_worker.h"
#include "records/connection.h"
#include "records/record_queries.h"

namespace varnelo::records {

// Lookups that would have to wait for another program's lock, done on a
// thread of their own so that the event loops never wait. The lookups that
// queue up meanwhile share one read transaction: the first waits for the
// lock, up to the busy timeout, and the others go along with it.
class WaitingReader {
public:
    WaitingReader(std::string path, std::chrono::milliseconds busyTimeout);

    // Calls `done` on the reader's thread.
    void find(std::string key, std::function<void(FindResult)> done);

private:
    struct Lookup {
        std::string key;
        std::function<void(FindResult)> done;
    };

    void lookUp(std::vector<Lookup>& batch);

    const std::string path_;
    const std::chrono::milliseconds busyTimeout_;
    std::unique_ptr<Connection> connection_;  // opened on first use, on the reader's thread
    http::BatchWorker<Lookup> worker_;
};

}  // namespace varnelo::records
