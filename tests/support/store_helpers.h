#pragma once

#include <filesystem>
#include <future>
#include <stdexcept>

#include "store/store.h"
#include "support/utf8_path.h"

namespace varnelo::store {

// A store on `path`, opened and failing the test if it cannot be.
inline Store openStore(const std::filesystem::path& path, StoreOptions options = {}) {
    auto opened = Store::open(testing::utf8(path), options);
    if (!opened) throw std::runtime_error("open " + testing::utf8(path) + ": " + opened.error().message);
    return std::move(*opened);
}

// Saves `record` through the store's writer and waits for the commit.
inline Result<Saved, StoreError> saveNow(Store& store, DownloadRecord record) {
    std::promise<Result<Saved, StoreError>> committed;
    store.save(std::move(record), [&committed](const Result<Saved, StoreError>& saved) { committed.set_value(saved); });
    return committed.get_future().get();
}

}  // namespace varnelo::store
