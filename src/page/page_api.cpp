/*
 * Answers the page's JSON calls by looking them up in a fixed table of operations. An envelope is
 * parsed and checked, its name is matched against the table, its arguments are decoded to the
 * declared types, and the operation then runs on the app or on the panel model. Each failed check
 * becomes an error reply, so an operation runs only with arguments of the right number and types.
 * The outcome of a start or stop is recorded in the panel model as well as returned to the caller.
 */
#include "page/page_api.h"

#include <fmt/format.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <functional>
#include <source_location>
#include <variant>

#include "app/app.h"
#include "json/json_writer.h"
#include "page/page_log_format.h"
#include "page/panel_model.h"
#include "result/result.h"

namespace varnelo::page {
namespace {

namespace bj = boost::json;

// Each kind stands for one alternative of Argument: Bool for bool, Text for std::string, List for
// a JSON array. decodeArgument must produce that alternative, because the operations read it with
// std::get, which throws on another one.
enum class Param { Bool, Text, List };
using Argument = std::variant<bool, std::string, bj::array>;
using Arguments = std::vector<Argument>;

constexpr std::string_view kToggleServer = "main.App.ToggleServer";

// The page is shown the settings it can change.
bj::value pageConfig(const app::ServerConfig& config) {
    return bj::object{{"port", config.Port}, {"is_running", config.IsRunning}, {"db_path", config.DbPath}};
}

// Holds references, so the app and the panel must outlive the call.
struct Callee {
    app::App& app;
    PanelModel& panel;
};

struct Operation {
    std::string_view name;  // qualified
    // The declared list is what runCall checks against. Change it together with the std::get calls
    // in run, which rely on its order and types.
    std::vector<Param> params;
    // Runs the operation and gives its result.
    std::function<bj::value(const Callee&, Arguments&)> run;
};

// The default for where is evaluated at the call, so the log entry carries the place of the
// operation's lambda below and not of this helper. An explicit value is not needed there.
void logFromPage(app::App& app, log::Severity severity, Arguments& args,
                 std::source_location where = std::source_location::current()) {
    app.write(severity, formatPageMessage(std::get<std::string>(args[0]), std::get<bj::array>(args[1])), where);
}

// Built on first use and shared by later calls. The array size has to follow the number of
// entries: too many do not compile, while too few leave an entry with an empty name and an empty
// run, which a call with an empty name would match.
const std::array<Operation, 8>& operations() {
    static const std::array<Operation, 8> table{{
        {"main.App.GetConfig", {}, [](const Callee& to, Arguments&) { return pageConfig(to.app.GetConfig()); }},
        {"main.App.HideToTray",
         {},
         [](const Callee& to, Arguments&) {
             to.app.HideToTray();
             return bj::value();
         }},
        {"main.App.LogError",
         {Param::Text, Param::List},
         [](const Callee& to, Arguments& args) {
             logFromPage(to.app, log::Severity::Error, args);
             return bj::value();
         }},
        {"main.App.LogInfo",
         {Param::Text, Param::List},
         [](const Callee& to, Arguments& args) {
             logFromPage(to.app, log::Severity::Info, args);
             return bj::value();
         }},
        {"main.App.ShowMe",
         {},
         [](const Callee& to, Arguments&) {
             to.app.ShowMe();
             return bj::value();
         }},
        {kToggleServer,
         {Param::Bool, Param::Text},
         [](const Callee& to, Arguments& args) {
             const bool run = std::get<bool>(args[0]);
             // Moving the text out is fine because runCall decodes a fresh argument list for every
             // call.
             const std::string result = to.app.ToggleServer(run, std::move(std::get<std::string>(args[1])));
             // Recorded after ToggleServer has returned and before the reply is built, so
             // listening pages are told even if the caller has gone.
             to.panel.applyToggleResult(run, result);
             return bj::value(result);
         }},
        {"panel.Clear",
         {},
         [](const Callee& to, Arguments&) {
             to.panel.clear();
             return bj::value();
         }},
        {"panel.SetPort",
         {Param::Text},
         [](const Callee& to, Arguments& args) {
             to.panel.setPort(std::move(std::get<std::string>(args[0])));
             return bj::value();
         }},
    }};
    return table;
}

std::string_view jsonTypeName(const bj::value& value) {
    switch (value.kind()) {
    case bj::kind::string: return "string";
    case bj::kind::bool_: return "bool";
    case bj::kind::array: return "array";
    case bj::kind::object: return "object";
    case bj::kind::null: return "null";
    // Covers the three number kinds, int64, uint64 and double.
    default: return "number";
    }
}

std::string_view paramTypeName(Param param) {
    switch (param) {
    case Param::Bool: return "bool";
    case Param::Text: return "string";
    case Param::List: return "list";
    }
    return "";
}

// Decodes one argument; null gives the empty value, other types do not convert.
Result<Argument> decodeArgument(const bj::value& value, Param param) {
    switch (param) {
    case Param::Bool:
        if (value.is_bool()) return Argument(value.get_bool());
        if (value.is_null()) return Argument(false);
        break;
    case Param::Text:
        if (value.is_string()) return Argument(std::string(value.get_string()));
        if (value.is_null()) return Argument(std::string());
        break;
    case Param::List:
        if (value.is_array()) return Argument(value.get_array());
        if (value.is_null()) return Argument(bj::array());
        break;
    }
    // Reached when the type does not fit: the number 5 for a Text parameter gives "json: cannot
    // unmarshal number into value of type string".
    return Failure{
        fmt::format("json: cannot unmarshal {} into value of type {}", jsonTypeName(value), paramTypeName(param))};
}

// The call's result, or why it was rejected.
Result<bj::value> runCall(const Callee& callee, std::string_view qualifiedName, const bj::array& given) {
    const Operation* operation = nullptr;
    for (const Operation& candidate : operations()) {
        if (candidate.name == qualifiedName) operation = &candidate;
    }
    if (operation == nullptr) return Failure{fmt::format("unknown method '{}'", qualifiedName)};
    // The count is compared first, so that indexing params by the position of a given argument
    // stays in range below. An operation without parameters accepts just an empty list.
    if (given.size() != operation->params.size()) {
        return Failure{fmt::format("error parsing arguments: received {} arguments to method '{}', expected {}",
                                   given.size(), qualifiedName, operation->params.size())};
    }
    Arguments args;
    for (std::size_t i = 0; i < given.size(); ++i) {
        auto argument = decodeArgument(given[i], operation->params[i]);
        // The first argument that does not fit ends the call before anything has run.
        if (!argument) return Failure{"error parsing arguments: " + argument.error().message};
        args.push_back(std::move(*argument));
    }
    // The tag marks this as the success side whatever the value is: the null that HideToTray
    // returns is a result, not a failure.
    return {boost::system::in_place_value, operation->run(callee, args)};
}

}  // namespace

std::string PageApi::answer(std::string_view envelope) const {
    boost::system::error_code error;
    // With the error code given, bad JSON does not throw but leaves a null value. The pointers
    // below then stay null in turn, and the one test after them catches every malformed shape.
    const bj::value parsed = bj::parse(envelope, error);
    const bj::object* call = parsed.if_object();
    const bj::value* id = call ? call->if_contains("id") : nullptr;
    const bj::value* name = call ? call->if_contains("name") : nullptr;
    const bj::value* args = call ? call->if_contains("args") : nullptr;
    if (error || !id || !id->is_number() || !name || !name->is_string() || !args || !args->is_array()) {
        // The id is null here even if the envelope held a usable one, so a caller cannot match
        // this reply to its call by id.
        return json::encodeCompact(bj::object{{"id", nullptr}, {"error", "malformed call"}});
    }
    const auto outcome = runCall({app_, panel_}, name->get_string(), args->get_array());
    // A rejected start or stop never reached its lambda, so the panel has not heard of it yet.
    // With this name the rejection comes from the number or types of the arguments.
    if (!outcome && name->get_string() == kToggleServer) panel_.applyToggleFailure(outcome.error().message);
    // The id goes back as the JSON number it came as, without conversion.
    bj::object reply{{"id", *id}};
    if (outcome) {
        reply.emplace("result", *outcome);
    } else {
        reply.emplace("error", outcome.error().message);
    }
    return json::encodeCompact(reply);
}

}  // namespace varnelo::page
