// The device-to-device API against a Python HTTPS stub on 127.0.0.1:48366 with a certificate that
// openssl makes for the test (inside the test's own network namespace, where that port is free),
// and the request key against sha256sum.
// ctest: net

#include <sonaveracpp/HttpApi.h>
#include <sonaveracpp/XAuthKeyCreator.h>

#include "GlibPoolThreadsEnd.h"
#include "HttpTestSupport.h"
#include "MainLoopTestSupport.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <memory>
#include <string>
#include <system_error>
#include <utility>

using namespace Morvex::Tools;
using HttpTestSupport::StubServer;
namespace Api = Morvex::Tools::HttpApi;

namespace
{

// Registered during static initialization, before main runs; gtest takes ownership and runs its
// hooks around the whole test program, and the pointer is kept only so that the call happens.
const testing::Environment *const s_poolThreadsEnd = testing::AddGlobalTestEnvironment(new GlibPoolThreadsEnd);

// What `printf '%s%s%s' host constant text | sha256sum` prints, without the file name.
std::string sha256sum(const std::string &host, const std::string &constant, const std::string &text)
{
    // The three values reach the shell as positional arguments ("sh" is $0), not as part of the
    // script text, so quotes or spaces in them cannot change the command; printf joins them with
    // no separator and no newline.
    const char *argv[] = {"/bin/sh",    "-c",         "printf '%s%s%s' \"$1\" \"$2\" \"$3\" | sha256sum",
                          "sh",         host.c_str(), constant.c_str(),
                          text.c_str(), nullptr};
    gchar *out = nullptr;
    gint status = -1;
    // If the shell cannot be started, the digest is empty.
    if (!g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr,
                      &status, nullptr)) {
        return std::string();
    }
    std::string digest(out ? out : "");
    g_free(out);
    // sha256sum reads standard input and prints the hex digest, two spaces, "-" and a newline;
    // cutting at the first space leaves only the digest.
    return digest.substr(0, digest.find(' '));
}

// Filled in by the callback; if the callback never runs, called stays false and value keeps its
// default.
template <typename T> struct Outcome {
    bool called = false;
    std::error_code error;
    T value;
};

// Sends the request and waits for its one callback.
template <typename T> Outcome<T> call(const Http::RequestObject<T> &request)
{
    // Shared with the callback, so the record it writes stays alive even if the callback fires
    // after this function has returned.
    auto outcome = std::make_shared<Outcome<T>>();
    Connection connection = Http::invoke(request, [outcome](std::error_code error, const T &value) {
        outcome->called = true;
        outcome->error = error;
        outcome->value = value;
    });
    // If the main loop gives up before the callback, the failure names the path and the returned
    // copy still has called false.
    EXPECT_TRUE(MainLoopTestSupport::runUntil([&] { return outcome->called; })) << request.path;
    return *outcome;
}

// The same request, its reply taken as text.
Http::RequestObject<String> asText(const Http::RequestInfo &info)
{
    // The request starts as a String request on the same host and path. The RequestInfo base is
    // then overwritten with the given one, so the method, body and headers carry over while the
    // reply is still read as text.
    Http::RequestObject<String> request(info.host, info.path);
    static_cast<Http::RequestInfo &>(request) = info;
    return request;
}

class HttpApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body. The stub must own Api::c_port, because every
        // API URL names that fixed port.
        m_tls = HttpTestSupport::makeSelfSignedCertificate(m_folder);
        ASSERT_FALSE(m_tls.certificate.empty());
        m_stub = std::make_unique<StubServer>(m_folder, Api::c_port, &m_tls);
        ASSERT_EQ(m_stub->port(), Api::c_port);
    }

    // The stub stops first, then every client connection is shut down, and the loop is drained so
    // pending callbacks have run before the next test binds the same port.
    void TearDown() override
    {
        m_stub.reset();
        Http::shutdownAllConnections();
        MainLoopTestSupport::drain();
    }

    HttpTestSupport::ScratchFolder m_scratch{"http-api"};
    // This reference binds to m_scratch's path, so it must stay declared after m_scratch.
    const std::string &m_folder = m_scratch.path();
    StubServer::Tls m_tls;
    std::unique_ptr<StubServer> m_stub;
    const Api::Host m_host{"127.0.0.1"};
    const Api::XAuthInfo m_auth{"127.0.0.1"};
};

} // namespace

TEST(XAuthKeyTest, KeyIsTheSha256OfHostConstantAndSharedText)
{
    // The key constant is kept per process, which is why the second half of this test must restore
    // it.
    const std::string constant = XAuthKeyCreator::getKeyConstant();
    EXPECT_EQ(constant.size(), 15u);
    EXPECT_EQ(XAuthKeyCreator("127.0.0.1", "127.0.0.1").createKey(), sha256sum("127.0.0.1", constant, "127.0.0.1"));
    // The host comes first, the shared text last.
    EXPECT_EQ(XAuthKeyCreator("shared text", "192.0.2.7").createKey(), sha256sum("192.0.2.7", constant, "shared text"));

    // A device set up with its own constant makes keys with it; the empty text restores the built-in one.
    XAuthKeyCreator::setKeyConstant("other-constant!");
    // Keys made after setKeyConstant hash the new constant in the middle: "h" + "other-constant!"
    // + "t".
    EXPECT_EQ(XAuthKeyCreator("t", "h").createKey(), sha256sum("h", "other-constant!", "t"));
    // Restores the built-in constant, so later tests in this program get it back.
    XAuthKeyCreator::setKeyConstant("");
    EXPECT_EQ(XAuthKeyCreator::getKeyConstant(), constant);
}

TEST_F(HttpApiTest, EveryEndpointSendsItsMethodPathBodyAndKey)
{
    // An empty reply table: each path below gets 404.
    m_stub->setReplies(nlohmann::json::object());
    const std::string key = XAuthKeyCreator("127.0.0.1", "127.0.0.1").createKey();
    struct Case {
        Http::RequestInfo request;
        const char *method;
        const char *path;
        const char *body;
        bool withKey;
    };
    // Each body must match byte for byte. setTestMode escapes the quotes inside the location, the
    // firmware version goes as raw text, not JSON, and queryLog puts its count in the query
    // string.
    const Case cases[] = {
        {Api::DeviceInfo::v1::getHardware(m_host), "GET", "/deviceInfo/v1/hardware", "", false},
        {Api::DeviceInfo::v1::getSoftware(m_host), "GET", "/deviceInfo/v1/software", "", false},
        {Api::DeviceInfo::v1::getGoogleCastInfo(m_host), "GET", "/deviceInfo/v1/googleCastInfo", "", false},
        {Api::DeviceInfo::v1::triggerDeviceInfoUpload(m_host, m_auth), "POST", "/deviceInfo/v1/triggerDeviceInfoUpload",
         "", true},
        {Api::Setup::v1::getSoftwareUpdate(m_host, m_auth), "GET", "/sonaveraSetup/v1/softwareUpdate", "", true},
        {Api::Setup::v1::postSoftwareUpdate(m_host, m_auth), "POST", "/sonaveraSetup/v1/softwareUpdate",
         "{\"callbackURLs\":[]}", true},
        {Api::Setup::v1::getTestMode(m_host, m_auth), "GET", "/sonaveraSetup/v1/testMode", "", true},
        {Api::Setup::v1::setTestMode(m_host, m_auth, "http://192.0.2.9/up \"q\"", true), "POST",
         "/sonaveraSetup/v1/testMode",
         "{\"mode\":\"set-update-location\",\"skipVersionChecks\":true,\"updateLocation\":\"http://192.0.2.9/up "
         "\\\"q\\\"\"}",
         true},
        {Api::Testing::v1::postFirmwareVersion(m_host, m_auth, "1.2.3 as is"), "POST", "/testing/v1/firmwareVersion",
         "1.2.3 as is", true},
        {Api::Testing::v1::postRebootDevice(m_host, m_auth), "POST", "/testing/v1/rebootDevice", "", true},
        {Api::Testing::v1::queryLog(m_host, m_auth, 100), "GET", "/testing/v1/log?lines=100", "", true},
    };
    // The count of requests so far, so waitForRequests(++sent) waits for this case's request, and
    // back() is that request.
    size_t sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.request.getURL(), std::string("https://127.0.0.1:48366") + c.path);
        // The stub answers 404 to everything here: the error code is the status, the text empty.
        const Outcome<String> outcome = call(asText(c.request));
        // The HTTP status is the error value, in system_category: 404 here.
        EXPECT_EQ(outcome.error, std::error_code(404, std::system_category()));
        EXPECT_EQ(outcome.value, "");
        ASSERT_TRUE(m_stub->waitForRequests(++sent));
        const nlohmann::json request = m_stub->requests().back();
        EXPECT_EQ(request["method"], c.method);
        EXPECT_EQ(request["path"], c.path);
        EXPECT_EQ(request["body"], c.body);
        const std::vector<std::string> keys = StubServer::headerValues(request, "X-AuthKey");
        if (c.withKey) {
            EXPECT_EQ(keys, std::vector<std::string>{key});
        } else {
            EXPECT_TRUE(keys.empty());
        }
        // No request carries a Content-Type, not even those with a body.
        EXPECT_TRUE(StubServer::headerValues(request, "Content-Type").empty());
    }
}

TEST_F(HttpApiTest, RepliesAreReadWithTheirDefaults)
{
    m_stub->setReplies(
        {{"/deviceInfo/v1/hardware", {{"body", "{}"}}},
         {"/deviceInfo/v1/software", {{"body", R"({"firmwareVersion":"2.1","mcuFirmwareVersion":"7"})"}}},
         {"/deviceInfo/v1/googleCastInfo", {{"body", "{}"}}},
         {"/sonaveraSetup/v1/softwareUpdate", {{"body", "plain answer"}, {"contentType", "text/plain"}}}});

    const auto hardware = call(Api::DeviceInfo::v1::getHardware(m_host));
    EXPECT_FALSE(hardware.error);
    // Fields missing from "{}" read as their defaults: "<n/a>" for the texts and -1 for the
    // revision.
    EXPECT_EQ(hardware.value.model, "<n/a>");
    EXPECT_EQ(hardware.value.modelName, "<n/a>");
    EXPECT_EQ(hardware.value.modelNumber, "<n/a>");
    EXPECT_EQ(hardware.value.hardwareRevision, -1);

    const auto software = call(Api::DeviceInfo::v1::getSoftware(m_host));
    EXPECT_FALSE(software.error);
    EXPECT_EQ(software.value.firmwareVersion, "2.1");
    EXPECT_EQ(software.value.mcuFirmwareVersion, "7");
    Api::DeviceInfo::v1::SoftwareInfo same;
    same.firmwareVersion = "2.1";
    same.mcuFirmwareVersion = "7";
    // A SoftwareInfo filled by hand with the same two fields gives the same hash.
    EXPECT_EQ(software.value.hash(), same.hash());

    const auto cast = call(Api::DeviceInfo::v1::getGoogleCastInfo(m_host));
    EXPECT_FALSE(cast.error);
    EXPECT_EQ(cast.value.buildNumber, "");

    // A text/plain reply to an endpoint read as text comes back as is.
    const auto update = call(Api::Setup::v1::getSoftwareUpdate(m_host, m_auth));
    EXPECT_FALSE(update.error);
    EXPECT_EQ(update.value, "plain answer");
}

TEST_F(HttpApiTest, UnreadableRepliesGiveEinval)
{
    // Parse failures use generic_category EINVAL, unlike HTTP statuses, which are in
    // system_category.
    const std::error_code einval(EINVAL, std::generic_category());
    struct Case {
        const char *name;
        const char *softwareReply;
        const char *testModeReply;
    };
    // Each case answers both reads with a reply that must be refused.
    const Case cases[] = {
        {"a number where a text belongs", R"({"firmwareVersion":2})", R"({"updateLocations":[1]})"},
        {"no updateLocations", R"({"firmwareVersion":true})", R"({"skipVersionChecks":true})"},
        {"not JSON", "firmware 2", "test mode"},
        {"not an object", R"(["2.1"])", R"("http://192.0.2.9/")"},
        {"wrong flag type", R"({"mcuFirmwareVersion":null})", R"({"updateLocations":[],"skipVersionChecks":"yes"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_stub->setReplies({{"/deviceInfo/v1/software", {{"body", c.softwareReply}}},
                            {"/sonaveraSetup/v1/testMode", {{"body", c.testModeReply}}}});
        const auto software = call(Api::DeviceInfo::v1::getSoftware(m_host));
        EXPECT_EQ(software.error, einval);
        // On a refused reply the value stays default-constructed.
        EXPECT_EQ(software.value.firmwareVersion, "");
        const auto testMode = call(Api::Setup::v1::getTestMode(m_host, m_auth));
        EXPECT_EQ(testMode.error, einval);
        EXPECT_TRUE(testMode.value.updateLocations.empty());
    }
    // 4294967296 is 2^32, one more than 32 bits can hold, and it is refused with EINVAL.
    m_stub->setReplies({{"/deviceInfo/v1/hardware", {{"body", R"({"hardwareRevision":4294967296})"}}}});
    EXPECT_EQ(call(Api::DeviceInfo::v1::getHardware(m_host)).error, einval);
}

// The locations are read from a list, from a single string (a list of one) or from null (an empty
// list). A missing skipVersionChecks reads as false. By contrast, null for mcuFirmwareVersion is
// refused above.
TEST_F(HttpApiTest, TestModeLocationsReadAsListTextOrNull)
{
    struct Case {
        const char *reply;
        std::vector<String> locations;
        bool skip;
    };
    const Case cases[] = {
        {R"({"updateLocations":["http://a/","http://b/"],"skipVersionChecks":true})", {"http://a/", "http://b/"}, true},
        {R"({"updateLocations":"http://a/"})", {"http://a/"}, false},
        {R"({"updateLocations":null,"skipVersionChecks":false})", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        m_stub->setReplies({{"/sonaveraSetup/v1/testMode", {{"body", c.reply}}}});
        const auto outcome = call(Api::Setup::v1::getTestMode(m_host, m_auth));
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(outcome.value.updateLocations, c.locations);
        EXPECT_EQ(outcome.value.skipVersionChecks, c.skip);
    }
}
