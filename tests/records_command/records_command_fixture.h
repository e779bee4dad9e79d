/*
 * Provides the helpers the records tests share: building records, filling and reading back a
 * store, and turning strings into streams and back. Stores are filled through the program's own
 * writer but read back with plain SQL, so the check does not depend on the code that wrote them.
 * Streams are temporary files owned by a smart pointer that closes them.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "records_command/records_database.h"
#include "store/url_key.h"
#include "support/result_text.h"
#include "support/sqlite_file.h"

namespace varnelo::records_command {

using namespace std::chrono_literals;

inline DownloadRecord recordOf(const std::string& url, const std::string& path, const std::string& createdAt) {
    return {0, url, store::getMD5(url), std::filesystem::path(path).filename().string(), path, createdAt};
}

inline RecordsDatabase openDatabase(const std::filesystem::path& path, std::chrono::milliseconds busyTimeout = 5000ms) {
    auto opened = RecordsDatabase::openOrCreate(path.string(), busyTimeout);
    // Throws because ASSERT macros work only in functions that return void; GoogleTest reports the
    // exception as a failure of the test.
    if (!opened) throw std::runtime_error(opened.error().message);
    return std::move(*opened);
}

// A store at `path` holding `records` in this order (ids from 1).
inline void fillStore(const std::filesystem::path& path, const std::vector<DownloadRecord>& records) {
    RecordsDatabase database = openDatabase(path);
    const auto written = database.write([&](RecordsWriter& writer) -> Result<void> {
        for (const auto& record : records) {
            // The first failed insert ends the loop and becomes the result of write(), which is
            // checked below.
            if (auto inserted = writer.insert(record); !inserted) return inserted;
        }
        return {};
    });
    // A failure here leaves this function alone; the calling test goes on unless it checks for it.
    ASSERT_TRUE(written) << testing::failureOf(written);
}

// Every row as "url|url_md5|filename|filepath|created_at", in id order.
inline std::vector<std::string> storedRows(const std::filesystem::path& path) {
    return testing::SqliteFile(path).rows(
        "SELECT url, url_md5, filename, filepath, created_at FROM download_records ORDER BY id");
}

// Same columns and order as storedRows, so the two forms can be compared.
inline std::string rowOf(const DownloadRecord& record) {
    return record.Url + "|" + record.UrlMD5 + "|" + record.Filename + "|" + record.Filepath + "|" + record.CreatedAt;
}

struct StreamCloser {
    void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// A temporary stream holding `content`, read from its start.
inline Stream streamOf(const std::string& content) {
    Stream stream(std::tmpfile());
    std::fwrite(content.data(), 1, content.size(), stream.get());
    // C requires repositioning between writing and reading the same stream; it also brings the
    // reader to the first byte.
    std::rewind(stream.get());
    return stream;
}

// What was written to `stream`.
inline std::string contentOf(std::FILE* stream) {
    std::rewind(stream);
    std::string content;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) content.append(buffer, n);
    return content;
}

}  // namespace varnelo::records_command
