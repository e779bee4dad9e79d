/*
 * Finds files that were moved or renamed by comparing what is on disk with the fingerprints the
 * store kept. Records whose file is gone, and dropped ones, become the wanted list, and their
 * sizes limit which files the walk through the requested folders collects. The collected files are
 * fingerprinted and grouped by size, and each wanted record is matched against its group. A clear
 * match becomes a relink, while several equal ones are reported as ambiguous. Asking to stop
 * before the matching begins returns the counts so far with nothing written.
 */
#include "records_command/rescan_records.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_content.h"

namespace varnelo::records_command {

namespace {

using fingerprint::FileFingerprint;
using store::FingerprintState;

// The program's paths are UTF-8 on every system; std::filesystem's own text
// is the system's.
std::filesystem::path systemPath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}
std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// One file on disk, however many names lead to it. The fingerprint stays empty until the hashing
// step, and after it if none of the names could be read.
struct FoundFile {
    std::vector<std::string> paths;  // names of one file (hard or symbolic links)
    std::uint64_t size = 0;
    std::optional<FileFingerprint> fingerprint;
};

// Device and inode together tell files apart, as an inode number is unique only within its device.
// The default ordering lets the key serve in std::map and std::set.
struct FileKey {
    std::uint64_t device;
    std::uint64_t inode;
    auto operator<=>(const FileKey&) const = default;
};

// Collects the files of wanted sizes below one or more folders. What was visited is remembered
// across calls of folder(), so requested folders that overlap are walked once. It holds references
// to the sizes, the outcome and the progress, which must outlive it.
class Walk {
public:
    Walk(const std::unordered_set<std::uint64_t>& sizes, RescanOutcome& outcome, Progress& progress)
        : sizes_(sizes), outcome_(outcome), progress_(progress) {}

    // Goes through the tree with a list of pending folders rather than by recursion, so its depth
    // doesn't load the call stack.
    void folder(const std::string& root) {
        std::vector<std::string> pending{root};
        while (!pending.empty() && !progress_.stopAsked()) {
            const std::string dir = std::move(pending.back());
            pending.pop_back();
            const auto identity = platform::identityOf(dir);
            if (!identity || !identity->directory) {
                ++outcome_.unreadableFolders;
                continue;
            }
            // Links are followed, so a link to a parent folder would otherwise lead round forever.
            // A folder reached again by any route counts as a loop.
            if (!visited_.insert({identity->device, identity->inode}).second) {
                ++outcome_.loops;
                continue;
            }
            std::error_code error;
            std::filesystem::directory_iterator entries(systemPath(dir), error);
            if (error) {
                ++outcome_.unreadableFolders;
                continue;
            }
            for (const auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
                if (progress_.stopAsked()) return;
                if (error) {
                    ++outcome_.unreadableFolders;
                    break;
                }
                entry(utf8Of(entries->path()), pending);
            }
        }
    }

    std::map<FileKey, FoundFile>& found() { return found_; }

private:
    void entry(const std::string& path, std::vector<std::string>& pending) {
        // Links followed: a folder reached twice is walked once, above.
        const auto identity = platform::identityOf(path);
        if (!identity) {
            // A dangling link is nothing to find; anything else could have been.
            if (identity.error() != platform::ContentRefusal::Missing) ++outcome_.unreadableFiles;
            return;
        }
        if (identity->directory) {
            pending.push_back(path);
            return;
        }
        if (!identity->regular) {
            ++outcome_.skippedOther;
            return;
        }
        ++outcome_.files;
        progress_.count("files looked at", ++seen_);
        // A file whose size no wanted record has can't match, so it is counted but never read.
        if (!sizes_.contains(identity->size)) return;
        // The first name creates the entry; further names of the same file join it, so its content
        // is read once.
        auto& file = found_[{identity->device, identity->inode}];
        file.size = identity->size;
        file.paths.push_back(path);
    }

    const std::unordered_set<std::uint64_t>& sizes_;
    RescanOutcome& outcome_;
    Progress& progress_;
    std::set<FileKey> visited_;
    std::map<FileKey, FoundFile> found_;
    std::uint64_t seen_ = 0;
};

}  // namespace

Result<RescanOutcome> rescanRecords(RecordsDatabase& database, const RescanRequest& request, Progress& progress) {
    RescanOutcome outcome;
    const auto withFingerprints = hasFingerprints(database);
    if (!withFingerprints) return withFingerprints.error();
    std::vector<KnownRecord> known;
    const auto read = forEachKnownRecord(database, *withFingerprints, [&](const KnownRecord& record) {
        known.push_back(record);
        return true;
    });
    if (!read) return read.error();

    // The files are looked at outside any transaction.
    std::vector<const KnownRecord*> wanted;
    // Paths that belong to records still in place; a file with one of these names is not offered
    // to another record.
    std::unordered_set<std::string> presentPaths;
    std::unordered_set<std::uint64_t> sizes;
    // Also notes the stop in the outcome, so each early return carries it.
    const auto stopped = [&] {
        outcome.stopped = progress.stopAsked();
        return outcome.stopped;
    };
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (stopped()) return outcome;
        progress.show("checking files", i, known.size());
        const KnownRecord& record = known[i];
        // A dropped record is wanted without a look at its old path; the walk finds the file there
        // if the path lies in a requested folder.
        if (!record.dropped) {
            const auto identity = platform::identityOf(record.record.Filepath);
            // Only a file known to be missing is searched for. One that can't be examined for
            // another reason is taken as present, so its record is left alone.
            if (identity || identity.error() != platform::ContentRefusal::Missing) {
                presentPaths.insert(record.record.Filepath);
                continue;
            }
        }
        const auto& kept = record.fingerprint;
        if (!kept || (kept->state != FingerprintState::Hashed && kept->state != FingerprintState::SizeOnly)) {
            ++outcome.withoutFingerprint;
            continue;
        }
        // A pointer into `known`, which must not grow from here on.
        wanted.push_back(&record);
        sizes.insert(kept->size);
    }
    progress.clear();
    outcome.wanted = wanted.size();
    if (wanted.empty()) return outcome;

    Walk walk(sizes, outcome, progress);
    for (const auto& folder : request.folders) walk.folder(folder);
    progress.clear();
    if (stopped()) return outcome;

    // Only files of a wanted size are read.
    auto& found = walk.found();
    std::size_t done = 0;
    for (auto& [key, file] : found) {
        if (stopped()) return outcome;
        progress.show("hashing", done++, found.size());
        for (const auto& path : file.paths) {
            const auto fingerprinted = fingerprint::fingerprintFile(path);
            if (!fingerprinted) continue;  // another of its names may still read
            file.fingerprint = *fingerprinted;
            // A file recorded by its size alone has no hash and isn't counted as hashed.
            if (fingerprinted->hash) {
                ++outcome.hashed;
                outcome.hashedBytes += fingerprinted->size;
            }
            break;
        }
        if (!file.fingerprint) ++outcome.unreadableFiles;
    }
    progress.clear();

    // The files read, by size: each record compares with its size's few.
    std::unordered_map<std::uint64_t, std::vector<const FoundFile*>> bySize;
    // The pointers stay good because the map is not changed after this.
    for (const auto& [key, file] : found) {
        if (file.fingerprint) bySize[file.size].push_back(&file);
    }
    std::vector<Relink> relinks;
    // A match doesn't use a file up: two wanted records with equal fingerprints are both linked to
    // it.
    for (const KnownRecord* record : wanted) {
        const auto& kept = *record->fingerprint;
        // Each matching file by one of its names: the one in the record's
        // folder where it has one there.
        const std::string_view oldFolder = folderOf(record->record.Filepath, request.style);
        std::vector<std::pair<std::string, const FoundFile*>> candidates;
        std::size_t inOldFolder = 0;
        const std::pair<std::string, const FoundFile*>* inFolder = nullptr;
        const auto sameSize = bySize.find(kept.size);
        for (const FoundFile* file : sameSize == bySize.end() ? std::vector<const FoundFile*>{} : sameSize->second) {
            if (!kept.matches(*file->fingerprint)) continue;
            std::optional<std::string> chosen;
            for (const auto& path : file->paths) {
                // One name in use by a present record rules out the whole file, whatever its other
                // names are.
                if (presentPaths.contains(path)) {
                    chosen.reset();
                    break;
                }
                // The first name is taken, then replaced by one in the old folder. With names
                // /b/x, /a/x and /c/x and the old folder /a, the choice goes from /b/x to /a/x and
                // stays there.
                if (!chosen || folderOf(path, request.style) == oldFolder) chosen = path;
            }
            if (!chosen) continue;  // another present record's file
            candidates.emplace_back(*chosen, file);
            if (folderOf(*chosen, request.style) == oldFolder) ++inOldFolder;
        }
        // Done only once the list is complete, since adding to it can move its elements and leave
        // the pointer dangling.
        for (const auto& candidate : candidates) {
            if (folderOf(candidate.first, request.style) == oldFolder) inFolder = &candidate;
        }
        if (candidates.empty()) {
            ++outcome.stillMissing;
            continue;
        }
        // A single match is accepted wherever it is. Of several, one is taken only if it alone
        // lies in the old folder: three matches with one there are settled, with two there or none
        // they are ambiguous.
        if (candidates.size() > 1 && inOldFolder != 1) {
            std::vector<std::string> paths;
            for (const auto& candidate : candidates) paths.push_back(candidate.first);
            // In the order of their names, whatever order the files were found in.
            std::sort(paths.begin(), paths.end());
            outcome.ambiguous.push_back({record->record, std::move(paths)});
            continue;
        }
        // `inFolder` is set here, because several candidates get this far only when exactly one is
        // in the old folder.
        const auto& [path, file] = candidates.size() == 1 ? candidates.front() : *inFolder;
        // The name stored is the found file's, as it may have been renamed.
        relinks.push_back(
            {*record, path, std::string(nameOf(path, request.style)), fingerprint::rowOf(*file->fingerprint)});
        outcome.linked.push_back({record->record, record->dropped, path});
        if (kept.state == FingerprintState::SizeOnly) ++outcome.bySizeAlone;
    }
    auto written =
        request.dryRun ? foreseeRelinks(database, relinks) : applyRelinks(database, relinks, *withFingerprints);
    if (!written) return written.error();
    outcome.written = *written;
    return outcome;
}

}  // namespace varnelo::records_command
