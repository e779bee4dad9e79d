#include "http/request_target.h"

#include "http/query.h"
#include "platform/path_posix.h"

namespace varnelo::http {

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
    if (target == "*") return RequestTarget{"*", ""};
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.substr(0, scheme.size()) == scheme) {
            const auto slash = target.find_first_of("/?", scheme.size());
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
            break;
        }
    }
    // What is left is a path, or (behind an absolute form's host) a bare query.
    if (!target.empty() && target.front() != '/' && target.front() != '?') return std::nullopt;
    const auto question = target.find('?');
    std::string_view rawPath = target.substr(0, question);
    auto path = unescapePath(rawPath.empty() ? std::string_view("/") : rawPath);
    if (!path) return std::nullopt;
    std::string rawQuery(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
    return RequestTarget{std::move(*path), std::move(rawQuery)};
}

std::string cleanUrlPath(std::string_view path) {
    std::string cleaned = platform::cleanPosixPath(path);
    if (path.size() > 1 && path.back() == '/' && cleaned.back() != '/') cleaned += '/';
    return cleaned;
}

std::string escapePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view("-_.~$&+,/:;=@").find(ch) != std::string_view::npos;
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace varnelo::http
