#include "panel/panel_door.h"

#include <fmt/format.h>

#include "http/query.h"
#include "platform/secret_token.h"

namespace varnelo::panel {
namespace {

constexpr std::string_view kTicketKey = "ticket";
constexpr std::string_view kPanelPath = "/";
constexpr std::string_view kHistoryPath = "/history.html";

std::string_view pathOf(DoorPage page) { return page == DoorPage::History ? kHistoryPath : kPanelPath; }

DoorDecision refuse(std::string reason) { return {DoorDecision::Kind::Refuse, std::move(reason)}; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

PanelDoor::PanelDoor(std::uint16_t port, std::string sessionKey)
    : host_(fmt::format("127.0.0.1:{}", port)),
      origin_(fmt::format("http://127.0.0.1:{}", port)),
      sessionKey_(std::move(sessionKey)) {}

std::string PanelDoor::newTicket() {
    std::string ticket = platform::secretToken();
    std::lock_guard lock(mutex_);
    tickets_.push_back(ticket);
    return ticket;
}

std::string PanelDoor::ticketTarget(std::string_view ticket, DoorPage page) {
    return fmt::format("{}?{}={}", pathOf(page), kTicketKey, ticket);
}

std::string PanelDoor::cookieHeader() const {
    // No Max-Age: the browser forgets it with its session. No Domain: this
    // host only. (Cookies do not tell ports apart, hence the origin checks.)
    return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookieName, sessionKey_);
}

bool PanelDoor::hasSessionCookie(std::string_view header) const {
    bool found = false;
    while (!header.empty()) {
        const auto semicolon = header.find(';');
        const std::string_view pair = trimBlanks(header.substr(0, semicolon));
        header = semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos || pair.substr(0, equals) != kCookieName) continue;
        // Every cookie of that name must hold the key: one planted beside it
        // (by another port of this host) must not be skipped over.
        if (!sameSecret(pair.substr(equals + 1), sessionKey_)) return false;
        found = true;
    }
    return found;
}

DoorDecision PanelDoor::decide(const DoorRequest& request) {
    // The host name as the program opened it; a name that merely resolves
    // here is another site to the browser, whose pages could otherwise read
    // the answers.
    if (!request.host || *request.host != host_) return refuse("host is not the panel's own");
    if (request.origin && *request.origin != origin_) return refuse("origin is not the panel's own");
    // Pages of other ports of this host are the same site to the browser
    // (and get its cookies); the browser tells them apart here.
    if (request.fetchSite && *request.fetchSite != "same-origin" && *request.fetchSite != "none") {
        return refuse("request from another site");
    }
    // What changes anything must say where it comes from.
    if (request.method != "GET" && request.method != "HEAD" && !request.origin) {
        return refuse("origin missing");
    }

    // A ticket opens either page; the browser then goes on to the same page
    // without it. (The cookie is the same for both.)
    const bool opening = request.path == kPanelPath || request.path == kHistoryPath;
    if (request.method == "GET" && opening) {
        if (const auto ticket = http::firstQueryValue(request.rawQuery, kTicketKey)) {
            const std::string_view location = request.path == kHistoryPath ? kHistoryPath : kPanelPath;
            std::lock_guard lock(mutex_);
            for (auto issued = tickets_.begin(); issued != tickets_.end(); ++issued) {
                if (sameSecret(*issued, *ticket)) {
                    tickets_.erase(issued);
                    return {DoorDecision::Kind::Exchange, {}, location};
                }
            }
            return refuse("ticket unknown or used");
        }
    }
    if (!request.cookie || !hasSessionCookie(*request.cookie)) return refuse("no panel cookie");
    return {DoorDecision::Kind::Admit};
}

}  // namespace varnelo::panel
