/*
 * Checks PanelModel, which turns events and call outcomes into JSON messages for subscribed pages
 * and remembers what a later page needs. The first subscription reads the settings through the
 * callback and starts the list of lines; log events before that are not kept. A new subscriber
 * gets a state message first and then the changes as they happen.
 */
#include "page/panel_model.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <vector>

namespace varnelo::page {
namespace {

namespace bj = boost::json;

app::ServerConfig settings(std::string port, bool running) {
    app::ServerConfig config;
    config.Port = std::move(port);
    config.IsRunning = running;
    return config;
}

// The texts of the lines that a page opened now would show.
std::vector<std::string> linesOnANewPage(PanelModel& model) {
    std::string state;
    // The state arrives during subscribe itself, so the subscription can end before the text is
    // parsed.
    const auto subscription = model.subscribe([&](const std::string& message) { state = message; });
    model.unsubscribe(subscription);
    const bj::value parsed = bj::parse(state);
    std::vector<std::string> texts;
    for (const bj::value& line : parsed.at("items").at(0).at("lines").as_array()) {
        texts.emplace_back(line.at("text").as_string());
    }
    return texts;
}

TEST(PanelModel, TheFirstPageStartsTheListAndTakesTheSettingsOfThatMoment) {
    app::ServerConfig stored = settings("", false);
    PanelModel model([&] { return stored; });
    model.applyEvent("log", std::string("before any page"));
    // Changed after the model was built, so only a model that asks for settings at the first
    // subscription shows 9000 and true.
    stored = settings("9000", true);

    std::vector<std::string> first;
    const auto subscription = model.subscribe([&](const std::string& message) { first.push_back(message); });
    model.applyEvent("log", std::string("<b>&amp;"));
    model.unsubscribe(subscription);
    // Nobody is listening, so first stays at two messages, yet the model still takes in the new
    // flag.
    model.applyEvent("status_change", false);

    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], R"({"name":"state","items":[{"port":"9000","is_running":true,"lines":[]}]})");
    const bj::value log = bj::parse(first[1]);
    EXPECT_EQ(log.at("name"), "log");
    EXPECT_EQ(log.at("items").at(0), "<b>&amp;");
    // The stamp is in milliseconds since the Unix epoch; one in seconds would be a thousand times
    // smaller and fail here.
    EXPECT_GT(log.at("items").at(1).as_int64(), 1'700'000'000'000);

    // A later page: the line with its time, and the running flag as the
    // event left it, not as the settings say now.
    std::string state;
    model.unsubscribe(model.subscribe([&](const std::string& message) { state = message; }));
    const bj::value restored = bj::parse(state).at("items").at(0);
    EXPECT_EQ(restored.at("is_running"), false);
    EXPECT_EQ(restored.at("lines").at(0).at("text"), "<b>&amp;");
    EXPECT_EQ(restored.at("lines").at(0).at("at"), log.at("items").at(1));
}

TEST(PanelModel, LogEventsKeepTwoHundredLinesAndOutcomeLinesAreNeverTrimmed) {
    PanelModel model([] { return settings("8899", false); });
    // Also serves as the first page, without which the log events below would not be kept.
    EXPECT_TRUE(linesOnANewPage(model).empty());
    for (int i = 0; i < 200; ++i) model.applyEvent("log", "line " + std::to_string(i));
    model.applyToggleResult(true, "Started");
    model.applyToggleFailure("no answer");
    // 202 lines: the outcomes took the list past the limit; one log event
    // removes one line only.
    model.applyEvent("log", std::string("newest"));
    auto lines = linesOnANewPage(model);
    ASSERT_EQ(lines.size(), 202u);
    EXPECT_EQ(lines.front(), "line 1");
    EXPECT_EQ(lines[199], "Command: Started");
    EXPECT_EQ(lines[200], "[ERROR] no answer");
    EXPECT_EQ(lines.back(), "newest");

    model.clear();
    model.applyEvent("log", std::string("after clear"));
    EXPECT_EQ(linesOnANewPage(model), std::vector<std::string>{"after clear"});
}

}  // namespace
}  // namespace varnelo::page
