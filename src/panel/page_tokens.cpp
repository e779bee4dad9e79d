#include "panel/page_tokens.h"

#include "panel/panel_door.h"
#include "platform/secret_token.h"

namespace varnelo::panel {

std::string PageTokens::issue() {
    std::string token = platform::secretToken();
    std::lock_guard lock(mutex_);
    tokens_.push_back(token);
    if (tokens_.size() > kKept) tokens_.pop_front();
    return token;
}

bool PageTokens::holds(std::string_view token) const {
    if (token.empty()) return false;
    std::lock_guard lock(mutex_);
    // Every kept token is compared, so the time taken tells nothing of which
    // one came close.
    bool found = false;
    for (const auto& issued : tokens_) found = sameSecret(issued, token) || found;
    return found;
}

}  // namespace varnelo::panel
