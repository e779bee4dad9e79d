// The body decoder of POST /record, held against Boost.JSON: it reads the
// first JSON value and ignores the rest, matches members by name or without
// regard to case, keeps the last of repeated members, and reports a syntax
// error exactly when there is one (changing nothing then). What it reads, the
// reply writer writes back so that it reads the same again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_writer.h"
#include "json/object_decoder.h"
#include "json_reference.h"
#include "require.h"

namespace varnelo::fuzz {
namespace {

struct Body {
    std::string url = "url before", filename = "filename before", filepath = "filepath before";

    std::vector<FieldValue> values() const { return {url, filename, filepath}; }

    // The failure's message, in the reference's terms: nothing when the body decoded.
    std::optional<std::string> decode(std::string_view text) {
        const json::Field fields[] = {{"url", &url}, {"filename", &filename}, {"filepath", &filepath}};
        const auto decoded = json::decodeObject(text, fields, json::Trailing::Ignore);
        if (decoded) return std::nullopt;
        return decoded.error().message;
    }
};

bool isSyntaxError(const std::string& message) {
    return message.starts_with("invalid character ") || message == "EOF" || message == "unexpected EOF" ||
           message == "exceeded max depth";
}

bool isBlankOnly(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace
}  // namespace varnelo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelo;
    using namespace varnelo::fuzz;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    Body body;
    const std::vector<FieldValue> before = body.values();
    const auto error = body.decode(text);
    const FieldSpec specs[] = {{"url", before[0]}, {"filename", before[1]}, {"filepath", before[2]}};
    const ExpectedDecode expected = expectDecode(text, Extent::FirstValue, specs);
    const auto detail = [&] {
        return "body: " + shown(text) + "\nerror: " + shown(error.value_or("(none)")) +
               "\nexpected mismatch: " + shown(expected.mismatch.value_or("(none)"));
    };

    require((error == "EOF") == isBlankOnly(text), "\"EOF\" means an empty body", detail);
    switch (expected.verdict) {
    case ExpectedDecode::Verdict::Invalid:
        require(error && isSyntaxError(*error), "malformed JSON is reported as such", detail);
        require(body.values() == before, "malformed JSON changes nothing", detail);
        return 0;
    case ExpectedDecode::Verdict::Valid:
        require(error == expected.mismatch, "well-formed JSON fails only on a member of the wrong kind", detail);
        if (expected.values) require(body.values() == *expected.values, "the members land in their fields", detail);
        break;
    case ExpectedDecode::Verdict::Undecided: break;
    }
    if (error) return 0;

    const std::string written =
        json::encodeCompactSorted({{"filename", body.filename}, {"filepath", body.filepath}, {"url", body.url}});
    require(isCompactSortedObject(written), "the writer writes one compact object with sorted keys",
            [&] { return detail() + "\nwritten: " + shown(written); });
    Body reread;
    require(!reread.decode(written) && reread.values() == body.values(), "what is read is written back the same",
            [&] { return detail() + "\nwritten: " + shown(written); });
    return 0;
}
