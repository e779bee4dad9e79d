/*
 * Claims a randomly named folder by creating it, so two test processes cannot end up sharing one,
 * and deletes the whole tree on destruction.
 */
#include "support/temp_dir.h"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace varnelo::testing {

TempDir::TempDir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = base / ("varnelo-test-" + std::to_string(random()));
        // Made here, or taken by someone else first: then another name.
        if (std::filesystem::create_directory(candidate)) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no free name for a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Gives the owner back rights a test may have taken from the folder, without which its content
    // could not be removed. Errors are dropped because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace varnelo::testing
