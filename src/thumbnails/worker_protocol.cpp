#include "thumbnails/worker_protocol.h"

#include <array>
#include <charconv>
#include <utility>

namespace varnelo::thumbnails {

namespace {

constexpr std::array<std::pair<FailReason, std::string_view>, 8> kReasonWords = {{
    {FailReason::Missing, "missing"},
    {FailReason::NotRegular, "not-regular"},
    {FailReason::Unreadable, "unreadable"},
    {FailReason::TooLarge, "too-large"},
    {FailReason::Undecodable, "undecodable"},
    {FailReason::FailedBefore, "failed-before"},
    {FailReason::CacheFailure, "cache-failure"},
    {FailReason::BadRequest, "bad-request"},
}};

constexpr std::string_view kOk = "ok";
constexpr std::string_view kFail = "fail";
constexpr std::string_view kNoId = "-";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The first field and the rest after its blank; nothing without a blank.
std::optional<std::pair<std::string_view, std::string_view>> splitField(std::string_view line) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    return std::pair{line.substr(0, blank), line.substr(blank + 1)};
}

// Digits only: no sign, no blank, no leading "+", at most what fits.
std::optional<std::uint64_t> readId(std::string_view field) {
    if (field.empty() || field.size() > 20) return std::nullopt;
    std::uint64_t id = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), id);
    if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
    return id;
}

}  // namespace

std::string_view reasonWord(FailReason reason) {
    for (const auto& [known, word] : kReasonWords) {
        if (known == reason) return word;
    }
    return "bad-request";
}

std::optional<FailReason> reasonFromWord(std::string_view word) {
    for (const auto& [reason, known] : kReasonWords) {
        if (known == word) return reason;
    }
    return std::nullopt;
}

std::string escapeField(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '%') {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::optional<std::string> unescapeField(std::string_view field) {
    std::string bytes;
    bytes.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            bytes += field[i];
            continue;
        }
        if (i + 2 >= field.size()) return std::nullopt;
        const int high = hexValue(field[i + 1]);
        const int low = hexValue(field[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return bytes;
}

Answer okAnswer(std::uint64_t id, std::string thumbnailPath) {
    Answer answer;
    answer.id = id;
    answer.ok = true;
    answer.thumbnailPath = std::move(thumbnailPath);
    return answer;
}

Answer failAnswer(std::optional<std::uint64_t> id, FailReason reason, std::string text) {
    Answer answer;
    answer.id = id;
    answer.reason = reason;
    answer.text = std::move(text);
    return answer;
}

std::string writeRequest(const Request& request) {
    return std::to_string(request.id) + ' ' + escapeField(request.path) + '\n';
}

std::optional<Request> readRequest(std::string_view line) {
    const auto fields = splitField(line);
    if (!fields) return std::nullopt;
    const auto id = readId(fields->first);
    auto path = unescapeField(fields->second);
    if (!id || !path) return std::nullopt;
    return Request{*id, std::move(*path)};
}

std::string writeAnswer(const Answer& answer) {
    std::string line = answer.id ? std::to_string(*answer.id) : std::string(kNoId);
    if (answer.ok) {
        line += ' ';
        line += kOk;
        line += ' ';
        line += escapeField(answer.thumbnailPath);
    } else {
        line += ' ';
        line += kFail;
        line += ' ';
        line += reasonWord(answer.reason);
        line += ' ';
        line += escapeField(answer.text);
    }
    line += '\n';
    return line;
}

std::optional<Answer> readAnswer(std::string_view line) {
    const auto idAndRest = splitField(line);
    if (!idAndRest) return std::nullopt;
    Answer answer;
    if (idAndRest->first != kNoId) {
        answer.id = readId(idAndRest->first);
        if (!answer.id) return std::nullopt;
    }
    const auto outcome = splitField(idAndRest->second);
    if (!outcome) return std::nullopt;
    if (outcome->first == kOk) {
        auto path = unescapeField(outcome->second);
        if (!path || path->empty()) return std::nullopt;
        answer.ok = true;
        answer.thumbnailPath = std::move(*path);
        return answer;
    }
    if (outcome->first != kFail) return std::nullopt;
    const auto reasonAndText = splitField(outcome->second);
    if (!reasonAndText) return std::nullopt;
    const auto reason = reasonFromWord(reasonAndText->first);
    auto text = unescapeField(reasonAndText->second);
    if (!reason || !text) return std::nullopt;
    answer.reason = *reason;
    answer.text = std::move(*text);
    return answer;
}

}  // namespace varnelo::thumbnails
