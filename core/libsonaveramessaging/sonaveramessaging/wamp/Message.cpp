#include <sonaveramessaging/wamp/Message.h>

#include <cstring>

namespace Morvex
{
namespace Messaging
{
namespace Wamp
{

namespace
{

using json = nlohmann::json;

// The layout of a message after its type: what each position holds.
enum class Field { RequestId, Id, PublicationId, Details, Uri, RequestType };

struct Layout {
    MessageType type;
    const char *name;
    bool routerReads;
    bool clientReads;
    Field fields[4];
    unsigned fieldCount;
    bool hasArguments;
};

constexpr Layout c_layouts[] = {
    {MessageType::Hello, "HELLO", true, false, {Field::Uri, Field::Details}, 2, false},
    {MessageType::Welcome, "WELCOME", false, true, {Field::Id, Field::Details}, 2, false},
    {MessageType::Abort, "ABORT", true, true, {Field::Details, Field::Uri}, 2, false},
    {MessageType::Goodbye, "GOODBYE", true, true, {Field::Details, Field::Uri}, 2, false},
    {MessageType::Error,
     "ERROR",
     true,
     true,
     {Field::RequestType, Field::RequestId, Field::Details, Field::Uri},
     4,
     true},
    {MessageType::Publish, "PUBLISH", true, false, {Field::RequestId, Field::Details, Field::Uri}, 3, true},
    {MessageType::Published, "PUBLISHED", false, true, {Field::RequestId, Field::Id}, 2, false},
    {MessageType::Subscribe, "SUBSCRIBE", true, false, {Field::RequestId, Field::Details, Field::Uri}, 3, false},
    {MessageType::Subscribed, "SUBSCRIBED", false, true, {Field::RequestId, Field::Id}, 2, false},
    {MessageType::Unsubscribe, "UNSUBSCRIBE", true, false, {Field::RequestId, Field::Id}, 2, false},
    {MessageType::Unsubscribed, "UNSUBSCRIBED", false, true, {Field::RequestId}, 1, false},
    {MessageType::Event, "EVENT", false, true, {Field::Id, Field::PublicationId, Field::Details}, 3, true},
    {MessageType::Call, "CALL", true, false, {Field::RequestId, Field::Details, Field::Uri}, 3, true},
    {MessageType::Result, "RESULT", false, true, {Field::RequestId, Field::Details}, 2, true},
    {MessageType::Register, "REGISTER", true, false, {Field::RequestId, Field::Details, Field::Uri}, 3, false},
    {MessageType::Registered, "REGISTERED", false, true, {Field::RequestId, Field::Id}, 2, false},
    {MessageType::Unregister, "UNREGISTER", true, false, {Field::RequestId, Field::Id}, 2, false},
    {MessageType::Unregistered, "UNREGISTERED", false, true, {Field::RequestId}, 1, false},
    {MessageType::Invocation, "INVOCATION", false, true, {Field::RequestId, Field::Id, Field::Details}, 3, true},
    {MessageType::Yield, "YIELD", true, false, {Field::RequestId, Field::Details}, 2, true},
};

const Layout *findLayout(MessageType type)
{
    for (const Layout &layout : c_layouts) {
        if (layout.type == type) {
            return &layout;
        }
    }
    return nullptr;
}

// The deepest nesting of arrays and objects, outside strings; stops counting past the limit.
bool nestingWithinLimit(std::string_view text)
{
    unsigned depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > c_maxNestingDepth) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

bool readId(const json &value, Id &out)
{
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        const std::int64_t signedValue = value.get<std::int64_t>();
        if (signedValue < 0) {
            return false;
        }
        out = static_cast<Id>(signedValue);
    } else {
        return false;
    }
    return out <= c_maxId;
}

const char *fieldName(Field field)
{
    switch (field) {
    case Field::RequestId:
        return "request id";
    case Field::Id:
        return "id";
    case Field::PublicationId:
        return "publication id";
    case Field::Details:
        return "details or options";
    case Field::Uri:
        return "URI";
    case Field::RequestType:
        return "request type";
    }
    return "element";
}

bool readField(Field field, json &value, Message &out)
{
    switch (field) {
    case Field::RequestId:
        return readId(value, out.requestId);
    case Field::Id:
        return readId(value, out.id);
    case Field::PublicationId:
        return readId(value, out.publicationId);
    case Field::Details:
        if (!value.is_object()) {
            return false;
        }
        out.details = std::move(value);
        return true;
    case Field::Uri:
        if (!value.is_string()) {
            return false;
        }
        out.uri = std::move(value.get_ref<std::string &>());
        return true;
    case Field::RequestType: {
        Id type = 0;
        if (!readId(value, type) || type > 255) {
            return false;
        }
        out.requestType = static_cast<MessageType>(type);
        // Only requests that have an error reply in the basic profile.
        switch (out.requestType) {
        case MessageType::Publish:
        case MessageType::Subscribe:
        case MessageType::Unsubscribe:
        case MessageType::Call:
        case MessageType::Register:
        case MessageType::Unregister:
        case MessageType::Invocation:
            return true;
        default:
            return false;
        }
    }
    }
    return false;
}

void appendQuoted(std::string &to, const std::string &text)
{
    for (const unsigned char c : text) {
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
            appendJson(to, json(text));
            return;
        }
    }
    to += '"';
    to += text;
    to += '"';
}

void appendNumber(std::string &to, std::uint64_t value)
{
    char buffer[24];
    char *end = buffer + sizeof buffer;
    char *p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    to.append(p, static_cast<size_t>(end - p));
}

} // namespace

const char *messageTypeName(MessageType type)
{
    const Layout *layout = findLayout(type);
    return layout ? layout->name : "UNKNOWN";
}

bool isValidUri(std::string_view uri)
{
    if (uri.empty()) {
        return false;
    }
    bool componentEmpty = true;
    for (const char c : uri) {
        if (c == '.') {
            if (componentEmpty) {
                return false;
            }
            componentEmpty = true;
        } else if (c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            return false;
        } else {
            componentEmpty = false;
        }
    }
    return !componentEmpty;
}

bool parseMessage(std::string_view text, Role role, Message &out, std::string &error)
{
    if (!nestingWithinLimit(text)) {
        error = "nested too deeply";
        return false;
    }
    json parsed = json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) {
        error = "not JSON";
        return false;
    }
    if (!parsed.is_array() || parsed.empty()) {
        error = "not a non-empty array";
        return false;
    }
    Id code = 0;
    if (!readId(parsed[0], code) || code > 255) {
        error = "message type is not an integer";
        return false;
    }
    const Layout *layout = findLayout(static_cast<MessageType>(code));
    if (!layout) {
        error = "unknown message type " + std::to_string(code);
        return false;
    }
    if (!(role == Role::Router ? layout->routerReads : layout->clientReads)) {
        error = std::string(layout->name) + " is not expected by a " + (role == Role::Router ? "router" : "client");
        return false;
    }
    const size_t size = parsed.size();
    const size_t fixed = 1 + layout->fieldCount;
    if (size < fixed || size > fixed + (layout->hasArguments ? 2 : 0)) {
        error = std::string(layout->name) + " has " + std::to_string(size) + " elements";
        return false;
    }
    out = Message();
    out.type = layout->type;
    for (unsigned i = 0; i < layout->fieldCount; ++i) {
        if (!readField(layout->fields[i], parsed[1 + i], out)) {
            error = std::string(layout->name) + ": bad " + fieldName(layout->fields[i]);
            return false;
        }
    }
    if (size > fixed) {
        if (!parsed[fixed].is_array()) {
            error = std::string(layout->name) + ": arguments are not an array";
            return false;
        }
        out.arguments.args = std::move(parsed[fixed]);
    }
    if (size > fixed + 1) {
        if (!parsed[fixed + 1].is_object()) {
            error = std::string(layout->name) + ": keyword arguments are not an object";
            return false;
        }
        out.arguments.kwargs = std::move(parsed[fixed + 1]);
    }
    return true;
}

void appendJson(std::string &to, const json &value)
{
    to += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void appendArguments(std::string &to, const Arguments &arguments)
{
    if (arguments.empty()) {
        return;
    }
    to += ',';
    appendJson(to, arguments.args.is_array() ? arguments.args : json::array());
    if (!arguments.kwargs.empty() && arguments.kwargs.is_object()) {
        to += ',';
        appendJson(to, arguments.kwargs);
    }
}

std::string serializeMessage(const Message &message)
{
    const Layout *layout = findLayout(message.type);
    std::string text;
    text.reserve(64);
    text += '[';
    appendNumber(text, static_cast<std::uint64_t>(message.type));
    if (!layout) {
        text += ']';
        return text;
    }
    for (unsigned i = 0; i < layout->fieldCount; ++i) {
        text += ',';
        switch (layout->fields[i]) {
        case Field::RequestId:
            appendNumber(text, message.requestId);
            break;
        case Field::Id:
            appendNumber(text, message.id);
            break;
        case Field::PublicationId:
            appendNumber(text, message.publicationId);
            break;
        case Field::Details:
            if (message.details.is_object() && !message.details.empty()) {
                appendJson(text, message.details);
            } else {
                text += "{}";
            }
            break;
        case Field::Uri:
            appendQuoted(text, message.uri);
            break;
        case Field::RequestType:
            appendNumber(text, static_cast<std::uint64_t>(message.requestType));
            break;
        }
    }
    if (layout->hasArguments) {
        appendArguments(text, message.arguments);
    }
    text += ']';
    return text;
}

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
