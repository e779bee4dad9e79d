/*
 * Answers calls that arrive as JSON text of the form id, name and args, with JSON that repeats the
 * id and carries either a result or an error message. HistoryApi::answer reads the envelope and
 * runCall finds the name in a fixed table and checks the number of arguments. The table's function
 * then turns the arguments into typed values, brings the index up to date where the answer is read
 * from it, asks History, the launcher or the moved-files search, and builds the result. Whatever
 * goes wrong on the way becomes a Failure, whose message ends up in the reply.
 */
#include "history/history_api.h"

#include <fmt/format.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <functional>

#include "history/history.h"
#include "history/moved_files.h"
#include "json/json_writer.h"
#include "platform/filesystem.h"
#include "platform/launcher.h"
#include "record_match/url_host.h"
#include "store/created_at.h"

namespace varnelo::history {

namespace {

namespace bj = boost::json;

// What a call may work on, borrowed for the length of that call. movedFiles may be null, so calls
// reach it through movedFilesOf.
struct Callee {
    History& history;
    platform::Launcher& launcher;
    MovedFilesSearch* movedFiles;
};

// A locked store is told apart because trying again can help there; other errors pass on the
// store's own message.
Failure storeFailure(const store::StoreError& error) {
    if (error.locked) return Failure{"The download history is busy: another program is writing to it. Try again."};
    return Failure{"The download history could not be read: " + error.message};
}

// Swaps the store's error type for the Failure that the calls return, and moves the value out, so
// pages and lists are not copied.
template <typename T>
Result<T> fromStore(Result<T, store::StoreError> outcome) {
    if (!outcome) return storeFailure(outcome.error());
    return std::move(*outcome);
}

// Run before calls that read the index: Page, Summary, Sites, CountMissing and RemoveMissing.
// Check, Open, Show and Remove look records up in the store itself and do without it. What the
// catch-up found is dropped here; only its failure matters.
Result<void> caughtUp(History& history) {
    if (auto done = history.catchUp(); !done) return storeFailure(done.error());
    return {};
}

// Accepts whole numbers that fit a signed 64-bit integer. The parser makes 5.0 and 1e3 doubles, so
// they give nothing, and 9223372036854775808 is one past the largest value and gives nothing
// either.
std::optional<std::int64_t> integerOf(const bj::value& value) {
    if (value.is_int64()) return value.get_int64();
    if (value.is_uint64() && value.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
        return static_cast<std::int64_t>(value.get_uint64());
    }
    return std::nullopt;
}

Result<std::size_t> limitOf(const bj::value& value, std::size_t most) {
    const auto limit = integerOf(value);
    // Values below 1 are refused before the conversion to an unsigned type, which would turn -1
    // into a huge number. With `most` at 500, both 1 and 500 pass, while 0 and 501 do not.
    if (!limit || *limit < 1 || static_cast<std::size_t>(*limit) > most) {
        return Failure{fmt::format("The limit must be a whole number from 1 to {}", most)};
    }
    return static_cast<std::size_t>(*limit);
}

// Completes the text to midnight UTC and lets the parser of stored times judge it. The length test
// goes first, so that only text as long as YYYY-MM-DD reaches the parser.
bool isDate(std::string_view text) {
    return text.size() == 10 && store::parseCreatedAt(std::string(text) + " 00:00:00+00:00").has_value();
}

// Tells three cases apart: an absent key is an error, null means no filter, and text is the
// filter. Callers therefore have to name each key, even if only to give null.
Result<std::optional<std::string>> optionalText(const bj::object& query, std::string_view key) {
    const bj::value* value = query.if_contains(key);
    if (!value) return Failure{fmt::format("The query has no \"{}\"", key)};
    if (value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return Failure{fmt::format("The query's \"{}\" must be text or null", key)};
    return std::optional<std::string>(std::string(value->get_string()));
}

// All four members are required and others are refused, so a filter that this code does not know
// gives an error instead of being ignored and returning too many records.
Result<Query> queryOf(const bj::value& value) {
    const bj::object* object = value.if_object();
    if (!object) return Failure{"The query must be an object"};
    for (const auto& member : *object) {
        const std::string_view key = member.key();
        if (key != "text" && key != "site" && key != "since" && key != "until") {
            return Failure{fmt::format("The query has an unknown member \"{}\"", key)};
        }
    }
    Query query;
    const bj::value* text = object->if_contains("text");
    if (!text || !text->is_string()) return Failure{"The query's \"text\" must be text"};
    query.text = std::string(text->get_string());
    auto site = optionalText(*object, "site");
    if (!site) return site.error();
    // Null and empty text both leave query.site unset, meaning no filter by site. Other text must
    // yield a host; were a failure let through, the unset field would widen the search to all
    // sites.
    if (*site && !(*site)->empty()) {
        query.site = record_match::siteHost(**site);
        if (!query.site) return Failure{fmt::format("Not a site: {}", **site)};
    }
    // The pointers let one loop check both dates and write each into its own field. Empty text is
    // refused here, unlike for the site, since it is no date. The two dates are not compared with
    // each other.
    for (const auto& [key, field] : {std::pair{"since", &query.since}, std::pair{"until", &query.until}}) {
        auto date = optionalText(*object, key);
        if (!date) return date.error();
        if (*date && !isDate(**date)) return Failure{fmt::format("The query's \"{}\" must be a date YYYY-MM-DD", key)};
        *field = std::move(*date);
    }
    return query;
}

// Null asks for the first page. An object must have exactly the two members, and a null instant is
// valid in it: it marks a place among the records whose time is unreadable.
Result<std::optional<Cursor>> cursorOf(const bj::value& value) {
    if (value.is_null()) return std::optional<Cursor>();
    const bj::object* object = value.if_object();
    const bj::value* instant = object ? object->if_contains("instant") : nullptr;
    const bj::value* id = object ? object->if_contains("id") : nullptr;
    // The order of the tests matters: each pointer is checked before a later test follows it.
    if (!object || object->size() != 2 || !instant || !id || !integerOf(*id) ||
        !(instant->is_null() || integerOf(*instant))) {
        return Failure{"The cursor must be null or {\"instant\": number or null, \"id\": number}"};
    }
    Cursor cursor{std::nullopt, *integerOf(*id)};
    if (!instant->is_null()) cursor.instant = *integerOf(*instant);
    return std::optional<Cursor>(cursor);
}

// The length is checked before any id is copied, and one bad item refuses the whole list. An empty
// list is accepted, and repeated ids are passed on as they are.
Result<std::vector<std::int64_t>> idsOf(const bj::value& value, std::size_t most) {
    const bj::array* list = value.if_array();
    if (!list) return Failure{"The records must be a list of ids"};
    if (list->size() > most) return Failure{fmt::format("At most {} records at a time", most)};
    std::vector<std::int64_t> ids;
    for (const auto& item : *list) {
        const auto id = integerOf(item);
        if (!id) return Failure{"The records must be a list of ids"};
        ids.push_back(*id);
    }
    return ids;
}

Result<std::int64_t> idOf(const bj::value& value) {
    const auto id = integerOf(value);
    if (!id) return Failure{"The record must be an id"};
    return *id;
}

// Writes a missing instant as null, the form cursorOf accepts, so a page's `next` can be sent back
// unchanged as the next call's cursor.
bj::value instantValue(const std::optional<std::int64_t>& instant) {
    return instant ? bj::value(*instant) : bj::value(nullptr);
}

bj::value entryValue(const Entry& entry) {
    return bj::object{{"id", entry.id},
                      {"url", entry.url},
                      {"filename", entry.filename},
                      {"filepath", entry.filepath},
                      {"folder", entry.folder},
                      {"site", entry.site},
                      {"created_at", entry.createdAt},
                      {"instant", instantValue(entry.instant)},
                      {"copies", entry.copies}};
}

bj::value idsValue(const std::vector<std::int64_t>& ids) {
    bj::array list;
    for (const auto id : ids) list.emplace_back(id);
    return list;
}

// Shared by Open and Show. The caller names a record and the path comes from the store, so a path
// cannot be passed in directly. args[0] exists because runCall has checked the arity.
Result<bj::value> launch(const Callee& to, const bj::array& args, std::string_view action, std::string_view done,
                         std::string_view failure) {
    auto id = idOf(args[0]);
    if (!id) return id.error();
    const auto path = to.history.pathOf(*id);
    // Covers a failed lookup as well as an unknown id, since pathOf answers both with nothing.
    if (!path) return Failure{"No such record"};
    // Asked before launching, so that a vanished file gets a plain message of its own and not
    // whatever the launcher would report.
    if (!platform::exists(*path)) return Failure{fmt::format("{}: the file is no longer there", failure)};
    if (auto started = to.launcher.launch(action, *path); !started) {
        return Failure{fmt::format("{}: {}", failure, started.error().message)};
    }
    return bj::value(done);
}

// These names are part of the reply's format. Without a default case a compiler can warn about a
// phase added without a name; the return after the switch serves values outside the enumerators.
std::string_view phaseName(MovedFilesProgress::Phase phase) {
    using Phase = MovedFilesProgress::Phase;
    switch (phase) {
    case Phase::Idle: return "idle";
    case Phase::Choosing: return "choosing";
    case Phase::Searching: return "searching";
    case Phase::Stopping: return "stopping";
    case Phase::Done: return "done";
    case Phase::Stopped: return "stopped";
    case Phase::Failed: return "failed";
    }
    return "idle";
}

// FindMoved, MovedFilesProgress and StopFindingMoved all reply in this shape, so a caller can
// treat their answers alike.
bj::value progressValue(const MovedFilesProgress& progress) {
    return bj::object{{"phase", phaseName(progress.phase)},
                      {"folder", progress.folder},
                      {"step", progress.step},
                      {"done", progress.done},
                      {"total", progress.total},
                      {"lookedFor", progress.lookedFor},
                      {"linked", progress.linked},
                      {"restored", progress.restored},
                      {"stillMissing", progress.stillMissing},
                      {"ambiguous", progress.ambiguous},
                      {"error", progress.error}};
}

// Turns the null pointer into an error reply, so the three calls about moved files need no check
// of their own before following it.
Result<MovedFilesSearch*> movedFilesOf(const Callee& to) {
    if (to.movedFiles == nullptr) return Failure{"Moved files cannot be looked for here"};
    return to.movedFiles;
}

// `run` may index args up to arity - 1 without a check, because runCall compares the sizes first.
// A wrong arity in the table would make that indexing go out of range.
struct Call {
    std::string_view name;
    std::size_t arity;
    std::function<Result<bj::value>(const Callee&, const bj::array&)> run;
};

// Built once, on the first call, and only read afterwards. The size 13 appears twice and must
// follow the number of entries: too many do not compile, but too few leave blank entries with an
// empty name and no function to run.
const std::array<Call, 13>& calls() {
    static const std::array<Call, 13> table{{
        {"history.Page", 3,
         [](const Callee& to, const bj::array& args) -> Result<bj::value> {
             // The arguments are all read before the catch-up, so a malformed call costs no work
             // on the store.
             auto query = queryOf(args[0]);
             if (!query) return query.error();
             auto after = cursorOf(args[1]);
             if (!after) return after.error();
             auto limit = limitOf(args[2], History::kMaxPageLimit);
             if (!limit) return limit.error();
             if (auto current = caughtUp(to.history); !current) return current.error();
             auto page = fromStore(to.history.page(*query, *after, *limit));
             if (!page) return page.error();
             bj::array entries;
             for (const auto& entry : page->entries) entries.push_back(entryValue(entry));
             // Stays null when the page was not filled, which tells the caller that nothing
             // follows.
             bj::value next = nullptr;
             if (page->next) next = bj::object{{"instant", instantValue(page->next->instant)}, {"id", page->next->id}};
             return bj::value(bj::object{{"entries", std::move(entries)}, {"next", std::move(next)}});
         }},
        {"history.Summary", 1,
         [](const Callee& to, const bj::array& args) -> Result<bj::value> {
             auto query = queryOf(args[0]);
             if (!query) return query.error();
             if (auto current = caughtUp(to.history); !current) return current.error();
             auto summary = fromStore(to.history.summary(*query));
             if (!summary) return summary.error();
             return bj::value(bj::object{{"records", summary->records}, {"sites", summary->sites}});
         }},
        {"history.Sites", 1,
         [](const Callee& to, const bj::array& args) -> Result<bj::value> {
             auto limit = limitOf(args[0], History::kMaxPageLimit);
             if (!limit) return limit.error();
             if (auto current = caughtUp(to.history); !current) return current.error();
             auto sites = fromStore(to.history.sites(*limit));
             if (!sites) return sites.error();
             bj::array list;
             for (const auto& site : *sites) list.push_back(bj::object{{"site", site.site}, {"count", site.count}});
             return bj::value(std::move(list));
         }},
        {"history.Check", 1,
         [](const Callee& to, const bj::array& args) -> Result<bj::value> {
             auto ids = idsOf(args[0], HistoryApi::kMaxCheckIds);
             if (!ids) return ids.error();
             // Ids that are unknown to the store are absent from the answer, so a caller cannot
             // tell them from records whose file is there.
             auto missing = fromStore(to.history.check(*ids));
             if (!missing) return missing.error();
             return bj::value(bj::object{{"missing", idsValue(*missing)}});
         }},
        {"history.Open", 1,
         [](const Callee& to, const bj::array& args) {
             return launch(to, args, "open", "opened", "Could not open the file");
         }},
        {"history.Show", 1,
         [](const Callee& to, const bj::array& args) {
             return launch(to, args, "show", "shown", "Could not show the file");
         }},
        {"history.Remove", 1,
         [](const Callee& to, const bj::array& args) -> Result<bj::value> {
             auto ids = idsOf(args[0], HistoryApi::kMaxRemoveIds);
             if (!ids) return ids.error();
             // A record that another program deleted in the meantime is simply not counted, so
             // `removed` can be less than the number of ids sent.
             auto removal = fromStore(to.history.remove(*ids));
             if (!removal) return removal.error();
             return bj::value(bj::object{{"removed", removal->removed}, {"undo", removal->undo}});
         }},
        {"history.Undo", 1,
         [](const Callee& to, const bj::array& args) -> Result<bj::value> {
             if (!args[0].is_string()) return Failure{"The undo must be text"};
             auto restoration = fromStore(to.history.undo(std::string(args[0].get_string())));
             if (!restoration) return restoration.error();
             // The outer result failed only if the store did. An empty inner one means that the
             // token is unknown, expired or used already, and all three get this message.
             if (!*restoration) return Failure{"It is too late to undo that"};
             return bj::value(bj::object{{"restored", (*restoration)->restored}, {"kept", (*restoration)->kept}});
         }},
        {"history.CountMissing", 0,
         [](const Callee& to, const bj::array&) -> Result<bj::value> {
             // The count walks the paths in the index, so without this step it would judge a
             // record saved again by its old path.
             if (auto current = caughtUp(to.history); !current) return current.error();
             auto count = fromStore(to.history.countMissing());
             if (!count) return count.error();
             return bj::value(bj::object{{"count", *count}});
         }},
        {"history.RemoveMissing", 0,
         [](const Callee& to, const bj::array&) -> Result<bj::value> {
             // Needed for finding records added since the last catch-up. Those changed after it
             // are still spared, because the deletion compares the path as well.
             if (auto current = caughtUp(to.history); !current) return current.error();
             auto removed = fromStore(to.history.removeMissing());
             if (!removed) return removed.error();
             return bj::value(bj::object{{"removed", *removed}});
         }},
        {"history.FindMoved", 0,
         [](const Callee& to, const bj::array&) -> Result<bj::value> {
             auto search = movedFilesOf(to);
             if (!search) return search.error();
             if (!(*search)->start()) return Failure{"Moved files are being looked for already"};
             return progressValue((*search)->progress());
         }},
        {"history.MovedFilesProgress", 0,
         [](const Callee& to, const bj::array&) -> Result<bj::value> {
             auto search = movedFilesOf(to);
             if (!search) return search.error();
             return progressValue((*search)->progress());
         }},
        {"history.StopFindingMoved", 0,
         [](const Callee& to, const bj::array&) -> Result<bj::value> {
             auto search = movedFilesOf(to);
             if (!search) return search.error();
             (*search)->stop();
             // The progress is read after the request to stop. Stopping and stopped are separate
             // phases, so a caller has to go on asking until the search reports an end.
             return progressValue((*search)->progress());
         }},
    }};
    return table;
}

// Names must match exactly, including case. Calling history.Page with two arguments gives
// "history.Page takes 3 arguments, not 2".
Result<bj::value> runCall(const Callee& callee, std::string_view name, const bj::array& args) {
    for (const Call& call : calls()) {
        if (call.name != name) continue;
        if (args.size() != call.arity) {
            return Failure{fmt::format("{} takes {} arguments, not {}", name, call.arity, args.size())};
        }
        return call.run(callee, args);
    }
    return Failure{fmt::format("Unknown call {}", name)};
}

}  // namespace

namespace {

// The id is a copy, but name and args point into the parsed value, which has to outlive the
// envelope and must not be changed meanwhile.
struct Envelope {
    bj::value id;
    std::string_view name;
    const bj::array* args = nullptr;
};

// The call's parts, or nothing for a malformed one. `parsed` holds what the
// parts point into.
std::optional<Envelope> readEnvelope(std::string_view envelope, bj::value& parsed) {
    // With an error code given, a syntax error is reported through it and not thrown. Each lookup
    // below yields null when the step before it failed, so the single test at the end covers all
    // cases.
    boost::system::error_code error;
    parsed = bj::parse(envelope, error);
    const bj::object* call = error ? nullptr : parsed.if_object();
    const bj::value* id = call ? call->if_contains("id") : nullptr;
    const bj::value* name = call ? call->if_contains("name") : nullptr;
    const bj::value* args = call ? call->if_contains("args") : nullptr;
    // The id may be any JSON number, as it is only echoed. Further members of the envelope are
    // ignored.
    if (!id || !id->is_number() || !name || !name->is_string() || !args || !args->is_array()) return std::nullopt;
    return Envelope{*id, name->get_string(), &args->get_array()};
}

// The id is null because a malformed call has no usable one to repeat.
std::string malformed() { return json::encodeCompact(bj::object{{"id", nullptr}, {"error", "malformed call"}}); }

// Writes either `result` or `error`, not both, so a caller can decide by which member is present,
// even when the result itself is null.
std::string reply(const bj::value& id, Result<bj::value> outcome) {
    bj::object reply{{"id", id}};
    if (outcome) {
        reply.emplace("result", std::move(*outcome));
    } else {
        reply.emplace("error", outcome.error().message);
    }
    return json::encodeCompact(reply);
}

}  // namespace

std::string HistoryApi::answer(std::string_view envelope) const {
    // Declared outside the try block and before `call`, since the name and the arguments point
    // into it until the reply is written.
    bj::value parsed;
    const auto call = readEnvelope(envelope, parsed);
    if (!call) return malformed();
    Result<bj::value> outcome = Failure{"unexpected failure"};
    // An exception from a call becomes an ordinary error reply with the call's id, so the caller
    // still gets an answer it can match to its request.
    try {
        outcome = runCall({history_, launcher_, movedFiles_}, call->name, *call->args);
    } catch (const std::exception& fault) {
        outcome = Failure{fmt::format("The download history failed: {}", fault.what())};
    }
    return reply(call->id, std::move(outcome));
}

// Answers without running the call, giving `why` as its error under the call's own id. A malformed
// envelope gets the same answer as in HistoryApi::answer, and `why` is then not told.
std::string HistoryApi::refuse(std::string_view envelope, const std::string& why) {
    bj::value parsed;
    const auto call = readEnvelope(envelope, parsed);
    if (!call) return malformed();
    return reply(call->id, Failure{why});
}

}  // namespace varnelo::history
