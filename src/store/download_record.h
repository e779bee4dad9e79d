#pragma once

#include <cstdint>
#include <string>

namespace varnelo::store {

// One row of `download_records`: where the extension saved the file of a URL.
struct DownloadRecord {
    std::uint64_t ID = 0;  // assigned by the store; never reused
    std::string Url;
    std::string UrlMD5;  // getMD5(Url), the lookup key
    std::string Filename;
    std::string Filepath;
    std::string CreatedAt;  // formatCreatedAt of the last insert or update
};

}  // namespace varnelo::store
