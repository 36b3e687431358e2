// Feeds outside text to what the default session and the device settings make of it: a request to
// a property (JSON text, or the bytes as a plain string when they are no JSON), which must be
// answered exactly once, and a device id and setting name, whose setting path must stay one valid
// URI of six components.

#include <sonaveramessaging/Session.h>
#include <sonaveramessaging/Settings.h>
#include <sonaveramessaging/wamp/Message.h>

#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Morvex;
using json = nlohmann::json;

namespace
{

const char *const c_path = "com.example.fuzzed.property";

Messaging::DefaultSession &session()
{
    // Never connected: calls of its own procedures are answered locally, through its queue.
    static Messaging::DefaultSession *s_session = [] {
        auto *created = new Messaging::DefaultSession();
        static Tools::Connection s_property = created->registerProperty(
            c_path,
            [](const json &, const Messaging::Session::ResultFunction &reply) {
                reply(std::error_code(0, std::system_category()), json("value"));
            },
            [](const json &value, const Messaging::Session::ResultFunction &reply) {
                reply(std::error_code(0, std::system_category()), value);
            },
            nullptr);
        return created;
    }();
    return *s_session;
}

void checkPath(const std::string &deviceId, const std::string &name)
{
    const Tools::String path = DeviceSettings::getSettingPath(deviceId, name);
    if (deviceId.empty() || name.empty()) {
        if (!path.empty()) {
            std::abort();
        }
        return;
    }
    size_t dots = 0;
    for (char c : path) {
        dots += c == '.';
    }
    if (!Messaging::Wamp::isValidUri(path) || dots != 5) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every refused request is logged; the lines would drown the fuzzer's output.
    Tools::Tracer::s_minLevel = Tools::Tracer::None;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    json request = json::parse(text, nullptr, false);
    if (request.is_discarded()) {
        request = text;
    }
    int answers = 0;
    if (!session().callFunction(c_path, request, [&answers](std::error_code, const json &) { ++answers; })) {
        std::abort();
    }
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    if (answers != 1) {
        std::abort();
    }

    // The text as a device id and a name, and split in two at its first newline.
    checkPath(text, text);
    const size_t newline = text.find('\n');
    if (newline != std::string::npos) {
        checkPath(text.substr(0, newline), text.substr(newline + 1));
    }
    return 0;
}
