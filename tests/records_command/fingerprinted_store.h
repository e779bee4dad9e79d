#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fingerprint/fingerprint_rows.h"
#include "records_command/records_command_fixture.h"
#include "store/fingerprint_tables.h"
#include "support/result_text.h"
#include "support/temp_dir.h"
#include "support/utf8_path.h"

namespace varnelo::records_command {

// A store whose records' files are real files in a temporary folder, each
// fingerprinted as it was when stored: what relocate and rescan start from.
class FingerprintedStoreTest : public ::testing::Test {
protected:
    std::string file(const std::filesystem::path& path, const std::string& content) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return testing::utf8(path);
    }
    // Records of `paths` (ids from 1, URLs https://x/<id>), each fingerprinted
    // as its file is now.
    void storeFingerprinted(const std::vector<std::string>& paths, const std::string& createdAt = "t") {
        std::vector<DownloadRecord> records;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            records.push_back(recordOf("https://x/" + std::to_string(i + 1), paths[i], createdAt));
        }
        fillStore(db, records);
        ASSERT_EQ(testing::failureOf(store::ensureFingerprintTables(database.connection())), "");
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const auto row = fingerprint::rowOf(fingerprint::fingerprintFile(paths[i]));
            ASSERT_TRUE(row);
            ASSERT_TRUE(*fingerprint::storeFingerprint(database.connection(), i + 1, paths[i], *row));
        }
    }

    testing::TempDir dir;
    std::filesystem::path db = dir / "records.db";
    RecordsDatabase database = openDatabase(db);
};

}  // namespace varnelo::records_command
