// The whole request path of the service: real server, real store, real log.

#include <gmock/gmock.h>

#include <fstream>
#include <regex>

#include "app_fixture.h"
#include "platform/launcher.h"
#include "support/raw_http.h"

namespace varnelo::app {
namespace {

using ::testing::HasSubstr;

// Order and spelling matter, since whole replies are compared as text. The redirect replies in the
// table are spelled out without these lines.
const std::string kCors =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: *\r\nAccess-Control-Allow-Headers: *\r\n";

// Sets the length from the body's bytes. The body has to be written just as the service writes it,
// with the same key order and no spaces.
std::string jsonReply(const std::string& statusLine, const std::string& body) {
    return "HTTP/1.1 " + statusLine + "\r\n" + kCors + "Content-Type: application/json; charset=utf-8\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A path as JSON text holds it: backslashes (Windows paths) escaped, and "&"
// as the replies write it.
std::string inJson(const std::string& path) {
    return std::regex_replace(std::regex_replace(path, std::regex(R"(\\)"), R"(\\)"), std::regex("&"), "\\u0026");
}

// Whatever is passed as extra must be whole header lines, each ending in "\r\n", because the next
// header follows directly. The Host names port 8899 whatever port the test server really has.
std::string post(const std::string& target, const std::string& body, const std::string& extra = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: localhost:8899\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The last "\r\n" is the blank line that ends the headers, so extra follows the same rule as in
// post().
std::string get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost:8899\r\n" + extra + "\r\n";
}

// Keeps what would have been started, instead of starting it.
class RecordingLauncher : public platform::Launcher {
public:
    // Joins action and path with a space, as in "open cat & dog.jpg". Nothing is locked here, so
    // read the list after the requests that fill it have been answered.
    void runCmd(std::string_view action, const std::string& path) override {
        started.push_back(std::string(action) + " " + path);
    }
    std::vector<std::string> started;
};

class ServiceReplies : public AppFixture {
protected:
    // The picture must exist before a check can call it present, and its name carries a space and
    // "&" to exercise the escaping. The launcher has to be handed over at start, before the server
    // can take an /open request.
    void SetUp() override {
        picture_ = temp_ / "work" / "cat & dog.jpg";
        std::ofstream(picture_) << "jpeg";
        start(AppOptions{.launcher = launcher_});
        app_->ToggleServer(true, "0");
        port_ = waitForPort();
    }

    // Shared with the application through its options, so the test can still read what was
    // recorded.
    std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
    std::filesystem::path picture_;
    std::uint16_t port_ = 0;
};

TEST_F(ServiceReplies, AnswerByteForByte) {
    const std::string path = picture_.string();
    // The address here is the decoded form of the query in the check cases: "a+b.jpg%3Fx%3D1"
    // stands for "a b.jpg?x=1". Both spellings must lead to the same record.
    const std::string recordBody =
        R"({"url":"https://img.example/a b.jpg?x=1&y=<2>","filename":"cat & dog.jpg","filepath":")" + inJson(path) +
        "\"}";
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    };
    // The cases run in this order against one store. "check_new" needs the address to be unknown,
    // "record" then adds it, and "check_present" expects it as id 1, so a case that records
    // something can't be put in between freely.
    const Case cases[] = {
        {"check_without_url", get("/check"), jsonReply("400 Bad Request", R"({"error":"url required"})")},
        {"check_empty_url", get("/check?url="), jsonReply("400 Bad Request", R"({"error":"url required"})")},
        {"check_new", get("/check?url=https%3A%2F%2Fimg.example%2Fa+b.jpg%3Fx%3D1%26y%3D%3C2%3E"),
         jsonReply("200 OK", R"({"exists":false,"status":"new"})")},
        {"record", post("/record", recordBody), jsonReply("200 OK", R"({"status":"ok"})")},
        {"check_present", get("/check?url=https%3A%2F%2Fimg.example%2Fa+b.jpg%3Fx%3D1%26y%3D%3C2%3E"),
         jsonReply("200 OK", R"({"exists":true,"id":1,"path":")" + inJson(path) + R"(","status":"present"})")},
        {"record_empty_body", post("/record", ""), jsonReply("400 Bad Request", R"({"error":"EOF"})")},
        {"record_truncated", post("/record", "{"), jsonReply("400 Bad Request", R"({"error":"unexpected EOF"})")},
        {"record_wrong_kind", post("/record", R"({"url":7})"),
         jsonReply("400 Bad Request", R"({"error":"json: cannot unmarshal number into field url of type string"})")},
        {"record_not_json", post("/record", "url=x"),
         jsonReply("400 Bad Request", R"({"error":"invalid character 'u' looking for beginning of value"})")},
        {"preflight", "OPTIONS /anything HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "HTTP/1.1 204 No Content\r\n" + kCors + "\r\n"},
        {"unregistered", get("/nowhere"),
         "HTTP/1.1 404 Not Found\r\n" + kCors +
             "Content-Type: text/plain\r\nContent-Length: 18\r\n\r\n404 page not found"},
        {"wrong_method", post("/check", ""),
         "HTTP/1.1 404 Not Found\r\n" + kCors +
             "Content-Type: text/plain\r\nContent-Length: 18\r\n\r\n404 page not found"},
        {"get_redirect", get("/check/?url=a"),
         "HTTP/1.1 301 Moved Permanently\r\nLocation: /check?url=a\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Content-Length: 46\r\n\r\n<a href=\"/check?url=a\">Moved Permanently</a>.\n"},
        {"post_redirect", post("/record/", "{}"),
         "HTTP/1.1 307 Temporary Redirect\r\nLocation: /record\r\nContent-Length: 0\r\n\r\n"},
        {"foreign_host", "GET /check?url=a HTTP/1.1\r\nHost: attacker.example:8899\r\n\r\n",
         jsonReply("403 Forbidden", R"({"error":"host_not_allowed"})")},
        {"page_fetch_check",
         "GET /check?url=a HTTP/1.1\r\nHost: localhost:8899\r\nOrigin: https://pictures.example\r\n\r\n",
         jsonReply("403 Forbidden", R"({"error":"cross_site_request"})")},
        {"page_form_record",
         "POST /record HTTP/1.1\r\nHost: localhost:8899\r\nOrigin: https://pictures.example\r\n"
         "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}",
         jsonReply("403 Forbidden", R"({"error":"cross_site_request"})")},
        {"rebound_page_fetch_open",
         "GET /open?path=cat+%26+dog.jpg HTTP/1.1\r\nHost: rebound.example:8899\r\nSec-Fetch-Site: same-origin\r\n\r\n",
         jsonReply("403 Forbidden", R"({"error":"host_not_allowed"})")},
        {"rebound_host_open", "GET /open?path=cat+%26+dog.jpg HTTP/1.1\r\nHost: rebound.example:8899\r\n\r\n",
         jsonReply("403 Forbidden", R"({"error":"host_not_allowed"})")},
        {"rebound_host_unregistered", "GET /nowhere HTTP/1.1\r\nHost: rebound.example\r\n\r\n",
         jsonReply("403 Forbidden", R"({"error":"host_not_allowed"})")},
        {"local_program_open", get("/open?path=cat+%26+dog.jpg"), jsonReply("200 OK", R"({"status":"opened"})")},
        {"http10", "GET /check?url=a HTTP/1.0\r\n\r\n",
         "HTTP/1.0 200 OK\r\n" + kCors +
             "Content-Type: application/json; charset=utf-8\r\nContent-Length: 31\r\n\r\n"
             R"({"exists":false,"status":"new"})"},
    };
    for (const Case& c : cases) {
        // The name is printed on failure, as the texts alone would hardly tell the cases apart.
        EXPECT_EQ(testing::exchange(port_, c.request), c.reply) << c.name;
    }
    // Of the three /open requests, just the one with a local Host may reach the launcher. The two
    // with a foreign host must leave no entry, and "cat+%26+dog.jpg" must arrive decoded.
    EXPECT_EQ(launcher_->started, std::vector<std::string>{"open cat & dog.jpg"});
    const std::string log = readLog();
    EXPECT_THAT(log, HasSubstr("[ERROR] Refused cross-site request for /check from https://pictures.example\n"));
    EXPECT_THAT(log, HasSubstr("[ERROR] Refused cross-site request for /record from https://pictures.example\n"));
    // The log holds the address and path as plain text, without the escapes used in the JSON
    // replies.
    EXPECT_THAT(log, HasSubstr("[INFO] New record: https://img.example/a b.jpg?x=1&y=<2> -> " + path + "\n"));
    EXPECT_THAT(log, HasSubstr("[ERROR] Refused request for host attacker.example:8899\n"));
    const std::regex accessLine(
        R"(\n\[HTTP\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| 400 \| +[0-9.]+(ns|µs|ms|s) \|       127\.0\.0\.1 \| GET      "/check\?url="\n)");
    EXPECT_TRUE(std::regex_search(log, accessLine)) << log;
    EXPECT_THAT(log, HasSubstr("| 204 |"));
    EXPECT_THAT(log, Not(HasSubstr("\"/check/?url=a\"")));  // redirects are not access-logged
}

TEST_F(ServiceReplies, RecordLifecycleThroughTheWire) {
    const std::string path = picture_.string();
    testing::exchange(port_, post("/record", R"({"url":"u1","filename":"a","filepath":")" + inJson(path) + "\"}"));
    // The keys differ in letter case from the first request but mean the same fields. As the
    // address is already known, the record is updated and no second one is added.
    testing::exchange(port_, post("/record", R"({"URL":"u1","FileName":"b","FilePath":")" + inJson(path) + "\"}"));
    EXPECT_THAT(readLog(), HasSubstr("[INFO] Updated record: u1 -> " + path + "\n"));
    // With the file gone, the next check reports it as missing and deletes the record. That is why
    // the same request, sent once more, is answered with "new".
    std::filesystem::remove(picture_);
    EXPECT_EQ(testing::exchange(port_, get("/check?url=u1")),
              jsonReply("200 OK", R"({"exists":false,"old_path":")" + inJson(path) + R"(","status":"missing"})"));
    EXPECT_THAT(readLog(), HasSubstr("[INFO] File missing for URL u1, record deleted. Old path: " + path + "\n"));
    EXPECT_EQ(testing::exchange(port_, get("/check?url=u1")),
              jsonReply("200 OK", R"({"exists":false,"status":"new"})"));
    std::ofstream(picture_) << "again";
    testing::exchange(port_, post("/record", R"({"url":"u1","filepath":")" + inJson(path) + "\"}"));
    // Id 1 went to the first record and was kept by the update. The deleted record's id is not
    // given out again, so the new one gets 2, even though its request names no filename.
    EXPECT_THAT(testing::exchange(port_, get("/check?url=u1")), HasSubstr(R"("id":2,)"));
}

class UnusableStore : public AppFixture {};

TEST_F(UnusableStore, AnswersStoreRoutesWith500AndKeepsServing) {
    // The folder "missing" is never created, so the database can't be opened. The flag is_running
    // brings the server up without a toggle, and generic_string() keeps backslashes, which would
    // need escaping, out of the JSON.
    writeConfig(R"({"port":"0","is_running":true,"db_path":")" + (temp_ / "missing" / "x.db").generic_string() + "\"}");
    start();
    const auto port = waitForPort();
    EXPECT_THAT(readLog(), HasSubstr("[ERROR] Database connection failed: "));
    // This reply carries the cross-origin lines but has neither a body nor a content type, so
    // jsonReply can't build it.
    const std::string fault = "HTTP/1.1 500 Internal Server Error\r\n" + kCors + "Content-Length: 0\r\n\r\n";
    EXPECT_EQ(testing::exchange(port, get("/check?url=a")), fault);
    EXPECT_EQ(testing::exchange(port, post("/record", "{}")), fault);
    // The first 22 characters are exactly the status line. A route that needs no store must still
    // get its usual answer.
    EXPECT_EQ(testing::exchange(port, get("/nowhere")).substr(0, 22), "HTTP/1.1 404 Not Found");
    EXPECT_THAT(readLog(), HasSubstr("| 500 |"));
}

}  // namespace
}  // namespace varnelo::app
