/*
 * Cuts a stream into lines through one fixed buffer. next() refills the buffer when it is used up,
 * looks for the break that ends the line, and passes each piece to append, which gathers the text
 * or gives it up once it is too long. A line may span several refills, so the quoting state lives
 * outside the buffer loop.
 */
#include "records_command/line_reader.h"

#include <cstring>

namespace varnelo::records_command {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

LineReader::LineReader(std::FILE* stream, std::size_t maxLength)
    : stream_(stream), maxLength_(maxLength), buffer_(kChunk) {}

bool LineReader::refill() {
    position_ = 0;
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), stream_);
    bytesRead_ += end_;
    return end_ > 0;
}

void LineReader::append(const char* bytes, std::size_t count) {
    if (tooLong_) return;
    // The carriage return of a CRLF counts towards the limit too, as next() strips it only once
    // the line is complete.
    if (line_.size() + count > maxLength_) {
        tooLong_ = true;
        line_.clear();
        return;
    }
    line_.append(bytes, count);
}

// For "a""b", the states run Quoted, Quoted, QuoteInQuoted, Quoted, Quoted, QuoteInQuoted, and the
// comma leads back to Start.
LineReader::Field LineReader::afterCsv(Field field, char c) {
    switch (field) {
    case Field::Quoted: return c == '"' ? Field::QuoteInQuoted : Field::Quoted;
    case Field::QuoteInQuoted:  // a closing quote, or the first of a doubled one
        if (c == '"') return Field::Quoted;
        return c == ',' ? Field::Start : Field::Unquoted;
    case Field::Start:
        if (c == '"') return Field::Quoted;
        [[fallthrough]];
    case Field::Unquoted:
        // A quote inside an unquoted field is text (an error the field's reader tells).
        return c == ',' ? Field::Start : Field::Unquoted;
    }
    return field;
}

std::optional<LineReader::Line> LineReader::next(Breaks breaks) {
    line_.clear();
    tooLong_ = false;
    const std::uint64_t number = nextNumber_;
    bool started = false;
    Field field = Field::Start;
    bool ended = false;
    while (!ended) {
        if (position_ == end_ && !refill()) {
            // Without a byte there is no line; with some, the stream's last line lacks its break
            // and is still returned.
            if (!started) return std::nullopt;
            break;
        }
        started = true;
        const char* from = buffer_.data() + position_;
        const std::size_t available = end_ - position_;
        std::size_t taken = 0;
        if (breaks == Breaks::Every) {
            const void* newline = std::memchr(from, '\n', available);
            taken = newline ? static_cast<const char*>(newline) - from : available;
            ended = newline != nullptr;
        } else {
            for (; taken < available; ++taken) {
                if (from[taken] == '\n' && field != Field::Quoted) {
                    ended = true;
                    break;
                }
                if (from[taken] == '\n') ++nextNumber_;
                field = afterCsv(field, from[taken]);
            }
        }
        append(from, ended ? taken : available);
        position_ += ended ? taken + 1 : available;
    }
    if (ended) ++nextNumber_;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    return Line{number, line_, tooLong_};
}

}  // namespace varnelo::records_command
