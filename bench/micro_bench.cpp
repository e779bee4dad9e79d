// In-process costs of the steps every /check and /record request takes:
// deciding whether its caller may use the service, decoding the url
// parameter or the record body, keying it, looking the key up in the store
// and encoding the reply.

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/query.h"
#include "json/json_writer.h"
#include "json/object_decoder.h"
#include "service/caller_rule.h"
#include "store/store.h"
#include "store/url_key.h"

namespace {

using varnelo::store::DownloadRecord;
using varnelo::store::Store;

std::string storedUrl(std::int64_t i) { return "https://img.example.com/photos/" + std::to_string(i) + ".jpg"; }

// A URL as an extension sends it, padded to `length` bytes.
std::string urlOfLength(std::size_t length) {
    std::string url = "https://cdn.example.com/images/2026/12/gallery.jpg?w=1600&sig=";
    while (url.size() < length) url += static_cast<char>('a' + url.size() % 26);
    url.resize(length);
    return url;
}

// What a browser sends for `text` as a query value.
std::string percentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

void encodeCheckReply(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(varnelo::json::encodeCompactSorted(
            {{"exists", true}, {"id", std::uint64_t{123456}}, {"path", path}, {"status", std::string("present")}}));
    }
}
BENCHMARK_CAPTURE(encodeCheckReply, ascii_path,
                  std::string("/home/user/Downloads/Varnelo/gallery/2026-12-16/IMG_0042.jpg"));
// '&', '<', '>' and non-ASCII letters take the escaping path.
BENCHMARK_CAPTURE(encodeCheckReply, escaped_path,
                  std::string("/home/user/Téléchargements/Fotos & Bilder/Straße <1>.jpg"));

// A POST /record body as the extension sends it, its URL `length` bytes long.
void decodeRecordBody(benchmark::State& state) {
    const std::string body = R"({"url":")" + urlOfLength(static_cast<std::size_t>(state.range(0))) +
                             R"(","filename":"IMG_0042.jpg","filepath":"/home/user/Downloads/Varnelo/IMG_0042.jpg"})";
    for (auto _ : state) {
        std::string url, filename, filepath;
        const varnelo::json::Field fields[] = {{"url", &url}, {"filename", &filename}, {"filepath", &filepath}};
        benchmark::DoNotOptimize(varnelo::json::decodeObject(body, fields, varnelo::json::Trailing::Ignore));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(decodeRecordBody)->Arg(64)->Arg(2048);

// The caller rule for what the extension sends (its GET without Origin, its
// POST with its own), and for a web page refused by its Origin against two
// allowed_origins entries.
void isAllowedCaller(benchmark::State& state, const varnelo::service::CallerHeaders& headers) {
    const varnelo::service::AllowedOrigins allowed({"https://gallery.example", "http://localhost:*"});
    for (auto _ : state) benchmark::DoNotOptimize(varnelo::service::isAllowedCaller(headers, allowed));
}
BENCHMARK_CAPTURE(isAllowedCaller, extension_get,
                  varnelo::service::CallerHeaders{.secFetchSite = "none", .secFetchMode = "cors"});
BENCHMARK_CAPTURE(isAllowedCaller, extension_post,
                  varnelo::service::CallerHeaders{.origins = {"chrome-extension://abcdefghijklmnopabcdefghijklmnop"},
                                                  .secFetchSite = "none",
                                                  .secFetchMode = "cors"});
BENCHMARK_CAPTURE(isAllowedCaller, web_page_refused,
                  varnelo::service::CallerHeaders{
                      .origins = {"https://news.example"}, .secFetchSite = "cross-site", .secFetchMode = "cors"});

void firstQueryValue(benchmark::State& state) {
    const std::string query = "url=" + percentEncoded(urlOfLength(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(varnelo::http::firstQueryValue(query, "url"));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(query.size()));
}
BENCHMARK(firstQueryValue)->Arg(64)->Arg(2048);

void getMD5(benchmark::State& state) {
    const std::string url = urlOfLength(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(varnelo::store::getMD5(url));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(url.size()));
}
BENCHMARK(getMD5)->Arg(64)->Arg(2048);

// A store of `count` records in a folder of its own, filled through the
// store's writer as the service fills it. The folder is in
// memory where the machine offers it (/dev/shm): the lookups measured here
// read cached pages either way, and the fill then takes no disk syncs.
class FilledStore {
public:
    explicit FilledStore(std::int64_t count) {
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string folder = (base / "varnelo-micro-bench.XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = folder;
        auto opened = Store::open((folder_ / "records.db").string());
        if (!opened) throw std::runtime_error(opened.error().message);
        store_.emplace(std::move(*opened));
        if (const auto migrated = store_->migrate(); !migrated) throw std::runtime_error(migrated.error().message);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::string url = storedUrl(i);
            const DownloadRecord record{
                0, url, varnelo::store::getMD5(url), "IMG.jpg", "/tmp/IMG.jpg", "2026-12-16 15:00:00+00:00"};
            using Outcome = varnelo::Result<varnelo::store::Saved, varnelo::store::StoreError>;
            std::promise<Outcome> committed;
            store_->save(record, [&committed](const Outcome& saved) { committed.set_value(saved); });
            if (const auto saved = committed.get_future().get(); !saved)
                throw std::runtime_error(saved.error().message);
        }
    }
    ~FilledStore() {
        store_.reset();
        std::filesystem::remove_all(folder_);
    }

    Store& store() { return *store_; }

private:
    std::filesystem::path folder_;
    std::optional<Store> store_;
};

constexpr std::int64_t kStoredRecords = 1000;

Store& sharedStore() {
    static FilledStore filled(kStoredRecords);
    return filled.store();
}

// Keys of stored records (hit) or of URLs never stored (miss), made before
// timing starts.
void storeFind(benchmark::State& state, bool stored) {
    Store& store = sharedStore();
    std::vector<std::string> keys;
    for (std::int64_t i = 0; i < kStoredRecords; ++i) {
        keys.push_back(varnelo::store::getMD5(stored ? storedUrl(i) : storedUrl(i) + "?new"));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.findNow(keys[next]));
        next = (next + 1) % keys.size();
    }
}
BENCHMARK_CAPTURE(storeFind, hit, true);
BENCHMARK_CAPTURE(storeFind, miss, false);

}  // namespace

BENCHMARK_MAIN();
