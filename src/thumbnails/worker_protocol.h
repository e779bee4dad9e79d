#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnelo::thumbnails {

// The line protocol between the program and varnelo-thumbnailer, over the
// worker's standard input and output. Every line ends with "\n"; fields are
// separated by one blank, and the last field of a line is the rest of it.
//
//   request:  <id> <path>
//   answer:   <id> ok <thumbnail path>
//             <id> fail <reason> <text>
//             - fail bad-request <text>   when the request line was not read
//
// <id> is a decimal number of up to 20 digits that the answer repeats. Paths
// and the text are escaped: "%", every byte below 0x20 and 0x7F are written
// "%XX" (two uppercase hexadecimal digits), every other byte is itself, so
// any byte of a path, a newline too, survives the trip and bytes beyond ASCII
// stay readable. The worker answers each request before it reads the next.
// <reason> is one of the words below.
enum class FailReason {
    Missing,       // missing: nothing at the path (or a folder on the way is none)
    NotRegular,    // not-regular: a folder, FIFO, device or socket
    Unreadable,    // unreadable: it cannot be opened or read (permissions, a link loop)
    TooLarge,      // too-large: more pixels than the worker decodes
    Undecodable,   // undecodable: no image it can decode
    FailedBefore,  // failed-before: unchanged since a try that failed
    CacheFailure,  // cache-failure: the thumbnail could not be written
    BadRequest,    // bad-request: the line was not a request
};

std::string_view reasonWord(FailReason reason);
std::optional<FailReason> reasonFromWord(std::string_view word);

std::string escapeField(std::string_view bytes);
// Nothing for a "%" that is not followed by two hexadecimal digits.
std::optional<std::string> unescapeField(std::string_view field);

struct Request {
    std::uint64_t id = 0;
    std::string path;
};

struct Answer {
    std::optional<std::uint64_t> id;  // none for an answer to a line that was not read
    bool ok = false;
    std::string thumbnailPath;  // when ok
    FailReason reason = FailReason::BadRequest;
    std::string text;  // when not ok
};

Answer okAnswer(std::uint64_t id, std::string thumbnailPath);
Answer failAnswer(std::optional<std::uint64_t> id, FailReason reason, std::string text);

// write* give a whole line, "\n" included; read* take one without it.
std::string writeRequest(const Request& request);
std::optional<Request> readRequest(std::string_view line);
std::string writeAnswer(const Answer& answer);
std::optional<Answer> readAnswer(std::string_view line);

}  // namespace varnelo::thumbnails
