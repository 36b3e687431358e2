// The session interface's one implemented operation, registerSimpleFunction, over a session
// that records what it was asked to register.

#include <sonaveramessaging/Session.h>

#include <gtest/gtest.h>

using namespace Morvex::Messaging;
using Morvex::Tools::Connection;
using Morvex::Tools::String;
using json = nlohmann::json;

namespace
{

class RecordingSession : public Session
{
public:
    // Every override except registerFunction is a stub that returns false, null or an empty
    // Connection, so the test sees exactly what the base class's registerSimpleFunction passes on.
    bool isConnected() const override { return false; }
    Connection registerFunction(const String &path, RpcFunction handler, EndpointStateFunction stateCallback) override
    {
        registeredPath = path;
        registeredHandler = std::move(handler);
        // An empty std::function converts to false, so this records whether registerSimpleFunction
        // passed any state callback at all.
        hadStateCallback = static_cast<bool>(stateCallback);
        return Connection();
    }
    std::shared_ptr<Morvex::Cancelable> callFunction(const String &, const json &, ResultFunction) override
    {
        return nullptr;
    }
    bool publish(const String &, const json &) override { return false; }
    Connection subscribe(const String &, VoidFunction) override { return Connection(); }
    Connection registerProperty(const String &, RpcFunction, RpcFunction, EndpointStateFunction) override
    {
        return Connection();
    }
    Connection watchProperty(const String &, VoidFunction) override { return Connection(); }
    bool notifyProperty(const String &, const json &) override { return false; }
    ConnectionInfo getConnectionInfo() const override { return ConnectionInfo(); }

    String registeredPath;
    RpcFunction registeredHandler;
    // Starts true, so only a real call that passes an empty callback can make it false; a false
    // value cannot come from the override never running.
    bool hadStateCallback = true;
};

TEST(SessionTest, SimpleFunctionAnswersNullAfterItsHandlerRan)
{
    RecordingSession session;
    std::vector<json> seen;
    session.registerSimpleFunction("com.example.simple", [&](const json &arguments) { seen.push_back(arguments); });
    EXPECT_EQ(session.registeredPath, "com.example.simple");
    EXPECT_FALSE(session.hadStateCallback);
    ASSERT_TRUE(session.registeredHandler);

    int replies = 0;
    // Both error and result start with values a reply would overwrite, so the checks after the
    // call show the reply replaced them with a default error_code and null.
    std::error_code error(1, std::generic_category());
    json result = 1;
    session.registeredHandler(json{{"a", 1}}, [&](std::error_code code, const json &value) {
        // The handler has run by the time the reply comes.
        EXPECT_EQ(seen.size(), 1u);
        ++replies;
        error = code;
        result = value;
    });
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(error.value(), 0);
    // A default-constructed std::error_code has value 0 and the system category, and that is the
    // pair the reply is expected to carry.
    EXPECT_EQ(error.category(), std::system_category());
    EXPECT_TRUE(result.is_null());
    EXPECT_EQ(seen, std::vector<json>{json({{"a", 1}})});

    // Without a reply function the handler still runs.
    session.registeredHandler(json("ignored"), Session::ResultFunction());
    EXPECT_EQ(seen.size(), 2u);
}

} // namespace
