#include "page/page_api.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

#include <array>
#include <functional>
#include <source_location>
#include <variant>

#include "app/app.h"
#include "json/json_writer.h"
#include "page/page_log_format.h"
#include "result/result.h"

namespace varnelo::page {
namespace {

namespace bj = boost::json;

enum class Param { Bool, Text, List };
using Argument = std::variant<bool, std::string, bj::array>;
using Arguments = std::vector<Argument>;

constexpr std::string_view kQualifier = "main.App.";

std::string quoted(std::string_view text) {
    std::string out;
    json::appendQuoted(out, text);
    return out;
}

std::string encodeConfig(const app::ServerConfig& config) {
    return fmt::format(R"({{"port":{},"is_running":{},"db_path":{}}})", quoted(config.Port),
                       config.IsRunning ? "true" : "false", quoted(config.DbPath));
}

struct Operation {
    std::string_view name;
    std::vector<Param> params;
    // Runs the operation and gives its result as JSON.
    std::function<std::string(app::App&, Arguments&)> run;
};

void logFromPage(app::App& app, log::Severity severity, Arguments& args,
                 std::source_location where = std::source_location::current()) {
    app.write(severity, formatPageMessage(std::get<std::string>(args[0]), std::get<bj::array>(args[1])), where);
}

const std::array<Operation, 6>& operations() {
    static const std::array<Operation, 6> table{{
        {"GetConfig", {}, [](app::App& app, Arguments&) { return encodeConfig(app.GetConfig()); }},
        {"HideToTray", {}, [](app::App& app, Arguments&) { app.HideToTray(); return std::string("null"); }},
        {"LogError", {Param::Text, Param::List},
         [](app::App& app, Arguments& args) {
             logFromPage(app, log::Severity::Error, args);
             return std::string("null");
         }},
        {"LogInfo", {Param::Text, Param::List},
         [](app::App& app, Arguments& args) {
             logFromPage(app, log::Severity::Info, args);
             return std::string("null");
         }},
        {"ShowMe", {}, [](app::App& app, Arguments&) { app.ShowMe(); return std::string("null"); }},
        {"ToggleServer", {Param::Bool, Param::Text},
         [](app::App& app, Arguments& args) {
             return quoted(app.ToggleServer(std::get<bool>(args[0]), std::move(std::get<std::string>(args[1]))));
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
    return Failure{fmt::format("json: cannot unmarshal {} into value of type {}", jsonTypeName(value),
                               paramTypeName(param))};
}

// The call's result as JSON, or why it was rejected.
Result<std::string> runCall(app::App& app, std::string_view qualifiedName, const bj::array& given) {
    const Operation* operation = nullptr;
    if (qualifiedName.starts_with(kQualifier)) {
        const std::string_view name = qualifiedName.substr(kQualifier.size());
        for (const Operation& candidate : operations()) {
            if (candidate.name == name) operation = &candidate;
        }
    }
    if (operation == nullptr) return Failure{fmt::format("unknown method '{}'", qualifiedName)};
    if (given.size() != operation->params.size()) {
        return Failure{fmt::format("error parsing arguments: received {} arguments to method '{}', expected {}",
                                   given.size(), qualifiedName, operation->params.size())};
    }
    Arguments args;
    for (std::size_t i = 0; i < given.size(); ++i) {
        auto argument = decodeArgument(given[i], operation->params[i]);
        if (!argument) return Failure{"error parsing arguments: " + argument.error().message};
        args.push_back(std::move(*argument));
    }
    return {boost::system::in_place_value, operation->run(app, args)};
}

}  // namespace

std::span<const std::string_view> PageApi::operationNames() {
    static const auto names = [] {
        std::array<std::string_view, 6> out;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = operations()[i].name;
        return out;
    }();
    return names;
}

std::string PageApi::answer(std::string_view envelope) const {
    boost::system::error_code error;
    const bj::value parsed = bj::parse(envelope, error);
    const bj::object* call = parsed.if_object();
    const bj::value* id = call ? call->if_contains("id") : nullptr;
    const bj::value* name = call ? call->if_contains("name") : nullptr;
    const bj::value* args = call ? call->if_contains("args") : nullptr;
    if (error || !id || !id->is_number() || !name || !name->is_string() || !args || !args->is_array()) {
        return R"({"id":null,"error":"malformed call"})";
    }
    const auto outcome = runCall(app_, name->get_string(), args->get_array());
    return fmt::format(R"({{"id":{},"{}":{}}})", bj::serialize(*id), outcome ? "result" : "error",
                       outcome ? *outcome : quoted(outcome.error().message));
}

}  // namespace varnelo::page
