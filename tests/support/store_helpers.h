#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "records/store.h"
#include "support/utf8_path.h"

namespace varnelo::records {

// A store on `path`, opened and failing the test if it cannot be.
inline Store openStore(const std::filesystem::path& path, StoreOptions options = {}) {
    auto opened = Store::open(testing::utf8(path), options);
    if (auto* error = std::get_if<StoreError>(&opened)) {
        ADD_FAILURE() << "open " << path << ": " << error->message;
    }
    return std::move(std::get<Store>(opened));
}

// Saves `record` through the store's writer and waits for the commit.
inline std::optional<StoreError> saveNow(Store& store, DownloadRecord record) {
    std::promise<std::optional<StoreError>> committed;
    store.save(std::move(record), [&committed](const SaveOutcome& outcome) { committed.set_value(outcome.error); });
    return committed.get_future().get();
}

// The failure's message, "" for success: readable in test output.
inline std::string failureOf(const std::optional<StoreError>& error) {
    return error ? error->message : "";
}

}  // namespace varnelo::records
