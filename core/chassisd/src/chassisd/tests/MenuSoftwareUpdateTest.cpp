// The software-update item of the settings menu against the HTTPS stub on 127.0.0.1:48366 (in the
// test's own network namespace) with a certificate openssl makes for the test. The stub reads its
// replies anew for every request, so a test walks the item through the update's states by
// changing them. The HTTP client logs every request's headers (SONAVERA_DEBUG_HTTP=headers, set
// before the first request of the program), and no X-AuthKey value may reach a log. Then the
// reply parser alone, on the bodies that must give an error.
// ctest: net

#include "DisplayTestSupport.h"
#include "menu/Q250SoundbarMenuDefinition.h"
#include "menu/SoftwareUpdateItem.h"

#include <sonaveracpp/Http.h>
#include <sonaveracpp/HttpApi.h>

#include "GlibPoolThreadsEnd.h"
#include "HttpTestSupport.h"
#include <LogLinesCapture.h>
#include <MainLoopTestSupport.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using DisplayTestSupport::describeLayers;
using DisplayTestSupport::RecordedController;
using DisplayTestSupport::TestHandler;
using HttpTestSupport::StubServer;
using MainLoopTestSupport::runFor;
using MainLoopTestSupport::runUntil;
using Morvex::HW::Button;
using Morvex::HW::ButtonState;
using Morvex::HW::DisplayLanguage;
using Morvex::HW::Display::InterfaceAdapter;
using Morvex::HW::Display::Layer;
using Morvex::HW::Display::Strings;
using Morvex::HW::Menu::ItemTestSeam;
using Morvex::HW::Menu::Q250SoundbarMenuDefinition;
using Morvex::HW::Menu::SoftwareUpdateItem;
using State = SoftwareUpdateItem::State;
using nlohmann::json;
namespace Api = Morvex::Tools::HttpApi;

// The client's sessions read the variable once, when the first request makes them.
class DebugHttpHeaders : public testing::Environment
{
public:
    // The client's sessions read the variable only once, so it has to be set in a global
    // environment, which runs before any test makes a request. The overwrite flag TRUE replaces
    // any value inherited from the shell, which lets NoAuthKeyInTheLog assert the headers level.
    void SetUp() override { g_setenv(Morvex::Tools::Http::c_debugEnvironmentVariable, "headers", TRUE); }
};

// Registered during static initialisation. gtest takes ownership of each environment; the pointers
// are kept only so that the registration calls run.
const testing::Environment *const s_debugHttp = testing::AddGlobalTestEnvironment(new DebugHttpHeaders);
// Registered after the headers environment. gtest runs SetUp in registration order and TearDown in
// reverse order, so this TearDown runs first.
const testing::Environment *const s_poolThreadsEnd = testing::AddGlobalTestEnvironment(new GlibPoolThreadsEnd);

// The item both polls this path with GET and installs through it with POST. The stub keys its
// replies on the method followed by this path.
const char *const c_path = "/sonaveraSetup/v1/softwareUpdate";
// Menu-layer lines compared verbatim with shown(). c_updating and c_error differ from the rest in
// more than their text, so a state drawn with the wrong layer settings fails too.
const std::string c_searching = "9 [Searching][][] forever a1 e0";
const std::string c_downloading = "9 [][Downloading][] forever a1 e0";
const std::string c_upToDate = "9 [][Your Software Is Up-to-Date][] forever a1 e0";
const std::string c_available = "9 [][Update Available - Press PLAY to Install or BACK to Exit][] forever a1 e0";
const std::string c_updating = "9 [Updating][][] forever a0 e0";
const std::string c_error = "9 [][Something Went Wrong - Please Try Again Later][] pass a1 e0";

// Builds a stub reply whose body is JSON text. For example, stateReply("checking", "unknown")
// gives a body with state "checking" and updateAvailable "unknown". The body is sent as a string,
// so non-JSON bodies are given in the same way.
json stateReply(const std::string &state, const std::string &updateAvailable)
{
    return {{"body", json{{"state", state}, {"updateAvailable", updateAvailable}}.dump()}};
}

// The key the item's requests carry.
std::string authKey()
{
    // Derives the key the same way the item does for the loopback host. Tests can then compare
    // header values, and search the logs, for exactly the string the item sends.
    return Api::XAuthInfo("127.0.0.1").getHeader(Api::Host("127.0.0.1")).second;
}

class MenuSoftwareUpdateTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // English, so that the literal expected strings match the texts the item draws.
        Strings::set(DisplayLanguage::English);
        // The certificate is made in the scratch folder. An empty certificate means it could not
        // be made, and the test stops before starting a stub.
        tls = HttpTestSupport::makeSelfSignedCertificate(folder.path());
        ASSERT_FALSE(tls.certificate.empty());
        // The stub serves on the API's fixed port, the one the item connects to. Checking the port
        // catches a stub bound elsewhere, which the item would never reach.
        stub = std::make_unique<StubServer>(folder.path(), Api::c_port, &tls);
        ASSERT_EQ(stub->port(), Api::c_port);
    }

    std::string shown() const
    {
        // Takes the first described layer whose line starts with "9 ", the prefix of every
        // expected line in this file. It returns "none" when no such layer is set, which the tests
        // use after clearing the menu layer.
        for (const std::string &line : describeLayers(display.controller)) {
            if (line.compare(0, 2, "9 ") == 0)
                return line;
        }
        return "none";
    }
    bool waitForShown(const std::string &expected)
    {
        // Runs the main loop until the menu line matches. A false result means it never matched
        // within runUntil's limit.
        return runUntil([&] { return shown() == expected; });
    }
    std::vector<json> requests(const std::string &method) const
    {
        // Builds a fresh copy on each call, in recorded order, so the counts grow as the loop
        // runs.
        std::vector<json> found;
        for (const json &request : stub->requests()) {
            if (request["method"] == method)
                found.push_back(request);
        }
        return found;
    }
    // The stub reads replies anew for every request, so calling this mid-test changes what the
    // item's next poll gets.
    void setGet(const json &reply) { stub->setReplies({{std::string("GET ") + c_path, reply}}); }

    DisplayTestSupport::ItemTime time{10};
    // Declared before the stub, and members are destroyed in reverse order, so the folder the stub
    // serves from outlives the stub.
    HttpTestSupport::ScratchFolder folder{"software-update"};
    StubServer::Tls tls;
    std::unique_ptr<StubServer> stub;
    // Lives for the whole test. RepliesAndWhatTheyShow clears it for each row.
    LogLinesTesting::LogLinesCapture log;
    RecordedController display;
};

TEST_F(MenuSoftwareUpdateTest, WalksThroughTheStates)
{
    // This reply keeps the item searching, so it keeps polling.
    setGet(stateReply("checking", "unknown"));
    SoftwareUpdateItem item(display.controller);
    item.enter();
    // enter draws Searching at once, before any reply has arrived.
    EXPECT_EQ(shown(), c_searching);
    EXPECT_EQ(item.getState(), State::Searching);
    // Searching polls again and again.
    ASSERT_TRUE(stub->waitForRequests(3));
    // Three polls later it still shows Searching.
    EXPECT_EQ(shown(), c_searching);

    setGet(stateReply("downloading", "yes"));
    ASSERT_TRUE(waitForShown(c_downloading));
    const size_t seen = requests("GET").size();
    // Two more GETs after Downloading first appeared show that the item keeps polling in
    // Downloading.
    ASSERT_TRUE(runUntil([&] { return requests("GET").size() >= seen + 2; })) << "downloading polls too";

    setGet(stateReply("ready-for-update", "yes"));
    ASSERT_TRUE(waitForShown(c_available));
    // In Update Available the poll timer is no longer pending: the item waits for submit instead
    // of asking again.
    EXPECT_FALSE(ItemTestSeam::isPollTimerPending(item));
    for (const json &request : requests("GET")) {
        EXPECT_EQ(request["path"], c_path);
        // Each GET carried exactly one X-AuthKey header, holding the derived key.
        EXPECT_EQ(StubServer::headerValues(request, "X-AuthKey"), std::vector<std::string>{authKey()});
    }

    stub->setReplies({{std::string("POST ") + c_path, {{"body", "{}"}}}});
    // submit is accepted in Update Available and draws Updating at once, before the POST goes out
    // or its reply arrives.
    EXPECT_TRUE(item.submit());
    EXPECT_EQ(shown(), c_updating);
    ASSERT_TRUE(runUntil([&] { return requests("POST").size() == 1; }));
    const json post = requests("POST").front();
    EXPECT_EQ(post["path"], c_path);
    // Compared as parsed JSON, so whitespace and key order in the sent body do not matter.
    EXPECT_EQ(json::parse(post["body"].get<std::string>()), json::parse(R"({"callbackURLs":[]})"));
    EXPECT_EQ(StubServer::headerValues(post, "X-AuthKey"), std::vector<std::string>{authKey()});
    // Its success changes nothing: "Updating" until the device goes down.
    runFor(300);
    EXPECT_EQ(shown(), c_updating);
    EXPECT_EQ(item.getState(), State::Installing);
    // Installing waits for the user: nothing more is asked.
    EXPECT_EQ(requests("GET").size() + requests("POST").size(), stub->requests().size());
    const size_t total = stub->requests().size();
    runFor(300);
    EXPECT_EQ(stub->requests().size(), total);
    item.leave();
}

TEST_F(MenuSoftwareUpdateTest, RepliesAndWhatTheyShow)
{
    struct Row {
        const char *what;
        json reply;
        std::string shown;
        // Whether the parser logs its error line.
        bool parseError;
    };
    // Each row gives a reply, the line it should lead to, and whether the parser's error line is
    // logged. An updateAvailable of "no" means up to date whatever the state is. Bodies the parser
    // cannot read log the line. A non-success status gives the error text without that line, even
    // when the body is valid, as with 500.
    const Row rows[] = {
        {"up to date whatever the state", stateReply("downloading", "no"), c_upToDate, false},
        {"installing", stateReply("installing", "yes"), c_updating, false},
        {"server unreachable", stateReply("downloading", "server-unreachable"), c_error, false},
        {"download failed", stateReply("ready-for-update", "download-failed"), c_error, false},
        {"no JSON", {{"body", "<html>busy</html>"}}, c_error, true},
        {"no updateAvailable", {{"body", R"({"state": "downloading"})"}}, c_error, true},
        {"no state", {{"body", R"({"updateAvailable": "no"})"}}, c_error, true},
        {"state no text", {{"body", R"({"state": 2, "updateAvailable": "yes"})"}}, c_error, true},
        {"an array", {{"body", R"(["state", "updateAvailable"])"}}, c_error, true},
        {"empty body", {{"body", ""}}, c_error, true},
        {"status 500",
         {{"status", 500}, {"body", R"({"state": "downloading", "updateAvailable": "yes"})"}},
         c_error,
         false},
        {"status 404", {{"status", 404}}, c_error, false},
    };
    for (const Row &row : rows) {
        // Cleared per row, so each row's check sees only its own log lines.
        log.clear();
        setGet(row.reply);
        // A fresh item per row, so no state carries over from the row before.
        SoftwareUpdateItem item(display.controller);
        item.enter();
        EXPECT_TRUE(waitForShown(row.shown)) << row.what << ": " << shown();
        EXPECT_EQ(log.containsText("SoftwareUpdateItem: unable to parse JSON:"), row.parseError) << row.what;
        // None of these polls again.
        EXPECT_FALSE(ItemTestSeam::isPollTimerPending(item)) << row.what;
        item.leave();
        // Clearing the menu layer keeps the next row's waitForShown from matching the previous
        // row's line.
        display.controller.clearLayer(Layer::Menu);
    }
}

TEST_F(MenuSoftwareUpdateTest, InstallRequestFailing)
{
    setGet(stateReply("ready-for-update", "yes"));
    SoftwareUpdateItem item(display.controller);
    // Only "update available" installs.
    EXPECT_FALSE(item.submit());
    item.enter();
    // Right after enter no reply has come yet, so the item is still searching and submit is again
    // refused.
    EXPECT_FALSE(item.submit());
    ASSERT_TRUE(waitForShown(c_available));
    stub->setReplies({{std::string("POST ") + c_path, {{"status", 503}}}});
    EXPECT_TRUE(item.submit());
    // Updating is drawn before the request fails. The 503 then turns the item to the error text
    // and the Error state.
    EXPECT_EQ(shown(), c_updating);
    EXPECT_TRUE(waitForShown(c_error));
    EXPECT_EQ(item.getState(), State::Error);
    item.leave();
}

// In the settings menu: play-pause while searching goes back to the parent entry; in "update
// available" it installs.
TEST_F(MenuSoftwareUpdateTest, PlayPauseInTheMenu)
{
    // Held back, so that the item is still searching when play-pause comes.
    setGet({{"body", stateReply("ready-for-update", "yes")["body"]}, {"delay", 0.5}});
    TestHandler handler;
    // The whole settings menu, built on the test handler and this display.
    auto menu = Q250SoundbarMenuDefinition::create(InterfaceAdapter(handler), display.controller);
    SoftwareUpdateItem *item = nullptr;
    // The callback returns true on the first match. Every other candidate sets item back to
    // nullptr, so the walk has to end there for item to stay set.
    menu->visitItems([&](Morvex::HW::Menu::Item &candidate) {
        item = dynamic_cast<SoftwareUpdateItem *>(&candidate);
        return item != nullptr;
    });
    ASSERT_NE(item, nullptr);
    // The entry the item hangs under in the menu tree. It is the place that play-pause and back
    // return to.
    Morvex::HW::Menu::Item *entry = item->getNavigation().parent;
    menu->navigateTo(entry);
    EXPECT_EQ(shown(), "9 [Update][Search for Updates][{?}] forever a1 e0");
    // Play-pause on the entry enters the item. The held-back reply has not come yet, so Searching
    // is drawn.
    menu->handleButtonStateChange(Button::RemotePlayPause, ButtonState::Pressed);
    EXPECT_EQ(menu->getCurrentItem(), item);
    EXPECT_EQ(shown(), c_searching);
    // A second play-pause while searching goes back to the entry instead of installing.
    menu->handleButtonStateChange(Button::RemotePlayPause, ButtonState::Pressed);
    EXPECT_EQ(menu->getCurrentItem(), entry);
    EXPECT_EQ(shown(), "9 [Update][Search for Updates][{?}] forever a1 e0");

    setGet(stateReply("ready-for-update", "yes"));
    // The GET reply is now given without a delay. The POST gets an empty body.
    stub->setReplies({{std::string("GET ") + c_path, stateReply("ready-for-update", "yes")},
                      {std::string("POST ") + c_path, {{"body", ""}}}});
    // Entering again polls anew, and the reply leads to Update Available.
    menu->handleButtonStateChange(Button::RemotePlayPause, ButtonState::Pressed);
    ASSERT_TRUE(waitForShown(c_available));
    // Now play-pause installs: the item stays current and draws Updating.
    menu->handleButtonStateChange(Button::RemotePlayPause, ButtonState::Pressed);
    EXPECT_EQ(menu->getCurrentItem(), item);
    EXPECT_EQ(shown(), c_updating);
    ASSERT_TRUE(runUntil([&] { return requests("POST").size() == 1; }));
    // Back leaves it in any state.
    menu->handleButtonStateChange(Button::RemoteBack, ButtonState::Pressed);
    EXPECT_EQ(menu->getCurrentItem(), entry);
    menu->close();
}

TEST_F(MenuSoftwareUpdateTest, LeavingDropsAReplyInFlight)
{
    // The reply is held back 1 s, so leave can come while the request is in flight.
    setGet({{"body", stateReply("downloading", "yes")["body"]}, {"delay", 1.0}});
    {
        SoftwareUpdateItem item(display.controller);
        item.enter();
        // The first GET has reached the stub, and its reply is still held back.
        ASSERT_TRUE(stub->waitForRequests(1));
        item.leave();
        display.controller.clearLayer(Layer::Menu);
        // Long enough for the held-back reply to come and for the polls it would start.
        runFor(2500);
        // Nothing was drawn, so the late reply was dropped.
        EXPECT_EQ(shown(), "none");
        // Only the first GET was sent: the dropped reply started no polling.
        EXPECT_EQ(stub->requests().size(), 1u);
        // The dropped reply did not change the state either.
        EXPECT_EQ(item.getState(), State::Searching);
    }
    // The same without leaving: the reply arrives and is shown.
    SoftwareUpdateItem item(display.controller);
    item.enter();
    // With the same 1 s delay the reply arrives and is drawn.
    EXPECT_TRUE(waitForShown(c_downloading));
    item.leave();
    // Destroyed while a request is in flight: nothing calls back.
    {
        // Destroyed at the end of the block once its GET has reached the stub, while the reply is
        // still held back.
        SoftwareUpdateItem gone(display.controller);
        gone.enter();
        const size_t before = stub->requests().size();
        ASSERT_TRUE(stub->waitForRequests(before + 1));
        display.controller.clearLayer(Layer::Menu);
    }
    // Longer than the delay, so the reply to the destroyed item has come and gone without drawing
    // anything.
    runFor(1500);
    EXPECT_EQ(shown(), "none");
}

// The X-AuthKey of both requests never reaches a log, at the headers level that logs every header.
TEST_F(MenuSoftwareUpdateTest, NoAuthKeyInTheLog)
{
    // Confirms that the environment variable took effect before this test's requests.
    ASSERT_EQ(Morvex::Tools::Http::getLogLevel(), Morvex::Tools::Http::LogHeaders);
    stub->setReplies({{std::string("GET ") + c_path, stateReply("ready-for-update", "yes")},
                      {std::string("POST ") + c_path, {{"body", "{}"}}}});
    // The headers log goes to stdout. The wait results are kept in variables and asserted only
    // after GetCapturedStdout, so a failed assertion cannot leave stdout captured.
    testing::internal::CaptureStdout();
    SoftwareUpdateItem item(display.controller);
    item.enter();
    const bool available = waitForShown(c_available);
    const bool submitted = item.submit();
    const bool posted = runUntil([&] { return requests("POST").size() == 1; });
    runFor(200);
    item.leave();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(available && submitted && posted);

    const std::string key = authKey();
    // A key that was actually derived, so the searches below test something.
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(printed.find(key), std::string::npos);
    // Neither stdout nor the captured log lines hold the key.
    EXPECT_FALSE(log.containsText(key));
    // The logger did run at the headers level, and masked the key of the GET and of the POST.
    EXPECT_NE(printed.find(std::string("> GET ") + c_path), std::string::npos) << printed;
    EXPECT_NE(printed.find(std::string("> POST ") + c_path), std::string::npos) << printed;
    size_t masked = 0;
    // Counts the masked header lines, each search starting one byte past the previous match. At
    // least two are expected: one for the POST and at least one for the GETs.
    for (size_t at = printed.find("> X-AuthKey: ***"); at != std::string::npos;
         at = printed.find("> X-AuthKey: ***", at + 1))
        ++masked;
    EXPECT_GE(masked, 2u) << printed;
}

} // namespace

// The parser alone: any bytes, one of the six states, the error line for what it cannot read.
TEST(SoftwareUpdateReplyTest, Parse)
{
    struct Row {
        std::string body;
        State state;
        bool logged;
    };
    // Only "no" gives UpToDate, even with state installing. States and values are matched
    // case-sensitively, so "DOWNLOADING"/"No" and the unknown state "idle" with "yes" fall back to
    // Searching without an error. Extra keys are ignored. Non-objects, missing fields, non-string
    // fields, truncated JSON and invalid UTF-8 give Error and the error line. So do a NUL followed
    // by trailing bytes, kept by the explicit length 42, and 100000 nested brackets.
    const Row rows[] = {
        {R"({"state": "downloading", "updateAvailable": "yes"})", State::Downloading, false},
        {R"({"state": "ready-for-update", "updateAvailable": "yes"})", State::UpdateAvailable, false},
        {R"({"state": "installing", "updateAvailable": "yes"})", State::Installing, false},
        {R"({"state": "installing", "updateAvailable": "no"})", State::UpToDate, false},
        {R"({"state": "idle", "updateAvailable": "server-unreachable"})", State::Error, false},
        {R"({"state": "idle", "updateAvailable": "download-failed"})", State::Error, false},
        {R"({"state": "idle", "updateAvailable": "yes", "more": [1, 2]})", State::Searching, false},
        {R"({"state": "DOWNLOADING", "updateAvailable": "No"})", State::Searching, false},
        {"", State::Error, true},
        {"null", State::Error, true},
        {"42", State::Error, true},
        {R"("text")", State::Error, true},
        {R"({"state": "downloading"})", State::Error, true},
        {R"({"updateAvailable": "no"})", State::Error, true},
        {R"({"state": null, "updateAvailable": "no"})", State::Error, true},
        {R"({"state": "x", "updateAvailable": false})", State::Error, true},
        {R"({"state": "downloading", "updateAvailable": "yes")", State::Error, true},
        {std::string("{\"state\": \"down\xff\xfeloading\", \"updateAvailable\": \"yes\"}"), State::Error, true},
        {std::string("{\"state\": \"ok\", \"updateAvailable\": \"no\"}\0trailing", 42), State::Error, true},
        {std::string(100000, '['), State::Error, true},
    };
    for (const Row &row : rows) {
        // A fresh capture per row, so each check sees only that row's lines.
        LogLinesTesting::LogLinesCapture log;
        // The message is cut to 60 bytes so the 100000-byte row stays readable.
        EXPECT_EQ(SoftwareUpdateItem::parseResponse(row.body), row.state) << row.body.substr(0, 60);
        EXPECT_EQ(log.containsText("SoftwareUpdateItem: unable to parse JSON:"), row.logged) << row.body.substr(0, 60);
    }
}
