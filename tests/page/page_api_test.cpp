/*
 * Drives PageApi with JSON envelopes of id, name and args and compares its answers as exact text.
 * Calls named main.App act on the app, whose settings file, log and shell events are then
 * inspected. Calls named panel act on the panel model, which is watched through a subscription. An
 * envelope that cannot be read, or whose arguments do not fit the method, gets an error answer and
 * runs nothing.
 */
#include "page/page_api.h"

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "page/panel_model.h"
#include "text/escape.h"

namespace varnelo::page {
namespace {

class PageApiTest : public app::AppFixture {
protected:
    // The lambda captures this and looks up app_ each time the model asks for settings, so app_
    // need not be set when this member is built.
    PanelModel panel_{[this] { return app_->GetConfig(); }};
};

TEST_F(PageApiTest, ArgumentsAreCheckedBeforeAnOperationRuns) {
    const PageApi api(start(), panel_);
    struct Case {
        const char* envelope;
        const char* answer;
    };
    // The rows go from wrong argument counts through wrong types to unknown names and broken
    // envelopes. A type error names the JSON type found and the type wanted. Having the main.App
    // prefix is not enough: startup is answered as unknown. An envelope without args is malformed
    // as a whole, so its answer carries a null id even though the 11 could be read.
    for (
        const Case& c : {
            Case{
                R"({"id":1,"name":"main.App.ToggleServer","args":[true]})",
                R"({"id":1,"error":"error parsing arguments: received 1 arguments to method 'main.App.ToggleServer', expected 2"})"},
            Case{
                R"({"id":2,"name":"main.App.GetConfig","args":[1]})",
                R"({"id":2,"error":"error parsing arguments: received 1 arguments to method 'main.App.GetConfig', expected 0"})"},
            Case{
                R"({"id":3,"name":"main.App.LogInfo","args":["text alone"]})",
                R"({"id":3,"error":"error parsing arguments: received 1 arguments to method 'main.App.LogInfo', expected 2"})"},
            Case{
                R"({"id":4,"name":"main.App.ToggleServer","args":["yes","9000"]})",
                R"({"id":4,"error":"error parsing arguments: json: cannot unmarshal string into value of type bool"})"},
            Case{
                R"({"id":5,"name":"main.App.ToggleServer","args":[1,"9000"]})",
                R"({"id":5,"error":"error parsing arguments: json: cannot unmarshal number into value of type bool"})"},
            Case{
                R"({"id":6,"name":"main.App.ToggleServer","args":[true,9000]})",
                R"({"id":6,"error":"error parsing arguments: json: cannot unmarshal number into value of type string"})"},
            Case{
                R"({"id":7,"name":"main.App.ToggleServer","args":[false,false]})",
                R"({"id":7,"error":"error parsing arguments: json: cannot unmarshal bool into value of type string"})"},
            Case{
                R"({"id":8,"name":"main.App.LogInfo","args":["x",{"a":1}]})",
                R"({"id":8,"error":"error parsing arguments: json: cannot unmarshal object into value of type list"})"},
            Case{R"({"id":9,"name":"main.App.startup","args":[]})",
                 R"({"id":9,"error":"unknown method 'main.App.startup'"})"},
            Case{R"({"id":10,"name":"GetConfig","args":[]})", R"({"id":10,"error":"unknown method 'GetConfig'"})"},
            Case{R"({"id":11,"name":"main.App.GetConfig"})", R"({"id":null,"error":"malformed call"})"},
            Case{"not json", R"({"id":null,"error":"malformed call"})"},
        }) {
        SCOPED_TRACE(c.envelope);
        EXPECT_EQ(api.answer(c.envelope), c.answer);
    }
    // None of them ran: nothing was saved, nothing logged from the page.
    EXPECT_FALSE(std::filesystem::exists(configPath()));
    // Row 3 carries this text, so finding it in the log would mean that LogInfo ran despite its
    // error.
    EXPECT_EQ(readLog().find("text alone"), std::string::npos);
}

TEST_F(PageApiTest, ResultsAreJsonWithTheSettingsKeysInTheirOrder) {
    const PageApi api(start(), panel_);
    const std::string config = api.answer(R"({"id":1,"name":"main.App.GetConfig","args":[]})");
    std::string dbPath;  // JSON-quoted: a Windows path has backslashes to escape
    text::appendJsonString(dbPath, (dataDir() / "varnelodesktopserver.db").string());
    // Compared as text and not as parsed JSON, so an equal object with its keys in another order
    // fails.
    EXPECT_EQ(config, R"({"id":1,"result":{"port":"8899","is_running":false,"db_path":)" + dbPath + "}}");
    // null is the empty value: false, so this is a stop.
    EXPECT_EQ(api.answer(R"({"id":2,"name":"main.App.ToggleServer","args":[null,"9000"]})"),
              R"({"id":2,"result":"Stopped"})");
    // The stop has been written to the settings file, which has a space after the colon, unlike
    // the compact answers.
    EXPECT_EQ(readConfig().find(R"("is_running": false)") != std::string::npos, true);
    // A call with nothing to return still answers, with a null result, so the page can match the
    // id and finish the call.
    EXPECT_EQ(api.answer(R"({"id":3,"name":"main.App.HideToTray","args":[]})"), R"({"id":3,"result":null})");
    EXPECT_EQ(api.answer(R"({"id":4,"name":"main.App.ShowMe","args":[]})"), R"({"id":4,"result":null})");
}

TEST_F(PageApiTest, PageLogLinesGoToTheLogAndTheEvents) {
    const PageApi api(start(), panel_);
    // The second argument is one list for the single verb, so ["a",1] is printed as [a 1].
    EXPECT_EQ(api.answer(R"({"id":1,"name":"main.App.LogInfo","args":["from the page %v",["a",1]]})"),
              R"({"id":1,"result":null})");
    // A null list counts as an empty one, so %s prints [].
    EXPECT_EQ(api.answer(R"({"id":2,"name":"main.App.LogError","args":["failed: %s",null]})"),
              R"({"id":2,"result":null})");
    const std::string log = readLog();
    EXPECT_NE(log.find("[INFO] from the page [a 1]\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] failed: []\n"), std::string::npos) << log;
    std::vector<std::string> texts;
    for (const auto& event : shell_.events()) {
        if (event.name == "log") texts.push_back(std::get<std::string>(event.payload));
    }
    // Only the last two texts are compared, as earlier log events may come first. This has to be
    // an ASSERT: with fewer than two entries the unsigned size() - 2 below would wrap around.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "from the page [a 1]");
    // The event marks an error with the prefix ERROR: where the log file has [ERROR]; an info
    // event carries the bare text.
    EXPECT_EQ(texts.back(), "ERROR: failed: []");
}

TEST_F(PageApiTest, StartsStopsAndThePanelsOwnMessagesChangeThePanelsState) {
    const PageApi api(start(), panel_);
    std::vector<std::string> messages;
    // The state message is delivered on subscribing and takes index 0, so the checks below begin
    // at index 1.
    panel_.subscribe([&](const std::string& message) { messages.push_back(message); });
    EXPECT_EQ(api.answer(R"({"id":1,"name":"panel.SetPort","args":["9000"]})"), R"({"id":1,"result":null})");
    EXPECT_EQ(api.answer(R"({"id":2,"name":"main.App.ToggleServer","args":[false,"9000"]})"),
              R"({"id":2,"result":"Stopped"})");
    EXPECT_EQ(api.answer(R"({"id":3,"name":"main.App.ToggleServer","args":["yes","9000"]})"),
              R"({"id":3,"error":"error parsing arguments: json: cannot unmarshal string into value of type bool"})");
    EXPECT_EQ(api.answer(R"({"id":4,"name":"panel.SetPort","args":[9000]})"),
              R"({"id":4,"error":"error parsing arguments: json: cannot unmarshal number into value of type string"})");
    // One state message, two from the stop and one from the toggle with bad arguments. Neither
    // SetPort call sends a message: the good one changes the stored port quietly, and the error of
    // the bad one goes only to its caller.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1], R"({"name":"status_change","items":[false]})");
    EXPECT_EQ(messages[2], R"({"name":"command","items":["Command: Stopped"]})");
    EXPECT_EQ(
        messages[3],
        R"({"name":"command","items":["[ERROR] error parsing arguments: json: cannot unmarshal string into value of type bool"]})");

    // What a page that comes later is given.
    EXPECT_EQ(api.answer(R"({"id":5,"name":"panel.Clear","args":[]})"), R"({"id":5,"result":null})");
    std::string state;
    panel_.subscribe([&](const std::string& message) { state = message; });
    // Clear removed the two command lines but left the port and the running flag as they were.
    EXPECT_EQ(state, R"({"name":"state","items":[{"port":"9000","is_running":false,"lines":[]}]})");
}

}  // namespace
}  // namespace varnelo::page
