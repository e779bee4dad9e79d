/*
 * Scans a JSON text by hand for its first error and words it with the offending character and what
 * was expected there. syntaxErrorMessage makes a Scanner for one call; firstError starts
 * scanValue, which takes turns with closeFinishedContainers until the first value is complete. The
 * methods share pos_, which only moves forward, and the stack of open containers; an error leaves
 * them all by exception. What follows the first value is not looked at: trailingDataMessage words
 * that for the caller.
 */
#include "json/syntax_message.h"

#include <vector>

#include "text/escape.h"

namespace varnelo::json {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Unwinds the scan from where the syntax goes wrong; firstError turns it into
// the message.
struct SyntaxError {
    std::string message;
};

// Walks the first JSON value of the input up to its first error, if any.
class Scanner {
public:
    explicit Scanner(std::string_view input) : in_(input) {}

    std::optional<std::string> firstError() {
        skipBlanks();
        // Blank input is told apart from input that stops midway: two spaces give "EOF", while [1
        // gives "unexpected EOF".
        if (pos_ == in_.size()) return "EOF";
        try {
            scanValue();
        } catch (const SyntaxError& e) {
            return e.message;
        }
        return std::nullopt;
    }

private:
    enum class Container : char { Object, Array };

    // pos_ must stand on the offending character when this is called. The end of the input takes
    // precedence over `context`, so a caller that has already seen the end passes an empty one:
    // {"a" gives "unexpected EOF", while {"a" 1 gives the '1' and "after object key".
    [[noreturn]] void fail(const char* context) {
        if (pos_ >= in_.size()) throw SyntaxError{"unexpected EOF"};
        throw SyntaxError{"invalid character " + text::quoteCharForLog(static_cast<unsigned char>(in_[pos_])) + " " +
                          context};
    }

    void skipBlanks() {
        while (pos_ < in_.size() && isBlank(in_[pos_])) ++pos_;
    }

    bool at(char c) const { return pos_ < in_.size() && in_[pos_] == c; }

    void push(Container c) {
        // Tested before the push, so 10000 containers may be open at once and the 10001st is
        // refused.
        if (stack_.size() >= kMaxDepth) throw SyntaxError{"exceeded max depth"};
        stack_.push_back(c);
    }

    // Iterative, so hostile nesting cannot exhaust the stack.
    void scanValue() {
        // Each round reads one value or opens a container. `continue` goes straight to the first
        // value inside a container just opened; a finished scalar or an empty container falls
        // through to closeFinishedContainers.
        for (;;) {
            // Expecting the beginning of a value.
            skipBlanks();
            if (pos_ == in_.size()) fail("");
            const char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                push(Container::Object);
                skipBlanks();
                if (at('}')) {
                    ++pos_;
                    stack_.pop_back();
                } else {
                    scanObjectKey();
                    continue;
                }
            } else if (c == '[') {
                ++pos_;
                push(Container::Array);
                skipBlanks();
                if (at(']')) {
                    ++pos_;
                    stack_.pop_back();
                } else {
                    continue;
                }
            } else if (c == '"') {
                scanString();
            } else if (c == '-' || isDigit(c)) {
                scanNumber();
            } else if (c == 't') {
                scanLiteral("true");
            } else if (c == 'f') {
                scanLiteral("false");
            } else if (c == 'n') {
                scanLiteral("null");
            } else {
                fail("looking for beginning of value");
            }
            if (!closeFinishedContainers()) return;
        }
    }

    // After a value: closes the containers it finished. Returns false when the
    // top-level value is complete, true when another value is expected.
    bool closeFinishedContainers() {
        // One value may finish several containers: after the 1 in [[1]], the first round closes
        // the inner array, the second the outer one, and the empty stack then ends the scan. After
        // the comma in [1,] scanValue meets the bracket and fails with "looking for beginning of
        // value".
        for (;;) {
            if (stack_.empty()) return false;
            skipBlanks();
            if (stack_.back() == Container::Object) {
                if (at(',')) {
                    ++pos_;
                    skipBlanks();
                    scanObjectKey();
                    return true;
                }
                if (!at('}')) fail("after object key:value pair");
            } else {
                if (at(',')) {
                    ++pos_;
                    return true;
                }
                if (!at(']')) fail("after array element");
            }
            ++pos_;
            stack_.pop_back();
        }
    }

    void scanObjectKey() {
        if (!at('"')) fail("looking for beginning of object key string");
        scanString();
        skipBlanks();
        if (!at(':')) fail("after object key");
        ++pos_;
    }

    void scanString() {
        ++pos_;  // opening quote
        for (;;) {
            if (pos_ == in_.size()) fail("");
            // Unsigned, since a byte from 0x80 up would be negative where char is signed and be
            // refused as a control character.
            const auto c = static_cast<unsigned char>(in_[pos_]);
            if (c == '"') {
                ++pos_;
                return;
            }
            if (c < 0x20) fail("in string literal");
            if (c != '\\') {
                ++pos_;
                continue;
            }
            ++pos_;
            if (pos_ == in_.size()) fail("");
            switch (in_[pos_]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': ++pos_; break;
            case 'u':
                ++pos_;
                for (int i = 0; i < 4; ++i) {
                    if (pos_ == in_.size()) fail("");
                    if (!isHexDigit(in_[pos_])) fail("in \\u hexadecimal character escape");
                    ++pos_;
                }
                break;
            default: fail("in string escape code");
            }
        }
    }

    void scanDigits(const char* context) {
        if (pos_ == in_.size()) fail("");
        if (!isDigit(in_[pos_])) fail(context);
        while (pos_ < in_.size() && isDigit(in_[pos_])) ++pos_;
    }

    void scanNumber() {
        if (at('-')) ++pos_;
        // A leading 0 ends the integer part, so in [01] the number is 0 and
        // closeFinishedContainers reports the 1 with "after array element".
        if (at('0')) {
            ++pos_;
        } else {
            scanDigits("in numeric literal");
        }
        if (at('.')) {
            ++pos_;
            scanDigits("after decimal point in numeric literal");
        }
        if (at('e') || at('E')) {
            ++pos_;
            if (at('+') || at('-')) ++pos_;
            scanDigits("in exponent of numeric literal");
        }
    }

    void scanLiteral(std::string_view word) {
        // The caller has matched the first letter. For trux, i is 3 at the x, which gives "in
        // literal true (expecting 'e')".
        ++pos_;
        for (std::size_t i = 1; i < word.size(); ++i, ++pos_) {
            if (pos_ == in_.size()) fail("");
            if (in_[pos_] != word[i]) {
                const std::string context = "in literal " + std::string(word) + " (expecting '" + word[i] + "')";
                fail(context.c_str());
            }
        }
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<Container> stack_;
};

}  // namespace

std::optional<std::string> syntaxErrorMessage(std::string_view input) { return Scanner(input).firstError(); }

std::string trailingDataMessage(char next) {
    return "invalid character " + text::quoteCharForLog(static_cast<unsigned char>(next)) + " after top-level value";
}

}  // namespace varnelo::json
