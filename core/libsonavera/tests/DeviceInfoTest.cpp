// The device-information upload against a Python stub on 127.0.0.1 that records headers and body:
// the document (python3 -m json.tool is its judge), the request headers and access token
// (sha256sum), the retry interval the answer sets, refused and unverifiable connections, the
// upload advice, and the music services read from a preferences snapshot.
#include "systems/device_info.h"
#include "systems/sonavera_platform.h"

#include "HttpTestSupport.h"
#include "MainLoopTestSupport.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using HttpTestSupport::StubServer;
using MainLoopTestSupport::runUntil;

namespace
{

// Runs argv; true when it exits 0. Its standard output goes to out when given.
bool run(const std::vector<std::string> &argv, std::string *out = nullptr)
{
    // g_spawn_sync needs a null-terminated array of non-const gchar pointers. Pointers into the
    // argv strings work because those strings outlive the call.
    std::vector<gchar *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<gchar *>(arg.c_str()));
    args.push_back(nullptr);
    gchar *output = nullptr;
    gint status = -1;
    // G_SPAWN_SEARCH_PATH lets a bare name such as sha256sum be found on PATH. Standard error is
    // thrown away, and standard output is always captured and freed, even when the caller does not
    // want it.
    const gboolean spawned = g_spawn_sync(nullptr, args.data(), nullptr,
                                          static_cast<GSpawnFlags>(G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_SEARCH_PATH),
                                          nullptr, nullptr, &output, nullptr, &status, nullptr);
    if (out)
        *out = output ? output : "";
    g_free(output);
    // True only when the child started and exited with status 0; g_spawn_check_wait_status fails
    // on a nonzero exit or a signal.
    return spawned && g_spawn_check_wait_status(status, nullptr);
}

// Deleter that lets InfoPointer release a DeviceInfo with g_object_unref rather than delete.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using InfoPointer = std::unique_ptr<DeviceInfo, Unref>;

// Builds a DeviceInfo through its GObject properties: five defaults plus any pairs given. For
// example, {"hardware-type", 21} replaces the default 16 at index 2, while {"roles", …} is
// appended as a sixth name and value.
InfoPointer makeInfo(std::initializer_list<std::pair<const char *, GValue *>> properties = {})
{
    std::vector<const char *> names = {"device-id", "system-id", "hardware-type", "hardware-revision",
                                       "software-version"};
    // names and values stay parallel: values[i] holds the value for names[i].
    std::vector<GValue> values(5, G_VALUE_INIT);
    g_value_init(&values[0], G_TYPE_STRING);
    g_value_set_string(&values[0], "device-1");
    g_value_init(&values[1], G_TYPE_STRING);
    g_value_set_string(&values[1], "system-1");
    g_value_init(&values[2], G_TYPE_INT);
    g_value_set_int(&values[2], 16);
    g_value_init(&values[3], G_TYPE_INT);
    g_value_set_int(&values[3], 2);
    g_value_init(&values[4], G_TYPE_STRING);
    g_value_set_string(&values[4], "3.1.0");
    for (const auto &property : properties) {
        // A property given replaces the default of the same name.
        size_t at = 0;
        while (at < names.size() && strcmp(names[at], property.first) != 0)
            ++at;
        // An unknown name grows both vectors together, so the indexes still line up.
        if (at == names.size()) {
            names.push_back(property.first);
            values.push_back(G_VALUE_INIT);
        } else {
            // The default is unset first because g_value_init below needs an empty GValue and
            // fails on one that is already initialised.
            g_value_unset(&values[at]);
        }
        // The given value is copied, so the GValue passed in stays owned by the Values that made
        // it.
        g_value_init(&values[at], G_VALUE_TYPE(property.second));
        g_value_copy(property.second, &values[at]);
    }
    // The object is built with all properties at once, then every local GValue is unset, the
    // copies of the given ones included.
    GObject *object =
        g_object_new_with_properties(TYPE_DEVICE_INFO, static_cast<guint>(names.size()), names.data(), values.data());
    for (GValue &value : values)
        g_value_unset(&value);
    return InfoPointer(DEVICE_INFO(object));
}

// Value holders for makeInfo.
struct Values {
    // Values keeps every GValue it makes until it is destroyed. The pointers written into
    // makeInfo's initializer list therefore stay valid through the call, as long as the Values
    // outlives it.
    GValue *text(const char *value)
    {
        return add(G_TYPE_STRING, [&](GValue *v) { g_value_set_string(v, value); });
    }
    // texts is taken by value so the null terminator G_TYPE_STRV needs can be appended.
    // g_value_set_boxed copies the array, so the local vector may go away afterwards.
    GValue *list(std::vector<const char *> texts)
    {
        texts.push_back(nullptr);
        return add(G_TYPE_STRV, [&](GValue *v) { g_value_set_boxed(v, texts.data()); });
    }
    GValue *number(int value)
    {
        return add(G_TYPE_INT, [&](GValue *v) { g_value_set_int(v, value); });
    }
    GValue *flag(bool value)
    {
        return add(G_TYPE_BOOLEAN, [&](GValue *v) { g_value_set_boolean(v, value); });
    }
    GValue *roles(int value)
    {
        // The int is stored as a flags value of TYPE_DEVICE_ROLES, so callers OR the roles
        // together, e.g. HOST | RENDERER.
        return add(TYPE_DEVICE_ROLES, [&](GValue *v) { g_value_set_flags(v, value); });
    }
    GValue *acknowledgement(GoogleCastAcknowledgementState value)
    {
        return add(TYPE_GOOGLE_CAST_ACKNOWLEDGEMENT_STATE, [&](GValue *v) { g_value_set_enum(v, value); });
    }
    ~Values()
    {
        // Each value is unset first, which frees any string or array it copied, and then the
        // GValue block itself is freed.
        for (GValue *value : held) {
            g_value_unset(value);
            g_free(value);
        }
    }

private:
    // The setter lambdas capture by reference, which works because add calls them at once, while
    // the captured arguments are still in scope.
    template <typename F> GValue *add(GType type, F set)
    {
        GValue *value = g_new0(GValue, 1);
        g_value_init(value, type);
        set(value);
        held.push_back(value);
        return value;
    }
    std::vector<GValue *> held;
};

std::string json(DeviceInfo *info)
{
    // A null result becomes an empty string, which then fails every layout or parse check.
    gchar *text = device_info_as_json_string(info);
    std::string result(text ? text : "");
    g_free(text);
    return result;
}

class DeviceInfoTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The stub is destroyed before the main loop is drained, so anything it or an upload left
        // pending is handled before the next test.
        m_stub.reset();
        MainLoopTestSupport::drain();
    }

    void startStub(const nlohmann::json &reply, const StubServer::Tls *tls = nullptr)
    {
        // Port 0 is passed to StubServer; with tls the stub serves TLS, and each POST to /svos
        // gets the given reply.
        m_stub = std::make_unique<StubServer>(m_folder, 0, tls);
        m_stub->setReplies({{"POST /svos", reply}});
    }

    // Uploads at once to the URL and waits until the answer is in.
    void upload(DeviceInfo *info, const std::string &url)
    {
        // A malformed URL makes g_uri_parse return null, and the assertion then stops this helper.
        GUri *uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
        ASSERT_NE(uri, nullptr);
        // A delay of 0 asks for an immediate upload. The state must already be UPLOADING when the
        // call returns, and it changes only while runUntil drives the main loop.
        device_info_upload_to(info, uri, 0);
        g_uri_unref(uri);
        EXPECT_EQ(device_info_get_state(info), DEVICE_INFO_STATE_UPLOADING);
        ASSERT_TRUE(runUntil([&] { return device_info_get_state(info) != DEVICE_INFO_STATE_UPLOADING; }));
    }

    bool isValidJson(const std::string &text)
    {
        // The text goes to a file so that python3 -m json.tool, a parser separate from nlohmann,
        // can judge it; exit status 0 means it parsed.
        const std::string file = m_folder + "/body.json";
        if (!g_file_set_contents(file.c_str(), text.c_str(), -1, nullptr))
            return false;
        return run({"/usr/bin/python3", "-m", "json.tool", file});
    }

    // m_scratch is declared before m_folder, so it is built first; m_folder is a reference to its
    // path string and would dangle if the order were swapped.
    HttpTestSupport::ScratchFolder m_scratch{"device-info"};
    const std::string &m_folder = m_scratch.path();
    std::unique_ptr<StubServer> m_stub;
};

} // namespace

TEST_F(DeviceInfoTest, DocumentKeepsItsLayoutAndIsValidJsonWhateverTheTextsHold)
{
    Values v;
    const InfoPointer plain =
        makeInfo({{"roles", v.roles(DEVICE_ROLE_HOST | DEVICE_ROLE_RENDERER)},
                  {"update-locations", v.list({"http://u/1", "http://u/2"})},
                  {"local-ips", v.list({"192.0.2.5"})},
                  {"enabled-music-services", v.list({"com.tunein", "gc4a"})},
                  {"disabled-music-services", v.list({"tidal"})},
                  {"gc4a-acknowledgment-state", v.acknowledgement(GOOGLE_CAST_ACKNOWLEDGEMENT_GIVEN)},
                  {"google-cast-unique-id", v.text("cast-7")}});
    // The layout is compared character for character. The roles flags become a list of names,
    // hardware type 16 becomes model "Sonavera_16", and the dot in "com.tunein" becomes a hyphen
    // in the musicServices key.
    EXPECT_EQ(json(plain.get()), "{\n"
                                 "  \"id\": \"device-1\",\n"
                                 "  \"roles\": [ \"host\", \"renderer\" ],\n"
                                 "  \"version\": \"3.1.0\",\n"
                                 "  \"systemId\": \"system-1\",\n"
                                 "  \"googleCastUniqueId\": \"cast-7\",\n"
                                 "  \"model\": \"Sonavera_16\",\n"
                                 "  \"hardwareRevision\": 2,\n"
                                 "  \"preferences\": {\n"
                                 "     \"updateLocations\": [ \"http://u/1\", \"http://u/2\" ],\n"
                                 "     \"musicServices\": { \"com-tunein\": {\"status\" : \"enabled\"}, \"gc4a\": "
                                 "{\"status\" : \"enabled\"}, \"tidal\": {\"status\" : \"disabled\"} }\n"
                                 "  },\n"
                                 "  \"localIps\": [ \"192.0.2.5\" ]\n"
                                 "}");
    EXPECT_TRUE(isValidJson(json(plain.get())));

    // Quotes, backslashes, control characters and bytes that are not UTF-8 in any text.
    const InfoPointer odd = makeInfo({{"device-id", v.text("dev\"ice\\1")},
                                      {"software-version", v.text("3.1 \"beta\"\n")},
                                      {"system-id", v.text("\x01\xff")},
                                      {"update-locations", v.list({"http://u/\"x\"", "c:\\path"})},
                                      {"local-ips", v.list({"\t"})},
                                      {"enabled-music-services", v.list({"a.b\"c"})},
                                      {"google-cast-unique-id", v.text("\\")}});
    const std::string document = json(odd.get());
    EXPECT_TRUE(isValidJson(document)) << document;
    const nlohmann::json parsed = nlohmann::json::parse(document);
    EXPECT_EQ(parsed["id"], "dev\"ice\\1");
    EXPECT_EQ(parsed["preferences"]["updateLocations"][1], "c:\\path");
    // The key keeps its quote while its dot becomes a hyphen, as in "com-tunein" above.
    EXPECT_TRUE(parsed["preferences"]["musicServices"].contains("a-b\"c"));
    EXPECT_EQ(parsed["googleCastUniqueId"], "\\");
}

TEST_F(DeviceInfoTest, Gc4aEntryFollowsTheCastStateOnQ240RenderersOnly)
{
    struct Case {
        int type;
        bool tokenRequired;
        GoogleCastAcknowledgementState acknowledgement;
        const char *status; // null: no entry
    };
    // With type 16, a required token gives missingCredentials even with acknowledgement given.
    // Without it, MISSING gives missingAcknowledgments, GIVEN gives enabled and UNKNOWN drops the
    // entry. Types 21 and 15 drop it even when acknowledgement is given.
    const Case cases[] = {
        {16, true, GOOGLE_CAST_ACKNOWLEDGEMENT_GIVEN, "missingCredentials"},
        {16, false, GOOGLE_CAST_ACKNOWLEDGEMENT_MISSING, "missingAcknowledgments"},
        {16, false, GOOGLE_CAST_ACKNOWLEDGEMENT_GIVEN, "enabled"},
        {16, false, GOOGLE_CAST_ACKNOWLEDGEMENT_UNKNOWN, nullptr},
        {21, false, GOOGLE_CAST_ACKNOWLEDGEMENT_GIVEN, nullptr},
        {15, false, GOOGLE_CAST_ACKNOWLEDGEMENT_GIVEN, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Values v;
        // Each case lists gc4a as enabled, so a missing entry comes from the type and cast-state
        // rules, not from the list.
        const InfoPointer info = makeInfo({{"hardware-type", v.number(c.type)},
                                           {"is-gc4a-token-required", v.flag(c.tokenRequired)},
                                           {"gc4a-acknowledgment-state", v.acknowledgement(c.acknowledgement)},
                                           {"enabled-music-services", v.list({"gc4a"})}});
        const nlohmann::json services = nlohmann::json::parse(json(info.get()))["preferences"]["musicServices"];
        if (c.status)
            EXPECT_EQ(services["gc4a"]["status"], c.status);
        else
            EXPECT_FALSE(services.contains("gc4a"));
    }
}

TEST_F(DeviceInfoTest, UploadSendsTheDocumentWithTheDeviceHeaders)
{
    // The reply carries an X-GC4A-AUTH-TOKEN header. Because is-gc4a-token-required is set, the
    // upload must pass its value on through gc4a-token-received exactly once.
    startStub({{"status", 200},
               {"headers", nlohmann::json::array({nlohmann::json::array({"X-GC4A-AUTH-TOKEN", "cast-token"})})}});
    Values v;
    const InfoPointer info = makeInfo({{"device-secret", v.text("secret-1")},
                                       {"test-scope", v.text("virtual-device")},
                                       {"is-gc4a-token-required", v.flag(true)},
                                       {"local-ips", v.list({"127.0.0.1"})}});
    std::vector<std::string> tokens;
    g_signal_connect(info.get(), "gc4a-token-received", G_CALLBACK(+[](DeviceInfo *, const char *token, gpointer data) {
                         static_cast<std::vector<std::string> *>(data)->push_back(token);
                     }),
                     &tokens);
    upload(info.get(), m_stub->url("/svos"));
    EXPECT_EQ(device_info_get_state(info.get()), DEVICE_INFO_STATE_UPLOADED);
    EXPECT_EQ(device_info_get_http_result_status(info.get()), 200u);
    EXPECT_EQ(tokens, std::vector<std::string>{"cast-token"});

    ASSERT_EQ(m_stub->requests().size(), 1u);
    const nlohmann::json request = m_stub->requests()[0];
    EXPECT_EQ(request["method"], "POST");
    // The body must be exactly the document json() gives for the same object.
    EXPECT_EQ(request["body"], json(info.get()));
    EXPECT_TRUE(isValidJson(request["body"]));
    // A header sent once gives its value; one missing or sent twice shows as "<n values>" in the
    // failure message.
    auto header = [&](const char *name) {
        const std::vector<std::string> values = StubServer::headerValues(request, name);
        return values.size() == 1 ? values[0] : std::string("<") + std::to_string(values.size()) + " values>";
    };
    EXPECT_EQ(header("Content-Type"), "application/json");
    EXPECT_EQ(header("X-DeviceId"), "device-1");
    EXPECT_EQ(header("X-FirmwareVersion"), "3.1.0");
    EXPECT_EQ(header("X-SystemId"), "system-1");
    EXPECT_EQ(header("X-DeviceSecret"), "secret-1");
    EXPECT_EQ(header("X-Model"), "Sonavera_16");
    EXPECT_EQ(header("X-TestScope"), "virtual-device");
    // The User-Agent is the hardware name for type 16, a slash, then the software version.
    EXPECT_EQ(header("User-Agent"), std::string(sonavera_hardware_name_from_type(16)) + "/3.1.0");

    // The token is the version byte and the SHA-256 of the device id followed by the constant.
    const std::string token = header("X-Sact");
    // 44 base64 characters decode to 33 bytes: one version byte followed by the 32-byte SHA-256
    // digest.
    EXPECT_EQ(token.size(), 44u);
    gchar *expected = device_info_create_access_token("device-1");
    EXPECT_EQ(token, expected);
    g_free(expected);
    gsize length = 0;
    guchar *raw = g_base64_decode(token.c_str(), &length);
    ASSERT_EQ(length, 33u);
    // The test cannot check the digest against the normal constant, so it installs a constant of
    // 'k' bytes, makes a token with it, and clears the constant again with nullptr.
    guint8 constant[DEVICE_INFO_ACCESS_TOKEN_CONSTANT_LENGTH];
    memset(constant, 'k', sizeof constant);
    device_info_set_access_token_constant(constant);
    gchar *own = device_info_create_access_token("device-1");
    device_info_set_access_token_constant(nullptr);
    gsize ownLength = 0;
    guchar *ownRaw = g_base64_decode(own, &ownLength);
    const std::string input = m_folder + "/token-input";
    // The file holds the device id followed by 64 'k' bytes, which assumes
    // DEVICE_INFO_ACCESS_TOKEN_CONSTANT_LENGTH is 64. With a length of -1 the text is written up
    // to its terminator, with no newline added.
    ASSERT_TRUE(g_file_set_contents(input.c_str(), ("device-1" + std::string(64, 'k')).c_str(), -1, nullptr));
    std::string sum;
    ASSERT_TRUE(run({"sha256sum", input}, &sum));
    std::string ownDigest;
    // Bytes 1 to 32 are written as lowercase hex to match the first 64 characters sha256sum
    // prints. Byte 0, the version byte, is compared separately with the header token's first byte.
    for (gsize i = 1; i < ownLength; ++i) {
        char pair[3];
        g_snprintf(pair, sizeof pair, "%02x", ownRaw[i]);
        ownDigest += pair;
    }
    EXPECT_EQ(ownDigest, sum.substr(0, 64));
    EXPECT_EQ(ownRaw[0], raw[0]);
    g_free(raw);
    g_free(ownRaw);
    g_free(own);
}

TEST_F(DeviceInfoTest, AnswerSetsTheRetryInterval)
{
    struct Case {
        const char *name;
        int status;
        const char *interval; // null: no header
        int expected;
        DeviceInfoState state;
    };
    // The interval is 60000 on 200 or 404 without a header, and 2000 on 503. 500 and unparsable
    // text rise to 2000, while huge values and even -5 fall to 86400000. The header also counts on
    // a failed answer, as 404 with 7000 shows.
    const Case cases[] = {
        {"ok without header", 200, nullptr, 60000, DEVICE_INFO_STATE_UPLOADED},
        {"within range", 200, "5000", 5000, DEVICE_INFO_STATE_UPLOADED},
        {"below the floor", 200, "500", 2000, DEVICE_INFO_STATE_UPLOADED},
        {"above the cap", 200, "999999999", 86400000, DEVICE_INFO_STATE_UPLOADED},
        {"not a number", 200, "soon", 2000, DEVICE_INFO_STATE_UPLOADED},
        {"negative", 200, "-5", 86400000, DEVICE_INFO_STATE_UPLOADED},
        {"unavailable", 503, nullptr, 2000, DEVICE_INFO_STATE_FAILED},
        {"not found", 404, nullptr, 60000, DEVICE_INFO_STATE_FAILED},
        {"not found with a wait", 404, "7000", 7000, DEVICE_INFO_STATE_FAILED},
    };
    // One stub serves every case; setReplies swaps the reply for each case before the upload.
    startStub(nlohmann::json::object());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json reply = {{"status", c.status}, {"body", "why"}, {"contentType", "text/plain"}};
        if (c.interval)
            reply["headers"] = nlohmann::json::array({nlohmann::json::array({"X-MinimumRetryIntervalMS", c.interval})});
        m_stub->setReplies({{"POST /svos", reply}});
        const InfoPointer info = makeInfo();
        upload(info.get(), m_stub->url("/svos"));
        EXPECT_EQ(device_info_get_state(info.get()), c.state);
        EXPECT_EQ(device_info_get_http_result_status(info.get()), guint(c.status));
        EXPECT_EQ(device_info_get_minimum_retry_interval_ms(info.get()), c.expected);
        // The minimum-retry-interval property must agree with the getter.
        gint property = 0;
        g_object_get(info.get(), "minimum-retry-interval", &property, nullptr);
        EXPECT_EQ(property, c.expected);
    }
}

TEST_F(DeviceInfoTest, RefusedAndUnverifiableConnectionsFailTheUpload)
{
    const int port = HttpTestSupport::closedLoopbackPort();
    ASSERT_GT(port, 0);
    const InfoPointer refused = makeInfo();
    upload(refused.get(), "http://127.0.0.1:" + std::to_string(port) + "/svos");
    EXPECT_EQ(device_info_get_state(refused.get()), DEVICE_INFO_STATE_FAILED);
    // A refused connection gives no HTTP code: the status reads 4, and the interval is 2000.
    EXPECT_EQ(device_info_get_http_result_status(refused.get()), 4u);
    EXPECT_EQ(device_info_get_minimum_retry_interval_ms(refused.get()), 2000);

    // The upload carries the device secret: a server whose certificate does not verify gets nothing.
    const StubServer::Tls tls = HttpTestSupport::makeSelfSignedCertificate(m_folder);
    // An empty certificate means the self-signed pair could not be made in the scratch folder.
    ASSERT_FALSE(tls.certificate.empty());
    startStub({{"status", 200}}, &tls);
    Values v;
    const InfoPointer secret = makeInfo({{"device-secret", v.text("secret-1")}});
    upload(secret.get(), m_stub->url("/svos"));
    EXPECT_EQ(device_info_get_state(secret.get()), DEVICE_INFO_STATE_FAILED);
    // Status 6 and no recorded request: the connection was dropped before any request, and with it
    // the device secret, reached the stub.
    EXPECT_EQ(device_info_get_http_result_status(secret.get()), 6u);
    EXPECT_TRUE(m_stub->requests().empty());
}

TEST_F(DeviceInfoTest, UploadRequestsReplaceEachOtherAndCancel)
{
    startStub({{"status", 200}});
    const InfoPointer info = makeInfo();
    std::vector<int> states;
    // Every state change is recorded, so the last entry shows the state the repeated cancel left
    // behind.
    g_signal_connect(info.get(), "notify::state", G_CALLBACK(+[](GObject *object, GParamSpec *, gpointer data) {
                         static_cast<std::vector<int> *>(data)->push_back(device_info_get_state(DEVICE_INFO(object)));
                     }),
                     &states);
    GUri *uri = g_uri_parse(m_stub->url("/svos").c_str(), G_URI_FLAGS_NONE, nullptr);
    device_info_upload_to(info.get(), uri, 60000);
    // Both uploads are delayed by 60000 ms. The second replaces the first, and the state stays
    // UPLOADING while it waits.
    device_info_upload_to(info.get(), uri, 60000);
    EXPECT_EQ(device_info_get_state(info.get()), DEVICE_INFO_STATE_UPLOADING);
    device_info_cancel_upload(info.get());
    EXPECT_EQ(device_info_get_state(info.get()), DEVICE_INFO_STATE_CANCELLED);
    // Cancelling again, with nothing pending, must leave the state at CANCELLED.
    device_info_cancel_upload(info.get());
    EXPECT_EQ(states.back(), DEVICE_INFO_STATE_CANCELLED);

    // A later upload after a cancelled one goes through.
    device_info_upload_to(info.get(), uri, 0);
    g_uri_unref(uri);
    ASSERT_TRUE(runUntil([&] { return device_info_get_state(info.get()) == DEVICE_INFO_STATE_UPLOADED; }));
    // Only the last, immediate upload reaches the stub; neither delayed one was ever sent.
    EXPECT_EQ(m_stub->requests().size(), 1u);
}

TEST(DeviceInfoAdviceTest, AdviceTable)
{
    struct Case {
        const char *name;
        const char *property;
        std::function<GValue *(Values &)> oldValue;
        std::function<GValue *(Values &)> newValue;
        DeviceInfoUploadAdvice advice;
    };
    auto text = [](const char *t) { return [t](Values &v) { return v.text(t); }; };
    auto list = [](std::vector<const char *> l) { return [l](Values &v) { return v.list(l); }; };
    // Order of local-ips does not matter, but other texts or another count do and upload at once,
    // as do the secret and music services. Software version, update locations and roles only ask
    // for a delayed upload.
    const Case cases[] = {
        {"nothing differs", "local-ips", list({"a", "b"}), list({"a", "b"}), DEVICE_INFO_DONT_UPLOAD},
        {"addresses reordered", "local-ips", list({"a", "b"}), list({"b", "a"}), DEVICE_INFO_DONT_UPLOAD},
        {"same count, other texts", "local-ips", list({"a", "a"}), list({"a", "b"}), DEVICE_INFO_UPLOAD_IMMEDIATELY},
        {"one address more", "local-ips", list({"a"}), list({"a", "a"}), DEVICE_INFO_UPLOAD_IMMEDIATELY},
        {"device secret", "device-secret", text("s1"), text("s2"), DEVICE_INFO_UPLOAD_IMMEDIATELY},
        {"device secret set", "device-secret", nullptr, text("s2"), DEVICE_INFO_UPLOAD_IMMEDIATELY},
        {"music service", "enabled-music-services", list({"tunein"}), list({"tidal"}), DEVICE_INFO_UPLOAD_IMMEDIATELY},
        {"software version", "software-version", text("1"), text("2"), DEVICE_INFO_UPLOAD_DELAYED},
        {"update locations", "update-locations", list({"u", "u"}), list({"u", "v"}), DEVICE_INFO_UPLOAD_DELAYED},
        {"roles", "roles", [](Values &v) { return v.roles(DEVICE_ROLE_HOST); },
         [](Values &v) { return v.roles(DEVICE_ROLE_RENDERER); }, DEVICE_INFO_UPLOAD_DELAYED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Values v;
        // A null oldValue leaves older with the defaults only, so the "device secret set" case
        // goes from no secret to one.
        const InfoPointer older = c.oldValue ? makeInfo({{c.property, c.oldValue(v)}}) : makeInfo();
        const InfoPointer newer = makeInfo({{c.property, c.newValue(v)}});
        EXPECT_EQ(device_info_get_upload_advice(older.get(), newer.get()), c.advice);
    }
    const InfoPointer only = makeInfo();
    // With no previous info, the advice is to upload at once.
    EXPECT_EQ(device_info_get_upload_advice(nullptr, only.get()), DEVICE_INFO_UPLOAD_IMMEDIATELY);
}

TEST(DeviceInfoSnapshotTest, MusicServicesComeFromTheAccounts)
{
    // The snapshot starts empty and is filled with account objects below.
    ToolsPreferencesSnapshot *snapshot = tools_preferences_snapshot_new(nullptr, 0);
    tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, "SoundCloud",
                                         "AccountState", "registered-user");
    tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, "Tidal", "AccountState",
                                         "disabled");
    tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, "TuneIn", "AccountState",
                                         "disabled");
    // Accounts in state registered-user come out enabled and those in disabled come out disabled,
    // both lowercased, while gc4a is enabled although no account names it.
    DeviceInfo *info = device_info_new("device-1", "system-1", DEVICE_ROLE_RENDERER, nullptr, nullptr, snapshot);
    gchar **enabled = nullptr;
    gchar **disabled = nullptr;
    g_object_get(info, "enabled-music-services", &enabled, "disabled-music-services", &disabled, nullptr);
    // Spotify is in use only with a renderer's user or its own account object.
    auto texts = [](gchar **list) {
        std::vector<std::string> result;
        for (gchar **t = list; t && *t; ++t)
            result.emplace_back(*t);
        return result;
    };
    EXPECT_EQ(texts(enabled), (std::vector<std::string>{"gc4a", "soundcloud"}));
    EXPECT_EQ(texts(disabled), (std::vector<std::string>{"tidal", "tunein"}));
    g_strfreev(enabled);
    g_strfreev(disabled);
    g_object_unref(info);

    // A SpotifyUser on a renderer object is enough for spotify to join the enabled services.
    tools_preferences_snapshot_set_value(snapshot, PREFS_PATH_ZONECONFIG_RENDERERS, PREFS_OBJECT_RENDERER, "uuid:r1",
                                         "SpotifyUser", "someone");
    info = device_info_new("device-1", "system-1", DEVICE_ROLE_RENDERER, nullptr, nullptr, snapshot);
    g_object_get(info, "enabled-music-services", &enabled, nullptr);
    EXPECT_EQ(texts(enabled), (std::vector<std::string>{"gc4a", "soundcloud", "spotify"}));
    g_strfreev(enabled);
    g_object_unref(info);
    // The snapshot is released only after both infos made from it are gone.
    g_object_unref(snapshot);
}
