/*
 * Turns records into JSON lines and back. Reading goes through decodeRecordLine, which only takes
 * the JSON apart, to incomingRecord, which holds the rules on required fields and time and
 * computes the URL key, so that other formats can share them.
 */
#include "records_command/record_line.h"

#include <array>

#include "json/object_decoder.h"
#include "store/url_key.h"
#include "text/escape.h"

namespace varnelo::records_command {

namespace {

// Enough of a rejected value to recognise it; the rest would only flood the report.
constexpr std::size_t kQuotedValueLength = 60;

// How json::decodeObject begins the message of a member of the wrong type;
// its other messages are about the syntax.
constexpr std::string_view kWrongTypeMessage = "json: cannot unmarshal ";

std::string quotedValue(std::string_view value) {
    // The cut comes before the escaping, so the limit counts bytes of the input and the text shown
    // can be longer. A value of 80 bytes shows its first 60 and then the dots.
    std::string shown = text::escapeControls(value.substr(0, kQuotedValueLength));
    if (value.size() > kQuotedValueLength) shown += "...";
    return "\"" + shown + "\"";
}

}  // namespace

void appendRecordLine(std::string& out, const DownloadRecord& record) {
    out += "{\"url\":";
    text::appendJsonString(out, record.Url);
    out += ",\"filename\":";
    text::appendJsonString(out, record.Filename);
    out += ",\"filepath\":";
    text::appendJsonString(out, record.Filepath);
    out += ",\"created_at\":";
    text::appendJsonString(out, record.CreatedAt);
    out += "}\n";
}

Result<IncomingRecord> incomingRecord(std::string url, std::string filename, std::string filepath,
                                      std::string createdAt) {
    if (url.empty()) return Failure{"missing url"};
    if (createdAt.empty()) return Failure{"missing created_at"};
    const auto instant = store::parseCreatedAt(createdAt);
    if (!instant) {
        return Failure{"created_at " + quotedValue(createdAt) + " is not a time like 2025-03-07 14:30:00.25+01:00"};
    }
    // Computed before the record is built, because the initialiser below moves url away ahead of
    // the key.
    std::string key = store::getMD5(url);
    return IncomingRecord{DownloadRecord{0, std::move(url), std::move(key), std::move(filename), std::move(filepath),
                                         std::move(createdAt)},
                          *instant};
}

Result<IncomingRecord> decodeRecordLine(std::string_view line) {
    std::string url;
    std::string filename;
    std::string filepath;
    std::string createdAt;
    // The decoder writes through these pointers. A member that leaves its string empty is judged
    // later by incomingRecord, for example as "missing url".
    const std::array<json::Field, 4> fields{{
        {"url", &url},
        {"filename", &filename},
        {"filepath", &filepath},
        {"created_at", &createdAt},
    }};
    if (auto decoded = json::decodeObject(line, fields, json::Trailing::Reject); !decoded) {
        const std::string& message = decoded.error().message;
        // A wrong type is valid JSON, so only the other messages get the "not JSON" prefix.
        return Failure{message.starts_with(kWrongTypeMessage) ? message : "not JSON: " + message};
    }
    return incomingRecord(std::move(url), std::move(filename), std::move(filepath), std::move(createdAt));
}

}  // namespace varnelo::records_command
