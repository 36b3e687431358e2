// Stand-in of the household's configuration service for tests: a UPnP root device of the type
// "urn:schemas-sonavera-com:device:ConfigDevice:1" with the service
// "urn:schemas-sonavera-com:service:ConfigService:1" (GetRevision, GetPreferences, GetPublicKey,
// SetPreferences and the evented "LastChange"), on one network interface (lo by default, which
// inside `testing/sandbox --net` is private to the test). It holds one preferences document and its
// revision, answers GetPreferences encrypted for the caller's key and stores what SetPreferences
// sends, which it decrypts with a key pair it makes at start.
//
//   config-service [--interface=NAME] [--udn=UDN] [--serial=TEXT] [--revision=N] [--document=FILE]
//                  [--conflict=N] [--forced] [--openssl]
//
//   --interface  network interface of the UPnP context (default lo)
//   --udn        the device's UDN (default uuid:5eb0a9e4-c0f1-4c0f-9c0f-000000000001)
//   --serial     its serial number, which clients read as the system id (default 00:11:22:33:44:55)
//   --revision   the starting revision (default 1)
//   --document   the starting preferences document (default: the empty document)
//   --conflict   refuse every store with error 200 "Revision conflict, CurrentRevision=N"
//   --forced     refuse every store with error 100
//   --openssl    encrypt GetPreferences answers with the openssl command line instead of the library
//
// Without --conflict or --forced a store is accepted when its ExpectedRevision is the current
// revision or its OnConflict is "ForceOverwrite" (else error 200 with the current revision); the
// revision becomes ExpectedRevision + 1 and "LastChange" announces <RevN val="changed path"/>.
//
// Commands, one per line on standard input:
//   change N [PATH]   the revision becomes N; "LastChange" announces <RevN val="PATH"/> (no val
//                     attribute without PATH)
//   event TEXT        "LastChange" is set to TEXT as it is
//   revision N        the revision becomes N without any announcement
//   document FILE     the document is read from FILE (the revision stays)
//   conflict N        refuse stores with 200 and CurrentRevision=N
//   forced            refuse stores with 100
//   accept            accept stores again
//   quit              end (so does the end of standard input)
// Lines on standard output:
//   ready LOCATION                       the device is announced (its own first ssdp:alive came
//                                        back, so its first bye-byes are out); LOCATION is its
//                                        description
//   action NAME                          an action was invoked
//   set EXPECTED ONCONFLICT PATH         a SetPreferences arrived (PATH is "-" when empty)
//   stored REVISION BASE64               a store was accepted: the new revision and the document
//   refused CODE                         a store was refused with CODE
//   done COMMAND                         a command line was carried out
#include "sonavera/tools/tools_rsa.h"

#include "Base64TestSupport.h"
#include "SoupRequestsSupport.h"
#include "UpnpContextSupport.h"

#include <glib/gstdio.h>
#include <libgupnp/gupnp.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using Base64TestSupport::base64;
using Base64TestSupport::unbase64;

namespace
{

const char c_deviceType[] = "urn:schemas-sonavera-com:device:ConfigDevice:1";
const char c_serviceType[] = "urn:schemas-sonavera-com:service:ConfigService:1";
const char c_emptyDocument[] = "<?xml version=\"1.0\"?><Preferences revision=\"0\" />";

struct State {
    GMainLoop *loop = nullptr;
    std::string dir;
    std::string publicKey; // key texts: Base64 of the PEM files
    std::string privateKey;
    std::string document = c_emptyDocument;
    guint revision = 1;
    std::string lastChange;
    gint refuseCode = 0;
    guint conflictRevision = 0;
    bool openssl = false;
    GUPnPService *service = nullptr;
    GUPnPRootDevice *root = nullptr;
    bool leaving = false;
    gint64 searchesAnsweredBy = 0;
    std::string location;
    bool ready = false;
} s_state;

void say(const std::string &line)
{
    fprintf(stdout, "%s\n", line.c_str());
    fflush(stdout);
}

std::string readFile(const std::string &path)
{
    gchar *contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return {};
    std::string text(contents, length);
    g_free(contents);
    return text;
}

bool writeFile(const std::string &path, const std::string &data)
{
    return g_file_set_contents(path.c_str(), data.data(), static_cast<gssize>(data.size()), nullptr);
}

bool openssl(const std::vector<std::string> &arguments)
{
    std::vector<const gchar *> argv = {"openssl"};
    for (const auto &argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    gint status = -1;
    return g_spawn_sync(
               nullptr, const_cast<gchar **>(argv.data()), nullptr,
               static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
               nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

std::string hex(const std::string &data)
{
    std::string text;
    char pair[3];
    for (unsigned char c : data) {
        snprintf(pair, sizeof pair, "%02x", c);
        text += pair;
    }
    return text;
}

// The hybrid format made by the openssl command line alone: a 128-byte session key in PKCS #1
// blocks of at most 117 bytes, each Base64-encoded, then the text and its NUL in Blowfish-CBC.
std::string opensslEncrypt(const std::string &publicKeyText, const std::string &plain)
{
    const std::string pem = s_state.dir + "/caller.pem";
    if (!writeFile(pem, unbase64(publicKeyText)))
        return {};
    std::string sessionKey;
    for (int i = 0; i < 128; ++i)
        sessionKey += static_cast<char>(g_random_int_range(0, 256));
    std::string keyText;
    for (size_t at = 0; at < sessionKey.size(); at += 117) {
        writeFile(s_state.dir + "/piece", sessionKey.substr(at, 117));
        if (!openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", pem, "-pkeyopt", "rsa_padding_mode:pkcs1", "-in",
                      s_state.dir + "/piece", "-out", s_state.dir + "/block"}))
            return {};
        keyText += base64(readFile(s_state.dir + "/block"));
    }
    writeFile(s_state.dir + "/plain", plain + std::string(1, '\0'));
    if (!openssl({"enc", "-bf-cbc", "-provider", "legacy", "-provider", "default", "-K", hex(sessionKey.substr(0, 16)),
                  "-iv", hex(sessionKey.substr(0, 8)), "-in", s_state.dir + "/plain", "-out", s_state.dir + "/cipher"}))
        return {};
    const auto length = static_cast<guint32>(keyText.size());
    std::string blob;
    for (int shift = 0; shift < 32; shift += 8)
        blob += static_cast<char>((length >> shift) & 0xff);
    return base64(blob + keyText + readFile(s_state.dir + "/cipher"));
}

// The document as served: its root carries the current revision.
std::string currentDocument()
{
    xmlDocPtr doc = xmlReadMemory(s_state.document.data(), static_cast<int>(s_state.document.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return s_state.document;
    if (xmlNodePtr root = xmlDocGetRootElement(doc))
        xmlSetProp(root, reinterpret_cast<const xmlChar *>("revision"),
                   reinterpret_cast<const xmlChar *>(std::to_string(s_state.revision).c_str()));
    xmlChar *text = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &text, &size);
    std::string result(reinterpret_cast<char *>(text), size);
    xmlFree(text);
    xmlFreeDoc(doc);
    return result;
}

void announce(const std::string &lastChange)
{
    s_state.lastChange = lastChange;
    gupnp_service_notify(s_state.service, "LastChange", G_TYPE_STRING, lastChange.c_str(), nullptr);
}

std::string revisionElement(guint revision, const std::string &path, bool withPath)
{
    std::string element = "<Rev" + std::to_string(revision);
    if (withPath) {
        gchar *escaped = g_markup_escape_text(path.c_str(), -1);
        element += std::string(" val=\"") + escaped + "\"";
        g_free(escaped);
    }
    return element + "/>";
}

void onGetRevision(GUPnPService *, GUPnPServiceAction *action, gpointer)
{
    say("action GetRevision");
    gupnp_service_action_set(action, "Revision", G_TYPE_UINT, s_state.revision, nullptr);
    gupnp_service_action_return_success(action);
}

void onGetPublicKey(GUPnPService *, GUPnPServiceAction *action, gpointer)
{
    say("action GetPublicKey");
    gupnp_service_action_set(action, "Key", G_TYPE_STRING, s_state.publicKey.c_str(), nullptr);
    gupnp_service_action_return_success(action);
}

void onGetPreferences(GUPnPService *, GUPnPServiceAction *action, gpointer)
{
    say("action GetPreferences");
    gchar *callerKey = nullptr;
    gupnp_service_action_get(action, "PublicKey", G_TYPE_STRING, &callerKey, nullptr);
    const std::string document = currentDocument();
    std::string encrypted;
    if (callerKey && strlen(callerKey) >= 32) {
        if (s_state.openssl) {
            encrypted = opensslEncrypt(callerKey, document);
        } else if (gchar *blob = tools_rsa_public_encrypt(callerKey, document.c_str())) {
            encrypted = blob;
            g_free(blob);
        }
    }
    g_free(callerKey);
    if (encrypted.empty()) {
        gupnp_service_action_return_error(action, 501, "Cannot encrypt for that key");
        return;
    }
    gupnp_service_action_set(action, "Preferences", G_TYPE_STRING, encrypted.c_str(), "Revision", G_TYPE_UINT,
                             s_state.revision, nullptr);
    gupnp_service_action_return_success(action);
}

void refuse(GUPnPServiceAction *action, gint code, guint current)
{
    say("refused " + std::to_string(code));
    if (code == 200) {
        const std::string message = "Revision conflict, CurrentRevision=" + std::to_string(current);
        gupnp_service_action_return_error(action, 200, message.c_str());
    } else {
        gupnp_service_action_return_error(action, code, "Store refused");
    }
}

void onSetPreferences(GUPnPService *, GUPnPServiceAction *action, gpointer)
{
    say("action SetPreferences");
    gchar *encrypted = nullptr;
    guint expected = 0;
    gchar *onConflict = nullptr;
    gchar *changed = nullptr;
    gupnp_service_action_get(action, "Preferences", G_TYPE_STRING, &encrypted, "ExpectedRevision", G_TYPE_UINT,
                             &expected, "OnConflict", G_TYPE_STRING, &onConflict, "LeastCommonChangedNode",
                             G_TYPE_STRING, &changed, nullptr);
    const std::string path = changed ? changed : "";
    say("set " + std::to_string(expected) + " " + (onConflict ? onConflict : "-") + " " + (path.empty() ? "-" : path));
    const bool forced = g_strcmp0(onConflict, "ForceOverwrite") == 0;
    gchar *plain = encrypted ? tools_rsa_private_decrypt(s_state.privateKey.c_str(), encrypted) : nullptr;
    if (s_state.refuseCode)
        refuse(action, s_state.refuseCode, s_state.conflictRevision);
    else if (!forced && expected != s_state.revision)
        refuse(action, 200, s_state.revision);
    else if (!plain) {
        say("refused 501");
        gupnp_service_action_return_error(action, 501, "Cannot decrypt");
    } else {
        s_state.document = plain;
        s_state.revision = expected + 1;
        say("stored " + std::to_string(s_state.revision) + " " + base64(s_state.document));
        gupnp_service_action_return_success(action);
        announce(revisionElement(s_state.revision, path, true));
    }
    g_free(plain);
    g_free(encrypted);
    g_free(onConflict);
    g_free(changed);
}

void onQueryVariable(GUPnPService *, const char *variable, GValue *value, gpointer)
{
    if (strcmp(variable, "LastChange") != 0)
        return;
    g_value_init(value, G_TYPE_STRING);
    g_value_set_string(value, s_state.lastChange.c_str());
}

// Notes when the last search arrived and by when it must be answered (GSSDP answers after a random
// delay of up to MX seconds).
// Ready once the device's own first ssdp:alive comes back: GSSDP sends its queue in order, bye-byes
// first, and a client that found the device before them would see it leave again.
void onSsdpMessage(GSSDPClient *, const gchar *, guint, gint, SoupMessageHeaders *headers, gpointer)
{
    if (!s_state.ready && UpnpContextSupport::isOwnAlive(headers, s_state.location)) {
        s_state.ready = true;
        say("ready " + s_state.location);
    }
    const char *man = soup_message_headers_get_one(headers, "MAN");
    if (!man || !strstr(man, "ssdp:discover"))
        return;
    const char *mx = soup_message_headers_get_one(headers, "MX");
    const gint64 answerBy = g_get_monotonic_time() + (mx ? g_ascii_strtoll(mx, nullptr, 10) : 3) * G_USEC_PER_SEC;
    s_state.searchesAnsweredBy = std::max(s_state.searchesAnsweredBy, answerBy);
}

gint64 untilSearchesAnswered()
{
    return std::max<gint64>(0, s_state.searchesAnsweredBy + 100000 - g_get_monotonic_time());
}

gboolean onSayByeBye(gpointer)
{
    // A search that came meanwhile is answered first.
    if (const gint64 wait = untilSearchesAnswered()) {
        g_timeout_add(static_cast<guint>(wait / 1000) + 1, onSayByeBye, nullptr);
        return G_SOURCE_REMOVE;
    }
    g_main_loop_quit(s_state.loop);
    return G_SOURCE_REMOVE;
}

// Ends, saying bye-bye on the network: the root device goes while available, and GSSDP sends a
// bye-bye for each resource as its group goes. The end waits for answers to searches still due, so
// that no late answer announces the device again after it.
void leave()
{
    if (s_state.leaving)
        return;
    s_state.leaving = true;
    g_timeout_add(static_cast<guint>(untilSearchesAnswered() / 1000), onSayByeBye, nullptr);
}

void runCommand(const std::string &line)
{
    const size_t blank = line.find(' ');
    const std::string command = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (command == "change") {
        const size_t split = rest.find(' ');
        s_state.revision = static_cast<guint>(g_ascii_strtoull(rest.c_str(), nullptr, 10));
        const bool withPath = split != std::string::npos;
        announce(revisionElement(s_state.revision, withPath ? rest.substr(split + 1) : "", withPath));
    } else if (command == "event") {
        announce(rest);
    } else if (command == "revision") {
        s_state.revision = static_cast<guint>(g_ascii_strtoull(rest.c_str(), nullptr, 10));
    } else if (command == "document") {
        s_state.document = readFile(rest);
    } else if (command == "conflict") {
        s_state.refuseCode = 200;
        s_state.conflictRevision = static_cast<guint>(g_ascii_strtoull(rest.c_str(), nullptr, 10));
    } else if (command == "forced") {
        s_state.refuseCode = 100;
    } else if (command == "accept") {
        s_state.refuseCode = 0;
    } else if (command == "quit") {
        leave();
    } else {
        say("unknown " + line);
        return;
    }
    say("done " + command);
}

gboolean onInput(GIOChannel *channel, GIOCondition, gpointer)
{
    gchar *line = nullptr;
    gsize terminator = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, &terminator, nullptr);
    if (status == G_IO_STATUS_AGAIN)
        return G_SOURCE_CONTINUE;
    if (status != G_IO_STATUS_NORMAL) {
        leave();
        return G_SOURCE_REMOVE;
    }
    line[terminator] = '\0';
    runCommand(line);
    g_free(line);
    return G_SOURCE_CONTINUE;
}

bool makeKeys()
{
    const std::string privatePem = s_state.dir + "/private.pem";
    const std::string publicPem = s_state.dir + "/public.pem";
    if (!openssl({"genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", privatePem}) ||
        !openssl({"pkey", "-in", privatePem, "-pubout", "-out", publicPem}))
        return false;
    s_state.privateKey = base64(readFile(privatePem));
    s_state.publicKey = base64(readFile(publicPem));
    return !s_state.privateKey.empty() && !s_state.publicKey.empty();
}

std::string escaped(const gchar *text)
{
    gchar *escapedText = g_markup_escape_text(text, -1);
    std::string result(escapedText);
    g_free(escapedText);
    return result;
}

void writeDescriptions(const gchar *udn, const gchar *serial)
{
    writeFile(s_state.dir + "/ConfigDevice.xml",
              std::string("<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                          "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
                          "<deviceType>") +
                  c_deviceType +
                  "</deviceType><friendlyName>Configuration service stand-in</friendlyName>"
                  "<manufacturer>Tests</manufacturer><modelName>config-service</modelName>"
                  "<serialNumber>" +
                  escaped(serial) + "</serialNumber><UDN>" + escaped(udn) +
                  "</UDN><serviceList><service><serviceType>" + c_serviceType +
                  "</serviceType><serviceId>urn:sonavera-com:serviceId:ConfigService</serviceId>"
                  "<SCPDURL>/ConfigService.xml</SCPDURL><controlURL>/ConfigService/control</controlURL>"
                  "<eventSubURL>/ConfigService/event</eventSubURL></service></serviceList></device></root>\n");
    auto argument = [](const char *name, const char *direction, const char *variable) {
        return std::string("<argument><name>") + name + "</name><direction>" + direction +
               "</direction><relatedStateVariable>" + variable + "</relatedStateVariable></argument>";
    };
    writeFile(s_state.dir + "/ConfigService.xml",
              "<?xml version=\"1.0\"?>\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
              "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>"
              "<action><name>GetRevision</name><argumentList>" +
                  argument("Revision", "out", "A_ARG_TYPE_Revision") +
                  "</argumentList></action><action><name>GetPreferences</name><argumentList>" +
                  argument("PublicKey", "in", "A_ARG_TYPE_Text") + argument("Preferences", "out", "A_ARG_TYPE_Text") +
                  argument("Revision", "out", "A_ARG_TYPE_Revision") +
                  "</argumentList></action><action><name>GetPublicKey</name><argumentList>" +
                  argument("Key", "out", "A_ARG_TYPE_Text") +
                  "</argumentList></action><action><name>SetPreferences</name><argumentList>" +
                  argument("Preferences", "in", "A_ARG_TYPE_Text") +
                  argument("ExpectedRevision", "in", "A_ARG_TYPE_Revision") +
                  argument("OnConflict", "in", "A_ARG_TYPE_Text") +
                  argument("LeastCommonChangedNode", "in", "A_ARG_TYPE_Text") +
                  "</argumentList></action></actionList><serviceStateTable>"
                  "<stateVariable sendEvents=\"yes\"><name>LastChange</name><dataType>string</dataType>"
                  "</stateVariable><stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Text</name>"
                  "<dataType>string</dataType></stateVariable><stateVariable sendEvents=\"no\">"
                  "<name>A_ARG_TYPE_Revision</name><dataType>ui4</dataType></stateVariable>"
                  "</serviceStateTable></scpd>\n");
}

void removeScratch()
{
    GDir *dir = g_dir_open(s_state.dir.c_str(), 0, nullptr);
    if (dir) {
        while (const gchar *name = g_dir_read_name(dir))
            g_unlink((s_state.dir + "/" + name).c_str());
        g_dir_close(dir);
    }
    g_rmdir(s_state.dir.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    gchar *interface = nullptr;
    gchar *udn = nullptr;
    gchar *serial = nullptr;
    gchar *documentFile = nullptr;
    gint revision = 1;
    gint conflict = -1;
    gboolean forced = FALSE;
    gboolean useOpenssl = FALSE;
    const GOptionEntry entries[] = {
        {"interface", 0, 0, G_OPTION_ARG_STRING, &interface, "Network interface (default lo)", "NAME"},
        {"udn", 0, 0, G_OPTION_ARG_STRING, &udn, "The device's UDN", "UDN"},
        {"serial", 0, 0, G_OPTION_ARG_STRING, &serial, "The device's serial number", "TEXT"},
        {"revision", 0, 0, G_OPTION_ARG_INT, &revision, "The starting revision", "N"},
        {"document", 0, 0, G_OPTION_ARG_FILENAME, &documentFile, "The starting document", "FILE"},
        {"conflict", 0, 0, G_OPTION_ARG_INT, &conflict, "Refuse stores with 200, CurrentRevision=N", "N"},
        {"forced", 0, 0, G_OPTION_ARG_NONE, &forced, "Refuse stores with 100", nullptr},
        {"openssl", 0, 0, G_OPTION_ARG_NONE, &useOpenssl, "Encrypt answers with the openssl command line", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
    GOptionContext *options = g_option_context_new("- configuration service stand-in");
    g_option_context_add_main_entries(options, entries, nullptr);
    GError *error = nullptr;
    if (!g_option_context_parse(options, &argc, &argv, &error)) {
        fprintf(stderr, "%s\n", error->message);
        return 1;
    }
    g_option_context_free(options);
    if (!udn)
        udn = g_strdup("uuid:5eb0a9e4-c0f1-4c0f-9c0f-000000000001");
    if (!serial)
        serial = g_strdup("00:11:22:33:44:55");
    s_state.revision = static_cast<guint>(revision);
    s_state.openssl = useOpenssl;
    if (conflict >= 0) {
        s_state.refuseCode = 200;
        s_state.conflictRevision = static_cast<guint>(conflict);
    } else if (forced) {
        s_state.refuseCode = 100;
    }
    if (documentFile)
        s_state.document = readFile(documentFile);

    gchar *dir = g_dir_make_tmp("config-service-XXXXXX", &error);
    if (!dir) {
        fprintf(stderr, "%s\n", error->message);
        return 1;
    }
    s_state.dir = dir;
    g_free(dir);
    if (!makeKeys()) {
        fprintf(stderr, "config-service: could not make a key pair with openssl\n");
        removeScratch();
        return 1;
    }
    writeDescriptions(udn, serial);

    GUPnPContext *context = UpnpContextSupport::newContext(interface ? interface : "lo", &error);
    if (!context) {
        fprintf(stderr, "config-service: no UPnP context: %s\n", error->message);
        removeScratch();
        return 1;
    }
    GUPnPRootDevice *root = gupnp_root_device_new(context, "ConfigDevice.xml", s_state.dir.c_str(), &error);
    if (!root) {
        fprintf(stderr, "config-service: no root device: %s\n", error->message);
        removeScratch();
        return 1;
    }
    // GUPnP's service fetches its own description and learns its evented variables from it; a
    // subscription before that would get a first event without any.
    SoupRequestsSupport::RequestWatch ownDescription(gupnp_context_get_session(context));
    s_state.service = GUPNP_SERVICE(gupnp_device_info_get_service(GUPNP_DEVICE_INFO(root), c_serviceType));
    if (!ownDescription.waitUntilEnded())
        fprintf(stderr, "config-service: the service's own description did not come\n");
    g_signal_connect(s_state.service, "action-invoked::GetRevision", G_CALLBACK(onGetRevision), nullptr);
    g_signal_connect(s_state.service, "action-invoked::GetPreferences", G_CALLBACK(onGetPreferences), nullptr);
    g_signal_connect(s_state.service, "action-invoked::GetPublicKey", G_CALLBACK(onGetPublicKey), nullptr);
    g_signal_connect(s_state.service, "action-invoked::SetPreferences", G_CALLBACK(onSetPreferences), nullptr);
    g_signal_connect(s_state.service, "query-variable", G_CALLBACK(onQueryVariable), nullptr);
    s_state.root = root;
    s_state.location = gupnp_device_info_get_location(GUPNP_DEVICE_INFO(root));
    g_signal_connect(context, "message-received", G_CALLBACK(onSsdpMessage), nullptr);
    // Announcements and bye-byes go out quickly, one after the other: the network is private.
    g_object_set(gupnp_root_device_get_ssdp_resource_group(root), "message-delay", 10, nullptr);
    gupnp_root_device_set_available(root, TRUE);

    s_state.loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    g_main_loop_run(s_state.loop);

    g_io_channel_unref(input);
    g_object_unref(s_state.service);
    g_object_unref(root);
    g_object_unref(context);
    g_main_loop_unref(s_state.loop);
    removeScratch();
    g_free(interface);
    g_free(udn);
    g_free(serial);
    g_free(documentFile);
    return 0;
}
