#include "thumbnails/worker_session.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "command_line/argument_reader.h"
#include "thumbnails/worker_protocol.h"

namespace varnelo::thumbnails {

namespace {

constexpr std::string_view kUsage =
    "Usage: varnelo-thumbnailer [--idle-seconds N]\n"
    "Makes thumbnails for varnelo-desktop-server, which starts it: one request a line on standard input,\n"
    "one answer a line on standard output. Ends when its input ends, or after N seconds without a request\n"
    "(default 30).\n";

}  // namespace

std::variant<WorkerSettings, int> readWorkerCommandLine(int argc, char** argv) {
    const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    static constexpr command_line::Option kOptions[] = {{.name = "--idle-seconds", .takesValue = true}};
    command_line::ArgumentReader reader(words, kOptions, command_line::Style::Extended);
    WorkerSettings settings;
    while (const auto argument = reader.next()) {
        if (argument->kind == command_line::Argument::Kind::Help) {
            std::fputs(kUsage.data(), stdout);
            return 0;
        }
        if (argument->kind != command_line::Argument::Kind::Option) {
            std::fprintf(stderr, "varnelo-thumbnailer: cannot take '%.*s'\n%s", static_cast<int>(argument->word.size()),
                         argument->word.data(), kUsage.data());
            return 2;
        }
        const auto value = argument->value;
        int seconds = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (error != std::errc{} || end != value.data() + value.size() || seconds <= 0) {
            std::fprintf(stderr, "varnelo-thumbnailer: --idle-seconds takes a number of seconds above 0, not '%.*s'\n",
                         static_cast<int>(value.size()), value.data());
            return 2;
        }
        settings.idle = std::chrono::seconds(seconds);
    }
    return settings;
}

std::string RequestLines::feed(std::string_view bytes) {
    pending_ += bytes;
    std::string answers;
    std::size_t start = 0;
    for (auto newline = pending_.find('\n'); newline != std::string::npos; newline = pending_.find('\n', start)) {
        answers += answer(std::string_view(pending_).substr(start, newline - start));
        start = newline + 1;
    }
    pending_.erase(0, start);
    if (pending_.size() > maxLine_) {
        answers += writeAnswer(failAnswer(std::nullopt, FailReason::BadRequest, "the line is too long"));
        pending_.clear();
    }
    return answers;
}

std::string RequestLines::answer(std::string_view line) const {
    const auto request = readRequest(line);
    if (!request) return writeAnswer(failAnswer(std::nullopt, FailReason::BadRequest, "not a request line"));
    auto made = make_(request->path);
    if (!made) return writeAnswer(failAnswer(request->id, made.error().reason, std::move(made.error().text)));
    return writeAnswer(okAnswer(request->id, std::move(*made)));
}

}  // namespace varnelo::thumbnails
