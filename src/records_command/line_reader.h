#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo::records_command {

// Reads a stream line by line while holding at most `maxLength` bytes of a
// line: of a longer line only its end is looked for, so a line of any length
// costs no more memory than the limit.
class LineReader {
public:
    LineReader(std::FILE* stream, std::size_t maxLength);

    enum class Breaks {
        Every,
        // A line break inside a quoted field of CSV (RFC 4180: a field that
        // starts with a double quote) belongs to the text: the line goes on
        // to the next break outside such a field.
        OutsideQuotes,
    };

    struct Line {
        std::uint64_t number = 0;  // of its first line in the stream, from 1
        std::string_view text;     // without its LF or CRLF; empty when too long
        bool tooLong = false;
    };

    // The next line, valid until the next call; nothing at the end of the
    // stream or when it cannot be read (then failed()).
    std::optional<Line> next(Breaks breaks);

    bool failed() const { return std::ferror(stream_) != 0; }
    std::uint64_t bytesRead() const { return bytesRead_; }

private:
    // Where a CSV line stands, for OutsideQuotes.
    enum class Field { Start, Unquoted, Quoted, QuoteInQuoted };
    static Field afterCsv(Field field, char c);

    bool refill();
    void append(const char* bytes, std::size_t count);

    std::FILE* stream_;
    std::size_t maxLength_;
    std::vector<char> buffer_;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    std::string line_;
    bool tooLong_ = false;
    std::uint64_t nextNumber_ = 1;
    std::uint64_t bytesRead_ = 0;
};

}  // namespace varnelo::records_command
