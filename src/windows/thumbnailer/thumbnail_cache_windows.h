#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result/result.h"

namespace varnelo::thumbnails::windows {

// The program's own thumbnail cache on Windows: one PNG per image file as it
// was, named by a digest of its path, size and modification time, so that a
// changed file gets a new entry and the old one ages out. Windows has no
// shared cache that other programs keep to such rules (the shell's own is
// private to the shell), so this one is the program's alone, and capped.
// A file that could not be made gets an empty "<digest>.fail" instead, so
// that it is not tried again while it stays as it is.

// %LocalAppData%\VarneloDesktopServer\Thumbnails; nothing without
// LOCALAPPDATA.
std::optional<std::string> cacheFolder();

// 32 lowercase hexadecimal digits: the MD5 of the path, its size and its
// modification time (in the system's 100 ns ticks), one line each.
std::string entryDigest(std::string_view path, std::uint64_t size, std::uint64_t modified);

// Marks the entry as used now: pruning goes by the last use, held in the
// entry's own modification time (the system's access times are often not
// kept).
void noteUse(const std::string& entryPath);

// Removes the least recently used files of `folder` until they hold at most
// `maxBytes`, never `keep` (a file name in it, the entry just made). The
// number of files removed.
Result<int> pruneCache(const std::string& folder, std::uint64_t maxBytes, std::string_view keep);

}  // namespace varnelo::thumbnails::windows
