/*
 * Groups records whose files hold the same content, in two passes. A walk over the known records
 * first collects them by stored size and hash; a look at the file system then drops those whose
 * file is gone, not regular or of another size. The groups that remain are sorted for the caller,
 * and a database without fingerprints gives an empty list, not an error.
 */
#include "records_command/duplicate_files.h"

#include <algorithm>
#include <map>
#include <set>

#include "fingerprint/file_fingerprint.h"
#include "platform/file_content.h"
#include "records_command/relink.h"
#include "store/fingerprint_tables.h"

namespace varnelo::records_command {

Result<std::vector<DuplicateGroup>> findDuplicates(RecordsDatabase& database, Progress& progress) {
    const auto withFingerprints = hasFingerprints(database);
    if (!withFingerprints) return withFingerprints.error();
    std::vector<DuplicateGroup> groups;
    if (!*withFingerprints) return groups;

    std::map<std::pair<std::uint64_t, std::string>, std::vector<DownloadRecord>> byContent;
    const auto read = forEachKnownRecord(database, true, [&](const KnownRecord& known) {
        const auto& kept = known.fingerprint;
        if (known.dropped || !kept || kept->state != store::FingerprintState::Hashed || !kept->hash) return true;
        byContent[{kept->size, fingerprint::digestHex(*kept->hash)}].push_back(known.record);
        return true;
    });
    if (!read) return read.error();

    std::size_t done = 0;
    for (auto& [content, records] : byContent) {
        progress.show("checking files", done++, byContent.size());
        if (records.size() < 2) continue;
        DuplicateGroup group{content.first, content.second, {}, 0};
        std::set<std::pair<std::uint64_t, std::uint64_t>> files;
        for (auto& record : records) {
            // As it is now: a file changed since it was hashed is no longer one of them.
            const auto identity = platform::identityOf(record.Filepath);
            if (!identity || !identity->regular || identity->size != content.first) continue;
            // The set counts hard links once: three records, two of them links to one file of 5
            // MB, give files = 2 and a space of 10 MB.
            files.insert({identity->device, identity->inode});
            group.records.push_back(std::move(record));
        }
        group.files = files.size();
        // Counted again, since the check above may have left one record or none. Records are
        // counted here, not files, so two hard links to one file still form a group.
        if (group.records.size() >= 2) groups.push_back(std::move(group));
    }
    progress.clear();
    std::sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
        if (a.space() != b.space()) return a.space() > b.space();
        if (a.size != b.size) return a.size > b.size;
        return a.records.front().ID < b.records.front().ID;
    });
    return groups;
}

}  // namespace varnelo::records_command
