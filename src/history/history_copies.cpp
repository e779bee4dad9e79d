#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "history/history_rows.h"
#include "store/fingerprint_tables.h"

// How many other records hold the same content as each entry of a page, by
// the fingerprints the service keeps beside the records.

namespace varnelo::history {

namespace {

// The entry's own fingerprint, if it was hashed at the record's current path:
// a row of an earlier path says nothing of the file there now.
constexpr std::string_view kOwnContent =
    "SELECT f.size, f.hash FROM file_fingerprints f JOIN download_records r ON r.id = f.record_id"
    " WHERE f.record_id = ?1 AND f.state = 1 AND f.filepath = CAST(r.filepath AS TEXT) AND f.hash IS NOT NULL";

// The current, hashed fingerprints of one content, through the (size, hash)
// index; counted only up to ?3, so that one content saved a hundred
// thousand times costs a page no more than a thousand rows. The state is
// no index term (`+`): without statistics the planner otherwise walks every
// hashed row by the state's index.
constexpr std::string_view kSameContent =
    "SELECT count(*) FROM (SELECT 1 FROM file_fingerprints f JOIN download_records r ON r.id = f.record_id"
    " WHERE f.size = ?1 AND f.hash = ?2 AND +f.state = 1 AND f.filepath = CAST(r.filepath AS TEXT) LIMIT ?3)";

using Content = std::pair<std::int64_t, std::vector<std::uint8_t>>;

}  // namespace

Result<void, StoreError> countCopies(Connection& connection, std::vector<Entry>& entries) {
    if (entries.empty()) return {};
    // A store an older service made has no fingerprints: nothing is known.
    const auto known = store::hasFingerprintTables(connection);
    if (!known) return known.error();
    if (!*known) return {};

    std::vector<std::optional<Content>> contents;
    contents.reserve(entries.size());
    for (const auto& entry : entries) {
        auto content =
            connection.withQuery(kOwnContent, [&](Rows& query) -> Result<std::optional<Content>, StoreError> {
                query.bind(1, entry.id);
                std::optional<Content> found;
                if (query.next()) {
                    const auto hash = query.blob(1);
                    found = Content{query.integer(0), {hash.begin(), hash.end()}};
                }
                return query.unlessFailed(std::move(found));
            });
        if (!content) return content.error();
        contents.push_back(std::move(*content));
    }

    // Records of one content often come on one page (saved together): each
    // content is counted once.
    std::map<Content, std::int64_t> holders;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!contents[i]) continue;
        auto [place, added] = holders.try_emplace(*contents[i], 0);
        if (added) {
            auto counted = connection.withQuery(kSameContent, [&](Rows& query) -> Result<std::int64_t, StoreError> {
                query.bind(1, place->first.first).bindBlob(2, place->first.second).bind(3, kMostCopiesCounted + 1);
                std::int64_t count = 0;
                if (query.next()) count = query.integer(0);
                return query.unlessFailed(count);
            });
            if (!counted) return counted.error();
            place->second = *counted;
        }
        // The entry is one of them, unless the service rewrote its row in between.
        entries[i].copies = std::max<std::int64_t>(0, place->second - 1);
    }
    return {};
}

}  // namespace varnelo::history
