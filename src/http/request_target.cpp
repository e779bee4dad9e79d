#include "http/request_target.h"

#include "text/percent_encoding.h"
#include "text/slash_path.h"

namespace varnelo::http {

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
    if (target == "*") return RequestTarget{"*", ""};
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.substr(0, scheme.size()) == scheme) {
            const auto slash = target.find_first_of("/?", scheme.size());
            // Scheme and host followed by "?x=1" leave "?x=1", which becomes path "/" and query
            // "x=1"; a host alone becomes "/".
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
            break;
        }
    }
    // What is left is a path, or (behind an absolute form's host) a bare query.
    if (!target.empty() && target.front() != '/' && target.front() != '?') return std::nullopt;
    // Split before decoding, so that an escaped question mark (%3F) stays part of the path.
    const auto question = target.find('?');
    std::string_view rawPath = target.substr(0, question);
    auto path = text::percentDecode(rawPath.empty() ? std::string_view("/") : rawPath, text::Plus::Kept);
    if (!path) return std::nullopt;
    std::string rawQuery(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
    return RequestTarget{std::move(*path), std::move(rawQuery)};
}

std::string cleanUrlPath(std::string_view path) {
    std::string cleaned = text::cleanSlashPath(path);
    if (path.size() > 1 && path.back() == '/' && cleaned.back() != '/') cleaned += '/';
    return cleaned;
}

}  // namespace varnelo::http
