#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo::panel {

// What the door reads of a request.
struct DoorRequest {
    std::string_view method;
    std::string_view path;      // decoded
    std::string_view rawQuery;  // as received
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> fetchSite;  // Sec-Fetch-Site
    std::optional<std::string_view> cookie;     // the Cookie header, whole
};

struct DoorDecision {
    enum class Kind {
        Refuse,    // 403, and nothing runs
        Exchange,  // the ticket was good: set the cookie and send the page to `location`
        Admit,     // the panel's own page, with its cookie
    };
    Kind kind;
    // Why a request was refused, for the log.
    std::string reason = {};
    // Where an Exchange sends the browser: the page the ticket came with,
    // without it.
    std::string_view location = {};
};

// The pages that a ticket opens: the control panel at "/" and the download
// history at "/history.html".
enum class DoorPage { Panel, History };

// Who may reach the control panel's server: the page that the program itself
// opened, and nobody else. Each opening hands the page a ticket in its URL
// ("/?ticket=..." or "/history.html?ticket=..."); the ticket is good once, and is exchanged for a cookie that
// the browser sends with every later request of that page and that no script
// can read. Every request must also name the panel's own host and, where the
// browser says where it comes from, come from the panel's own origin: a page
// of another site, or one that reaches this port through a host name of its own
// (DNS rebinding), is refused even if the browser sends the cookie along.
class PanelDoor {
public:
    // `port` is the one the panel's server listens on; the session key is the
    // cookie's value for this run of the program.
    PanelDoor(std::uint16_t port, std::string sessionKey);

    // A new ticket for one opening of the panel.
    std::string newTicket();
    // The path with query that opens `page` with `ticket`.
    static std::string ticketTarget(std::string_view ticket, DoorPage page = DoorPage::Panel);

    DoorDecision decide(const DoorRequest& request);

    // The Set-Cookie value that an Exchange answers with.
    std::string cookieHeader() const;
    // The panel's own origin, "http://127.0.0.1:<port>".
    const std::string& origin() const { return origin_; }

    static constexpr std::string_view kCookieName = "varnelo_panel";

private:
    bool hasSessionCookie(std::string_view cookieHeader) const;

    std::string host_;
    std::string origin_;
    std::string sessionKey_;
    std::mutex mutex_;
    std::vector<std::string> tickets_;  // issued and not yet used
};

// Compares two secrets in a time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace varnelo::panel
