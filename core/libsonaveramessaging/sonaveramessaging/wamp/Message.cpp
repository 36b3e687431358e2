/*
 * Parses and writes WAMP messages as JSON arrays. c_layouts gives, for each message type, the
 * fields after the type code in order, which role may receive it and whether argument elements may
 * follow. parseMessage first checks the whole text with json::accept, then cuts the top-level
 * array into element text views without building a document, and reads only the fixed fields. It
 * keeps any arguments as raw text in rawArguments, which decodeArguments turns into JSON only when
 * asked. serializeMessage walks the same layout and copies rawArguments unchanged when present, so
 * a forwarded message's arguments are never parsed.
 */
#include <sonaveramessaging/wamp/Message.h>

#include <algorithm>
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

// routerReads and clientReads say which receiving role accepts the type. fields and fieldCount
// give the fixed elements after the type code. hasArguments allows up to two more elements: an
// arguments array and a keyword-arguments object.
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

// The largest layout needs 1 + 4 + 2 = 7 elements, so 8 stored views cover every message that can
// pass the element-count check; longer arrays are still counted and then rejected.
constexpr size_t c_maxElements = 8;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the string that starts (with its quote) at position i of valid JSON text.
size_t stringEnd(std::string_view text, size_t i)
{
    // A backslash skips the next character, so an escaped quote does not end the string. Returns
    // the position just past the closing quote.
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// The end of the JSON value that starts at position i of valid JSON text; deepest becomes the
// deepest nesting of arrays and objects in it.
size_t valueEnd(std::string_view text, size_t i, unsigned &deepest)
{
    deepest = 0;
    if (text[i] == '"') {
        return stringEnd(text, i);
    }
    if (text[i] != '[' && text[i] != '{') {
        // A number or literal ends at the first comma, closing bracket or whitespace.
        while (i < text.size() && text[i] != ',' && text[i] != ']' && text[i] != '}' && !isSpace(text[i])) {
            ++i;
        }
        return i;
    }
    unsigned depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Strings are skipped whole, so brackets inside them do not change the depth. For example,
        // [1,["]"]] ends at its last bracket with deepest 2.
        if (c == '"') {
            i = stringEnd(text, i);
            continue;
        }
        ++i;
        if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && --depth == 0) {
            break;
        }
    }
    return i;
}

// The elements of a top-level array of valid JSON text (at most c_maxElements are kept; count
// tells how many there are, deepest the deepest nesting of the text). False when the text is no
// array.
bool splitArray(std::string_view text, std::string_view (&elements)[c_maxElements], size_t &count, unsigned &deepest)
{
    // The outer array counts as level 1 and each element adds its own depth, so [1,{"a":[2]}]
    // gives deepest 3.
    deepest = 1;
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    count = 0;
    if (i == text.size() || text[i] != '[') {
        return false;
    }
    ++i;
    for (;;) {
        while (i < text.size() && isSpace(text[i])) {
            ++i;
        }
        if (i == text.size() || text[i] == ']') {
            return true;
        }
        unsigned depth = 0;
        const size_t end = valueEnd(text, i, depth);
        deepest = std::max(deepest, depth + 1);
        // Elements past the eighth are counted but not stored, so the caller can still reject them
        // by count.
        if (count < c_maxElements) {
            elements[count] = text.substr(i, end - i);
        }
        ++count;
        i = end;
        while (i < text.size() && isSpace(text[i])) {
            ++i;
        }
        // The text has already been accepted as JSON, so skipping one optional comma is enough to
        // reach the next element or the closing bracket.
        if (i < text.size() && text[i] == ',') {
            ++i;
        }
    }
}

// An id: a JSON integer from 0 to 2^53 (a number with a fraction or an exponent is none).
bool readId(std::string_view token, Id &out)
{
    // 2^53 has 16 digits, and 16 decimal digits cannot overflow the 64-bit accumulator, so longer
    // tokens are rejected outright. A sign, a fraction or an exponent fails the digit test.
    if (token.empty() || token.size() > 16) {
        return false;
    }
    Id value = 0;
    for (const char c : token) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + Id(c - '0');
    }
    // out is written even when the value is above c_maxId; the false result is what rejects it.
    out = value;
    return value <= c_maxId;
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

bool readField(Field field, std::string_view token, Message &out)
{
    switch (field) {
    case Field::RequestId:
        return readId(token, out.requestId);
    case Field::Id:
        return readId(token, out.id);
    case Field::PublicationId:
        return readId(token, out.publicationId);
    case Field::Details:
        if (token.empty() || token.front() != '{') {
            return false;
        }
        // Details fail when parsing fails, because a discarded value is not an object.
        if (token != "{}") { // the usual empty one is there already
            out.details = json::parse(token.begin(), token.end(), nullptr, false);
        }
        return out.details.is_object();
    case Field::Uri: {
        if (token.size() < 2 || token.front() != '"') {
            return false;
        }
        // Without escapes, the characters between the quotes are the string itself. With escapes,
        // the token is decoded by the JSON library. The URI's form is not checked here; isValidUri
        // is separate.
        if (token.find('\\') == std::string_view::npos) {
            out.uri.assign(token.data() + 1, token.size() - 2);
            return true;
        }
        json uri = json::parse(token.begin(), token.end(), nullptr, false);
        if (!uri.is_string()) {
            return false;
        }
        out.uri = std::move(uri.get_ref<std::string &>());
        return true;
    }
    case Field::RequestType: {
        Id type = 0;
        // A request type must fit a byte before it is cast to MessageType, and only the listed
        // request types are accepted.
        if (!readId(token, type) || type > 255) {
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
        // Plain printable ASCII is written between quotes directly. Anything that needs escaping,
        // or any byte at or above 0x80, sends the whole string through the JSON library instead.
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
    // Digits are written backwards from the end of the buffer; 24 bytes hold the 20 digits of the
    // largest 64-bit value. The do-while makes 0 come out as "0".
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
    // Every dot-separated component must be non-empty, and '#' and whitespace are refused: "a.b"
    // passes, while "", ".a", "a..b" and "a." fail.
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

bool parseMessage(std::string_view text, Role role, Message &out, std::string &error, bool decode)
{
    // Checked whole (syntax and UTF-8) without building it; then only what is needed is read.
    if (!json::accept(text.begin(), text.end())) {
        error = "not JSON";
        return false;
    }
    std::string_view elements[c_maxElements];
    size_t size = 0;
    unsigned deepest = 0;
    // An empty array passes splitArray but is rejected here, since it has no type code.
    if (!splitArray(text, elements, size, deepest) || size == 0) {
        error = "not a non-empty array";
        return false;
    }
    if (deepest > c_maxNestingDepth) {
        error = "nested too deeply";
        return false;
    }
    Id code = 0;
    if (!readId(elements[0], code) || code > 255) {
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
    const size_t fixed = 1 + layout->fieldCount;
    // For example, CALL has three fixed fields, so fixed is 4 and 4 to 6 elements are allowed;
    // UNSUBSCRIBED allows exactly 2.
    if (size < fixed || size > fixed + (layout->hasArguments ? 2 : 0)) {
        error = std::string(layout->name) + " has " + std::to_string(size) + " elements";
        return false;
    }
    // out is reset only after the message passes the checks above; a bad field later still leaves
    // out partly filled.
    out = Message();
    out.type = layout->type;
    for (unsigned i = 0; i < layout->fieldCount; ++i) {
        if (!readField(layout->fields[i], elements[1 + i], out)) {
            error = std::string(layout->name) + ": bad " + fieldName(layout->fields[i]);
            return false;
        }
    }
    if (size > fixed && (elements[fixed].empty() || elements[fixed].front() != '[')) {
        error = std::string(layout->name) + ": arguments are not an array";
        return false;
    }
    if (size > fixed + 1 && (elements[fixed + 1].empty() || elements[fixed + 1].front() != '{')) {
        error = std::string(layout->name) + ": keyword arguments are not an object";
        return false;
    }
    if (size > fixed) {
        const std::string_view &last = elements[size - 1];
        const char *begin = elements[fixed].data();
        // rawArguments runs from the start of the first argument element to the end of the last,
        // keeping the separator and whitespace between them, and is preceded by a comma. So
        // [48,1,{},"x",[1],{"a":2}] gives ,[1],{"a":2}, ready to append after the fixed fields.
        out.rawArguments.reserve(static_cast<size_t>(last.data() + last.size() - begin) + 1);
        out.rawArguments += ',';
        out.rawArguments.append(begin, static_cast<size_t>(last.data() + last.size() - begin));
        if (decode) {
            decodeArguments(out);
        }
    }
    return true;
}

void decodeArguments(Message &message)
{
    if (message.rawArguments.empty()) {
        return;
    }
    // "[...]" or "[...],{...}" after the leading comma: read as the elements of one array.
    json elements = json::parse("[" + message.rawArguments.substr(1) + "]", nullptr, false);
    // Cleared even when parsing fails, so serializeMessage afterwards writes from arguments rather
    // than the raw text.
    message.rawArguments.clear();
    if (!elements.is_array() || elements.empty() || !elements[0].is_array()) {
        return;
    }
    message.arguments.args = std::move(elements[0]);
    if (elements.size() > 1 && elements[1].is_object()) {
        message.arguments.kwargs = std::move(elements[1]);
    }
}

void appendJson(std::string &to, const json &value)
{
    // The replace handler substitutes invalid UTF-8 instead of throwing, so serializing never
    // fails on bad string bytes.
    to += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void appendArguments(std::string &to, const Arguments &arguments)
{
    if (arguments.empty()) {
        return;
    }
    to += ',';
    // Arguments that are not an array are written as [] so the element keeps its position. Keyword
    // arguments follow only when they are a non-empty object.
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
    // A type with no layout is written as its code alone, as in [99].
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
            // Missing or non-object details are written as {} so the element keeps its position.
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
        if (!message.rawArguments.empty()) {
            // rawArguments already begins with its separating comma, so it is appended as it is.
            text += message.rawArguments;
        } else {
            appendArguments(text, message.arguments);
        }
    }
    text += ']';
    return text;
}

} // namespace Wamp
} // namespace Messaging
} // namespace Morvex
